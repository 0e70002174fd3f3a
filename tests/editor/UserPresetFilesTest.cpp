/*
 * Checks the code that names, lists, reads and writes preset files, against real files in a
 * temporary folder. TempHome points HOME at that folder, so it has to come before a call to
 * KDUserPresetDir, and each test that touches the disk makes its own. Cases run from pure name
 * handling, through directory listing and free-name search, to the byte check on a chunk and the
 * read that applies it. The last tests cover saving through a ".writing" file beside the target,
 * including what is left when a save fails.
 */
#include "UserPresetFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TempHome.h"

namespace fs = std::filesystem;
using namespace kadrune_presets;
using kadrune_test::ReadBytes;
using kadrune_test::TaggedChunk;
using kadrune_test::TempHome;
using kadrune_test::WriteBytes;

static std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> b) { return b; }

// HOME is read at the time of the call: the second path differs from the first only because the
// variable is gone. Without it the prefix is empty and the path starts at the root.
TEST(UserPresetFiles, FolderFollowsHome) {
  TempHome home;
  EXPECT_EQ(KDUserPresetDir(), home.Path() + "/Library/Application Support/Quellary/Kadrune/Presets");
  unsetenv("HOME");
  EXPECT_EQ(KDUserPresetDir(), "/Library/Application Support/Quellary/Kadrune/Presets");
}

// Only the last dot starts an extension, and a dot that opens the name does not count as one, so
// ".kadrune" is its own stem. A path ending in a slash has no file name, hence the empty result.
TEST(UserPresetFiles, StemDropsFolderAndLastExtension) {
  EXPECT_EQ(KDPresetStem("/a/b/My Sound.kadrune"), "My Sound");
  EXPECT_EQ(KDPresetStem("/a/b/x.tar.kadrune"), "x.tar");
  EXPECT_EQ(KDPresetStem("Lead"), "Lead");
  EXPECT_EQ(KDPresetStem("/a/.kadrune"), ".kadrune");
  EXPECT_EQ(KDPresetStem("/a/b/"), "");
}

// Replacement works byte by byte, one dash for each refused byte. The six bytes of "../../" become
// six dashes, and the two UTF-8 bytes of one accented letter become two. Dots inside the proposed
// name are replaced too, so the one dot left is that of the added extension.
TEST(UserPresetFiles, ProposedNameKeepsOnlySafeBytes) {
  EXPECT_EQ(SafeFileNameFor("Current settings"), "Current settings.kadrune");
  EXPECT_EQ(SafeFileNameFor("Edited: LOOPS - 15 Swarm"), "Edited- LOOPS - 15 Swarm.kadrune");
  EXPECT_EQ(SafeFileNameFor("../../etc/pa\x01ss\xC3\xA9_x"), "------etc-pa-ss--_x.kadrune");
}

TEST(UserPresetFiles, PlainFileNamesOnly) {
  EXPECT_TRUE(IsPlainFileName("Lead (2)"));
  EXPECT_TRUE(IsPlainFileName("..."));
  EXPECT_FALSE(IsPlainFileName(""));
  EXPECT_FALSE(IsPlainFileName("."));
  EXPECT_FALSE(IsPlainFileName(".."));
  EXPECT_FALSE(IsPlainFileName("a/b"));
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would be just "a", which is a plain name.
  EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3)));
}

TEST(UserPresetFiles, ListingKeepsExactExtensionRegularFilesSorted) {
  TempHome home;
  const std::string dir = KDUserPresetDir();
  EXPECT_TRUE(ListPresetFiles(dir).empty());  // folder missing
  CreateFolder(dir);
  for (const char* name : {"b.kadrune", "B.kadrune", "A.kadrune", "x.kadrune.writing", "x.KADRUNE", "notes.txt"})
    WriteBytes(dir + "/" + name, {1});
  // Folders and links carry the right extension here, so the name alone cannot decide: the entry's
  // type, seen through a link, must be a regular file. The dangling link leads to nothing and is
  // dropped.
  fs::create_directory(dir + "/y.kadrune");
  fs::create_symlink(dir + "/A.kadrune", dir + "/link.kadrune");
  fs::create_symlink(dir + "/missing", dir + "/dangling.kadrune");
  // The order is by byte value, so "B" (0x42) comes before "b" (0x62) and capitals precede all
  // small letters.
  const std::vector<std::string> want = {dir + "/A.kadrune", dir + "/B.kadrune", dir + "/b.kadrune",
                                         dir + "/link.kadrune"};
  EXPECT_EQ(ListPresetFiles(dir), want);
}

TEST(UserPresetFiles, NextNameCountsAnyObjectAsTaken) {
  TempHome home;
  const std::string dir = KDUserPresetDir();
  CreateFolder(dir);
  std::error_code ec;
  EXPECT_EQ(NextAvailablePresetName("Lead", dir, ec), "Lead");
  WriteBytes(dir + "/Lead.kadrune", {1});
  EXPECT_EQ(NextAvailablePresetName("Lead", dir, ec), "Lead (2)");
  fs::create_directory(dir + "/Lead (2).kadrune");
  // The link's destination does not exist, so a check that follows links would call "Lead (3)"
  // free. The name must count as taken because the link itself occupies it.
  fs::create_symlink(dir + "/nowhere", dir + "/Lead (3).kadrune");
  EXPECT_EQ(NextAvailablePresetName("Lead", dir, ec), "Lead (4)");
  // With the plain name and the suffixes 2 to 100 all occupied, the search gives up and returns an
  // empty string, which a caller must treat as "no name found".
  for (int k = 4; k <= 100; ++k) WriteBytes(dir + "/Lead (" + std::to_string(k) + ").kadrune", {1});
  EXPECT_EQ(NextAvailablePresetName("Lead", dir, ec), "");
}

TEST(UserPresetFiles, FrameChecks) {
  const std::vector<double> v35(35, 0.5);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ok;
  };
  // The count and the values are left intact, so the tag is the one reason for refusal.
  std::vector<std::uint8_t> wrongTag = TaggedChunk(41, std::vector<double>(41, 0.0));
  wrongTag[0] = 'X';
  std::vector<std::uint8_t> cut100 = TaggedChunk(35, v35);
  // 35 doubles need 280 bytes, so 100 bytes cannot hold what the count announces.
  cut100.resize(100);
  // The buffer really holds 280 bytes of values, so a wrapped product of 8 would pass the length
  // check. The size must be computed in more than 32 bits.
  std::vector<std::uint8_t> hugeCount = TaggedChunk(0x20000001u, v35);  // 8 * count wraps to 8 in 32 bits
  const Case cases[] = {
      {"empty", {}, false},
      {"seven bytes", std::vector<std::uint8_t>(7, 0), false},
      {"untagged 216", std::vector<std::uint8_t>(216, 0), false},
      {"wrong tag", wrongTag, false},
      {"count 34", TaggedChunk(34, std::vector<double>(34, 0.0)), false},
      {"count 35 in 100 bytes", cut100, false},
      {"count wraps in 32 bits", hugeCount, false},
      {"count 35, values only", TaggedChunk(35, v35, false), true},
      {"count 35 with section (300 bytes)", TaggedChunk(35, v35), true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasTaggedChunkFrame(c.bytes), c.ok) << c.what;
}

TEST(UserPresetFiles, ReadingRejectsWhatIsNotAPresetFile) {
  TempHome home;
  const std::string dir = home.Path();
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(ReadPresetFile(dir + "/absent.kadrune", bytes), ReadResult::kCannotOpen);
  EXPECT_EQ(ReadPresetFile(dir, bytes), ReadResult::kCannotOpen);  // a folder
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a
  // regression would show as a hanging test and not as a failed comparison.
  ASSERT_EQ(mkfifo((dir + "/pipe.kadrune").c_str(), 0600), 0);
  EXPECT_EQ(ReadPresetFile(dir + "/pipe.kadrune", bytes), ReadResult::kCannotOpen);  // never blocks
  fs::create_symlink(dir + "/pipe.kadrune", dir + "/to-pipe.kadrune");
  EXPECT_EQ(ReadPresetFile(dir + "/to-pipe.kadrune", bytes), ReadResult::kCannotOpen);
  EXPECT_EQ(ReadPresetFile("/dev/zero", bytes), ReadResult::kCannotOpen);  // a device that never ends
  WriteBytes(dir + "/empty.kadrune", {});
  EXPECT_EQ(ReadPresetFile(dir + "/empty.kadrune", bytes), ReadResult::kNotPreset);
  WriteBytes(dir + "/short.kadrune", std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(ReadPresetFile(dir + "/short.kadrune", bytes), ReadResult::kNotPreset);
  const std::vector<std::uint8_t> good = TaggedChunk(41, std::vector<double>(41, 0.25));
  WriteBytes(dir + "/good.kadrune", good);
  EXPECT_EQ(ReadPresetFile(dir + "/good.kadrune", bytes), ReadResult::kOk);
  EXPECT_EQ(bytes, good);
  fs::create_symlink(dir + "/good.kadrune", dir + "/to-good.kadrune");
  // The buffer already holds the same content from the read before, so the comparison below also
  // shows that a read replaces the buffer and does not append to it.
  EXPECT_EQ(ReadPresetFile(dir + "/to-good.kadrune", bytes), ReadResult::kOk) << "links are followed";
  EXPECT_EQ(bytes, good);
  // Larger than the limit: a sparse file, so the test stays small on disk.
  { std::ofstream big(dir + "/big.kadrune", std::ios::binary); }
  // One byte over the limit is enough to be refused, and the result is kNotPreset because the file
  // itself opens normally.
  fs::resize_file(dir + "/big.kadrune", kMaxPresetFileBytes + 1);
  EXPECT_EQ(ReadPresetFile(dir + "/big.kadrune", bytes), ReadResult::kNotPreset);
  if (geteuid() != 0) {  // root reads everything
    WriteBytes(dir + "/locked.kadrune", good);
    fs::permissions(dir + "/locked.kadrune", fs::perms::none);
    EXPECT_EQ(ReadPresetFile(dir + "/locked.kadrune", bytes), ReadResult::kCannotOpen);
  }
}

TEST(UserPresetFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempHome home;
  const std::string target = home.Path() + "/p.kadrune";
  WriteBytes(target, {9, 9, 9});
  // A stale temporary file must not block later saves, so the write has to cope with the path
  // being occupied.
  WriteBytes(target + ".writing", {7});  // a leftover from an earlier failure
  ASSERT_TRUE(WriteFileAtomically(target, Bytes({1, 2, 3, 4})));
  EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(fs::exists(target + ".writing"));
}

// Opening the temporary path for writing through the link would overwrite outside.txt. The save
// must still succeed, so the link has to give way to a new file.
TEST(UserPresetFiles, PlantedLinkAtTemporaryPathIsNotFollowed) {
  TempHome home;
  const std::string outside = home.Path() + "/outside.txt";
  WriteBytes(outside, {42});
  const std::string target = home.Path() + "/p.kadrune";
  fs::create_symlink(outside, target + ".writing");
  ASSERT_TRUE(WriteFileAtomically(target, Bytes({1, 2})));
  EXPECT_EQ(ReadBytes(outside), (std::vector<std::uint8_t>{42}));
  EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{1, 2}));
}

TEST(UserPresetFiles, FailedWriteLeavesTargetAndNoTemporary) {
  TempHome home;
  // The rename fails: the target is a non-empty folder.
  const std::string target = home.Path() + "/dir.kadrune";
  fs::create_directories(target + "/inner");
  // The temporary file can be written here and the failure comes at the last step, so this is the
  // path where the cleanup of ".writing" matters.
  EXPECT_FALSE(WriteFileAtomically(target, Bytes({1})));
  EXPECT_TRUE(fs::is_directory(target + "/inner"));
  EXPECT_FALSE(fs::exists(target + ".writing"));
  // The temporary file cannot be created: the folder does not exist.
  EXPECT_FALSE(WriteFileAtomically(home.Path() + "/missing/p.kadrune", Bytes({1})));
}
