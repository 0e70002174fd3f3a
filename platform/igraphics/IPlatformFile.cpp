#include "IPlatformFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace iplug {
namespace igraphics {

namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : mFd(fd) {}
  ~FileDescriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

}  // namespace

EFileRead ReadRegularFile(const std::string& path, std::uint64_t minBytes, std::uint64_t maxBytes,
                          std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a pipe without a writer would otherwise wait for one.
  // O_NOCTTY: a terminal opened here never becomes the process's own.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return EFileRead::kCannotOpen;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return EFileRead::kCannotOpen;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_size < 0 || size < minBytes || size > maxBytes) return EFileRead::kSizeOutOfRange;
  try {
    bytes.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    bytes = {};
    return EFileRead::kNoMemory;
  }
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an error, or the file shrank since fstat
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size()) {
    bytes = {};
    return EFileRead::kCannotRead;
  }
  return EFileRead::kOk;
}

}  // namespace igraphics
}  // namespace iplug
