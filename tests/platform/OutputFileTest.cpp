/*
 * Checks how a render's output reaches its final name: which existing names may be replaced, when
 * two names mean one file, and how a ReplacementFile keeps unfinished audio away from the target.
 * The order under test is Create, then WriteAll, then Commit, and the target changes only at the
 * last step. Tests share a fixture that gives each one its own temporary folder, so counting that
 * folder's entries reveals files left behind by a refusal, a dropped object or a signal.
 */
#include "OutputFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kadrune_platform::CheckDistinctFiles;
using kadrune_platform::CheckReplaceable;
using kadrune_platform::ReplacementFile;

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // Counts a symbolic link as one entry whether or not its target exists, and does not descend
  // into subfolders.
  std::size_t EntryCount() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      (void)e;
      ++n;
    }
    return n;
  }
  // A file that cannot be opened gives an empty string, so existence has to be checked separately.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Must stay declared before dir_, whose initializer calls folder_.Dir(); members are built in
  // declaration order.
  kadrune_test::TempFolder folder_{"kadrune-output"};
  std::string dir_ = folder_.Dir();
};

TEST_F(OutputFile, OnlyAMissingNameOrARegularFileIsReplaced) {
  std::ofstream(Path("song.wav")) << "audio";
  // The target is relative, so it resolves against the link's own folder, not the working
  // directory.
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
  // The device must still be a character device afterwards; had the check replaced it, a regular
  // file would stand here.
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, NamesOfOneFileAreTheSameFile) {
  std::ofstream(Path("a.wav")) << "a";
  std::ofstream(Path("b.wav")) << "b";
  // A hard link is a second name with nothing in its path to give it away, so comparing path text
  // would miss this case.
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
    const std::string why = CheckDistinctFiles({{"IN", c.first}, {"OUT", c.second}});
    // A message comes back exactly when the two names clash; an empty name clashes with nothing.
    EXPECT_EQ(!why.empty(), c.same) << c.first << " / " << c.second << ": " << why;
    if (c.same) {
      EXPECT_NE(why.find("OUT '" + c.second + "' is the same file as IN '" + c.first + "'"), std::string::npos) << why;
    }
  }
}

TEST_F(OutputFile, ReplacesOnlyOnceCompleteAndKeepsTheMode) {
  std::ofstream(Path("out.wav")) << "old";
  // chmod ignores the umask, so the old file has exactly 0640 and a new file's default mode would
  // show up below.
  ASSERT_EQ(chmod(Path("out.wav").c_str(), 0640), 0);
  {
    // Two replacements of one target are open at once; b is never committed and is destroyed at
    // the end of this block.
    ReplacementFile a;
    ReplacementFile b;
    ASSERT_EQ(a.Create(Path("out.wav")), "");
    ASSERT_EQ(b.Create(Path("out.wav")), "");
    EXPECT_NE(a.TemporaryPath(), b.TemporaryPath()) << "each render has a file of its own";
    EXPECT_EQ(a.TemporaryPath().find(Path("out.wav.writing")), std::string::npos);
    EXPECT_EQ(a.WriteAll({'n', 'e', 'w'}), "");
    EXPECT_EQ(Slurp(Path("out.wav")), "old") << "nothing reaches OUT before the commit";
    EXPECT_EQ(a.Commit(), "");
    EXPECT_FALSE(std::filesystem::exists(a.TemporaryPath()));
    // Committing a must not disturb b's temporary, even though both aim at the same name.
    EXPECT_TRUE(std::filesystem::exists(b.TemporaryPath()));
  }
  EXPECT_EQ(Slurp(Path("out.wav")), "new");
  struct stat st {};
  ASSERT_EQ(stat(Path("out.wav").c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(EntryCount(), 1u) << "the uncommitted file went with its owner";
}

TEST_F(OutputFile, ANameThatChangesWhileRenderingIsLeftAlone) {
  std::ofstream(Path("victim.txt")) << "keep me";
  ReplacementFile file;
  ASSERT_EQ(file.Create(Path("out.wav")), "");
  ASSERT_EQ(file.WriteAll({'x'}), "");
  // The name was free when Create looked at it, so only a second look inside Commit can notice the
  // link.
  ASSERT_EQ(symlink("victim.txt", Path("out.wav").c_str()), 0);
  const std::string err = file.Commit();
  EXPECT_NE(err.find("changed while rendering"), std::string::npos) << err;
  // read_symlink reads the link itself; following it would not show whether the link had been
  // replaced.
  EXPECT_EQ(std::filesystem::read_symlink(Path("out.wav")).string(), "victim.txt");
  EXPECT_EQ(Slurp(Path("victim.txt")), "keep me");
  // Just the victim and the link remain. The object is still in scope, so the failed Commit
  // removed the temporary, not the destructor.
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(OutputFile, AMissingFolderIsReportedAtOnce) {
  ReplacementFile file;
  const std::string err = file.Create(Path("missing/out.wav"));
  EXPECT_NE(err.find("the folder '" + Path("missing") + "' does not exist"), std::string::npos) << err;
  EXPECT_EQ(EntryCount(), 0u);
}

// An interrupted render removes its unfinished file, then ends as the signal
// would have ended it.
TEST_F(OutputFile, AnInterruptRemovesTheUnfinishedFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // Carries the temporary's name from child to parent. The read also makes the parent wait until
    // the child has created the file, so the signal cannot come too early.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ReplacementFile file;
      // _exit skips the destructors and exit handlers copied by fork, which would otherwise act on
      // the parent's test folder and output buffers.
      if (!file.Create(Path("out.wav")).empty()) _exit(3);
      const std::string& temp = file.TemporaryPath();
      // The extra byte sends the terminating null along with the name.
      if (write(pipeFds[1], temp.c_str(), temp.size() + 1) < 0) _exit(4);
      for (;;) pause();
    }
    // With the parent's write end closed, a child that fails early makes the read return 0 instead
    // of blocking forever.
    close(pipeFds[1]);
    char temp[4096] = {};
    ASSERT_GT(read(pipeFds[0], temp, sizeof temp - 1), 0);
    close(pipeFds[0]);
    EXPECT_TRUE(std::filesystem::exists(temp));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die of the signal itself; a handler that cleaned up and called exit would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(EntryCount(), 0u);
  }
}

}  // namespace
