// The host stand-in loads the plug-in library, runs one command and unloads
// it again. Whatever the plug-in or the drawing libraries it brings along
// still hold then is lost to the process, and lost again at every load; under
// AddressSanitizer the leak check at the host's exit must find none of it.
// The host runs as a program of its own: test programs link the drawing
// libraries themselves, which keeps those loaded and hides what an unload
// leaves behind. That case, a host with a cairo of its own, is checked here
// too: the plug-in must leave the cairo it shares alone.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "KitTestSupport.h"
#include "HostSession.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct HostRun {
  int status = -1;  // the exit code, or -1 when the host did not exit normally
  std::string errors;
};

class PluginUnloadLeak : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "leaks are checked in the AddressSanitizer build";
#endif
    host = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "kadrune-host";
    ASSERT_TRUE(fs::exists(host)) << host;
    char pattern[] = "/tmp/kadrune-unload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // Runs the host with leak checking forced on whatever the caller's
  // sanitizer settings say; LeakSanitizer's own options (which may suppress
  // reports or change the exit code) are left out.
  HostRun RunHost(const std::vector<std::string>& args, const std::string& extraAsanOptions = "") const {
    std::vector<std::string> env;
    std::string asan;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
        asan = entry.substr(13);
      } else if (entry.rfind("LSAN_OPTIONS=", 0) != 0 && entry.rfind("HOME=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=1:leak_check_at_exit=1" +
                  extraAsanOptions);
    env.push_back("HOME=" + dir.string());
    std::vector<std::string> argv{host.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string errorsPath = Path("stderr.txt");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    HostRun run;
    const int spawned = posix_spawn(&pid, host.c_str(), &files, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      run.errors = std::string("cannot start the host: ") + std::strerror(spawned);
      return run;
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    std::ifstream in(errorsPath);
    std::stringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    return run;
  }

  std::string WriteTone() const {
    kadrune_platform::StereoAudio tone;
    tone.sampleRate = 48000.0;
    for (int i = 0; i < 24000; ++i) {
      tone.left.push_back(0.4f * static_cast<float>(std::sin(6.283185307179586 * 220.0 * i / 48000.0)));
    }
    tone.right = tone.left;
    const std::string path = Path("tone.wav");
    EXPECT_EQ(kadrune_platform::WriteWavFloat(path, tone), "");
    return path;
  }

  fs::path host;
  fs::path dir;
};

TEST_F(PluginUnloadLeak, TheHostChecksForLeaksAtExit) {
  const HostRun run = RunHost({"info"}, ":help=1");
  for (const char* flag : {"detect_leaks", "leak_check_at_exit"}) {
    const std::size_t at = run.errors.find(std::string("\t") + flag + "\n");
    ASSERT_NE(at, std::string::npos) << flag;
    const std::size_t end = run.errors.find('\n', run.errors.find('\n', at) + 1);
    EXPECT_NE(run.errors.substr(at, end - at).find("(Current Value: true)"), std::string::npos) << flag;
  }
}

TEST_F(PluginUnloadLeak, NothingIsLeftBehindByAnyCommand) {
  const std::string tone = WriteTone();
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"info", "--entry"},
      {"render", tone, Path("a.wav"), "--set", "MODE=2", "--set", "Loop Freeze=1", "--save-state", Path("s.bin")},
      {"render", tone, Path("b.wav"), "--entry", "--load-state", Path("s.bin")},
      {"editor"},
      {"editor", "--entry", "--snapshot", Path("editor.png")},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string words;
    for (const std::string& w : command) words += " " + w;
    SCOPED_TRACE(words);
    const HostRun run = RunHost(command);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
  }
}

// A host that draws text with cairo itself keeps its fonts and its drawing
// when the plug-in's editor has come and gone and the library is unloaded.
TEST(PluginUnload, AHostDrawingWithTheSameCairoIsLeftAlone) {
  kit_test::TestDelegate dlg;
  iplug::igraphics::IGraphics g(dlg, 200, 60);
  ASSERT_TRUE(g.LoadFont("Jost-Medium", "Jost-Medium.ttf"));
  struct Label : iplug::igraphics::IControl {
    Label() : IControl(iplug::igraphics::IRECT(0, 0, 200, 60)) {}
    void Draw(iplug::igraphics::IGraphics& gr) override {
      gr.DrawText(iplug::igraphics::IText(30.f, iplug::igraphics::IColor(255, 0, 0, 0), "Jost-Medium"), "HHHH",
                  mRECT);
    }
  };
  g.AttachControl(new Label());
  const auto alphas = [&g] {
    g.SetAllControlsDirty();
    g.DrawDirtyFrame();
    std::vector<int> a;
    for (float x = 0; x < 200; x += 1.f) a.push_back(g.GetPixel(x, 30).A);
    return a;
  };
  const std::vector<int> before = alphas();
  ASSERT_GT(std::count_if(before.begin(), before.end(), [](int a) { return a > 200; }), 8);

  {
    std::string error;
    auto library = kadrune_host::PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
    ASSERT_TRUE(library) << error;
    auto unit = kadrune_host::HostedUnit::Open(*library, kadrune_host::HostedUnit::Route::kFactory, error);
    ASSERT_TRUE(unit) << error;
    ASSERT_EQ(unit->Initialize(), kKAUNoErr);
    void* view = unit->OpenEditor();
    ASSERT_NE(view, nullptr);
    {
      kadrune_host::EditorWindow window(view);
      window.RunMainLoop(0.1);
    }
    unit->CloseEditor(view);
    unit.reset();
  }
  EXPECT_EQ(alphas(), before);
}

}  // namespace
