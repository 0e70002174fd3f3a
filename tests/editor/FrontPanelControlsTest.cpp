// The face panel's switches, buttons, click areas and readout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ControlTestRig.h"
#include "DrawTracked.h"
#include "VrindlesLayout.h"
#include "WFreezeButton.h"
#include "WHitButton.h"
#include "WModeSwitch.h"
#include "WReadout.h"
#include "WRepeatButton.h"
#include "WStripKnob.h"
#include "WSyncToggle.h"
#include "WTouchTarget.h"
#include "WVoiceToggle.h"

using namespace control_test;
using namespace vrindles;
using VrindlesLayout::kPortraitFace;

namespace {

// Rectangles are left, top, right, bottom. Left and top edges belong to a control and right edges
// do not, as the clicks on corners and edges below show.
const IRECT kModeRect(167.f, 297.f, 293.f, 331.f);
const IRECT kVoiceRect(78.f, 272.f, 114.f, 290.f);
const IRECT kSyncRect(208.f, 572.f, 252.f, 594.f);
// Shared by FREEZE and HOLD, which lie on the same spot and take turns by mode.
const IRECT kFreezeRect(361.f, 300.f, 445.f, 328.f);
const IRECT kLatchRect(361.f, 338.f, 445.f, 366.f);
const IRECT kReadoutRect(36.f, 566.f, 132.f, 596.f);
const IRECT kFlipRect(340.f, 566.f, 426.f, 596.f);

const IMouseMod kLeft(true);
// The first flag is the left button, the second the right one.
const IMouseMod kRight(false, true);

// The ground goes in first, so each control under test lies above it. The helpers attach a widget
// linked to its parameter and return it as the plain widget type, which gives the tests its own
// methods and fields.
class FrontPanelTest : public ::testing::Test {
 protected:
  FrontPanelTest() { rig.AttachGround(); }

  WModeSwitch* AttachModeSwitch() {
    return rig.Attach(new WTouchTarget<WModeSwitch>(kModeRect, kMode, rig.Image("switch_thumb.png"), &kPortraitFace));
  }
  WVoiceToggle* AttachVoice() {
    return rig.Attach(
        new WTouchTarget<WVoiceToggle>(kVoiceRect, kDriveVoice, rig.Image("switch_thumb.png"), &kPortraitFace));
  }
  WSyncToggle* AttachSync() {
    return rig.Attach(new WTouchTarget<WSyncToggle>(kSyncRect, kSync, rig.Image("sync_thumb.png"), &kPortraitFace));
  }
  WFreezeButton* AttachFreeze() {
    return rig.Attach(new WTouchTarget<WFreezeButton>(kFreezeRect, kLoopFreeze, rig.Image("freeze_off.png"),
                                                      rig.Image("freeze_on.png"), &rig.plug));
  }
  WRepeatButton* AttachHold() {
    // The final argument makes the button momentary: on while pressed, off on release.
    return rig.Attach(new WTouchTarget<WRepeatButton>(kFreezeRect, kRepeatHold, "HOLD", &rig.plug, true));
  }
  WRepeatButton* AttachLatch() {
    // With false the button toggles on a press and keeps its state on release.
    return rig.Attach(new WTouchTarget<WRepeatButton>(kLatchRect, kRepeatLatch, "LATCH", &rig.plug, false));
  }
  // The readout is linked to no parameter; it reads what it needs from the plug-in.
  WReadout* AttachReadout() { return rig.Attach(new WTouchTarget<WReadout>(kReadoutRect, &rig.plug)); }

  // Nothing is drawn here: the control is marked clean as a finished frame would do, and then
  // asked. A true answer means its own check found a change in the plug-in's state. That check
  // also remembers what it saw, so a second call without a new change gives false.
  static bool DirtyAfterDraw(IControl* c) {
    c->SetClean();
    return c->IsDirty();
  }

  Rig rig;
};

// ---- mode switch ----

TEST_F(FrontPanelTest, ModeSwitchPicksTheNearestStop) {
  auto* sw = AttachModeSwitch();
  // The stops meet at 208.5 and 251.5, halfway between 187, 230 and 273. A press right on a border
  // goes to the lower stop: 208.5 gives 0 and 208.6 gives 1.
  const std::pair<float, int> cases[] = {
      {167.f, 0}, {187.f, 0}, {208.4f, 0}, {208.5f, 0}, {208.6f, 1}, {230.f, 1},
      {251.4f, 1}, {251.5f, 1}, {251.6f, 2}, {273.f, 2}, {292.9f, 2},
  };
  for (const auto& [x, stop] : cases) {
    EXPECT_EQ(sw->StopAt(x), stop) << x;
    for (float y : {297.f, 314.f, 330.9f}) {  // the vertical position plays no part
      rig.Click(x, y);
      // Three presses at the same x each send the value, so pressing the stop already chosen still
      // reports it. TakeSent also empties the list for the next press.
      EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kMode, static_cast<double>(stop)}})) << x << ", " << y;
    }
  }
  // Positions far outside the switch are held to the first and last stop.
  EXPECT_EQ(sw->StopAt(-1e6f), 0);
  EXPECT_EQ(sw->StopAt(1e6f), 2);
  // A right press is the kit's context-menu request, which the switch leaves empty.
  rig.Click(273.f, 314.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(FrontPanelTest, ModeSwitchThumbSitsInTheStopOfTheMode) {
  auto* sw = AttachModeSwitch();
  const IBitmap thumb = rig.Image("switch_thumb.png");
  for (int mode = 0; mode < 3; ++mode) {
    rig.Automate(kMode, mode);
    const IRECT stop = kPortraitFace.modeStops[static_cast<std::size_t>(mode)];
    EXPECT_TRUE(rig.DrawsLike(sw, [&](IGraphics& g) { g.DrawBitmap(thumb, stop, 1); })) << mode;
    for (int other = 0; other < 3; ++other) {
      const int ink = rig.InkedPixels(kPortraitFace.modeStops[static_cast<std::size_t>(other)]);
      if (other == mode) {
        // The thumb has to leave plenty of ink in its own stop and none in the others, so a thumb
        // drawn twice or out of place fails.
        EXPECT_GT(ink, 300) << mode;
      } else {
        EXPECT_EQ(ink, 0) << mode << " " << other;
      }
    }
  }
}

TEST_F(FrontPanelTest, ModeSwitchFollowsTheHostAndRedrawsOnlyWhenMarked) {
  auto* sw = AttachModeSwitch();
  rig.Settle();
  EXPECT_FALSE(sw->IsDirty());
  // A parameter the switch is not linked to must not cause a redraw.
  rig.Automate(kMacro, 0.1);
  EXPECT_FALSE(sw->IsDirty());
  rig.Automate(kMode, 2);
  EXPECT_TRUE(sw->IsDirty());
  // The control holds the normalized value: mode 2 of 0 to 2 is 1.0.
  EXPECT_DOUBLE_EQ(sw->GetValue(), 1.0);
}

// ---- toggles ----

TEST_F(FrontPanelTest, TogglesFlipOnEveryPressAndHalfwayCountsAsOff) {
  AttachVoice();
  AttachSync();
  struct Case {
    IRECT rect;
    int param;
  };
  for (const Case& c : {Case{kVoiceRect, kDriveVoice}, Case{kSyncRect, kSync}}) {
    IControl* toggle = nullptr;
    rig.graphics.ForControlWithParam(c.param, [&](IControl* ctl) { toggle = ctl; });
    ASSERT_NE(toggle, nullptr);
    rig.Click(c.rect.MW(), c.rect.MH());
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{c.param, 1.0}}));
    // The top left corner still belongs to the toggle.
    rig.Click(c.rect.L, c.rect.T);
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{c.param, 0.0}}));
    // Set on the control alone, without the host. Since 0.5 counts as off, the next press turns
    // the toggle on.
    toggle->SetValue(0.5);
    rig.Click(c.rect.MW(), c.rect.MH());
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{c.param, 1.0}}));
    // A right press asks for a context menu; none of these fills one.
    rig.Click(c.rect.MW(), c.rect.MH(), kRight);
    EXPECT_TRUE(rig.TakeSent().empty());
    EXPECT_EQ(rig.Plain(c.param), 1.0);
  }
}

TEST_F(FrontPanelTest, VoiceThumbIsStretchedIntoTheThumbOfTheValue) {
  auto* voice = AttachVoice();
  const IBitmap thumb = rig.Image("switch_thumb.png");
  // The thumb changes place just above the middle: 0.5 still gives slot 0 and 0.51 gives slot 1.
  const std::pair<double, int> cases[] = {{0.0, 0}, {0.5, 0}, {0.51, 1}, {1.0, 1}};
  for (const auto& [value, slot] : cases) {
    voice->SetValue(value);
    const IRECT r = kPortraitFace.voiceThumbs[static_cast<std::size_t>(slot)];
    EXPECT_EQ(voice->ThumbRect(), r) << value;
    // The expected picture fits the strip's first frame into the slot's rectangle, whatever the
    // bitmap's own size.
    EXPECT_TRUE(rig.DrawsLike(voice, [&](IGraphics& g) { DrawStripFrame(g, thumb, r, 0.0, IBlend()); })) << value;
    EXPECT_GT(rig.InkedPixels(r), 150) << value;
    EXPECT_EQ(rig.InkedPixels(kPortraitFace.voiceThumbs[static_cast<std::size_t>(1 - slot)]), 0) << value;
  }
}

TEST_F(FrontPanelTest, SyncThumbIsPlacedUnscaled) {
  auto* sync = AttachSync();
  const IBitmap thumb = rig.Image("sync_thumb.png");
  // The thumb is drawn at its own size, so a picture of another width would shift or clip it.
  ASSERT_EQ(thumb.W(), 20);
  const std::pair<double, int> cases[] = {{0.0, 0}, {0.5, 0}, {1.0, 1}};
  for (const auto& [value, slot] : cases) {
    sync->SetValue(value);
    const IRECT r = kPortraitFace.syncThumbs[static_cast<std::size_t>(slot)];
    EXPECT_TRUE(rig.DrawsLike(sync, [&](IGraphics& g) { g.DrawBitmap(thumb, r, 1); })) << value;
    EXPECT_EQ(rig.InkedPixels(kPortraitFace.syncThumbs[static_cast<std::size_t>(1 - slot)]), 0) << value;
  }
}

// ---- freeze, hold and latch ----

TEST_F(FrontPanelTest, FreezeButtonExistsOnlyInLoops) {
  // Covers the whole editor and is attached first, so it catches the presses that the freeze
  // button lets through.
  auto* below = rig.Attach(new PressRecorder(rig.graphics.GetBounds()));
  auto* freeze = AttachFreeze();
  EXPECT_TRUE(freeze->GetIgnoreMouse());  // until the first frame has seen the mode
  for (int mode : {0, 1}) {
    rig.Automate(kMode, mode);
    rig.Settle();
    rig.graphics.DrawAll();
    EXPECT_EQ(rig.InkedPixels(kFreezeRect), 0) << mode;
    rig.Click(400.f, 314.f);
    EXPECT_TRUE(rig.TakeSent().empty()) << mode;
  }
  // One press fell through in each of the two modes.
  EXPECT_EQ(below->presses, 2);

  rig.Automate(kMode, 2);
  // The button notices the mode when a frame checks it, so without this frame it would still
  // ignore the mouse.
  rig.Frame();
  EXPECT_FALSE(freeze->GetIgnoreMouse());
  rig.Click(400.f, 314.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopFreeze, 1.0}}));
  rig.Click(361.f, 300.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopFreeze, 0.0}}));
  rig.Click(445.f, 314.f);  // the right edge is outside
  EXPECT_TRUE(rig.TakeSent().empty());
  EXPECT_EQ(below->presses, 3);
}

TEST_F(FrontPanelTest, FreezeFaceIsHalfLitUntilTheLoopIsCaptured) {
  auto* freeze = AttachFreeze();
  const IBitmap off = rig.Image("freeze_off.png");
  const IBitmap on = rig.Image("freeze_on.png");
  // Builds the expected face: the off picture, the on picture over it at the given weight, and the
  // label in the ink of the value. The returned function runs after this call has ended, so it
  // copies the two arguments; the bitmaps live in the test and are used by reference.
  auto look = [&](bool value, float onWeight) {
    return [&, value, onWeight](IGraphics& g) {
      g.DrawBitmap(off, kFreezeRect, 1);
      if (value) {
        const IBlend b(EBlend::Default, onWeight);
        g.DrawBitmap(on, kFreezeRect, 1, &b);
      }
      DrawTracked(g, IText(10.f, value ? kInkFreezeLit : kInkLabel, "Jost-SemiBold"), "FREEZE", 403.f, 314.f, 0.24f);
    };
  };
  rig.Automate(kMode, 2);
  EXPECT_TRUE(rig.DrawsLike(freeze, look(false, 0.f)));
  rig.Automate(kLoopFreeze, 1);
  EXPECT_TRUE(rig.DrawsLike(freeze, look(true, 0.5f)));
  // Shows that the comparison can tell half lit from fully lit, without which the checks around it
  // would prove little.
  EXPECT_FALSE(rig.DrawsLike(freeze, look(true, 1.f)));
  rig.plug.mFrozenIndicator = true;
  EXPECT_TRUE(rig.DrawsLike(freeze, look(true, 1.f)));
  rig.Snapshot("freeze-captured.png");
}

TEST_F(FrontPanelTest, FreezeRedrawsWhenModeOrCaptureChanges) {
  auto* freeze = AttachFreeze();
  EXPECT_TRUE(freeze->IsDirty());
  EXPECT_FALSE(DirtyAfterDraw(freeze));
  // The button is linked to the freeze parameter, not to the mode, so it has to find this change
  // in its own check.
  rig.Automate(kMode, 2);
  EXPECT_TRUE(DirtyAfterDraw(freeze));
  EXPECT_FALSE(DirtyAfterDraw(freeze));
  // A plain field that notifies nobody; the button sees it by comparing with the value it saw
  // last.
  rig.plug.mFrozenIndicator = true;
  EXPECT_TRUE(DirtyAfterDraw(freeze));
  EXPECT_FALSE(DirtyAfterDraw(freeze));
  rig.plug.mFrozenIndicator = false;
  EXPECT_TRUE(DirtyAfterDraw(freeze));
}

TEST_F(FrontPanelTest, FreezeWithoutThePlugInDrawsNothingAndIgnoresTheMouse) {
  auto* freeze = rig.Attach(new WTouchTarget<WFreezeButton>(kFreezeRect, kLoopFreeze, rig.Image("freeze_off.png"),
                                                            rig.Image("freeze_on.png"), nullptr));
  rig.Automate(kMode, 2);
  EXPECT_TRUE(freeze->IsDirty());
  // The host's mode is 2 by now, but without the plug-in the remembered values stay at their
  // start.
  EXPECT_EQ(freeze->mLastMode, 0);
  EXPECT_EQ(freeze->mLastFrozen, 0);
  EXPECT_TRUE(freeze->GetIgnoreMouse());
  rig.graphics.DrawAll();
  EXPECT_EQ(rig.InkedPixels(kFreezeRect), 0);
}

// The face stacks, as the layout does: freeze, then HOLD on the same rectangle, then LATCH.
class RepeatButtonsTest : public FrontPanelTest {
 protected:
  // The order matters: HOLD lies above FREEZE, so a press reaches FREEZE only while HOLD ignores
  // the mouse. The recorder lies below them and takes what all three let through.
  RepeatButtonsTest() {
    below = rig.Attach(new PressRecorder(rig.graphics.GetBounds()));
    freeze = AttachFreeze();
    hold = AttachHold();
    latch = AttachLatch();
  }
  // Sets mode and engine, then runs a frame so the buttons take up or give up the mouse
  // accordingly. What was sent until then is dropped, so a test sees just the results of its own
  // presses.
  void Select(int mode, bool engine) {
    rig.Automate(kMode, mode);
    rig.Automate(kRepeatEngine, engine ? 1 : 0);
    rig.Frame();
    rig.TakeSent();
  }
  PressRecorder* below;
  WFreezeButton* freeze;
  WRepeatButton* hold;
  WRepeatButton* latch;
};

TEST_F(RepeatButtonsTest, APressReachesHoldInRepeatAndFreezeInLoops) {
  Select(kRepeat, true);
  rig.Press(400.f, 314.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 1.0}}));
  rig.Release(400.f, 314.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 0.0}}));

  Select(kLoops, true);
  rig.Click(400.f, 314.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopFreeze, 1.0}}));
  rig.Click(400.f, 352.f);
  EXPECT_TRUE(rig.TakeSent().empty());
  // The press at LATCH's place, since LATCH is out of use in LOOPS.
  EXPECT_EQ(below->presses, 1);

  // The legacy echo has no repeat buttons; TREM has neither.
  for (int mode : {kRepeat, kTrem}) {
    // Gives REPEAT with the engine off, which is the legacy echo, and TREM with the engine on, so
    // the mode alone must keep the buttons away there.
    Select(mode, mode == kTrem);
    rig.graphics.DrawAll();
    EXPECT_EQ(rig.InkedPixels(kFreezeRect), 0) << mode;
    EXPECT_EQ(rig.InkedPixels(kLatchRect), 0) << mode;
    rig.Click(400.f, 314.f);
    rig.Click(400.f, 352.f);
    EXPECT_TRUE(rig.TakeSent().empty()) << mode;
  }
  // The earlier one plus two presses in each of the two modes.
  EXPECT_EQ(below->presses, 5);
}

TEST_F(RepeatButtonsTest, HoldIsReleasedWhereverThePressEnds) {
  Select(kRepeat, true);
  // Released over another control, or outside every control.
  for (const auto& [x, y] : {std::pair{400.f, 352.f}, std::pair{5.f, 5.f}}) {
    rig.Press(400.f, 314.f);
    // HOLD got the press, so it also gets the release, even over LATCH or far from both.
    rig.Release(x, y);
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 1.0}, {kRepeatHold, 0.0}}));
    EXPECT_FALSE(hold->mPressed);
  }
  // The pointer leaves the editor while holding.
  rig.Press(400.f, 314.f);
  // Leaving the editor ends the hold at once; the release that follows must not send a second
  // zero.
  rig.graphics.OnMouseOut();
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 1.0}, {kRepeatHold, 0.0}}));
  rig.Release(400.f, 314.f);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(RepeatButtonsTest, HoldIsReleasedWhenTheModeLeavesRepeat) {
  Select(kRepeat, true);
  rig.Press(400.f, 314.f);
  rig.TakeSent();
  rig.Automate(kMode, kLoops);
  // Emptied before the frame, so the zero found below is known to come from the button's check in
  // that frame and not from the mode change.
  rig.TakeSent();
  rig.Frame();
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 0.0}}));
  EXPECT_EQ(rig.Plain(kRepeatHold), 0.0);
  // The hold has already ended, so the real release sends nothing more.
  rig.Release(400.f, 314.f);
  rig.Frame();
  EXPECT_TRUE(rig.TakeSent().empty());
  // Turning the repeat engine off does it too.
  Select(kRepeat, true);
  rig.Press(400.f, 314.f);
  rig.Automate(kRepeatEngine, 0);
  rig.TakeSent();
  rig.Frame();
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatHold, 0.0}}));
  rig.Release(400.f, 314.f);
}

TEST_F(RepeatButtonsTest, LatchTogglesAndOutlivesAModeChange) {
  Select(kRepeat, true);
  rig.Click(400.f, 352.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatLatch, 1.0}}));
  rig.Click(400.f, 352.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatLatch, 0.0}}));
  rig.Click(400.f, 352.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatLatch, 1.0}}));
  // Unlike HOLD, LATCH sends nothing when its mode goes away, and the parameter stays on.
  Select(kTrem, true);
  rig.Frame();
  EXPECT_TRUE(rig.TakeSent().empty());
  EXPECT_EQ(rig.Plain(kRepeatLatch), 1.0);
  EXPECT_FALSE(latch->mPressed);
}

TEST_F(RepeatButtonsTest, OnlyTheLeftButtonPresses) {
  Select(kRepeat, true);
  // Called directly, because a press through the surface would not reach a linked control in this
  // form. Neither a press without a button nor one with just Shift may count.
  hold->OnMouseDown(400.f, 314.f, IMouseMod(false));
  latch->OnMouseDown(400.f, 352.f, IMouseMod(false, false, true));
  EXPECT_TRUE(rig.TakeSent().empty());
  rig.Click(400.f, 352.f, kRight);  // linked: the kit asks for a context menu instead
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(RepeatButtonsTest, ButtonsLookAndRedrawWithTheRepeatIndicator) {
  Select(kRepeat, true);
  // The lit fill stands for the button's own state, on or pressed. The returned function keeps
  // copies, since it is used after this call has ended.
  auto look = [](const IRECT& r, const char* label, bool lit) {
    return [r, label, lit](IGraphics& g) {
      g.FillRoundRect(lit ? IColor(255, 234, 190, 120) : IColor(255, 237, 221, 187), r, 10.f);
      g.DrawRoundRect(kInkLabel, r, 10.f, nullptr, 1.f);
      g.DrawText(IText(12.f, kInkLabel, "Jost-SemiBold"), label, r);
    };
  };
  EXPECT_TRUE(rig.DrawsLike(hold, look(kFreezeRect, "HOLD", false)));
  EXPECT_TRUE(rig.DrawsLike(latch, look(kLatchRect, "LATCH", false)));
  rig.Click(400.f, 352.f);
  EXPECT_TRUE(rig.DrawsLike(latch, look(kLatchRect, "LATCH", true)));
  rig.Press(400.f, 314.f);
  EXPECT_TRUE(rig.DrawsLike(hold, look(kFreezeRect, "HOLD", true)));
  rig.Snapshot("repeat-buttons-held.png");
  rig.Release(400.f, 314.f);

  rig.Settle();
  EXPECT_FALSE(hold->IsDirty());
  rig.plug.mRepeatActiveIndicator = true;
  EXPECT_TRUE(DirtyAfterDraw(hold));
  EXPECT_TRUE(DirtyAfterDraw(latch));
  EXPECT_FALSE(DirtyAfterDraw(hold));
  // The repeat indicator makes the button redraw but does not light it; the picture is the same as
  // before.
  EXPECT_TRUE(rig.DrawsLike(hold, look(kFreezeRect, "HOLD", false)));
  rig.plug.mRepeatActiveIndicator = false;
  EXPECT_TRUE(DirtyAfterDraw(hold));
  rig.Automate(kMode, kLoops);
  EXPECT_TRUE(DirtyAfterDraw(latch));
  // No frame ran in between: the redraw check alone made the button give up the mouse.
  EXPECT_TRUE(latch->GetIgnoreMouse());
}

// ---- hit areas ----

TEST_F(FrontPanelTest, HitAreaRunsItsActionOnAnyPressAndDrawsNothing) {
  int runs = 0;
  IControl* caller = nullptr;
  auto* hit = rig.Attach(new WTouchTarget<WHitButton>(kFlipRect, [&](IControl* c) {
    ++runs;
    caller = c;
  }));
  rig.Click(383.f, 581.f);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(caller, hit);
  // With no parameter there is no context menu to ask for, so a right press reaches the control
  // like a left one.
  rig.Click(383.f, 581.f, kRight);
  EXPECT_EQ(runs, 2);
  rig.Click(426.f, 581.f);  // right edge: outside
  EXPECT_EQ(runs, 2);
  // The kit's double click on a control without a parameter runs the action again.
  rig.Press(383.f, 581.f);
  rig.graphics.OnMouseDblClick(383.f, 581.f, kLeft);
  rig.Release(383.f, 581.f);
  // The press and the double click add one run each to the two before.
  EXPECT_EQ(runs, 4);
  rig.graphics.DrawAll();
  EXPECT_EQ(rig.InkedPixels(kFlipRect), 0);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(FrontPanelTest, HitAreaWithoutAnActionIsHarmless) {
  // An empty action is allowed; presses on it do nothing.
  rig.Attach(new WTouchTarget<WHitButton>(kFlipRect, nullptr));
  rig.Click(383.f, 581.f);
  rig.Click(383.f, 581.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
}

// ---- readout ----

class ReadoutTest : public FrontPanelTest {
 protected:
  // Attached while the fixture is built, so it lies below whatever a test attaches later.
  ReadoutTest() : readout(AttachReadout()) {}
  // Format writes into the caller's buffer, which keeps the text off the heap; the copy into a
  // string is made just for comparing.
  std::string Text() {
    char text[32];
    readout->Format(text);
    return text;
  }
  void Set(int idx, double plain) { rig.Automate(idx, plain); }
  WReadout* readout;
};

TEST_F(ReadoutTest, TextsForEveryModeWithAndWithoutSync) {
  struct Case {
    int mode;
    bool engine;
    bool sync;
    double macro;
    int division;
    double tempo;
    const char* text;
  };
  const double trem4Hz = std::log(8.0) / std::log(24.0);     // 0.5 x 24^m = 4 Hz
  const double slice05 = std::log(50.0) / std::log(120.0);   // 0.01 x 120^m = 0.5 s
  // Unsynced texts follow the macro: 0.5 x 24 = 12 Hz at full in TREM, 0.01 x 120 = 1.2 s in
  // REPEAT. Synced ones depend on tempo: at 40 BPM a beat lasts 1.5 s, too long for the repeat
  // engine, while a dotted eighth lasts 1.125 s and fits under 1.2 s.
  const Case cases[] = {
      {kTrem, true, false, trem4Hz, 4, 120.0, "4.0 Hz"},
      {kTrem, true, false, 0.0, 4, 120.0, "0.5 Hz"},
      {kTrem, true, false, 1.0, 4, 120.0, "12.0 Hz"},
      {kRepeat, true, false, slice05, 4, 120.0, "0.50 s"},
      {kRepeat, false, false, 1.0, 4, 120.0, "1.20 s"},
      {kLoops, true, false, 1.0, 4, 120.0, "16.00 s"},
      // TREM reads the straight divisions backwards: 3 plays "1/4.".
      {kTrem, true, true, 0.5, 3, 120.0, "1/4."},
      {kTrem, true, true, 0.5, 0, 120.0, "1/1"},
      {kTrem, true, true, 0.5, 9, 120.0, "1/32"},
      {kTrem, true, true, 0.5, 12, 120.0, "1/16T"},
      // The repeat engine shortens a division to at most 1.2 s.
      {kRepeat, true, true, 0.5, 8, 120.0, "1/2"},
      {kRepeat, true, true, 0.5, 15, 40.0, "1/8."},
      {kRepeat, true, true, 0.5, 11, 999.0, "1/64"},
      // The legacy echo holds at 1.2 s, a synced loop at 16 s or two fades.
      {kRepeat, false, true, 0.5, 9, 120.0, "1.20s MAX"},
      {kRepeat, false, true, 0.5, 2, 120.0, "1/8"},
      {kLoops, true, true, 0.5, 10, 20.0, "16.00s MAX"},
      {kLoops, true, true, 0.5, 11, 999.0, "0.01s MIN"},
      {kLoops, true, true, 0.5, 4, 120.0, "1/4"},
  };
  // Each case sets every value the text depends on, so none relies on what the case before it left
  // behind.
  for (const Case& c : cases) {
    Set(kMode, c.mode);
    Set(kRepeatEngine, c.engine ? 1 : 0);
    Set(kSync, c.sync ? 1 : 0);
    Set(kMacro, c.macro);
    Set(kSyncDivision, c.division);
    rig.plug.mHostTempo = c.tempo;
    EXPECT_EQ(Text(), c.text) << "mode " << c.mode << " engine " << c.engine << " sync " << c.sync << " macro "
                              << c.macro << " division " << c.division << " tempo " << c.tempo;
  }
}

TEST_F(ReadoutTest, DrawsItsTextLetterSpacedInTheValueInk) {
  rig.AttachPanel("bg_face.png");
  // A second readout, because the panel now covers the fixture's own. The text is expected at (84,
  // 581), the middle of its rectangle.
  auto* face = AttachReadout();  // above the panel
  Set(kMode, kTrem);
  Set(kMacro, std::log(8.0) / std::log(24.0));
  EXPECT_TRUE(rig.DrawsLike(face, [](IGraphics& g) {
    DrawTracked(g, IText(14.f, kInkValue, "Jost-Medium"), "4.0 Hz", 84.f, 581.f, 0.2f);
  }));
  rig.Snapshot("readout-trem.png");
  Set(kSync, 1);
  Set(kSyncDivision, 3);
  EXPECT_TRUE(rig.DrawsLike(face, [](IGraphics& g) {
    DrawTracked(g, IText(14.f, kInkValue, "Jost-Medium"), "1/4.", 84.f, 581.f, 0.2f);
  }));
}

TEST_F(ReadoutTest, RedrawsWhenItsTextChanges) {
  EXPECT_TRUE(readout->IsDirty());
  EXPECT_FALSE(DirtyAfterDraw(readout));
  Set(kMode, kRepeat);
  Set(kSync, 1);
  Set(kSyncDivision, 8);
  EXPECT_TRUE(DirtyAfterDraw(readout));  // "1/2"
  EXPECT_FALSE(DirtyAfterDraw(readout));
  // A half note lasts 1.09 s at 110 BPM, still within the 1.2 s limit. The tempo changed but the
  // text did not, so no redraw is due.
  rig.plug.mHostTempo = 110.0;  // still "1/2"
  EXPECT_FALSE(DirtyAfterDraw(readout));
  // At 60 BPM a half note would last 2 s, so the division is shortened to a quarter of 1 s.
  rig.plug.mHostTempo = 60.0;  // "1/4"
  EXPECT_TRUE(DirtyAfterDraw(readout));
  EXPECT_STREQ(readout->mLastText, "1/4");
}

TEST_F(ReadoutTest, IgnoresTheMouseAndReadsNothingWithoutThePlugIn) {
  auto* below = rig.Attach(new PressRecorder(rig.graphics.GetBounds()));
  // Attached again so that a readout lies above the recorder; the click must pass through it.
  AttachReadout();
  rig.Click(84.f, 581.f);
  EXPECT_EQ(below->presses, 1);
  // Never attached to a surface; it is there to show that Format gives an empty text without a
  // plug-in.
  WReadout orphan(kReadoutRect, nullptr);
  char text[32];
  orphan.Format(text);
  EXPECT_STREQ(text, "");
}

// ---- together ----

TEST_F(FrontPanelTest, FacePanelPictures) {
  rig.AttachPanel("bg_face.png");
  AttachModeSwitch();
  AttachReadout();
  AttachVoice();
  AttachSync();
  AttachFreeze();
  AttachHold();
  AttachLatch();
  rig.Automate(kMode, kRepeat);
  rig.Automate(kDriveVoice, 1);
  rig.Automate(kRepeatLatch, 1);
  rig.Settle();
  rig.Snapshot("face-repeat.png");
  rig.Automate(kMode, kLoops);
  rig.Automate(kSync, 1);
  rig.Automate(kLoopFreeze, 1);
  rig.plug.mFrozenIndicator = true;
  rig.Settle();
  rig.Snapshot("face-loops-frozen.png");
}

TEST_F(FrontPanelTest, RedrawChecksAllocateNothing) {
  IControl* controls[] = {AttachModeSwitch(), AttachVoice(), AttachSync(), AttachFreeze(),
                          AttachHold(),       AttachLatch(), AttachReadout()};
  rig.Automate(kMode, kRepeat);
  rig.Automate(kSync, 1);
  // Counting starts after the controls are attached and set, since that work may allocate.
  kadrune_test::ScopedAllocCounter allocs;
  for (int frame = 0; frame < 5; ++frame) {
    // The indicator flips and the tempo moves on each round, so the checks meet real changes
    // instead of returning early on equal values.
    rig.plug.mRepeatActiveIndicator = (frame % 2) == 0;
    rig.plug.mHostTempo = 100.0 + frame;
    for (IControl* c : controls) c->IsDirty();
  }
  EXPECT_EQ(allocs.Count(), 0u);
}

}  // namespace
