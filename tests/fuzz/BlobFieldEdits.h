#pragma once

// Mutations that know the frozen-loop blob's fields: a field set to an edge of
// some range or next to its own value, and a sample set to the edge of its
// bound or beyond. The raw-bytes and the recipe targets both aim most of
// their mutations with these.

#include <cstddef>
#include <cstdint>
#include <random>

#include "FrozenBlobLayout.h"

namespace kadrune_fuzz {

// Edge values for a field of this kind whose current value is `now`.
double EdgeValue(std::mt19937& rng, kadrune_test::BlobKind kind, double now, const kadrune_test::FrozenBlobLayout& layout);

// The field's value as a double (a non-finite f64 reads as 0), and back.
double ReadField(const std::uint8_t* at, kadrune_test::BlobKind kind);
void WriteField(std::uint8_t* at, kadrune_test::BlobKind kind, double value);

// A ring or shifter sample at the edge of its bound, beyond it, or not finite.
float EdgeSample(std::mt19937& rng);

}  // namespace kadrune_fuzz
