#pragma once

// Files a command writes for the user. A render replaces the user's file only
// when it is complete, never writes through a link or into a device, and
// leaves nothing behind when it fails or is interrupted.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadrune_platform {

// A file named on a command line, and what it is there for ("IN", "OUT", ...).
struct NamedFile {
  std::string role;
  std::string path;
};

// Refuses two names that reach the same file: by device and inode, so a hard
// link, a symbolic link or another spelling of the path counts as the same
// file; a name that does not exist yet is told apart by its folder and name.
// Empty names are skipped. Returns an empty string when all are distinct.
std::string CheckDistinctFiles(const std::vector<NamedFile>& files);

// Why a new file may not take the place of `path`, or an empty string when it
// may: only a missing name or a regular file is replaced; a symbolic link, a
// device, a FIFO, a socket or a folder is refused. Looks only; writes nothing.
std::string CheckReplaceable(const std::string& path);

// Where a ReplacementFile is written until it is complete.
enum class TemporaryFile {
  // A file without a name (O_TMPFILE), which no death of the process can
  // leave behind; a named one where the folder's file system has none.
  kUnnamedWherePossible,
  // Always a named one: for tests of the file systems that lack the other.
  kNamed,
};

// A new file that takes the place of `path` only once it is complete. It is
// written into a file without a name where the folder allows one, given its
// name only by Commit. Elsewhere it is written under a unique hidden name made
// exclusively in the same folder, which is removed on every failure, by the
// destructor, and by SIGINT, SIGTERM, SIGHUP or SIGQUIT while it exists (only
// SIGKILL can leave it). While any such file is open, SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or the file-size limit shows as a write error
// (EPIPE, EFBIG) that the command reports, and no signal ends it half-done.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Checks `path` (CheckReplaceable) and creates the temporary file, which
  // also shows that the folder exists and takes new files. Empty on success.
  std::string Create(const std::string& path, TemporaryFile kind = TemporaryFile::kUnnamedWherePossible);
  int Descriptor() const { return fd_; }
  // The name the file takes (as given to Create).
  const std::string& Path() const { return path_; }
  // Whether the file being written has no name yet.
  bool Unnamed() const { return fd_ >= 0 && slot_ < 0; }
  // The hidden name of a named temporary file; empty for an unnamed one.
  const std::string& TemporaryPath() const { return temp_; }

  // Writes all of `bytes` at the current position.
  std::string WriteAll(const std::vector<std::uint8_t>& bytes);
  std::string WriteAll(const void* bytes, std::size_t size);

  // Flushes the data to disk and gives the file the name `path`, which must
  // still be what Create saw, then flushes the folder. On failure the
  // temporary file is gone, and `path` is as it was unless Committed() says
  // the file took its place before the failure (the folder's flush failed).
  std::string Commit();
  bool Committed() const { return committed_; }
  // Removes the temporary file now.
  void Discard();

 private:
  std::string GiveName();
  void ReleaseSignals();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  bool holdsSignals_ = false;
  bool committed_ = false;
  bool existed_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
};

// Writes `bytes` as a file that replaces `path` only once it is complete.
std::string WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kadrune_platform
