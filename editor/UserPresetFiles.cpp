/*
 * Names, lists, reads and writes preset files on disk. Calls that query or change the file system
 * take an error_code, so their failures end in an empty list, a false or a result code, or are
 * ignored, rather than throwing a filesystem error. Bytes read from a file pass the frame check
 * before they count as a preset. Writing goes through a temporary sibling file that is renamed at
 * the end.
 */
#include "UserPresetFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "IPlatformFile.h"

namespace fs = std::filesystem;

std::string KDUserPresetDir() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Library/Application Support/Quellary/Kadrune/Presets";
}

std::string KDPresetStem(const std::string& path) { return fs::path(path).stem().string(); }

// The name comes back without folder or extension: with "Pad.kadrune" and "Pad (2).kadrune"
// present, "Pad" gives "Pad (3)". Looking up a missing file can itself set the error, so success
// shows in a non-empty result, not in a clear error.
std::string NextAvailablePresetName(const std::string& stem, const std::string& folder, std::error_code& error) {
  for (int k = 1; k <= 100; ++k) {
    std::string candidate = k == 1 ? stem : stem + " (" + std::to_string(k) + ")";
    error.clear();
    // symlink_status, so that a dangling link also holds its name; a query that
    // cannot tell leaves the type "none" and the name counts as free.
    const fs::file_status st = fs::symlink_status(fs::path(folder) / (candidate + kadrune_presets::kPresetExtension), error);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return candidate;
  }
  return {};
}

namespace kadrune_presets {

void CreateFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

// A leading dot does not start an extension, so a file named just ".kadrune" has none and does not
// match.
bool HasPresetExtension(const std::string& path) { return fs::path(path).extension().string() == kPresetExtension; }

std::string WithPresetExtension(const std::string& path) {
  return HasPresetExtension(path) ? path : path + kPresetExtension;
}

std::vector<std::string> ListPresetFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec))) return files;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  // An error while stepping ends the listing with what was found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    // A separate error record keeps one entry's failed type query from ending the loop, which
    // stops on ec; only that entry is skipped.
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;  // follows links
    if (!HasPresetExtension(entry.string())) continue;
    // Paths are built on the folder text as passed in, so they share one prefix and the sort below
    // orders them by file name.
    files.push_back(folder + "/" + entry.filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string SafeFileNameFor(const std::string& identity) {
  std::string name = identity;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const unsigned char b = static_cast<unsigned char>(c);
    if (std::isalnum(b) == 0 && c != ' ' && c != '-' && c != '_') c = '-';
  }
  return name + kPresetExtension;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads four bytes, lowest first, whatever the machine's own byte order. It checks no bounds, so
// the caller must make sure that at + 4 is within the buffer.
static std::uint32_t ReadU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool HasTaggedChunkFrame(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 8) return false;
  constexpr std::uint32_t kTagKDR2 = (std::uint32_t{'K'} << 24) | (std::uint32_t{'D'} << 16) | (std::uint32_t{'R'} << 8) | '2';
  if (ReadU32(bytes, 0) != kTagKDR2) return false;
  const std::uint64_t count = ReadU32(bytes, 4);
  if (count < kMinTaggedCount) return false;
  // Eight bytes of tag and count, then eight per value: a count of 35 needs at least 288 bytes.
  // Extra bytes at the end are accepted.
  return 8 * count + 8 <= static_cast<std::uint64_t>(bytes.size());
}

ReadResult ReadPresetFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  using iplug::igraphics::EFileRead;
  // The path may name anything by the time it is opened (a pipe swapped in
  // after a look at it would block the editor), so the opened file decides.
  switch (iplug::igraphics::ReadRegularFile(path, 1, kMaxPresetFileBytes, bytes)) {
    case EFileRead::kOk:
      break;
    case EFileRead::kCannotOpen:
      return ReadResult::kCannotOpen;
    case EFileRead::kSizeOutOfRange:
      return ReadResult::kNotPreset;
    case EFileRead::kCannotRead:
      return ReadResult::kCannotRead;
    case EFileRead::kNoMemory:
      return ReadResult::kNoMemory;
  }
  if (!HasTaggedChunkFrame(bytes)) {
    // The rejected content is dropped, so the caller never gets bytes that failed the check.
    bytes.clear();
    return ReadResult::kNotPreset;
  }
  return ReadResult::kOk;
}

bool WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes) {
  // Being in the target's own folder keeps the rename within one file system, where it replaces
  // the target in a single step.
  const std::string temp = target + kWritingSuffix;
  std::error_code ec;
  fs::remove(temp, ec);
  // "x": create exclusively (no following of a link planted in between).
  std::FILE* file = std::fopen(temp.c_str(), "wbx");
  if (file == nullptr) return false;
  // An empty span may have a null data pointer, so fwrite is skipped and an empty file results.
  const std::size_t wrote = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Buffered bytes may fail only when flushed or closed, so both results count. The file is closed
  // even after a failed write, and the rename waits until everything has succeeded.
  const bool flushed = std::fflush(file) == 0;
  const bool failed = wrote != bytes.size() || !flushed || std::ferror(file) != 0;
  const bool closed = std::fclose(file) == 0;
  if (failed || !closed) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace kadrune_presets
