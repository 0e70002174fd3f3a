/*
 * Keeps a main loop, a log, a clock and a pointer location as state shared across the process. The
 * loop's time is virtual: Advance moves it forward, running queued blocks and then the earliest
 * due tick, over and over, until no tick is left in the span. Other threads may post blocks, since
 * the queue has a mutex; the timers and the loop's time have none and need to stay on one thread.
 * Log records collect in memory until cleared, and the clock follows the system unless pinned.
 */
#include "IPlatformServices.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace iplug {
namespace igraphics {

// ---- IMainLoop ----

IMainLoop::IMainLoop() : mMainThread(std::this_thread::get_id()) {}

// The thread that makes the first call counts as the main one until MakeCurrentThreadMain is
// called.
IMainLoop& IMainLoop::Get() {
  static IMainLoop loop;
  return loop;
}

bool IMainLoop::IsMainThread() const { return std::this_thread::get_id() == mMainThread; }
void IMainLoop::MakeCurrentThreadMain() { mMainThread = std::this_thread::get_id(); }

IMainLoop::TimerID IMainLoop::AddRepeatingTimer(double intervalSeconds, std::function<void()> onTick) {
  // A zero or negative interval would fire forever inside one Advance.
  const double interval = intervalSeconds > 1e-6 ? intervalSeconds : 1e-6;
  // Reset does not rewind this counter, so an ID from before a reset does not match a newer timer.
  const TimerID id = mNextID++;
  mTimers.push_back(Timer{id, interval, mNow + interval, std::move(onTick)});
  return id;
}

void IMainLoop::InvalidateTimer(TimerID id) {
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(), [id](const Timer& t) { return t.id == id; }),
                mTimers.end());
}

bool IMainLoop::TimerIsValid(TimerID id) const {
  return std::any_of(mTimers.begin(), mTimers.end(), [id](const Timer& t) { return t.id == id; });
}

int IMainLoop::NumValidTimers() const { return static_cast<int>(mTimers.size()); }

void IMainLoop::PostToMainQueue(std::function<void()> block) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  mQueue.push_back(std::move(block));
}

// Blocks run in posting order, and those they post run in a further round before this returns.
int IMainLoop::RunQueued() {
  int ran = 0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mQueueMutex);
      // Taking the batch out under the lock lets blocks run without it; a block that posts would
      // otherwise deadlock.
      batch.swap(mQueue);
    }
    if (batch.empty()) return ran;
    for (auto& block : batch) {
      block();
      ++ran;
    }
  }
}

// A tick due exactly at the end still runs: a 0.25 s timer started at 0 ticks four times in
// Advance(1.0). Negative spans count as 0.
void IMainLoop::Advance(double seconds) {
  const double end = mNow + std::max(0.0, seconds);
  for (;;) {
    RunQueued();
    // The earliest due tick; a timer made or killed by a tick is seen at once.
    auto due = std::min_element(mTimers.begin(), mTimers.end(),
                                [](const Timer& a, const Timer& b) { return a.next < b.next; });
    if (due == mTimers.end() || due->next > end) break;
    // Set before the tick, so Now and any timer it adds start from the tick's own time.
    mNow = due->next;
    // Rescheduled before the call, because the tick may change mTimers and leave `due` dangling.
    due->next += due->interval;
    const TimerID id = due->id;
    // Copy: the tick may invalidate its own timer.
    std::function<void()> tick = due->onTick;
    tick();
    (void)id;
  }
  mNow = end;
  RunQueued();
}

double IMainLoop::Now() const { return mNow; }

// Pending blocks and timers are dropped without running.
void IMainLoop::Reset() {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mQueue.clear();
  }
  mTimers.clear();
  mNow = 0.0;
}

// ---- IUnifiedLog ----

namespace {

// One sink serves all log objects, so the enabled switch affects them all.
struct LogSink {
  std::mutex mutex;
  std::vector<IUnifiedLog::Record> records;
  bool enabled = true;
};

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

IUnifiedLog::IUnifiedLog(std::string subsystem, std::string category)
    : mSubsystem(std::move(subsystem)), mCategory(std::move(category)) {}

bool IUnifiedLog::DefaultEnabled() const {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  return Sink().enabled;
}

void IUnifiedLog::Write(const std::string& message) const {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  if (!Sink().enabled) return;
  Sink().records.push_back(Record{mSubsystem, mCategory, message});
}

void IUnifiedLog::Writef(const char* format, ...) const {
  // Longer messages are cut to 1023 characters plus the terminator.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Write(buffer);
}

// Returns a copy taken under the lock, unaffected by later writes.
std::vector<IUnifiedLog::Record> IUnifiedLog::Records() {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  return Sink().records;
}

void IUnifiedLog::ClearRecords() {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  Sink().records.clear();
}

void IUnifiedLog::SetDefaultEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  Sink().enabled = enabled;
}

// ---- IPlatformClock and IPlatformPointer ----

namespace {

struct ClockPin {
  std::mutex mutex;
  bool pinned = false;
  double seconds = 0.0;
};

ClockPin& ClockState() {
  static ClockPin pin;
  return pin;
}

struct PointerState {
  std::mutex mutex;
  IScreenPoint location;
};

PointerState& Pointer() {
  static PointerState state;
  return state;
}

// Seconds from the Unix epoch to 1 January 2001.
constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace

double IPlatformClock::SecondsSinceReferenceDate() {
  {
    std::lock_guard<std::mutex> lock(ClockState().mutex);
    if (ClockState().pinned) return ClockState().seconds;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A Unix time of 978307260 gives 60.
  return std::chrono::duration<double>(now).count() - kReferenceDateOffset;
}

void IPlatformClock::Pin(double seconds) {
  std::lock_guard<std::mutex> lock(ClockState().mutex);
  ClockState().pinned = true;
  ClockState().seconds = seconds;
}

// The pinned value stays stored but is not read until the next Pin replaces it.
void IPlatformClock::Unpin() {
  std::lock_guard<std::mutex> lock(ClockState().mutex);
  ClockState().pinned = false;
}

IScreenPoint IPlatformPointer::Location() {
  std::lock_guard<std::mutex> lock(Pointer().mutex);
  return Pointer().location;
}

void IPlatformPointer::SetLocation(IScreenPoint p) {
  std::lock_guard<std::mutex> lock(Pointer().mutex);
  Pointer().location = p;
}

}  // namespace igraphics
}  // namespace iplug
