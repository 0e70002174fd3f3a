#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// The user preset files of the preset bar: one state chunk per file, kept in a
// fixed folder below the user's home. Everything here runs on the main thread.

// HOME (empty when unset) + "/Library/Application Support/Quellary/Kadrune/Presets".
std::string KDUserPresetDir();

// File name without folder and without its last extension.
std::string KDPresetStem(const std::string& path);

// The first free name for an import among the stem and "stem (2)" to "stem (100)";
// empty when all are taken. A name counts as taken when anything at all sits at
// folder/name.kadrune, even a dangling link; the error record holds the last
// query's error.
std::string NextAvailablePresetName(const std::string& stem, const std::string& folder, std::error_code& error);

namespace kadrune_presets {

inline constexpr const char* kPresetExtension = ".kadrune";
inline constexpr const char* kWritingSuffix = ".writing";
// Files outside 1..kMaxPresetFileBytes are never read (a 128 MiB blob and its framing).
inline constexpr std::uint64_t kMaxPresetFileBytes = 134221824;
inline constexpr std::uint32_t kMinTaggedCount = 35;

// Creates the folder with every missing parent; errors are ignored.
void CreateFolder(const std::string& folder);

// Whether the path's last extension is exactly ".kadrune" (case matters), the
// files the listing shows.
bool HasPresetExtension(const std::string& path);

// The path with ".kadrune" appended unless it already ends in that extension,
// so that a name typed without it is still listed.
std::string WithPresetExtension(const std::string& path);

// Sorted (byte-wise) full paths of the regular files with the exact extension
// ".kadrune" directly inside the folder; empty when the folder is missing.
std::vector<std::string> ListPresetFiles(const std::string& folder);

// Turns an identity text into a proposed file name: every byte that is not a
// letter, digit, space, '-' or '_' becomes '-', then ".kadrune" is appended.
std::string SafeFileNameFor(const std::string& identity);

// True when the name can only ever denote an entry directly inside a folder:
// not empty, not "." or "..", and holding neither '/' nor a zero byte.
bool IsPlainFileName(const std::string& name);

// The structural checks a preset file must pass before its state is read:
// at least 8 bytes, the tag KDR2 (stored "2RDK"), a count of 35 or more and
// room for that many values. Sizes are compared in 64 bits so a huge count
// cannot wrap around.
bool HasTaggedChunkFrame(const std::vector<std::uint8_t>& bytes);

enum class ReadResult { kOk, kCannotOpen, kNotPreset, kCannotRead, kNoMemory };

// Reads a whole preset file and checks its frame. Only a regular file (links
// followed) is read, as the opened file shows, whatever the path named a
// moment before; a folder, a pipe or a device is refused without waiting.
// kNoMemory when no buffer for the file's bytes could be had.
ReadResult ReadPresetFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// Writes the bytes beside the target with ".writing" appended and renames that
// file onto the target. Whatever already sits at the temporary path is removed
// first and the temporary file is created exclusively, so a planted link there
// never redirects the write. On failure the temporary file is removed and the
// target is untouched. Returns true on success.
bool WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes);

// Removes the file; errors are ignored.
void RemoveFile(const std::string& path);

}  // namespace kadrune_presets
