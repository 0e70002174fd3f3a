#include "OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// ---- Removal of temporary files on SIGINT, SIGTERM and SIGHUP ----------------
//
// The handler may only make async-signal-safe calls, so each temporary file's
// path lives in a fixed slot written before the file exists, and the signals
// are blocked while a slot changes hands.

constexpr int kSlots = 4;
constexpr std::size_t kSlotBytes = 4096;
constexpr std::array<int, 3> kCleanupSignals{SIGINT, SIGTERM, SIGHUP};

char gSlotPath[kSlots][kSlotBytes];
volatile std::sig_atomic_t gSlotArmed[kSlots];
struct sigaction gPreviousAction[kCleanupSignals.size()];
bool gHandlersInstalled = false;
int gArmedCount = 0;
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
    // A signal the process was told to ignore (nohup) stays ignored.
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

// Makes the temporary file from `pattern` (ending in XXXXXX) in a free slot.
// Returns the slot, or -1 with errno set.
int CreateInSlot(const std::string& pattern, int& fd, std::string& made) {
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
  std::memcpy(gSlotPath[slot], pattern.c_str(), pattern.size() + 1);
  fd = mkostemp(gSlotPath[slot], O_CLOEXEC);
  if (fd < 0) return -1;
  made = gSlotPath[slot];
  InstallHandlers();
  gSlotArmed[slot] = 1;
  ++gArmedCount;
  return slot;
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

std::string ReplacementFile::Create(const std::string& path) {
  Discard();
  if (std::string err = CheckReplaceable(path); !err.empty()) return err;
  path_ = path;
  struct stat st {};
  existed_ = lstat(path.c_str(), &st) == 0;
  if (existed_) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mode_ = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  const std::string folder = FolderOf(path);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    return "cannot write " + Quoted(path) + ": the folder " + Quoted(folder) + " " +
           (errno == ENOENT ? std::string("does not exist") : std::string("cannot be used: ") + std::strerror(errno));
  }
  if (!S_ISDIR(dir.st_mode)) return "cannot write " + Quoted(path) + ": " + Quoted(folder) + " is not a folder";
  // Hidden, unique and never a name the user chose; kept well inside NAME_MAX.
  const std::string prefix =
      path.find('/') == std::string::npos ? std::string() : (folder == "/" ? folder : folder + "/");
  const std::string pattern = prefix + "." + NameOf(path).substr(0, 200) + ".XXXXXX";
  slot_ = CreateInSlot(pattern, fd_, temp_);
  if (slot_ < 0) {
    fd_ = -1;
    return "cannot write into the folder " + Quoted(folder) + ": " + std::strerror(errno);
  }
  return {};
}

std::string ReplacementFile::WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string ReplacementFile::Commit() {
  if (slot_ < 0) return "cannot write " + Quoted(path_) + ": nothing was written";
  std::string err;
  if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) err = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
  if (close(fd_) != 0 && err.empty()) err = "cannot write " + Quoted(path_) + ": " + std::strerror(errno);
  fd_ = -1;
  if (err.empty()) {
    // The name must still be what it was when the render began: a link or a
    // device put there since is not replaced either.
    struct stat st {};
    const bool exists = lstat(path_.c_str(), &st) == 0;
    const bool same = exists ? existed_ && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_ : !existed_;
    if (!same) err = Quoted(path_) + " changed while rendering, so it is left as it is";
  }
  const int slot = slot_;
  slot_ = -1;
  const bool renamed = ReleaseSlot(slot, [&] {
    if (err.empty() && rename(temp_.c_str(), path_.c_str()) == 0) return true;
    if (err.empty()) err = "cannot replace " + Quoted(path_) + ": " + std::strerror(errno);
    unlink(temp_.c_str());
    return false;
  });
  if (renamed) {
    // The rename itself reaches the disk with the folder.
    const int dir = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return err;
}

void ReplacementFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (slot_ < 0) return;
  const int slot = slot_;
  slot_ = -1;
  ReleaseSlot(slot, [&] { return unlink(temp_.c_str()); });
}

std::string WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ReplacementFile file;
  if (std::string err = file.Create(path); !err.empty()) return err;
  if (std::string err = file.WriteAll(bytes); !err.empty()) return err;
  return file.Commit();
}

}  // namespace kadrune_platform
