#pragma once

// The operating system's side of reading a user's file whose path others may
// change at any moment (a preset a dialog chose, a file in a shared folder).

#include <cstdint>
#include <string>
#include <vector>

namespace iplug {
namespace igraphics {

enum class EFileRead {
  kOk,
  kCannotOpen,       // missing, unreadable, or not a regular file once opened
  kSizeOutOfRange,   // a regular file, but shorter or longer than allowed
  kCannotRead,       // the bytes could not all be read
  kNoMemory,         // no buffer for the bytes
};

// Reads a whole regular file of minBytes to maxBytes bytes into `bytes` (left
// empty unless kOk). The path is opened without blocking and the descriptor
// itself is checked, so a pipe or device put there after any earlier look at
// the path is never waited on or read. Links are followed.
EFileRead ReadRegularFile(const std::string& path, std::uint64_t minBytes, std::uint64_t maxBytes,
                          std::vector<std::uint8_t>& bytes);

}  // namespace igraphics
}  // namespace iplug
