#pragma once

#include "FloatingPointMode.h"

namespace kadrune_test {
using kadrune_platform::ScopedFlushDenormals;
}  // namespace kadrune_test
