#pragma once

#include <array>
#include <cstdint>

namespace wsola {

namespace detail {

// G.711 mu-law expansion of one 8-bit code to a 16-bit sample: the code is
// stored complemented, bits 4..6 are the segment, bits 0..3 the step within it,
// and the 0x84 bias joins the segments into one continuous curve.
constexpr std::int16_t ExpandUlaw(std::uint8_t code) {
  const int u = (~code) & 0xFF;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<std::int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

constexpr std::array<std::int16_t, 256> MakeUlawTable() {
  std::array<std::int16_t, 256> table{};
  for (int code = 0; code < 256; ++code) table[static_cast<std::size_t>(code)] = ExpandUlaw(static_cast<std::uint8_t>(code));
  return table;
}

}  // namespace detail

// Decoded value of every mu-law code, indexed by the code byte; -32124..32124.
inline constexpr std::array<std::int16_t, 256> lut_ulaw = detail::MakeUlawTable();

static_assert(lut_ulaw[0x00] == -32124 && lut_ulaw[0x80] == 32124);
static_assert(lut_ulaw[0xFF] == 0 && lut_ulaw[0x7F] == 0);

}  // namespace wsola
