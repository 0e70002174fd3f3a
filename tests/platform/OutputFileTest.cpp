/*
 * Checks how an output file is replaced: which names are refused, when two names mean one file,
 * and that a ReplacementFile leaves OUT alone until Commit and cleans up if it never gets there.
 * The usual path is Create, WriteAll, Commit, tried with both kinds of temporary file in a scratch
 * folder. Whatever would change or end the whole process, such as signals, limits, the umask and
 * system call filters, happens in a forked child. The child reports through its exit code or a
 * pipe, and the parent then looks at what is left in the folder.
 */
#include "OutputFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using kadrune_platform::CheckDistinctFiles;
using kadrune_platform::CheckReplaceable;
using kadrune_platform::ReplacementFile;
using kadrune_platform::TemporaryFile;

// The first kind is a request, not a promise: where the file system has no unnamed files it falls
// back to a named one, so tests ask Unnamed() before relying on it. The umask test also turns the
// index in this array into an error bit.
constexpr TemporaryFile kBothKinds[] = {TemporaryFile::kUnnamedWherePossible, TemporaryFile::kNamed};

const char* KindName(TemporaryFile kind) {
  return kind == TemporaryFile::kNamed ? "a named temporary file" : "an unnamed temporary file";
}

// A test's child starts with the signals a process normally has: a test run
// in the background of a script inherits SIGINT and SIGQUIT ignored, and the
// command keeps an ignored signal ignored.
void DefaultSignals(std::initializer_list<int> signals) {
  for (int sig : signals) std::signal(sig, SIG_DFL);
  // The signal mask is inherited through fork as well. A signal blocked there would stay pending,
  // and a child waiting to be ended by it would never end.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // SIGQUIT's default dumps core; no core file is wanted.
  const struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // Counts every entry except "." and "..", so a leftover temporary file shows whatever its name
  // is.
  std::size_t EntryCount() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      (void)e;
      ++n;
    }
    return n;
  }
  // A file that cannot be opened reads as an empty string, so comparing with the expected text
  // also fails when the file is absent.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  kadrune_test::TempFolder folder_{"kadrune-output"};
  // Members are initialised in the order they are declared, so this has to stay below folder_.
  std::string dir_ = folder_.Dir();
};

TEST_F(OutputFile, OnlyAMissingNameOrARegularFileIsReplaced) {
  std::ofstream(Path("song.wav")) << "audio";
  // The target is relative to the link's own folder, so the link leads to an existing regular
  // file. It is refused all the same: the name itself counts, not what it points to.
  ASSERT_EQ(symlink("song.wav", Path("link.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    const char* refusal;  // null: may be replaced
  } cases[] = {
      {Path("song.wav"), nullptr},
      {Path("new.wav"), nullptr},
      {Path("link.wav"), "is a symbolic link"},
      {Path("pipe.wav"), "is a FIFO (named pipe)"},
      {Path("folder"), "is a folder"},
      {Path("folder/"), "names a folder"},
      // The system's devices are only looked at; nothing is written near them.
      {"/dev/null", "is a device"},
      {"/dev/full", "is a device"},
  };
  for (const auto& c : cases) {
    const std::string why = CheckReplaceable(c.path);
    if (c.refusal == nullptr) {
      EXPECT_EQ(why, "") << c.path;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.path << ": " << why;
      EXPECT_NE(why.find("only a regular file is replaced"), std::string::npos) << why;
    }
  }
  // Looking at the device must not have replaced it: the name still has to be a character device
  // afterwards.
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, NamesOfOneFileAreTheSameFile) {
  std::ofstream(Path("a.wav")) << "a";
  std::ofstream(Path("b.wav")) << "b";
  // A hard link shares no spelling with a.wav and is no symbolic link either, so only the identity
  // of the file itself can tell that they are one.
  ASSERT_EQ(link(Path("a.wav").c_str(), Path("hard.wav").c_str()), 0);
  ASSERT_EQ(symlink("a.wav", Path("soft.wav").c_str()), 0);
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {Path("a.wav"), Path("a.wav"), true},
      {Path("a.wav"), Path("hard.wav"), true},
      {Path("a.wav"), Path("soft.wav"), true},
      {Path("a.wav"), dir_ + "/./a.wav", true},
      {Path("new.wav"), dir_ + "/./new.wav", true},  // neither exists yet
      {Path("a.wav"), Path("b.wav"), false},
      {Path("new.wav"), Path("other.wav"), false},
      {Path("a.wav"), "", false},
  };
  for (const auto& c : cases) {
    // An empty name counts as no file and matches nothing. Two names that do not exist yet have no
    // file to compare, but still have to be recognised as one place.
    const std::string why = CheckDistinctFiles({{"IN", c.first}, {"OUT", c.second}});
    EXPECT_EQ(!why.empty(), c.same) << c.first << " / " << c.second << ": " << why;
    if (c.same) {
      EXPECT_NE(why.find("OUT '" + c.second + "' is the same file as IN '" + c.first + "'"), std::string::npos) << why;
    }
  }
}

TEST_F(OutputFile, ReplacesOnlyOnceCompleteAndKeepsTheMode) {
  for (const TemporaryFile kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    // Each kind starts from an empty folder, because the entry counts below would include what the
    // previous round left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::ofstream(Path("out.wav")) << "old";
    // Set with chmod, which the umask does not touch, so the 0640 expected at the end can be
    // compared exactly.
    ASSERT_EQ(chmod(Path("out.wav").c_str(), 0640), 0);
    {
      // Both files aim at the same OUT, but only `a` is committed. The end of this scope destroys
      // `b` uncommitted, and the last entry count depends on that.
      ReplacementFile a;
      ReplacementFile b;
      ASSERT_EQ(a.Create(Path("out.wav"), kind), "");
      ASSERT_EQ(b.Create(Path("out.wav"), kind), "");
      if (kind == TemporaryFile::kNamed) {
        EXPECT_FALSE(a.Unnamed());
        EXPECT_NE(a.TemporaryPath(), b.TemporaryPath()) << "each render has a file of its own";
        EXPECT_EQ(a.TemporaryPath().find(Path("out.wav.writing")), std::string::npos);
      } else if (a.Unnamed()) {
        EXPECT_EQ(a.TemporaryPath(), "");
        EXPECT_EQ(EntryCount(), 1u) << "an unnamed file shows in no folder";
      }
      EXPECT_EQ(a.WriteAll({'n', 'e', 'w'}), "");
      EXPECT_EQ(Slurp(Path("out.wav")), "old") << "nothing reaches OUT before the commit";
      EXPECT_EQ(a.Commit(), "");
      EXPECT_TRUE(a.Committed());
      if (kind == TemporaryFile::kNamed) {
        // The commit uses up its own temporary name and leaves the other render's file alone.
        EXPECT_FALSE(std::filesystem::exists(a.TemporaryPath()));
        EXPECT_TRUE(std::filesystem::exists(b.TemporaryPath()));
      }
    }
    EXPECT_EQ(Slurp(Path("out.wav")), "new");
    struct stat st {};
    ASSERT_EQ(stat(Path("out.wav").c_str(), &st), 0);
    // st_mode also holds the file type; the mask keeps just the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntryCount(), 1u) << "the uncommitted file went with its owner";
  }
}

// Ends the process with SIGSYS at its first call of umask; false where that
// cannot be arranged.
bool ForbidUmask() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // System call numbers differ between architectures, so the architecture is checked first: a
  // match jumps over the ALLOW, anything else runs into it. Then the call number is loaded: umask
  // falls through to KILL_PROCESS, and any other call skips one instruction to the last ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_umask, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // An unprivileged process may install a filter only after giving up new privileges, so the order
  // matters. Neither step can be undone, which is why this belongs in a child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A new file gets 0666 less the umask from its creation. The umask is never
// changed to learn it, even for a moment: the umask is the whole process's,
// and a file another thread made meanwhile would be world-writable.
TEST_F(OutputFile, ANewFileTakesTheUmaskWhichStaysAsItIs) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Has to come before the filter, which would end the child here. 0666 less 027 is 0640, the
    // mode expected of both files.
    umask(027);
    if (!ForbidUmask()) _exit(99);
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(kBothKinds); ++i) {
      ReplacementFile file;
      struct stat st {};
      if (!file.Create(Path("new.wav"), kBothKinds[i]).empty() || !file.Commit().empty() ||
          stat(Path("new.wav").c_str(), &st) != 0) {
        wrong |= 1;
      } else if ((st.st_mode & 07777) != 0640) {
        // Bit 0 means a file could not be made. Here i = 0 gives 2 for the unnamed kind and i = 1
        // gives 4 for the named one, so one exit code can report everything.
        wrong |= 2 << i;
      }
      // The name must be missing again for the second kind, or it would take its mode from the
      // existing file and not from the umask.
      unlink(Path("new.wav").c_str());
    }
    // A child must not return into the test runner, where it would carry on with the remaining
    // tests. _exit also leaves out exit handlers and the flushing of buffers copied from the
    // parent.
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the umask was changed";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const int code = WEXITSTATUS(status);
  // Has to be tested before the bits: 99 is 64 + 32 + 2 + 1 and would read as two failures.
  if (code == 99) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(code & 1, 0) << "a file could not be made or committed";
  EXPECT_EQ(code & 2, 0) << "the unnamed file's mode is not 0666 less the umask";
  EXPECT_EQ(code & 4, 0) << "the named file's mode is not 0666 less the umask";
}

TEST_F(OutputFile, ANameThatChangesWhileRenderingIsLeftAlone) {
  for (const TemporaryFile kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::ofstream(Path("victim.txt")) << "keep me";
    ReplacementFile file;
    ASSERT_EQ(file.Create(Path("out.wav"), kind), "");
    ASSERT_EQ(file.WriteAll({'x'}), "");
    // The link appears after Create has accepted the missing name, so only a second look during
    // Commit can notice it.
    ASSERT_EQ(symlink("victim.txt", Path("out.wav").c_str()), 0);
    const std::string err = file.Commit();
    EXPECT_NE(err.find("changed while rendering"), std::string::npos) << err;
    EXPECT_FALSE(file.Committed());
    EXPECT_EQ(std::filesystem::read_symlink(Path("out.wav")).string(), "victim.txt");
    EXPECT_EQ(Slurp(Path("victim.txt")), "keep me");
    // Just the victim and the link. `file` is still alive here, so the failed commit itself has
    // already removed a named temporary file.
    EXPECT_EQ(EntryCount(), 2u);
  }
}

TEST_F(OutputFile, AMissingFolderIsReportedAtOnce) {
  ReplacementFile file;
  const std::string err = file.Create(Path("missing/out.wav"));
  EXPECT_NE(err.find("the folder '" + Path("missing") + "' does not exist"), std::string::npos) << err;
  // The failure comes from Create, before anything is rendered, and the missing folder is not
  // made.
  EXPECT_EQ(EntryCount(), 0u);
}

// An interrupted render removes its unfinished named file, then ends as the
// signal would have ended it.
TEST_F(OutputFile, AnInterruptRemovesTheUnfinishedFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Runs before Create, so that whatever the file does about signals starts from the defaults.
      DefaultSignals({sig});
      ReplacementFile file;
      if (!file.Create(Path("out.wav"), TemporaryFile::kNamed).empty()) _exit(3);
      const std::string& temp = file.TemporaryPath();
      // Sent only once the file exists, so the parent cannot signal too early. The extra byte is
      // the terminating zero.
      if (write(pipeFds[1], temp.c_str(), temp.size() + 1) < 0) _exit(4);
      // pause returns after a handled signal, so the loop keeps the child from leaving in any way
      // but being ended by one.
      for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking for ever.
    close(pipeFds[1]);
    char temp[4096] = {};
    ASSERT_GT(read(pipeFds[0], temp, sizeof temp - 1), 0);
    close(pipeFds[0]);
    EXPECT_TRUE(std::filesystem::exists(temp));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit with a code is not enough: whoever started the process must see that the signal
    // ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(EntryCount(), 0u);
  }
}

// The regular files a process has open in `folder`, by their descriptors'
// links ("/folder/#123 (deleted)" for an unnamed file).
std::vector<std::string> OpenFilesIn(pid_t pid, const std::string& folder) {
  std::vector<std::string> files;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  // If the folder cannot be read, for instance because the process is gone, the error code leaves
  // an empty range and the result is empty.
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(e.path(), linkError).string();
    struct stat st {};
    // The slash keeps a folder whose name merely begins the same from matching. stat through the
    // descriptor's entry reaches the open file even when it has no name left, so its size can
    // still be read.
    if (!linkError && target.rfind(folder + "/", 0) == 0 && stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files.push_back(target + " holding " + std::to_string(st.st_size) + " bytes");
    }
  }
  return files;
}

// An unnamed file goes with the process however it ends, SIGKILL included,
// and shows in the folder at no time.
TEST_F(OutputFile, NoDeathLeavesAnUnnamedFileBehind) {
  for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::ofstream(Path("out.wav")) << "old";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefaultSignals({sig});
      ReplacementFile file;
      if (!file.Create(Path("out.wav")).empty()) _exit(3);
      const char unnamed = file.Unnamed() ? 'u' : 'n';
      // Written before the child reports, so the parent finds all 5000 bytes in the open file and
      // not in the memory of the process.
      if (file.WriteAll(std::vector<std::uint8_t>(5000, 'x')) != "") _exit(4);
      if (write(pipeFds[1], &unnamed, 1) != 1) _exit(5);
      for (;;) pause();
    }
    close(pipeFds[1]);
    char unnamed = 0;
    ASSERT_EQ(read(pipeFds[0], &unnamed, 1), 1);
    close(pipeFds[0]);
    if (unnamed != 'u') {
      // The child waits in pause for ever, so it has to be ended and reaped before the test is
      // skipped.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      GTEST_SKIP() << "the temporary folder's file system has no unnamed files";
    }
    const std::vector<std::string> open = OpenFilesIn(child, dir_);
    EXPECT_EQ(open.size(), 1u) << "the render writes into a file of the folder";
    if (!open.empty()) {
      EXPECT_NE(open[0].find("holding 5000 bytes"), std::string::npos) << open[0];
    }
    EXPECT_EQ(EntryCount(), 1u) << "only OUT is in the folder while the render writes";
    // SIGKILL cannot be caught, so no handler can clean up after it; the file has to vanish
    // because its last descriptor closes.
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_EQ(Slurp(Path("out.wav")), "old");
  }
}

// A file-size limit (SIGXFSZ) and a closed pipe (SIGPIPE) would end the
// process with its named file left behind: while a file is open they are
// write errors, EFBIG and EPIPE, which the command reports. Afterwards the
// signals are as they were.
TEST_F(OutputFile, WriteSignalsBecomeWriteErrors) {
  for (const TemporaryFile kind : kBothKinds) {
    SCOPED_TRACE(KindName(kind));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefaultSignals({SIGPIPE, SIGXFSZ});
      // The 8192 bytes written below are twice this limit. Going past it raises SIGXFSZ, whose
      // default ends the process; if that is held off, the write fails with EFBIG.
      const struct rlimit limit {4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      int wrong = 0;
      {
        ReplacementFile file;
        if (!file.Create(Path("out.wav"), kind).empty()) _exit(11);
        const std::string err = file.WriteAll(std::vector<std::uint8_t>(8192, 'x'));
        if (err.find(std::strerror(EFBIG)) == std::string::npos) wrong |= 1;
        int closed[2];
        if (pipe(closed) != 0) _exit(12);
        close(closed[0]);
        // With the read end closed, this write raises SIGPIPE, and the child gets as far as
        // checking errno only if the signal does not end it.
        if (write(closed[1], "x", 1) != -1 || errno != EPIPE) wrong |= 2;
        close(closed[1]);
      }
      // Looked at after the scope above, since it is the end of the ReplacementFile that gives the
      // signals back. A null new action only reads the current one.
      struct sigaction now {};
      sigaction(SIGPIPE, nullptr, &now);
      if (now.sa_handler != SIG_DFL) wrong |= 4;
      sigaction(SIGXFSZ, nullptr, &now);
      if (now.sa_handler != SIG_DFL) wrong |= 4;
      _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?");
    const int code = WEXITSTATUS(status);
    // The error bits add up to 7 at most, so 10 and above mean a failed set-up. Such a code also
    // sets some of the bits below: 10 & 2 is not 0.
    EXPECT_LT(code, 10) << "the child could not set up: " << code;
    EXPECT_EQ(code & 1, 0) << "the file-size limit was not reported as a write error";
    EXPECT_EQ(code & 2, 0) << "a write into a closed pipe did not fail with EPIPE";
    EXPECT_EQ(code & 4, 0) << "the signals were not given back";
    EXPECT_EQ(EntryCount(), 0u);
  }
}

}  // namespace
