#pragma once

// Stand-ins for the operating-system services around the editor view: the
// main run loop with its repeating timers and main queue, the unified log, the
// wall clock and the pointer's screen position. Tests drive the run loop by
// hand and read the log.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace iplug {
namespace igraphics {

// The main thread's run loop. Time is simulated: it moves only through
// Advance, which fires due timers in time order and runs queued blocks.
class IMainLoop {
 public:
  using TimerID = std::uint64_t;

  static IMainLoop& Get();

  // The thread that first called Get (or the last one to call
  // MakeCurrentThreadMain) is the main thread.
  bool IsMainThread() const;
  void MakeCurrentThreadMain();

  // A repeating timer on the main loop; never fires inside this call.
  TimerID AddRepeatingTimer(double intervalSeconds, std::function<void()> onTick);
  void InvalidateTimer(TimerID id);
  bool TimerIsValid(TimerID id) const;
  int NumValidTimers() const;

  // Queues a block for the main thread; safe from any thread.
  void PostToMainQueue(std::function<void()> block);
  // Runs the queued blocks (on the calling thread, which should be main).
  int RunQueued();

  // Moves simulated time forward, firing every timer tick that falls due, in
  // time order, and the main queue before each tick and at the end.
  void Advance(double seconds);
  double Now() const;

  // Drops every timer and queued block and sets the time to 0.
  void Reset();

 private:
  IMainLoop();
  struct Timer {
    TimerID id;
    double interval;
    double next;
    std::function<void()> onTick;
  };
  mutable std::mutex mQueueMutex;
  std::vector<std::function<void()>> mQueue;
  std::vector<Timer> mTimers;
  TimerID mNextID = 1;
  double mNow = 0.0;
  std::thread::id mMainThread;
};

// The unified log: handles by subsystem and category; lines go to an
// in-memory sink that tests read.
class IUnifiedLog {
 public:
  struct Record {
    std::string subsystem;
    std::string category;
    std::string message;
  };

  IUnifiedLog(std::string subsystem, std::string category);
  // Whether default-level messages are recorded (on unless switched off).
  bool DefaultEnabled() const;
  void Write(const std::string& message) const;
  // printf-style message at the default level.
  void Writef(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  static std::vector<Record> Records();
  static void ClearRecords();
  static void SetDefaultEnabled(bool enabled);

 private:
  std::string mSubsystem;
  std::string mCategory;
};

// Wall-clock seconds since 1 January 2001, as the native time stamps count;
// tests may pin it.
class IPlatformClock {
 public:
  static double SecondsSinceReferenceDate();
  // Pins the clock to a value (until Unpin); a pinned clock does not move.
  static void Pin(double seconds);
  static void Unpin();
};

struct IScreenPoint {
  double x = 0.0;
  double y = 0.0;
};

// The pointer's current position on the screen, as tests set it.
class IPlatformPointer {
 public:
  static IScreenPoint Location();
  static void SetLocation(IScreenPoint p);
};

// A window holding a view: its backing scale and where the view's top-left
// corner lies on the screen (screen y grows downward here, like the view's).
struct IPlatformWindow {
  double backingScale = 1.0;
  IScreenPoint viewOrigin;

  IScreenPoint ViewToScreen(IScreenPoint inView) const {
    return IScreenPoint{viewOrigin.x + inView.x, viewOrigin.y + inView.y};
  }
};

}  // namespace igraphics
}  // namespace iplug
