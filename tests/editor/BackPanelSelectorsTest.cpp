// The back panel's chip, voice-count slider, two-way choices, octave-direction
// selector and dirt-trim paddles.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "AllocCounter.h"
#include "BackPanelInks.h"
#include "ControlTestRig.h"
#include "VrindlesLayout.h"
#include "WBackChip.h"
#include "WBackChoice.h"
#include "WLoopVoices.h"
#include "WOctaveDir.h"
#include "WPaddleSlider.h"
#include "WTouchTarget.h"

using namespace control_test;
using namespace vrindles;
using VrindlesLayout::kPortraitBack;

namespace {

// The tests press and sample at literal points inside these rectangles, so moving one means
// recomputing those points, the halves and the thirds.
const IRECT kChipRect(352.f, 204.f, 420.f, 224.f);
const IRECT kVoicesRect(132.f, 390.f, 413.f, 419.f);
const IRECT kMonoRect(160.f, 359.f, 278.f, 384.f);
const IRECT kMotionRect(292.f, 359.f, 410.f, 384.f);
const IRECT kOctaveRect(50.f, 359.f, 146.f, 384.f);

// The flags are left, right and shift, in that order.
const IMouseMod kLeft(true);
const IMouseMod kRight(false, true);
const IMouseMod kShift(true, false, true);

class BackPanelTest : public ::testing::Test {
 protected:
  // The ground goes in first, so each control attached later draws on top of it.
  BackPanelTest() { rig.AttachGround(); }

  WBackChip* AttachChip() {
    return rig.Attach(new WTouchTarget<WBackChip>(kChipRect, kRepeatGapless, "GAPLESS"), "back");
  }
  WLoopVoices* AttachVoices() { return rig.Attach(new WTouchTarget<WLoopVoices>(kVoicesRect, kLoopVoices), "back"); }
  WBackChoice* AttachMono() {
    return rig.Attach(new WTouchTarget<WBackChoice>(kMonoRect, kLoopMonoVoices, "STEREO", "MONO"), "back");
  }
  WBackChoice* AttachMotion() {
    return rig.Attach(new WTouchTarget<WBackChoice>(kMotionRect, kLoopLFOMotion, "CLASSIC", "LFO"), "back");
  }
  WOctaveDir* AttachOctave() { return rig.Attach(new WTouchTarget<WOctaveDir>(kOctaveRect, kLoopOctaveDir), "back"); }
  WPaddleSlider* AttachPaddle(int row, int param) {
    return rig.Attach(new WTouchTarget<WPaddleSlider>(kPortraitBack.paddles[static_cast<std::size_t>(row)], param,
                                                      rig.Image("paddle.png")),
                      "back");
  }

  // Clears the kit's flag before asking, so a true answer can only come from the control's own
  // comparison with what it last saw. That comparison also stores the new state, which is why a
  // second call in a row is expected to be false.
  static bool DirtyAfterDraw(IControl* c) {
    c->SetClean();
    return c->IsDirty();
  }

  Rig rig;
};

// ---- chip ----

TEST_F(BackPanelTest, ChipTogglesOnLeftPressesOnly) {
  AttachChip();
  rig.Click(386.f, 214.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatGapless, 1.0}}));
  // The top left corner still counts as inside, so this press switches the chip back off.
  rig.Click(352.f, 204.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatGapless, 0.0}}));
  rig.Click(386.f, 214.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
  rig.Click(420.f, 214.f);  // right edge: outside
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(BackPanelTest, ChipCaptionDimsWithTheLegacyEchoButStaysClickable) {
  auto* chip = AttachChip();
  // The expected picture: a recessed plate, a raised face inset by 2 points only when the chip is
  // on, and the caption last so that the face doesn't cover it.
  auto look = [](bool on, IColor ink) {
    return [on, ink](IGraphics& g) {
      g.FillRoundRect(IColor(255, 223, 207, 171), kChipRect, 8.f);
      if (on) {
        const IRECT face(354.f, 206.f, 418.f, 222.f);
        g.FillRoundRect(IColor(255, 250, 242, 222), face, 6.f);
        g.DrawRoundRect(IColor(110, 107, 82, 54), face, 6.f, nullptr, 0.75f);
      }
      g.DrawText(IText(13.f, ink, "Jost-SemiBold"), "GAPLESS", kChipRect);
    };
  };
  const IColor faint(110, 107, 82, 54);
  EXPECT_TRUE(rig.DrawsLike(chip, look(false, kInkLabel)));
  rig.Automate(kRepeatGapless, 1);
  EXPECT_TRUE(rig.DrawsLike(chip, look(true, kInkLabel)));

  EXPECT_TRUE(chip->IsDirty());  // the kit's flag, raised by the new value
  // Consumes the state seen so far. Without this the check after the engine change could be true
  // for an older reason.
  EXPECT_FALSE(DirtyAfterDraw(chip));
  // The engine is not the chip's own parameter, so the chip has to notice this change by itself.
  rig.Automate(kRepeatEngine, 0);
  EXPECT_TRUE(DirtyAfterDraw(chip));
  EXPECT_FALSE(DirtyAfterDraw(chip));
  EXPECT_TRUE(rig.DrawsLike(chip, look(true, faint)));
  rig.Snapshot("chip-dimmed.png");
  // Dimming is only a look: the chip was on, so a press still sends 0.
  rig.Click(386.f, 214.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kRepeatGapless, 0.0}}));
  rig.Automate(kRepeatEngine, 1);
  EXPECT_TRUE(DirtyAfterDraw(chip));
  EXPECT_TRUE(rig.DrawsLike(chip, look(false, kInkLabel)));
}

TEST_F(BackPanelTest, ChipFirstFrameWithTheLegacyEchoRedrawsIt) {
  // Set before the chip exists, so the chip meets the legacy echo on its very first check and
  // never sees a change happen. The check must still ask for a redraw, and must remember the
  // engine as off.
  rig.plug.GetParam(kRepeatEngine)->Set(0);
  auto* chip = AttachChip();
  chip->SetClean();
  EXPECT_TRUE(chip->IsDirty());
  EXPECT_FALSE(chip->mLastEngine);
}

// ---- voice count ----

TEST_F(BackPanelTest, VoiceCountPicksTheNearestDot) {
  auto* voices = AttachVoices();
  // Dots sit at 145 + 44 * (n - 1), so neighbours meet halfway, 22 points on. 166.9 is still
  // nearest to dot 1, while the exact midpoint 167 goes to the higher count; likewise 342.9 gives
  // 5 and 343 gives 6.
  const std::pair<float, int> cases[] = {
      {132.f, 1}, {145.f, 1}, {166.9f, 1}, {167.f, 2}, {189.f, 2}, {233.f, 3},
      {277.f, 4}, {321.f, 5}, {342.9f, 5}, {343.f, 6}, {365.f, 6}, {412.f, 6},
  };
  for (const auto& [x, n] : cases) {
    EXPECT_EQ(voices->CountAt(x), n) << x;
    rig.Click(x, 404.f);
    // Several neighbouring cases give the same count, and each press still has to send it once.
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopVoices, static_cast<double>(n)}})) << x;
  }
  // Positions far outside the control clamp to the end dots, which the drag test below relies on.
  EXPECT_EQ(voices->CountAt(-1000.f), 1);
  EXPECT_EQ(voices->CountAt(1000.f), 6);
}

TEST_F(BackPanelTest, VoiceCountFollowsADragPastEitherEnd) {
  AttachVoices();
  rig.Press(233.f, 404.f);
  std::vector<double> seen{rig.Plain(kLoopVoices)};
  // Each x is turned into a count on its own: 260 is 115 points past the first dot, 115 / 44 =
  // 2.6, which rounds to 3 steps and so count 4. 380 and 600 are past the last dot and stay at 6;
  // 100 and -50 are before the first and give 1.
  for (float x : {260.f, 300.f, 380.f, 600.f, 100.f, -50.f}) {
    // The step passed here is 1 point even when x jumps back from 600 to 100, so the count must
    // come from the position and not from the accumulated movement.
    rig.graphics.OnMouseDrag(x, 404.f, 1.f, 0.f, kLeft);
    seen.push_back(rig.Plain(kLoopVoices));
  }
  rig.Release(-50.f, 404.f);
  EXPECT_EQ(seen, (std::vector<double>{3, 4, 5, 6, 6, 1, 1}));
  // A right press is the kit's context-menu request and never a selection.
  rig.TakeSent();
  rig.Click(365.f, 404.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(BackPanelTest, VoiceCountDrawsDotsHandleAndNumber) {
  auto* voices = AttachVoices();
  auto look = [](int n) {
    return [n](IGraphics& g) {
      g.DrawLine(kInkLabel, 145.f, 404.f, 365.f, 404.f, nullptr, 2.f);
      for (float x : {145.f, 189.f, 233.f, 277.f, 321.f, 365.f}) g.FillCircle(kInkLabel, x, 404.f, 2.f);
      // For n = 4 the handle is centred at 145 + 132 = 277 and spans 268 to 286.
      const float hx = 145.f + 44.f * static_cast<float>(n - 1);
      const IRECT handle(hx - 9.f, 394.f, hx + 9.f, 414.f);
      g.FillRoundRect(IColor(255, 250, 242, 222), handle, 5.f);
      g.DrawRoundRect(kInkLabel, handle, 5.f, nullptr, 1.f);
      char text[8];
      std::snprintf(text, sizeof(text), "%d", n);
      g.DrawText(IText(15.f, kInkLabel, "Jost-Medium"), text, IRECT(377.f, 390.f, 412.f, 419.f));
    };
  };
  // Ends on 4, which the mismatch check and the picture below depend on.
  for (int n : {6, 1, 4}) {
    rig.Automate(kLoopVoices, n);
    EXPECT_TRUE(rig.DrawsLike(voices, look(n))) << n;
  }
  // Shows that the comparison can tell two neighbouring counts apart.
  EXPECT_FALSE(rig.DrawsLike(voices, look(3)));
  rig.Snapshot("loop-voices-4.png");
}

// ---- two-way choices ----

TEST_F(BackPanelTest, ChoicePressSelectsTheHalfUnderThePointer) {
  AttachMono();
  AttachMotion();
  struct Case {
    float x;
    int param;
    double value;
  };
  // The halves meet at the middle of each rectangle: (160 + 278) / 2 = 219 and (292 + 410) / 2 =
  // 351. The middle itself belongs to the right half, so 218.9 sends 0 and 219 sends 1.
  const Case cases[] = {
      {160.f, kLoopMonoVoices, 0.0}, {218.9f, kLoopMonoVoices, 0.0}, {219.f, kLoopMonoVoices, 1.0},
      {277.f, kLoopMonoVoices, 1.0}, {351.f, kLoopLFOMotion, 1.0},   {350.9f, kLoopLFOMotion, 0.0},
  };
  for (const Case& c : cases) {
    rig.Click(c.x, 371.f);
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{c.param, c.value}})) << c.x;
  }
  // Pressing the selected half sends the same value again.
  rig.Click(260.f, 371.f);
  rig.Click(260.f, 371.f);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopMonoVoices, 1.0}, {kLoopMonoVoices, 1.0}}));
  // The right choice is selected at this point, so a right press that was taken for a selection
  // would show up as a sent 0.
  rig.Click(170.f, 371.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(BackPanelTest, ChoiceDrawsTheSelectedFaceUnderItsOption) {
  auto* mono = AttachMono();
  auto look = [](bool right) {
    return [right](IGraphics& g) {
      const IRECT l(160.f, 359.f, 219.f, 384.f);
      const IRECT r(219.f, 359.f, 278.f, 384.f);
      g.FillRoundRect(IColor(255, 223, 207, 171), kMonoRect, 8.f);
      // The face is the chosen half inset by 2 points on each side, so for the left half it spans
      // 162 to 217. Its radius of 6 keeps the corners parallel to the plate's 8.
      const IRECT face = (right ? r : l).GetPadded(-2.f);
      g.FillRoundRect(IColor(255, 250, 242, 222), face, 6.f);
      g.DrawRoundRect(IColor(110, 107, 82, 54), face, 6.f, nullptr, 0.75f);
      const IText style(12.f, kInkLabel, "Jost-SemiBold");
      g.DrawText(style, "STEREO", l);
      g.DrawText(style, "MONO", r);
    };
  };
  // No value has been set yet: the parameter's default is the left option.
  EXPECT_TRUE(rig.DrawsLike(mono, look(false)));
  EXPECT_FALSE(rig.DrawsLike(mono, look(true)));
  rig.Automate(kLoopMonoVoices, 1);
  EXPECT_TRUE(rig.DrawsLike(mono, look(true)));
}

// ---- octave direction ----

TEST_F(BackPanelTest, OctaveDirectionPressSelectsAThird) {
  auto* octave = AttachOctave();
  // The control is 96 points wide, so each third is 32: they start at 50, 82 and 114, and a
  // boundary belongs to the third on its right.
  const std::pair<float, double> cases[] = {
      {50.f, 0.0}, {81.9f, 0.0}, {82.f, 1.0}, {113.9f, 1.0}, {114.f, 2.0}, {145.9f, 2.0},
  };
  for (const auto& [x, plain] : cases) {
    rig.Click(x, 371.f);
    EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kLoopOctaveDir, plain}})) << x;
    // The control holds a normalized value while the host gets the plain index, so indices 0, 1
    // and 2 become 0, 0.5 and 1.
    EXPECT_DOUBLE_EQ(octave->GetValue(), plain * 0.5) << x;
  }
  // Outside the control the nearest end third is chosen.
  EXPECT_EQ(octave->SegmentAt(-100.f), 0);
  EXPECT_EQ(octave->SegmentAt(500.f), 2);
  rig.Click(100.f, 371.f, kRight);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(BackPanelTest, OctaveDirectionShowsBothUpAndDownArrows) {
  auto* octave = AttachOctave();
  const float s = 32.f;
  // Arrow heads: ink near the top of the stem for "both" and "up", near the
  // bottom for "both" and "down".
  rig.graphics.DrawAll();
  for (int i = 0; i < 3; ++i) {
    const float cx = 50.f + s * (static_cast<float>(i) + 0.5f);
    // Ink is counted as pixels that differ from the background, so each third needs its own. The
    // first one is selected by default and lies on the lighter face.
    const IColor under = i == 0 ? BackPanelInks::kSelectedFace : BackPanelInks::kGround;
    // A strip 3 points wide, just left of the stem and 2 to 4 points above the centre line at
    // 371.5. The stem itself stays out of it, so only an arrow head can put ink there.
    const int top = rig.InkedPixels(IRECT(cx - 4.f, 371.5f - 4.f, cx - 1.f, 371.5f - 2.f), under);
    const int bottom = rig.InkedPixels(IRECT(cx - 4.f, 371.5f + 2.f, cx - 1.f, 371.5f + 4.f), under);
    // The thirds are "both", "up" and "down" in that order: only the last lacks an upper head, and
    // only the middle one lacks a lower head.
    EXPECT_EQ(top > 0, i != 2) << i;
    EXPECT_EQ(bottom > 0, i != 1) << i;
  }
  // The selected face follows the value: lighter ground under the chosen third.
  for (int seg = 0; seg < 3; ++seg) {
    rig.Automate(kLoopOctaveDir, seg);
    rig.graphics.DrawAll();
    for (int i = 0; i < 3; ++i) {
      // Sampled 10 points left of the stem, where the background shows.
      const IColor p = rig.graphics.GetPixel(50.f + s * static_cast<float>(i) + 6.f, 363.f);
      const IColor want = i == seg ? BackPanelInks::kSelectedFace : BackPanelInks::kGround;
      EXPECT_NEAR(p.R, want.R, 2) << seg << " " << i;
      EXPECT_NEAR(p.B, want.B, 2) << seg << " " << i;
    }
  }
  EXPECT_NE(octave, nullptr);
  rig.Snapshot("octave-dir-down.png");
}

// ---- paddles ----

TEST_F(BackPanelTest, PaddleDragsDownToLowerTheTrim) {
  auto* paddle = AttachPaddle(0, kDirtTrimWow);
  rig.Automate(kDirtTrimWow, 1.0);
  rig.Press(64.f, 470.f);
  EXPECT_TRUE(rig.TakeSent().empty());  // a press alone changes nothing
  // The thumb travels 30 points from stop to stop, so 15 points down from 1.0 leave 0.5.
  rig.Drag(64.f, 470.f, 15.f);
  rig.Release(64.f, 485.f);
  EXPECT_NEAR(rig.Plain(kDirtTrimWow), 0.5, 1e-3);
  EXPECT_NEAR(paddle->GetValue(), 0.5, 1e-6);
  EXPECT_EQ(rig.TakeSent().size(), 3u);  // one send per drag event

  rig.Automate(kDirtTrimWow, 1.0);
  rig.Press(64.f, 470.f, kShift);
  // Shift makes the drag four times finer: 60 points count as 15 and end at 0.5 again.
  rig.Drag(64.f, 470.f, 60.f, kShift);
  rig.Release(64.f, 530.f, kShift);
  EXPECT_NEAR(rig.Plain(kDirtTrimWow), 0.5, 1e-3);

  rig.Automate(kDirtTrimWow, 1.0);
  rig.Press(64.f, 470.f);
  rig.Drag(64.f, 470.f, -40.f);  // upward at the top stays at the top
  EXPECT_DOUBLE_EQ(rig.Plain(kDirtTrimWow), 1.0);
  // Continues the same press. 200 points are far more than the 30 points of travel, so the trim
  // has to stop at 0.
  rig.Drag(64.f, 430.f, 200.f);  // and down past the bottom stays at the bottom
  rig.Release(64.f, 630.f);
  EXPECT_DOUBLE_EQ(rig.Plain(kDirtTrimWow), 0.0);
}

TEST_F(BackPanelTest, PaddleThumbSlidesBetweenItsStops) {
  auto* paddle = AttachPaddle(1, kDirtTrimBandwidth);
  const IBitmap thumb = rig.Image("paddle.png");
  // The thumb's top is 493 - 30 * value, which puts 0.5 at 478.
  const std::pair<double, float> cases[] = {{1.0, 463.f}, {0.0, 493.f}, {0.5, 478.f}};
  for (const auto& [value, top] : cases) {
    rig.Automate(kDirtTrimBandwidth, value);
    EXPECT_EQ(paddle->ThumbRect(), IRECT(109.f, top, 131.f, top + 20.f)) << value;
    const IRECT r = paddle->ThumbRect();
    EXPECT_TRUE(rig.DrawsLike(paddle, [&](IGraphics& g) { g.DrawBitmap(thumb, r, 1); })) << value;
  }
}

TEST_F(BackPanelTest, PaddleWithoutTravelIgnoresDrags) {
  VrindlesLayout::PaddleSpec flat = kPortraitBack.paddles[2];
  // Both stops at the same height leave no travel to convert a drag into a value. The paddle must
  // keep its value exactly, and send nothing, instead of producing a value that isn't finite.
  flat.bottomY = flat.topY;
  auto* paddle = rig.Attach(new WTouchTarget<WPaddleSlider>(flat, kDirtTrimNoise, rig.Image("paddle.png")), "back");
  const double before = paddle->GetValue();
  rig.Press(176.f, 480.f);
  rig.Drag(176.f, 480.f, 20.f);
  rig.Release(176.f, 500.f);
  EXPECT_EQ(paddle->GetValue(), before);
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(BackPanelTest, DoubleClickReturnsAPaddleToItsDefault) {
  AttachPaddle(3, kDirtTrimCrush);
  // Moves the trim off its default of 0.5 first, so that the return is a real change.
  rig.Automate(kDirtTrimCrush, 0.9);
  rig.graphics.OnMouseDblClick(232.f, 480.f, kLeft);
  EXPECT_EQ(rig.TakeSent(), (std::vector<Sent>{{kDirtTrimCrush, 0.5}}));
}

// ---- together ----

TEST_F(BackPanelTest, BackPanelPicture) {
  // The panel has to be attached before the controls, or it would cover them.
  rig.AttachPanel("bg_back.png");
  AttachChip();
  AttachVoices();
  AttachMono();
  AttachMotion();
  AttachOctave();
  // The position in this list is the paddle's row in the layout.
  const int trims[] = {kDirtTrimWow, kDirtTrimBandwidth, kDirtTrimNoise, kDirtTrimCrush};
  for (int i = 0; i < 4; ++i) AttachPaddle(i, trims[i]);
  rig.Automate(kRepeatGapless, 1);
  rig.Automate(kLoopVoices, 3);
  rig.Automate(kLoopLFOMotion, 1);
  rig.Automate(kLoopOctaveDir, 1);
  // The first and last paddles end up at opposite stops, so the picture shows both ends of the
  // travel.
  rig.Automate(kDirtTrimWow, 0.0);
  rig.Automate(kDirtTrimCrush, 1.0);
  rig.Snapshot("back-selectors.png");
  // Takes a second picture with only the engine changed, in which the chip's caption is dimmed.
  rig.Automate(kRepeatEngine, 0);
  rig.Settle();
  rig.Snapshot("back-selectors-legacy-echo.png");
}

TEST_F(BackPanelTest, RedrawChecksAllocateNothing) {
  // Attached before the counter starts, so that building the controls isn't counted.
  IControl* controls[] = {AttachChip(), AttachVoices(), AttachMono(), AttachOctave(), AttachPaddle(0, kDirtTrimWow)};
  kadrune_test::ScopedAllocCounter allocs;
  for (int frame = 0; frame < 5; ++frame) {
    // Flips the engine on every frame, so the chip's check goes through its "changed" path and not
    // only the quiet one. The answers of the checks don't matter here, just that they leave the
    // heap alone.
    rig.plug.GetParam(kRepeatEngine)->Set(frame % 2);
    for (IControl* c : controls) c->IsDirty();
  }
  EXPECT_EQ(allocs.Count(), 0u);
}

}  // namespace
