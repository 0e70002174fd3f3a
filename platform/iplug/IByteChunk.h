#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace iplug {

// A growable byte buffer for state: values are appended at the end and read
// back from a given position. Values are stored in the machine's byte order
// (little-endian on every target we build for).
class IByteChunk {
 public:
  IByteChunk() = default;

  // Appends; returns the new size. When the buffer cannot grow it is emptied
  // and 0 is returned, so a writer can tell a failed append from a good one.
  int PutBytes(const void* pBuf, int size);
  template <class T>
  int Put(const T* pVal) {
    static_assert(std::is_trivially_copyable_v<T>);
    return PutBytes(pVal, static_cast<int>(sizeof(T)));
  }
  int PutStr(const char* str);  // 32-bit length, then the bytes
  int PutChunk(const IByteChunk* pRHS) { return PutBytes(pRHS->GetData(), pRHS->Size()); }

  // Reads at startPos; returns the position after the value, or -1 when the
  // bytes do not lie wholly inside the buffer.
  int GetBytes(void* pBuf, int size, int startPos) const;
  template <class T>
  int Get(T* pVal, int startPos) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return GetBytes(pVal, static_cast<int>(sizeof(T)), startPos);
  }
  int GetStr(std::string& str, int startPos) const;

  void Clear() { mBytes.clear(); }
  int Size() const { return static_cast<int>(mBytes.size()); }
  // Returns the new size (0 when it cannot grow; the buffer is then emptied).
  int Resize(int newSize);
  std::uint8_t* GetData() { return mBytes.data(); }
  const std::uint8_t* GetData() const { return mBytes.data(); }
  bool IsEqual(const IByteChunk& other) const { return mBytes == other.mBytes; }

  // Largest size the buffer may grow to; appends beyond it fail as an
  // allocation failure would. For exercising writers' failure paths.
  void SetMaxSize(int maxSize) { mMaxSize = maxSize; }

 private:
  std::vector<std::uint8_t> mBytes;
  int mMaxSize = 0x7FFFFFFF;
};

}  // namespace iplug
