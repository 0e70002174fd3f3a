/*
 * Turns mouse movement into parameter values for a knob whose scale depends on mode and sync. The
 * work is done in knob position, 0 to 1: SyncPosition and FreePosition turn the present value into
 * a position, DivisionValue and SecondsValueAt lead back to a value. A press stores the position
 * in mDragPos and the drag moves it from there, so OnMouseDown has to come first. IsDirty keeps
 * the bound parameter in step with the sync switch and asks for a redraw when the position moves.
 */
#include "WMacroKnob.h"

#include <algorithm>
#include <cmath>

#include "ControlReads.h"
#include "IParam.h"
#include "Params.h"
#include "Vrindles.h"
#include "VrindlesEngine.h"

using vrindles::VrindlesEngine;

namespace {

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double x) { return static_cast<int>(x < 0.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5)); }

// Seconds mode lays the travel out over 0.01 .. 1.2 s (REPEAT) or 0.01 .. 16 s
// (LOOPS, where the square of the angle is linear in seconds).
constexpr double kRepeatSpan = 120.0;
constexpr double kLoopsSpan = 1600.0;

}  // namespace

WMacroKnob::WMacroKnob(const IRECT& bounds, const IBitmap& strip, int paramIdx, Vrindles* plug)
    : WStripKnob(bounds, strip, paramIdx), mPlug(plug) {}

int WMacroKnob::PresentMode() const { return ControlReads::Mode(*this); }
bool WMacroKnob::EngineOn() const { return ControlReads::RepeatEngine(*this); }
bool WMacroKnob::SyncOn() const {
  return GetDelegate() != nullptr && ControlReads::Plain(*this, vrindles::kSync) > 0.5;
}
// Sync wins: while it is on this is false whatever the mode, so the handlers can test for seconds
// first.
bool WMacroKnob::SecondsMode() const {
  if (SyncOn()) return false;
  const int mode = PresentMode();
  return (mode == 1 && EngineOn()) || mode == 2;
}
double WMacroKnob::HostTempo() const { return mPlug != nullptr ? mPlug->mHostTempo.load() : 120.0; }
double WMacroKnob::Position() const { return SyncOn() ? SyncPosition() : FreePosition(); }

double WMacroKnob::DivisionValue(int division) const {
  if (const iplug::IEditorDelegate* dlg = GetDelegate()) {
    if (const iplug::IParam* param = dlg->GetParam(vrindles::kSyncDivision)) {
      return ControlReads::Normalized(*param, division);
    }
  }
  return division / 15.0;
}

DivisionList WMacroKnob::Divisions() const {
  const int mode = PresentMode();
  DivisionList list;
  if (mode == 0) {
    // TREM plays 9 and 10 like 8, so they are left out.
    for (int i = 0; i < 16; ++i) {
      if (i != 9 && i != 10) list.push_back(i);
    }
  } else if (mode == 1 && EngineOn()) {
    const double tempo = HostTempo();
    for (int i = 0; i < 16; ++i) {
      // An entry stays when the engine maps it to itself at this tempo, so the list can change
      // length with the host tempo. Entry 11 stays whatever it maps to.
      if (VrindlesEngine::RepeatDivisionIndex(i, tempo) == i || i == 11) list.push_back(i);
    }
  } else {
    for (int i = 0; i < 16; ++i) list.push_back(i);
  }
  auto seconds = [mode](int i) {
    return VrindlesEngine::EffectiveSeconds(0.0, true, VrindlesEngine::EffectiveDivisionIndex(mode, i), 60.0);
  };
  // Longest first in TREM, shortest first elsewhere. An insertion sort: stable,
  // and free of the scratch buffer std::stable_sort may allocate.
  auto before = [mode, &seconds](int a, int b) { return mode == 0 ? seconds(a) > seconds(b) : seconds(a) < seconds(b); };
  for (std::size_t i = 1; i < list.size(); ++i) {
    const int item = list.items[i];
    std::size_t j = i;
    while (j > 0 && before(item, list.items[j - 1])) {
      list.items[j] = list.items[j - 1];
      --j;
    }
    list.items[j] = item;
  }
  return list;
}

double WMacroKnob::SyncPosition() const {
  if (GetDelegate() == nullptr) return 0.0;
  const DivisionList list = Divisions();
  const int d = static_cast<int>(ControlReads::Plain(*this, vrindles::kSyncDivision));
  const int c = std::clamp(d, 0, 15);
  const int mode = PresentMode();
  int target = c;
  if (mode == 1 && EngineOn()) {
    target = VrindlesEngine::RepeatDivisionIndex(c, HostTempo());
  } else if (mode == 0 && d <= 10) {
    // Folds 9 and 10 onto 8, matching the entries Divisions leaves out for TREM; 11 and up keep
    // their own place.
    target = std::min(std::max(d, 0), 8);
  }
  const auto it = std::find(list.begin(), list.end(), target);
  // A target that is not in the list shows as the first entry.
  const std::size_t p = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
  if (list.size() < 2) return 0.0;
  return static_cast<double>(p) / static_cast<double>(list.size() - 1);
}

double WMacroKnob::FreePosition() const {
  const double v = std::clamp(GetValue(), 0.0, 1.0);
  if (!SecondsMode()) return v;
  if (PresentMode() == 1) {
    const double s = 0.01 * std::pow(kRepeatSpan, v);
    return std::clamp((s - 0.01) / 1.19, 0.0, 1.0);
  }
  const double s = 0.01 * std::pow(kLoopsSpan, v);
  return std::sqrt(std::clamp((s - 0.01) / 15.99, 0.0, 1.0));
}

// Inverse of the seconds branches in FreePosition; the two must change together, or the drawn knob
// would part from the drag. Half travel in REPEAT is 0.605 s, a value of about 0.857.
double WMacroKnob::SecondsValueAt(double q) const {
  if (PresentMode() == 1) {
    const double s = 1.19 * q + 0.01;
    return std::log(s / 0.01) / std::log(kRepeatSpan);
  }
  const double s = 15.99 * q * q + 0.01;
  return std::log(s / 0.01) / std::log(kLoopsSpan);
}

void WMacroKnob::OnMouseDown(float x, float y, const IMouseMod& mod) {
  WStripKnob::OnMouseDown(x, y, mod);
  mDragPos = SyncOn() ? SyncPosition() : FreePosition();
}

void WMacroKnob::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  const bool fine = IsFineControl(mod);
  if (SecondsMode()) {
    // Full travel takes 180 points, or 1800 in fine control. dY grows downward, hence the minus.
    const double q = std::clamp(mDragPos - static_cast<double>(dY) / (fine ? 1800.0 : 180.0), 0.0, 1.0);
    mDragPos = q;
    SetValue(SecondsValueAt(q));
    SetDirty(true);
    return;
  }
  if (SyncOn()) {
    const DivisionList list = Divisions();
    const double steps = static_cast<double>(list.size() - 1);
    const double k = fine ? 0.25 : 1.0;
    // One entry takes 22.5 points, or 90 in fine control, so 14 entries span 292.5 points.
    // mDragPos keeps the unrounded position; small moves would otherwise be lost to the snapping
    // below.
    const double q = std::clamp(mDragPos + k * static_cast<double>(dY) / (-22.5 * steps), 0.0, 1.0);
    mDragPos = q;
    const int entry = list[static_cast<std::size_t>(std::clamp(RoundHalfAway(q * steps), 0, static_cast<int>(steps)))];
    SetValue(DivisionValue(entry));
    SetDirty(true);
    return;
  }
  WStripKnob::OnMouseDrag(x, y, dX, dY, mod);
}

void WMacroKnob::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  if (SecondsMode()) {
    const double step = IsFineControl(mod) ? 0.001 : 0.01;
    const double q = std::clamp(FreePosition() + static_cast<double>(d) * step, 0.0, 1.0);
    SetValue(SecondsValueAt(q));
    SetDirty(true);
    return;
  }
  if (SyncOn()) {
    // A zero delta (sideways scrolling) names no direction; it leaves the division alone.
    if (d == 0.f) return;
    const DivisionList list = Divisions();
    const int last = static_cast<int>(list.size()) - 1;
    // Just the sign of d counts: one event moves one entry, however large the delta, and stops at
    // the ends.
    const int i = std::clamp(RoundHalfAway(SyncPosition() * last) + (d > 0.f ? 1 : -1), 0, last);
    SetValue(DivisionValue(list[static_cast<std::size_t>(i)]));
    SetDirty(true);
    return;
  }
  WStripKnob::OnMouseWheel(x, y, mod, d);
}

void WMacroKnob::Draw(IGraphics& g) { DrawStripFrame(g, mBitmap, mRECT, Position(), mBlend); }

bool WMacroKnob::IsDirty() {
  const int sync = SyncOn() ? 1 : 0;
  // mLastSync starts at -1, so the first call binds too. The value must be fetched again after the
  // switch, because the old one belongs to the other parameter.
  if (sync != mLastSync) {
    mLastSync = sync;
    SetParamIdx(sync == 1 ? vrindles::kSyncDivision : vrindles::kMacro);
    if (const iplug::IParam* param = GetParam()) SetValueFromDelegate(param->GetNormalized());
    return true;
  }
  // Follows host automation, preset loads and the other controls; the kit
  // ignores this while the knob is being dragged.
  if (const iplug::IParam* param = GetParam()) SetValueFromDelegate(param->GetNormalized());
  // The position also depends on mode, engine and tempo, so this catches changes that leave the
  // bound value alone.
  const double pos = Position();
  if (pos != mLastPos) {
    mLastPos = pos;
    return true;
  }
  return WStripKnob::IsDirty();
}
