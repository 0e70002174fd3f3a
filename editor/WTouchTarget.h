#pragma once

#include <utility>

#include "IControl.h"

// Wraps an interactive control so that presses are tested against its target
// rectangle exactly as the kit does: never hit when all four edges are 0,
// otherwise left and top edges inside, right and bottom edges outside.
template <typename T>
class WTouchTarget : public T {
 public:
  template <typename... Args>
  explicit WTouchTarget(Args&&... args) : T(std::forward<Args>(args)...) {}

  bool IsHit(float x, float y) const override {
    const iplug::igraphics::IRECT& r = this->GetTargetRECT();
    if (r.L == 0.f && r.T == 0.f && r.R == 0.f && r.B == 0.f) return false;
    return r.L <= x && x < r.R && r.T <= y && y < r.B;
  }
};
