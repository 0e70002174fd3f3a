/*
 * Gives tests a temporary home folder and the means to write, read and build files byte by byte.
 * While a TempHome lives, code that looks up HOME lands in its folder; PresetsDir only names a
 * path below it, and WriteBytes creates the folders when a file is written there. TaggedChunk
 * builds a state in memory that can be passed to WriteBytes. HOME belongs to the whole process, so
 * overlapping scopes have to end in reverse order.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kadrune_test {

// Points HOME at a fresh temporary folder for the scope and removes it after.
class TempHome {
 public:
  TempHome() {
    const char* old = std::getenv("HOME");
    hadHome_ = old != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below.
    if (hadHome_) oldHome_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kadrune-home-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    path_ = made != nullptr ? made : "";
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (hadHome_) {
      setenv("HOME", oldHome_.c_str(), 1);
    } else {
      // A HOME that was not set before is removed again rather than left empty.
      unsetenv("HOME");
    }
    std::error_code ec;
    // A test may have made the folder read-only; without the owner's rights remove_all could not
    // empty it. The error code keeps both calls from throwing in the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return path_; }
  std::string PresetsDir() const { return path_ + "/Library/Application Support/Quellary/Kadrune/Presets"; }

 private:
  std::string path_;
  std::string oldHome_;
  bool hadHome_ = false;
};

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A tagged state chunk: "2RDK", the count, the values, then the frozen-loop
// section with no blob when withSection is set.
inline std::vector<std::uint8_t> TaggedChunk(std::uint32_t count, const std::vector<double>& values, bool withSection = true) {
  std::vector<std::uint8_t> b;
  auto u32 = [&b](std::uint32_t v) {
    // Low byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&b](double d) {
    std::uint64_t v;
    static_assert(sizeof v == sizeof d);
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(0x4B445232u);  // KDR2
  // Written as given and not checked against values.size(), so a chunk can announce more or fewer
  // values than it holds. With two values and the section it has 4 + 4 + 16 + 12 = 36 bytes.
  u32(count);
  for (double v : values) f64(v);
  if (withSection) {
    u32(0x4B445331u);  // KDS1
    u32(1);
    u32(0);
  }
  return b;
}

}  // namespace kadrune_test
