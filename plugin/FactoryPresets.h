#pragma once

#include <array>

#include "Params.h"

// One factory preset: its name and the plain value of every parameter in
// index order.
struct FactoryPresetRow {
  const char* name;
  std::array<double, vrindles::kNumParams> values;
};

int NumFactoryPresets();
// The row at index, clamped to the table.
const FactoryPresetRow* FactoryPresetAt(int index);
