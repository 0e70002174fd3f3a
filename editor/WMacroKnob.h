#pragma once

#include <array>
#include <cstddef>

#include "WStripKnob.h"

class Vrindles;

// The divisions a mode can use, in knob order: at most the 16 of the table,
// held in place so that the redraw check, which builds a fresh list every
// frame, never allocates.
struct DivisionList {
  std::array<int, 16> items{};
  std::size_t count = 0;

  void push_back(int division) {
    if (count < items.size()) items[count++] = division;
  }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  int operator[](std::size_t i) const { return items[i]; }
  const int* begin() const { return items.data(); }
  const int* end() const { return items.data() + count; }
  int* begin() { return items.data(); }
  int* end() { return items.data() + count; }
};

// The face's MACRO knob. With "Sync" on it edits "Sync Division" and walks
// the divisions the present mode can use, ordered by length; in REPEAT (repeat
// engine) and LOOPS without sync its travel is laid out in seconds; otherwise
// it is a plain knob on "MACRO".
class WMacroKnob : public WStripKnob {
 public:
  using IMouseMod = iplug::igraphics::IMouseMod;

  WMacroKnob(const IRECT& bounds, const IBitmap& strip, int paramIdx, Vrindles* plug);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // Knob position 0..1 of the present "Sync Division" in the division list.
  double SyncPosition() const;
  // Knob position 0..1 of the present "MACRO" value (seconds or plain).
  double FreePosition() const;
  // The divisions the present mode can use, in knob order.
  DivisionList Divisions() const;

  // The "MACRO" value that puts the knob at position q in seconds mode.
  double SecondsValueAt(double q) const;

  Vrindles* mPlug;
  double mDragPos = 0.0;
  double mLastPos = -1.0;
  int mLastSync = -1;

 private:
  int PresentMode() const;
  bool EngineOn() const;
  bool SyncOn() const;
  bool SecondsMode() const;
  double HostTempo() const;
  double Position() const;
  double DivisionValue(int division) const;
};
