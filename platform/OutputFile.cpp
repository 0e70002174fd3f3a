#include "OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kadrune_platform {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Removal of named temporary files on SIGINT, SIGTERM, SIGHUP, SIGQUIT ----
//
// The handler may only make async-signal-safe calls, so each temporary file's
// path lives in a fixed slot written before the file exists, and the signals
// are blocked while a slot changes hands.

constexpr int kSlots = 4;
constexpr std::size_t kSlotBytes = 4096;
constexpr std::array<int, 4> kCleanupSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals that end a process for a failed write: ignored while a file is
// open, so that the write fails with EPIPE or EFBIG and the command says so.
constexpr std::array<int, 2> kWriteErrorSignals{SIGPIPE, SIGXFSZ};
constexpr int kNameAttempts = 100;

char gSlotPath[kSlots][kSlotBytes];
volatile std::sig_atomic_t gSlotArmed[kSlots];
struct sigaction gPreviousAction[kCleanupSignals.size()];
struct sigaction gPreviousWriteAction[kWriteErrorSignals.size()];
bool gHandlersInstalled = false;
int gArmedCount = 0;
int gOpenCount = 0;
std::mutex gSlotMutex;

void RemoveTemporaryFilesOnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (gSlotArmed[i] != 0) {
      unlink(gSlotPath[i]);
      gSlotArmed[i] = 0;
    }
  }
  // Then the signal does what it did before: normally it ends the process.
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    if (kCleanupSignals[i] == sig) sigaction(sig, &gPreviousAction[i], nullptr);
  }
  raise(sig);
}

class BlockCleanupSignals {
 public:
  BlockCleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockCleanupSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  BlockCleanupSignals(const BlockCleanupSignals&) = delete;
  BlockCleanupSignals& operator=(const BlockCleanupSignals&) = delete;

 private:
  sigset_t saved_;
};

// With the signals blocked and gSlotMutex held.
void InstallHandlers() {
  if (gHandlersInstalled) return;
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryFilesOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    sigaction(kCleanupSignals[i], nullptr, &gPreviousAction[i]);
    // A signal the process was told to ignore (nohup, a background job) stays ignored.
    if (gPreviousAction[i].sa_handler != SIG_IGN) sigaction(kCleanupSignals[i], &action, nullptr);
  }
  gHandlersInstalled = true;
}

void RestoreHandlers() {
  if (!gHandlersInstalled) return;
  for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
    if (gPreviousAction[i].sa_handler != SIG_IGN) sigaction(kCleanupSignals[i], &gPreviousAction[i], nullptr);
  }
  gHandlersInstalled = false;
}

// With the signals blocked and gSlotMutex held: the first open file turns the
// write-error signals off, the last one gives them back.
void HoldWriteErrorSignals() {
  if (gOpenCount++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kWriteErrorSignals.size(); ++i) {
    sigaction(kWriteErrorSignals[i], &ignore, &gPreviousWriteAction[i]);
  }
}

void ReleaseWriteErrorSignals() {
  if (--gOpenCount > 0) return;
  for (std::size_t i = 0; i < kWriteErrorSignals.size(); ++i) {
    sigaction(kWriteErrorSignals[i], &gPreviousWriteAction[i], nullptr);
  }
}

// Replaces the XXXXXX that ends `name` with letters and digits nobody can
// foresee, so that another user cannot plant something there first.
void FillUniqueEnding(char* name, std::size_t length) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> bytes{};
  if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
    // Early in boot there may be no entropy yet: the clock and the process
    // still make a clash unlikely, and O_EXCL makes it harmless.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t v = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 44);
    for (unsigned char& b : bytes) {
      v = v * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(v >> 56);
    }
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    name[length - bytes.size() + i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
  }
}

// Makes a file under a unique name from `pattern` (ending in XXXXXX), held in
// a free slot: `make` creates it under the name it is given, returning 0, or
// -1 with errno set (EEXIST: another name is tried). Returns the slot, or -1
// with errno set.
template <typename Make>
int MakeInSlot(const std::string& pattern, Make make, std::string& made) {
  if (pattern.size() + 1 > kSlotBytes) {
    errno = ENAMETOOLONG;
    return -1;
  }
  BlockCleanupSignals blocked;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (gSlotArmed[i] == 0) slot = i;
  }
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::memcpy(gSlotPath[slot], pattern.c_str(), pattern.size() + 1);
    FillUniqueEnding(gSlotPath[slot], pattern.size());
    if (make(static_cast<const char*>(gSlotPath[slot])) == 0) {
      made = gSlotPath[slot];
      InstallHandlers();
      gSlotArmed[slot] = 1;
      ++gArmedCount;
      return slot;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Frees the slot after `finish` (the rename or the removal) has run, both with
// the signals blocked, so the handler never removes a file that was renamed.
template <typename Finish>
auto ReleaseSlot(int slot, Finish finish) {
  BlockCleanupSignals blocked;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  auto result = finish();
  if (gSlotArmed[slot] != 0) {
    gSlotArmed[slot] = 0;
    if (--gArmedCount == 0) RestoreHandlers();
  }
  return result;
}

// The hidden name pattern beside `path`: never a name the user chose, and
// kept well inside NAME_MAX.
std::string HiddenPattern(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix =
      path.find('/') == std::string::npos ? std::string() : (folder == "/" ? folder : folder + "/");
  return prefix + "." + NameOf(path).substr(0, 200) + ".XXXXXX";
}

// Gives the unnamed file behind `fd` the name `name`; fails with EEXIST when
// the name is taken. Through /proc, as AT_EMPTY_PATH needs a privilege.
int LinkUnnamed(int fd, const char* name) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// Flushes the folder so that the new name itself survives a crash.
std::string FlushFolder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::strerror(errno);
  std::string err;
  // EINVAL: a file system that has nothing to flush for a folder.
  if (fsync(dir) != 0 && errno != EINVAL) err = std::strerror(errno);
  close(dir);
  return err;
}

struct Identity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // set when the file does not exist: the name inside the folder (dev, ino)
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  if (stat(FolderOf(path).c_str(), &st) == 0) {
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.name = NameOf(path);
  }
  return id;
}

}  // namespace

std::string CheckDistinctFiles(const std::vector<NamedFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].path.empty()) continue;
    const Identity a = IdentityOf(files[i].path);
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (files[j].path.empty()) continue;
      const Identity b = IdentityOf(files[j].path);
      const bool same = a.known && b.known ? (a.dev == b.dev && a.ino == b.ino && a.name == b.name)
                                           : files[i].path == files[j].path;
      if (same) {
        return files[j].role + " " + Quoted(files[j].path) + " is the same file as " + files[i].role + " " +
               Quoted(files[i].path) + "; they must be different files";
      }
    }
  }
  return {};
}

std::string CheckReplaceable(const std::string& path) {
  if (path.empty()) return "no file name given";
  if (path.back() == '/') return Quoted(path) + " names a folder; only a regular file is replaced";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return "cannot use " + Quoted(path) + ": " + std::strerror(errno);
  }
  const char* what = nullptr;
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) {
    what = "a symbolic link";
  } else if (S_ISDIR(st.st_mode)) {
    what = "a folder";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    what = "a device";
  } else if (S_ISFIFO(st.st_mode)) {
    what = "a FIFO (named pipe)";
  } else if (S_ISSOCK(st.st_mode)) {
    what = "a socket";
  } else {
    what = "not a regular file";
  }
  return Quoted(path) + " is " + what + "; only a regular file is replaced, so it is left as it is";
}

ReplacementFile::~ReplacementFile() { Discard(); }

std::string ReplacementFile::Create(const std::string& path, TemporaryFile kind) {
  Discard();
  temp_.clear();
  committed_ = false;
  if (std::string err = CheckReplaceable(path); !err.empty()) return err;
  path_ = path;
  struct stat st {};
  existed_ = lstat(path.c_str(), &st) == 0;
  if (existed_) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mode_ = st.st_mode & 07777;
  }
  const std::string folder = FolderOf(path);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    return "cannot write " + Quoted(path) + ": the folder " + Quoted(folder) + " " +
           (errno == ENOENT ? std::string("does not exist") : std::string("cannot be used: ") + std::strerror(errno));
  }
  if (!S_ISDIR(dir.st_mode)) return "cannot write " + Quoted(path) + ": " + Quoted(folder) + " is not a folder";
  // A new file is made with 0666 less the umask, as any file the user makes;
  // one that replaces a file takes that file's mode below.
  constexpr mode_t kNewFileMode = 0666;
  if (kind == TemporaryFile::kUnnamedWherePossible && access("/proc/self/fd", X_OK) == 0) {
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    // The file system (or an old kernel) has no unnamed files: a named one does.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return "cannot write into the folder " + Quoted(folder) + ": " + std::strerror(errno);
    }
  }
  if (fd_ < 0) {
    int fd = -1;
    slot_ = MakeInSlot(
        HiddenPattern(path),
        [&fd](const char* name) {
          fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
          return fd < 0 ? -1 : 0;
        },
        temp_);
    if (slot_ < 0) return "cannot write into the folder " + Quoted(folder) + ": " + std::strerror(errno);
    fd_ = fd;
  }
  {
    BlockCleanupSignals blocked;
    std::lock_guard<std::mutex> lock(gSlotMutex);
    HoldWriteErrorSignals();
    holdsSignals_ = true;
  }
  // The new file is never readable by more users than the one it replaces.
  if (existed_ && fchmod(fd_, mode_) != 0) {
    const std::string err = "cannot write " + Quoted(path) + ": " + std::strerror(errno);
    Discard();
    return err;
  }
  return {};
}

std::string ReplacementFile::WriteAll(const std::vector<std::uint8_t>& bytes) {
  return WriteAll(bytes.data(), bytes.size());
}

std::string ReplacementFile::WriteAll(const void* bytes, std::size_t size) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string ReplacementFile::Commit() {
  if (fd_ < 0) return "cannot write " + Quoted(path_) + ": nothing was written";
  std::string err;
  if (fsync(fd_) != 0) err = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
  if (slot_ >= 0) {
    // A named file is complete once closed; an unnamed one must stay open to be named.
    if (close(fd_) != 0 && err.empty()) err = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
    fd_ = -1;
  }
  if (err.empty()) {
    // The name must still be what it was when the render began: a link or a
    // device put there since is not replaced either.
    struct stat st {};
    const bool exists = lstat(path_.c_str(), &st) == 0;
    const bool same = exists ? existed_ && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_ : !existed_;
    if (!same) err = Quoted(path_) + " changed while rendering, so it is left as it is";
  }
  if (err.empty()) err = GiveName();
  // The unnamed file, when it got no name, goes with its descriptor; the
  // data was flushed above, so closing it now can report nothing new.
  Discard();
  if (committed_) {
    if (std::string why = FlushFolder(FolderOf(path_)); !why.empty()) {
      err = "wrote " + Quoted(path_) + ", but its folder " + Quoted(FolderOf(path_)) +
            " could not be flushed to disk, so the file may not survive a crash: " + why;
    }
  }
  return err;
}

std::string ReplacementFile::GiveName() {
  std::string err;
  auto renameOrRemove = [&] {
    if (rename(temp_.c_str(), path_.c_str()) == 0) return true;
    err = "cannot replace " + Quoted(path_) + ": " + std::strerror(errno);
    unlink(temp_.c_str());
    return false;
  };
  if (slot_ >= 0) {
    const int slot = slot_;
    slot_ = -1;
    committed_ = ReleaseSlot(slot, renameOrRemove);
    return err;
  }
  if (!existed_) {
    // A name that appeared since is never replaced: the link fails instead.
    if (LinkUnnamed(fd_, path_.c_str()) == 0) {
      committed_ = true;
      return {};
    }
    if (errno == EEXIST) return Quoted(path_) + " changed while rendering, so it is left as it is";
    return "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
  }
  // Replacing is a rename, and a rename needs a name: a hidden one, for the
  // moment between the two steps only.
  const int fd = fd_;
  const int slot = MakeInSlot(
      HiddenPattern(path_), [fd](const char* name) { return LinkUnnamed(fd, name); }, temp_);
  if (slot < 0) return "cannot write into the folder " + Quoted(FolderOf(path_)) + ": " + std::strerror(errno);
  committed_ = ReleaseSlot(slot, renameOrRemove);
  return err;
}

void ReplacementFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (slot_ >= 0) {
    const int slot = slot_;
    slot_ = -1;
    ReleaseSlot(slot, [&] { return unlink(temp_.c_str()); });
  }
  ReleaseSignals();
}

void ReplacementFile::ReleaseSignals() {
  if (!holdsSignals_) return;
  BlockCleanupSignals blocked;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  ReleaseWriteErrorSignals();
  holdsSignals_ = false;
}

std::string WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ReplacementFile file;
  if (std::string err = file.Create(path); !err.empty()) return err;
  if (std::string err = file.WriteAll(bytes); !err.empty()) return err;
  return file.Commit();
}

}  // namespace kadrune_platform
