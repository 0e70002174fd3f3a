/*
 * Drives the built plug-in library from outside, as a host would, and checks the audio, state
 * files, pictures and messages that come back. The tests enter at three levels: a library with a
 * unit opened from it, a whole render session from file to file, or the words of the host command,
 * whose exit code is 0 for done, 1 for work that failed and 2 for words it refuses. Saved states
 * are checked at fixed byte offsets: an 8-byte head, 41 values of 8 bytes up to byte 336, then a
 * 12-byte section head, 348 bytes when no loop follows. A change of the parameter count therefore
 * moves numbers in several tests.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "AllocCounter.h"
#include "HostSession.h"
#include "IPlugConstants.h"
#include "PluginHost.h"
#include "RenderCommand.h"

namespace {

using kadrune_host::HostAudio;
using kadrune_host::HostedUnit;
using kadrune_host::PluginLibrary;
using kadrune_host::SessionOptions;

// Gives each test its own folder, with HOME pointing into it, and helpers that write inputs,
// render, and run the command with its output captured. HOME belongs to the whole process, so
// tests of this fixture cannot share a process in parallel.
class HostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/kadrune-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const char* old = std::getenv("HOME");
    if (old != nullptr) oldHome = old;
    setenv("HOME", dir.c_str(), 1);  // the editor reads its scale file below HOME
    // A fatal failure in SetUp keeps the test body from running, so a missing library path shows
    // up here once instead of as odd load errors later.
    ASSERT_FALSE(kadrune_host::DefaultPluginPath().empty());
  }
  void TearDown() override {
    if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
    // With an error code passed in, a folder that cannot be removed does not throw out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A short tone as a file of one or two channels (identical channels).
  std::string WriteTone(const std::string& name, int channels, int frames = 24000) const {
    // The default 24000 frames are half a second at 48 kHz. The same sample goes into each
    // channel, so a mono and a stereo file of one length carry the same signal.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string path = Path(name);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<float> data(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
      const float v = 0.4f * static_cast<float>(std::sin(6.283185307179586 * 220.0 * i / 48000.0));
      for (int c = 0; c < channels; ++c) data[static_cast<std::size_t>(i * channels + c)] = v;
    }
    // libsndfile counts frames here, not samples: 24000 stereo frames take 48000 floats from the
    // buffer.
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return path;
  }

  // Renders and reads the result back into memory, so a later render may reuse the same output
  // name. Failures are recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the caller then goes on with whatever audio was read.
  HostAudio Render(const std::string& in, const SessionOptions& options, const std::string& outName = "out.wav") {
    const std::string out = Path(outName);
    const std::string err = kadrune_host::RunRenderSession(in, out, options);
    EXPECT_EQ(err, "");
    HostAudio audio;
    EXPECT_EQ(kadrune_host::ReadHostAudio(out, audio), "");
    return audio;
  }

  // Runs the command with standard output and error captured.
  int RunCaptured(const std::vector<std::string>& words, std::string* err = nullptr, std::string* out = nullptr) {
    // GoogleTest allows one capture of each stream at a time, so both are ended below even when
    // the caller passes null and does not want the text. The strings are assigned, not appended
    // to, so a reused string holds the last run alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = kadrune_host::RunHostCommand(words);
    const std::string o = testing::internal::GetCapturedStdout();
    const std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    if (out != nullptr) *out = o;
    return code;
  }

  std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(kadrune_host::ReadFileBytes(path, bytes, 1u << 28), "");
    return bytes;
  }
  void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a command reads it. Older content is truncated, which lets the table tests
    // reuse one file name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }

  std::string dir;
  // Stays empty when HOME was not set, which TearDown takes as nothing to restore.
  std::string oldHome;
};

// Reads one parameter from a saved state: values start after the 8-byte head, so index 7 lies at
// byte 64. The copy avoids an unaligned read and takes the bytes in the machine's own order. There
// is no bounds check; the chunk must reach past byte 8 + 8 * index + 7.
double ChunkValue(const std::vector<std::uint8_t>& chunk, int index) {
  double v = 0.0;
  std::memcpy(&v, chunk.data() + 8 + 8 * index, 8);
  return v;
}

// Pins what a host sees before any audio runs: exported symbols, component codes, parameter and
// preset counts. Adding a parameter or preset means changing the numbers here.
TEST_F(HostEndToEnd, LoadsTheLibraryAndReadsTheComponent) {
  std::string error;
  // Declared before the units opened from it, so it is destroyed after them.
  auto library = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
  ASSERT_TRUE(library) << error;
  ASSERT_NE(library->Factory(), nullptr);
  ASSERT_NE(library->Entry(), nullptr);
  const auto* view = static_cast<const KAUViewFactory*>(library->Symbol("Vrindles_View"));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view->description(), "Kadrune View");
  EXPECT_EQ(view->interfaceVersion, 0u);
  // Nothing else leaves the library.
  EXPECT_EQ(library->Symbol("MakePlug"), nullptr);
  // Both ways of opening the component have to describe the same plug-in, so the same expectations
  // run for each.
  for (HostedUnit::Route route : {HostedUnit::Route::kFactory, HostedUnit::Route::kEntry}) {
    auto unit = HostedUnit::Open(*library, route, error);
    ASSERT_TRUE(unit) << error;
    const KAUComponentDescription d = unit->Description();
    EXPECT_EQ(d.componentType, iplug::FourCC("aufx"));
    EXPECT_EQ(d.componentSubType, iplug::FourCC("Vrdl"));
    EXPECT_EQ(d.componentManufacturer, iplug::FourCC("Qlry"));
    const auto params = unit->Parameters();
    ASSERT_EQ(params.size(), 41u);
    EXPECT_EQ(params[20].name, "Drive Voice");
    EXPECT_EQ(params[20].valueStrings, (std::vector<std::string>{"OD", "FUZZ"}));
    const auto presets = unit->FactoryPresets();
    ASSERT_EQ(presets.size(), 48u);
    // Indices count from 0, so this is the fortieth preset. Its name is used again by the command
    // tests below.
    EXPECT_EQ(presets[39], "LOOPS - 15 Swarm");
    // The tail is reported as endless, so the length of a rendered file cannot be derived from
    // this value.
    EXPECT_TRUE(std::isinf(unit->TailSeconds()));
  }
  EXPECT_FALSE(PluginLibrary::Load(Path("missing.so"), "Vrindles", error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
}

TEST_F(HostEndToEnd, RendersFilesMonoFeedingBothInputs) {
  const std::string mono = WriteTone("mono.wav", 1);
  const std::string stereo = WriteTone("stereo.wav", 2);
  SessionOptions options;
  options.preset = "REPEAT - 04 Unison Afterimage";
  options.tempo = 100.0;
  // A size that does not divide the input: 72 blocks of 333 make 23976 frames, which leaves 24 of
  // the 24000 for a partial block.
  options.blockSize = 333;
  const HostAudio a = Render(mono, options, "a.wav");
  const HostAudio b = Render(stereo, options, "b.wav");
  ASSERT_GT(a.left.size(), 24000u) << "the input and the effect's tail";
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  // Two silent renders would compare equal too, so the output must also carry signal. The bar is
  // low: the input tone alone has an energy of about 0.4 * 0.4 / 2 * 24000 = 1920 per channel.
  double energy = 0.0;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a.left[i]) && std::isfinite(a.right[i]));
    energy += a.left[i] * a.left[i];
  }
  EXPECT_GT(energy, 1.0);
  // The classic entry route opens the same plug-in.
  options.useEntry = true;
  const HostAudio c = Render(stereo, options, "c.wav");
  EXPECT_EQ(c.left, b.left);
}

// Saves a state after a preset with two settings on top, then renders from the state file alone.
// Equal audio shows that the file carries all that this render depended on.
TEST_F(HostEndToEnd, StateFilesRoundTripAndPresetsRecallByName) {
  const std::string in = WriteTone("in.wav", 2, 12000);
  SessionOptions first;
  first.preset = "LOOPS - 09 Deep Memory";
  first.settings = {{"MIX", "0.66"}, {"Drive Voice", "FUZZ"}};
  first.saveState = Path("saved.kadrune");
  const HostAudio a = Render(in, first, "a.wav");
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(kadrune_host::ReadFileBytes(first.saveState, bytes, 1 << 20), "");
  // 8 bytes of head, 41 * 8 = 328 of values and 12 of an empty loop section.
  ASSERT_EQ(bytes.size(), 348u);
  // The tag \"KDR2\" is stored as a little-endian number, so its letters stand in the file in
  // reverse.
  EXPECT_EQ(std::memcmp(bytes.data(), "2RDK", 4), 0);
  double mix = 0.0;
  // MIX is parameter 6, at byte 8 + 48 = 56. The exact comparison holds because the text 0.66 and
  // the literal parse to the same double, which is stored without rounding.
  std::memcpy(&mix, bytes.data() + 8 + 8 * 6, 8);
  EXPECT_EQ(mix, 0.66);
  // The temporary name used while saving must be gone once the session has ended.
  EXPECT_FALSE(std::filesystem::exists(first.saveState + ".writing"));

  SessionOptions second;
  second.loadState = first.saveState;
  const HostAudio b = Render(in, second, "b.wav");
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);

  SessionOptions bad;
  bad.preset = "No Such Preset";
  EXPECT_NE(kadrune_host::RunRenderSession(in, Path("x.wav"), bad).find("no factory preset"), std::string::npos);
  bad = SessionOptions{};
  // 100 zero bytes carry no tag and are also fewer than the 216 of the shortest accepted state.
  std::vector<std::uint8_t> junk(100, 0);
  ASSERT_EQ(kadrune_host::WriteFileBytes(Path("junk.kadrune"), junk), "");
  bad.loadState = Path("junk.kadrune");
  EXPECT_NE(kadrune_host::RunRenderSession(in, Path("x.wav"), bad).find("refused"), std::string::npos);
  bad = SessionOptions{};
  bad.settings = {{"MIX", "2"}};
  EXPECT_NE(kadrune_host::RunRenderSession(in, Path("x.wav"), bad).find("outside its range"), std::string::npos);
  // Checked once for the three refused sessions above, which all name this output: none may leave
  // a file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.wav")));
}

TEST_F(HostEndToEnd, EditorOpensThroughTheViewFactoryAndClosingReleasesHold) {
  std::string error;
  auto library = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
  ASSERT_TRUE(library) << error;
  auto unit = HostedUnit::Open(*library, HostedUnit::Route::kFactory, error);
  ASSERT_TRUE(unit) << error;
  ASSERT_EQ(unit->Initialize(), kKAUNoErr);
  // Listening has to start before the changes, or closing the editor would leave no notification
  // to check.
  unit->ListenTo(kKAUPropertyParameterChanged);
  ASSERT_EQ(unit->SetParameter(32, 1.0), kKAUNoErr);
  void* view = unit->OpenEditor(100, 100);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(unit->RunIdleTimer(), kKAUNoErr);
  // Empties the queue of what setting the parameter, opening and the idle tick may have put there,
  // so that the one note counted below comes from closing.
  unit->TakeNotifications();
  unit->CloseEditor(view);
  // Parameter 32 was set to 1 above; closing the editor must put it back to 0 and tell the host
  // exactly once.
  EXPECT_EQ(unit->GetParameter(32), 0.0);
  const auto notes = unit->TakeNotifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::make_pair(static_cast<std::uint32_t>(kKAUPropertyParameterChanged), 32u));
}

// The library's exported view factory answers memory running out with no
// view rather than an exception through the host's function pointer.
TEST_F(HostEndToEnd, ViewFactoryGivesNoViewWhenMemoryRunsOut) {
  // First counts the allocations of a good opening, then repeats the opening with one allocation
  // refused near the start, at a third and at two thirds. With 300 allocations those would be
  // numbers 0, 100 and 200.
  std::string error;
  auto library = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
  ASSERT_TRUE(library) << error;
  auto unit = HostedUnit::Open(*library, HostedUnit::Route::kFactory, error);
  ASSERT_TRUE(unit) << error;
  ASSERT_EQ(unit->Initialize(), kKAUNoErr);
  std::size_t total = 0;
  {
    void* view = nullptr;
    {
      // The inner scope ends the counting before any GoogleTest macro runs, as those may allocate
      // as well.
      kadrune_test::ScopedAllocCounter counter;
      view = unit->OpenEditor();
      total = counter.Count();
    }
    ASSERT_NE(view, nullptr);
    unit->CloseEditor(view);
  }
  // From 3 upwards the three chosen numbers differ and stay below the total: 3 gives 0, 1 and 2.
  ASSERT_GT(total, 2u);
  for (const std::size_t n : {std::size_t{0}, total / 3, 2 * total / 3}) {
    SCOPED_TRACE(n);
    void* view = nullptr;
    std::size_t refused = 0;
    bool threw = false;
    try {
      auto oom = kadrune_test::ScopedAllocFailure::Nth(n);
      view = unit->OpenEditor();
      // Read while the failure scope is still open. The result goes into plain variables, so that
      // the checks run after the scope has ended and can allocate freely.
      refused = oom.Refused();
    } catch (...) {
      threw = true;
    }
    EXPECT_FALSE(threw);
    // Proves that the chosen allocation was really reached; without this, a point past the end
    // would pass unnoticed.
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(view, nullptr);
  }
  // The same unit must still open an editor after the three failures.
  void* view = unit->OpenEditor();
  ASSERT_NE(view, nullptr);
  unit->CloseEditor(view);
}

// Width and height from a PNG file's header; 0 x 0 when it is not one.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, 4 bytes
  // each, so width and height lie at bytes 16 and 20.
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A file shorter than 24 bytes sets the stream's fail state and counts as no PNG. The comparison
  // starts at byte 1 because the signature's first byte is not a letter.
  if (!in || std::memcmp(head + 1, "PNG", 3) != 0) return {0, 0};
  auto word = [&](int at) {
    // PNG numbers are big-endian: 00 00 03 98 gives 3 * 256 + 152 = 920. Each byte is widened
    // before the shift, as a byte promoted to int could shift into the sign bit.
    return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) | (std::uint32_t{head[at + 2]} << 8) |
           std::uint32_t{head[at + 3]};
  };
  return {word(16), word(20)};
}

TEST_F(HostEndToEnd, EditorViewRunsItsFrameTimerWhileInAWindow) {
  std::string error;
  auto library = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
  ASSERT_TRUE(library) << error;
  for (const HostedUnit::Route route : {HostedUnit::Route::kFactory, HostedUnit::Route::kEntry}) {
    auto unit = HostedUnit::Open(*library, route, error);
    ASSERT_TRUE(unit) << error;
    ASSERT_EQ(unit->Initialize(), kKAUNoErr);
    void* view = unit->OpenEditor();
    ASSERT_NE(view, nullptr);
    {
      // The window lives in its own scope, so it is gone before the editor view it was given is
      // closed.
      kadrune_host::EditorWindow window(view, 2.0);
      EXPECT_TRUE(window.FrameTimerRunning()) << "joining a window starts the timer";
      EXPECT_EQ(window.RenderTicks(), 1u) << "and draws one frame at once";
      window.RunMainLoop(0.5);
      // The frame drawn on joining plus 0.5 s * 60 = 30 timer frames.
      EXPECT_EQ(window.RenderTicks(), 31u) << "60 frames per second";
      const std::string png = Path("window.png");
      ASSERT_EQ(window.Snapshot(png), "");
      // The view measures 460 x 640 points, doubled by the scale of 2. The command's snapshot
      // below comes out at 460 x 640.
      EXPECT_EQ(PngSize(png), std::make_pair(920u, 1280u)) << "drawn at the window's backing scale";
      window.Close();
      EXPECT_FALSE(window.FrameTimerRunning()) << "leaving the window stops the timer";
      window.RunMainLoop(0.5);
      // Time goes on after closing, but the count must stay at 31.
      EXPECT_EQ(window.RenderTicks(), 31u);
    }
    unit->CloseEditor(view);
  }
  EXPECT_EQ(kadrune_host::RunHostCommand({"editor", "--snapshot", Path("cli.png")}), 0);
  EXPECT_EQ(PngSize(Path("cli.png")), std::make_pair(460u, 640u));
  EXPECT_EQ(kadrune_host::RunHostCommand({"editor", "--entry"}), 0);
}

// The editor's picture goes through the same output file as a render: never
// through a link or into a FIFO, a device or a folder, each refused in words
// before the editor opens; a file it replaces keeps its mode. Each case runs
// in a child with a deadline, as a FIFO would hold a command that opens it.
TEST_F(HostEndToEnd, TheEditorSnapshotIsWrittenAsARenderIs) {
  const std::string shots = Path("shots");
  // Maps each path in the folder to its kind and content, so that comparing two maps shows files
  // added, removed, replaced or written to.
  auto entries = [&] {
    std::map<std::string, std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(shots)) {
      struct stat st {};
      // lstat looks at a link itself; stat would report the file it points to.
      lstat(e.path().c_str(), &st);
      std::string bytes;
      // Content is read from regular files alone: opening a FIFO for reading would block this
      // process until a writer came.
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(e.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      found[e.path().string()] = S_ISLNK(st.st_mode)   ? "link:" + std::filesystem::read_symlink(e.path()).string()
                                 : S_ISFIFO(st.st_mode) ? std::string("fifo")
                                 : S_ISDIR(st.st_mode)  ? std::string("folder")
                                                        : "file:" + bytes;
    }
    return found;
  };
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string snapshot;
    int code;
    std::string says;  // in the message
  } cases[] = {
      {"a symbolic link",
       [&] {
         // The link's target is relative to the folder of the link. Were the picture written
         // through the link, the victim's text would change and the maps would differ.
         std::ofstream(shots + "/victim.txt") << "keep me";
         ASSERT_EQ(symlink("victim.txt", (shots + "/link.png").c_str()), 0);
       },
       shots + "/link.png", 1,
       "'" + shots + "/link.png' is a symbolic link; only a regular file is replaced, so it is left as it is"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo((shots + "/pipe.png").c_str(), 0644), 0); }, shots + "/pipe.png", 1,
       "'" + shots + "/pipe.png' is a FIFO (named pipe); only a regular file is replaced"},
      {"a folder", [&] { std::filesystem::create_directory(shots + "/folder.png"); }, shots + "/folder.png", 1,
       "'" + shots + "/folder.png' is a folder; only a regular file is replaced"},
      {"a missing folder", [] {}, shots + "/missing/editor.png", 1,
       "the folder '" + shots + "/missing' does not exist"},
      {"an older picture",
       [&] {
         std::ofstream(shots + "/old.png") << "old";
         // Set with chmod because the mode of a newly made file depends on the umask.
         ASSERT_EQ(chmod((shots + "/old.png").c_str(), 0600), 0);
       },
       shots + "/old.png", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder; the map is taken after setup, so the files setup
    // makes count as already there.
    std::filesystem::remove_all(shots);
    std::filesystem::create_directory(shots);
    c.setup();
    const auto before = entries();
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(errPipe[1], STDERR_FILENO);
      // Standard error now holds the write end, so the child drops both original descriptors.
      close(errPipe[0]);
      close(errPipe[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDOUT_FILENO);
      // _exit leaves out the exit handlers and stdio flushing that the child inherited from the
      // test process.
      _exit(kadrune_host::RunHostCommand({"editor", "--snapshot", c.snapshot}));
    }
    // The parent has to drop its write end, or the read loop below would never see the end of the
    // pipe.
    close(errPipe[1]);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitpid with WNOHANG gives 0 while the child still runs, so this polls every 10 ms until it
    // ends or 60 s have passed.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(child, SIGKILL);
      // Reaps the killed child. Its status then tells of a signal, so the exit code check below
      // fails as well.
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the command blocked on its snapshot file";
    }
    std::string err;
    char buf[4096];
    // The pipe is read once the child has ended, so what the command prints to standard error must
    // fit in the pipe's buffer.
    for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    close(errPipe[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << "status " << status << "\n" << err;
    auto after = entries();
    if (c.code == 0) {
      EXPECT_EQ(PngSize(c.snapshot), std::make_pair(460u, 640u));
      struct stat st {};
      ASSERT_EQ(stat(c.snapshot.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "the picture it replaced had mode 0600";
      // The picture is new by design and was checked above, so it is taken out of both maps before
      // the rest is compared.
      after.erase(c.snapshot);
      auto others = before;
      others.erase(c.snapshot);
      EXPECT_EQ(after, others) << "the folder holds other files than before";
    } else {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_EQ(after, before) << "the folder changed";
    }
  }
}

TEST_F(HostEndToEnd, CommandLineChecksItsWords) {
  EXPECT_EQ(kadrune_host::RunHostCommand({}), 2);
  EXPECT_EQ(kadrune_host::RunHostCommand({"render", "only-one.wav"}), 2);
  EXPECT_EQ(kadrune_host::RunHostCommand({"render", "a", "b", "--tempo", "fast"}), 2);
  EXPECT_EQ(kadrune_host::RunHostCommand({"render", "a", "b", "--bogus"}), 2);
  // The words are in order here and the missing input file is found at work, so the code is 1, not
  // 2.
  EXPECT_EQ(kadrune_host::RunHostCommand({"render", Path("none.wav"), Path("o.wav")}), 1);
  const std::string in = WriteTone("in.wav", 2, 4800);
  EXPECT_EQ(kadrune_host::RunHostCommand({"render", in, Path("o.wav"), "--preset", "TREM - 04 Square Cut", "--block",
                                          "128", "--tempo", "90", "--set", "Sync=1"}),
            0);
  EXPECT_TRUE(std::filesystem::exists(Path("o.wav")));
  EXPECT_EQ(kadrune_host::RunHostCommand({"info"}), 0);
}

TEST_F(HostEndToEnd, RefusedStatesSayWhy) {
  const std::string in = WriteTone("in.wav", 2, 4800);
  ASSERT_EQ(RunCaptured({"render", in, Path("o.wav"), "--save-state", Path("good.kadrune")}), 0);
  // A good state is the base for the damaged ones: each helper below copies it and changes one
  // field, so that a refusal can come from that field alone.
  const std::vector<std::uint8_t> good = Bytes(Path("good.kadrune"));
  ASSERT_EQ(good.size(), 348u);
  auto withCount = [&](std::uint32_t count) {
    std::vector<std::uint8_t> b = good;
    // The count of values is the 32-bit number after the 4-byte tag.
    std::memcpy(b.data() + 4, &count, 4);
    return b;
  };
  auto withValue = [&](int index, double v) {
    std::vector<std::uint8_t> b = good;
    std::memcpy(b.data() + 8 + 8 * index, &v, 8);
    return b;
  };
  // The numbers in the messages follow from the sizes. The least size is 27 untagged values, 27 *
  // 8 = 216 bytes. In 348 bytes, (348 - 8) / 8 = 42.5, so 42 values fit, although 41 are stored
  // and the rest is the loop section. The old chunk is bytes 8 to 228 without the tag: 220 bytes
  // hold 27 whole values, 4 bytes too many for the 27-value form, so 29 are expected.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"too short", std::vector<std::uint8_t>(100, 0), "it is too short: 100 bytes, where a state holds at least 216"},
      {"a count below the least", withCount(34), "it gives the wrong count of parameter values: 34, where at least 35"},
      {"a count past the end", withCount(1000), "it gives the wrong count of parameter values: 1000, but only 42 fit"},
      {"an old chunk cut short", std::vector<std::uint8_t>(good.begin() + 8, good.begin() + 228),
       "it ends inside its parameter values: 29 are needed, 27 are there"},
      {"a value that is not a number", withValue(6, std::nan("")), "the value of \"MIX\" is not a number"},
      {"an infinite value", withValue(21, HUGE_VAL), "the value of \"Level\" is infinite"},
  };
  for (const auto& c : cases) {
    WriteBytes(Path("bad.kadrune"), c.bytes);
    std::string err;
    EXPECT_EQ(RunCaptured({"render", in, Path("o2.wav"), "--load-state", Path("bad.kadrune")}, &err), 1) << c.what;
    EXPECT_NE(err.find("was refused: " + std::string(c.says)), std::string::npos) << c.what << ": " << err;
    // The message has to explain the refusal in words, not by a status number.
    EXPECT_EQ(err.find("status"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(Path("o2.wav")));
  }
}

TEST_F(HostEndToEnd, ADamagedFrozenLoopLoadsTheParametersAndWarns) {
  const std::string in = WriteTone("in.wav", 2, 9600);
  ASSERT_EQ(RunCaptured({"render", in, Path("o.wav"), "--set", "MODE=2", "--set", "Loop Freeze=1", "--set",
                         "MIX=0.66", "--tail", "0", "--save-state", Path("loop.kadrune")}),
            0);
  const std::vector<std::uint8_t> good = Bytes(Path("loop.kadrune"));
  // A state without a loop is 348 bytes long, so a longer one has audio in its section.
  ASSERT_GT(good.size(), 348u + 12u) << "the state carries the loop";
  // The flip keeps the section's length right, so the framing passes and it is the plug-in that
  // refuses the audio.
  std::vector<std::uint8_t> flipped = good;
  flipped[348 + 12] ^= 0xFF;  // the blob's first byte
  // One byte less leaves the stated length one larger than what is there, so the section fails
  // before its audio is looked at.
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* warning;
  } cases[] = {
      {"a loop the plug-in refuses", flipped, "is damaged (the plug-in refused its audio) and was not loaded"},
      {"a section cut short", cut, "is damaged (its section gives a length that does not match"},
      {"a sound loop", good, nullptr},
  };
  for (const auto& c : cases) {
    WriteBytes(Path("load.kadrune"), c.bytes);
    std::string err;
    // Exit code 0 even for a damaged loop: it costs a warning, not the render. The state is saved
    // again to show what was really loaded.
    ASSERT_EQ(RunCaptured({"render", in, Path("o2.wav"), "--tail", "0", "--load-state", Path("load.kadrune"),
                           "--save-state", Path("again.kadrune")},
                          &err),
              0)
        << c.what << ": " << err;
    if (c.warning == nullptr) {
      EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("warning: the frozen loop in '" + Path("load.kadrune") + "' " + c.warning),
                std::string::npos)
          << c.what << ": " << err;
      EXPECT_NE(err.find("its parameters were"), std::string::npos) << err;
    }
    const std::vector<std::uint8_t> again = Bytes(Path("again.kadrune"));
    ASSERT_GE(again.size(), 348u);
    // 336 = 8 + 41 * 8 covers the tag, the count and the parameter values but stops before the
    // loop section, which may differ when the loop was dropped.
    EXPECT_TRUE(std::equal(good.begin(), good.begin() + 336, again.begin())) << c.what << ": the parameters were lost";
  }
}

TEST_F(HostEndToEnd, PresetNamesAreCheckedAndGivenOnce) {
  const std::string in = WriteTone("in.wav", 2, 4800);
  std::string err;
  // An unknown preset counts as wrong words, so the code is 2. The message lists the valid names,
  // checked by its first one and by one further on.
  EXPECT_EQ(RunCaptured({"render", in, Path("o.wav"), "--preset", "LOOPS - 99 Nothing"}, &err), 2);
  EXPECT_NE(err.find("no factory preset is named \"LOOPS - 99 Nothing\"; valid names: \"TREM - 01 Quarter Sine\""),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\"LOOPS - 15 Swarm\""), std::string::npos);
  EXPECT_EQ(RunCaptured({"render", in, Path("o.wav"), "--preset", "LOOPS - 15 Swarm", "--preset", "TREM - 04 Square Cut"},
                        &err),
            2);
  EXPECT_NE(err.find("--preset is given twice"), std::string::npos) << err;
  // Neither refused command may have started its output file.
  EXPECT_FALSE(std::filesystem::exists(Path("o.wav")));
}

TEST_F(HostEndToEnd, SettingsTakeTheLabelsAHostShowsAndInfoListsThem) {
  const std::string in = WriteTone("in.wav", 2, 4800);
  ASSERT_EQ(RunCaptured({"render", in, Path("o.wav"), "--preset", "LOOPS - 15 Swarm", "--set", "MODE=TREM", "--set",
                         "Sync=ON", "--set", "Drive Voice=FUZZ", "--set", "Sync Division=1/8", "--set",
                         "Loop Octave Dir=UP", "--tail", "0", "--save-state", Path("s.kadrune")}),
            0);
  const std::vector<std::uint8_t> chunk = Bytes(Path("s.kadrune"));
  // Labels are stored as their step number: 1/8 is 2 because the divisions start 0 1/32, 1 1/16, 2
  // 1/8. MODE is set after a LOOPS preset was named, so the setting has to win over the preset.
  EXPECT_EQ(ChunkValue(chunk, 1), 0.0);   // MODE
  EXPECT_EQ(ChunkValue(chunk, 7), 1.0);   // Sync
  EXPECT_EQ(ChunkValue(chunk, 20), 1.0);  // Drive Voice
  EXPECT_EQ(ChunkValue(chunk, 8), 2.0);   // Sync Division
  EXPECT_EQ(ChunkValue(chunk, 40), 1.0);  // Loop Octave Dir

  std::string out;
  ASSERT_EQ(RunCaptured({"info"}, nullptr, &out), 0);
  // Most entries end in a line break, which pins the whole line. The one for Sync Division stops
  // after its first four labels, so the rest of that list is not checked here.
  for (const char* line : {
           "param  0 \"DRIVE\" 0 to 1, default 0.15\n",
           "param  1 \"MODE\" 0 to 2 in whole steps, default 0 (TREM): 0 TREM, 1 REPEAT, 2 LOOPS\n",
           "param  7 \"Sync\" 0 to 1 in whole steps, default 0 (OFF): 0 OFF, 1 ON\n",
           "param  8 \"Sync Division\" 0 to 15 in whole steps, default 4 (1/4): 0 1/32, 1 1/16, 2 1/8, 3 1/8.,",
           "param 20 \"Drive Voice\" 0 to 1 in whole steps, default 0 (OD): 0 OD, 1 FUZZ\n",
           "param 21 \"Level\" -12 to 12, default 0\n",
           "param 29 \"Repeat Count\" 1 to 64 in whole steps, default 4\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The command's texts for the effect's values are the plug-in's own wherever
// the plug-in gives texts; and both commands offer the same labels.
TEST_F(HostEndToEnd, TheLabelTableAgreesWithThePlugIn) {
  std::string error;
  auto library = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
  ASSERT_TRUE(library) << error;
  auto unit = HostedUnit::Open(*library, HostedUnit::Route::kFactory, error);
  ASSERT_TRUE(unit) << error;
  const auto params = unit->Parameters();
  const auto host = kadrune_host::SessionParameters(params);
  const auto engine = kadrune_cli::EngineParameters();
  // The loop indexes both lists together, so unequal lengths must stop the test first.
  ASSERT_EQ(host.size(), engine.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    EXPECT_EQ(host[i].name, engine[i].name);
    EXPECT_EQ(host[i].labels, engine[i].labels) << host[i].name;
    // The plug-in may give no texts for a parameter; the label table is then compared between the
    // two commands alone.
    if (!params[i].valueStrings.empty()) {
      EXPECT_EQ(params[i].valueStrings, engine[i].labels) << host[i].name;
    }
    // This holds in one direction: a stepped parameter may have no labels, as Repeat Count with
    // its 1 to 64 shows.
    if (!engine[i].labels.empty()) {
      EXPECT_TRUE(params[i].stepped) << host[i].name << " has labels but takes any value";
    }
    // Both commands refuse a value between the steps of the same parameters.
    EXPECT_EQ(engine[i].stepped, params[i].stepped) << host[i].name;
  }
}

}  // namespace
