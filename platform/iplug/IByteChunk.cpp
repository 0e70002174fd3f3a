/*
 * Appends raw bytes to a growing buffer and reads them back from positions the caller holds. Each
 * successful read returns where the next value starts, so reads follow the order of the writes. A
 * failed append empties the whole buffer, while a failed read returns -1 and leaves it unchanged.
 */
#include "IByteChunk.h"

#include <new>

namespace iplug {

int IByteChunk::PutBytes(const void* pBuf, int size) {
  if (size < 0) return Size();
  const int oldSize = Size();
  // Subtracting avoids overflow in oldSize + size: with a maximum of 10 and 8 bytes held, 3
  // exceeds the 2 left.
  if (size > mMaxSize - oldSize) {
    Clear();
    return 0;
  }
  try {
    mBytes.resize(static_cast<std::size_t>(oldSize + size));
  } catch (const std::bad_alloc&) {
    Clear();
    return 0;
  }
  if (size > 0) std::memcpy(mBytes.data() + oldSize, pBuf, static_cast<std::size_t>(size));
  return Size();
}

int IByteChunk::PutStr(const char* str) {
  const int len = str != nullptr ? static_cast<int>(std::strlen(str)) : 0;
  const std::int32_t n = len;
  if (Put(&n) == 0) return 0;
  return PutBytes(str, len);
}

int IByteChunk::GetBytes(void* pBuf, int size, int startPos) const {
  if (size < 0 || startPos < 0 || startPos > Size() || size > Size() - startPos) return -1;
  if (size > 0) std::memcpy(pBuf, mBytes.data() + startPos, static_cast<std::size_t>(size));
  return startPos + size;
}

int IByteChunk::GetStr(std::string& str, int startPos) const {
  std::int32_t len = 0;
  const int pos = Get(&len, startPos);
  // For "abc" stored at 0, pos is 4, len is 3 and the result is 7.
  if (pos < 0 || len < 0 || len > Size() - pos) return -1;
  str.assign(reinterpret_cast<const char*>(mBytes.data() + pos), static_cast<std::size_t>(len));
  return pos + len;
}

int IByteChunk::Resize(int newSize) {
  if (newSize < 0 || newSize > mMaxSize) {
    Clear();
    return 0;
  }
  try {
    mBytes.resize(static_cast<std::size_t>(newSize));
  } catch (const std::bad_alloc&) {
    Clear();
    return 0;
  }
  return Size();
}

}  // namespace iplug
