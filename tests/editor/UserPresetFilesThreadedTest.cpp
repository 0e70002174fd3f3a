// Preset files read while another process changes what their path names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TempHome.h"
#include "UserPresetFiles.h"

using namespace kadrune_presets;

namespace {

// A pipe put in place of the preset between a look at the path and its
// opening must never hold the editor: the reads go on while another thread
// keeps replacing the file by a pipe and back. A reader that stops making
// progress over many replacements waits in the pipe; the other thread then
// notes it, lets it go by opening the pipe's other end, and stops swapping.
TEST(UserPresetFilesThreaded, APipeSwappedInForTheFileNeverHoldsTheRead) {
  kadrune_test::TempHome home;
  const std::string dir = home.Path();
  const std::string path = dir + "/p.kadrune";
  const std::string file = dir + "/file";
  const std::string pipe = dir + "/pipe";
  const std::vector<std::uint8_t> good = kadrune_test::TaggedChunk(41, std::vector<double>(41, 0.25));
  kadrune_test::WriteBytes(file, good);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(link(file.c_str(), path.c_str()), 0);

  constexpr int kReads = 20000;
  constexpr long kStuckAfterSwaps = 200000;
  std::atomic<int> readsDone{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> readerWaitedInThePipe{false};
  std::thread swapper([&] {
    const std::string staged = dir + "/staged";
    int lastSeen = -1;
    long swapsWithoutARead = 0;
    for (long k = 0; !finished.load(); ++k) {
      if (!readerWaitedInThePipe.load()) {
        unlink(staged.c_str());
        link((k % 2 == 0 ? pipe : file).c_str(), staged.c_str());
        rename(staged.c_str(), path.c_str());
      }
      const int seen = readsDone.load();
      if (seen != lastSeen) {
        lastSeen = seen;
        swapsWithoutARead = 0;
        continue;
      }
      if (++swapsWithoutARead < kStuckAfterSwaps) continue;
      if (!readerWaitedInThePipe.exchange(true)) {
        link(file.c_str(), staged.c_str());
        rename(staged.c_str(), path.c_str());
      }
      const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      swapsWithoutARead = 0;
    }
  });
  int ok = 0;
  int refused = 0;
  for (int i = 0; i < kReads; ++i) {
    std::vector<std::uint8_t> bytes;
    const ReadResult r = ReadPresetFile(path, bytes);
    ok += r == ReadResult::kOk ? 1 : 0;
    refused += r == ReadResult::kCannotOpen ? 1 : 0;
    if (r == ReadResult::kOk) {
      EXPECT_EQ(bytes, good);
    }
    readsDone.store(i + 1);
  }
  finished.store(true);
  swapper.join();
  EXPECT_FALSE(readerWaitedInThePipe.load()) << "a read waited for a writer on the pipe swapped in";
  EXPECT_EQ(ok + refused, kReads) << "every read found the file or refused the pipe";
  EXPECT_GT(ok, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
