// The editor's changing captions, the repeat count, the motion-rate text, the
// seed well and the modulation lamp.

#include <gtest/gtest.h>

#include <string>

#include "AllocCounter.h"
#include "ControlTestRig.h"
#include "DrawTracked.h"
#include "VrindlesLayout.h"
#include "VrindlesUI.h"
#include "WDecayLabel.h"
#include "WLoopMotionRateLabel.h"
#include "WMacroLabel.h"
#include "WRepeatLabel.h"
#include "WVrindleLamp.h"
#include "WWellText.h"

using namespace control_test;
using namespace vrindles;

namespace {

// The style of the mode caption, which the tracking tests share.
const IText kCaption13(13.f, kInkLabel, "Jost-SemiBold");

class CaptionsTest : public ::testing::Test {
 protected:
  // The ground is attached first, and ink is later counted as the pixels that differ from it.
  CaptionsTest() { rig.AttachGround(); }

  // A label's first check after it was drawn, with the kit's flag cleared.
  static bool DirtyAfterDraw(IControl* c) {
    c->SetClean();
    return c->IsDirty();
  }

  Rig rig;
};

// ---- DrawTracked ----

TEST_F(CaptionsTest, TrackedTextIsCentredWithAGapOfTrackingTimesSize) {
  IRECT boxes[8];
  const std::size_t n = TrackedCharBoxes(rig.graphics, kCaption13, "RATE", 230.f, 152.45f, 0.18f, boxes, 8);
  ASSERT_EQ(n, 4u);
  // The gap is tracking times text size: 0.18 * 13 = 2.34 points, between neighbours only and not
  // after the last character.
  for (std::size_t i = 1; i < n; ++i) EXPECT_NEAR(boxes[i].L - boxes[i - 1].R, 2.34f, 1e-4f) << i;
  // The run from the first left edge to the last right edge is centred.
  EXPECT_NEAR((boxes[0].L + boxes[n - 1].R) / 2.f, 230.f, 1e-3f);
  for (std::size_t i = 0; i < n; ++i) {
    // Each box reaches one text size above and below the given y, whatever the character's own
    // height.
    EXPECT_FLOAT_EQ(boxes[i].T, 152.45f - 13.f);
    EXPECT_FLOAT_EQ(boxes[i].B, 152.45f + 13.f);
    EXPECT_GT(boxes[i].W(), 0.f);
  }

  const std::size_t tight = TrackedCharBoxes(rig.graphics, kCaption13, "RATE", 230.f, 150.f, 0.f, boxes, 8);
  ASSERT_EQ(tight, 4u);
  // Without tracking the boxes touch exactly, so the text is laid out by the character widths
  // alone.
  for (std::size_t i = 1; i < tight; ++i) EXPECT_FLOAT_EQ(boxes[i].L, boxes[i - 1].R) << i;

  EXPECT_EQ(TrackedCharBoxes(rig.graphics, kCaption13, "", 230.f, 150.f, 0.18f, boxes, 8), 0u);
  // A null text counts as empty and yields no boxes.
  EXPECT_EQ(TrackedCharBoxes(rig.graphics, kCaption13, nullptr, 230.f, 150.f, 0.18f, boxes, 8), 0u);
}

TEST_F(CaptionsTest, TrackedTextDrawsItsCharactersInTheirBoxesAndAnEmptyTextNothing) {
  const IRECT area(100.f, 100.f, 360.f, 200.f);
  // The area is larger than the text on every side, so that stray ink beside the text can be
  // found.
  Painter* p = rig.Attach(new Painter(area, [](IGraphics& g) { DrawTracked(g, kCaption13, "LENGTH", 230.f, 150.f, 0.18f); }));
  rig.graphics.DrawAll();
  IRECT boxes[8];
  const std::size_t n = TrackedCharBoxes(rig.graphics, kCaption13, "LENGTH", 230.f, 150.f, 0.18f, boxes, 8);
  ASSERT_EQ(n, 6u);
  // A handful of pixels per box proves that each character landed in its own box, not merely that
  // something was drawn.
  for (std::size_t i = 0; i < n; ++i) EXPECT_GT(rig.InkedPixels(boxes[i]), 5) << "character " << i;
  // Nothing left of the first box or right of the last (one point of slack for glyph overhang).
  EXPECT_EQ(rig.InkedPixels(IRECT(area.L, area.T, boxes[0].L - 1.f, area.B)), 0);
  EXPECT_EQ(rig.InkedPixels(IRECT(boxes[n - 1].R + 1.f, area.T, area.R, area.B)), 0);

  // Replaces what the same painter draws, so the next full draw must leave only the ground.
  p->paint = [](IGraphics& g) { DrawTracked(g, kCaption13, "", 230.f, 150.f, 0.18f); };
  rig.graphics.DrawAll();
  EXPECT_EQ(rig.InkedPixels(area), 0);
}

// ---- WMacroLabel ----

TEST_F(CaptionsTest, MacroCaptionFollowsTheMode) {
  auto* label = rig.Attach(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace));
  // Indexed by the mode's plain value.
  const char* expected[] = {"RATE", "TIME", "LENGTH"};
  for (int mode = 0; mode < 3; ++mode) {
    rig.Automate(kMode, mode);
    const char* text = expected[mode];
    // The text is centred on y 152.45, not on the rectangle's own middle at 151.
    EXPECT_TRUE(rig.DrawsLike(label, [text](IGraphics& g) { DrawTracked(g, kCaption13, text, 230.f, 152.45f, 0.18f); }))
        << text;
    // Two blank pictures would also match each other, so this makes sure that there is a caption
    // at all.
    EXPECT_GT(rig.InkedPixels(label->GetRECT()), 20) << text;
  }
  rig.Snapshot("macro-label-loops.png");
}

TEST_F(CaptionsTest, MacroCaptionRedrawsOnlyWhenTheModeChanges) {
  auto* label = rig.Attach(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace));
  EXPECT_TRUE(label->IsDirty());  // first check: no mode seen yet
  // The first check stored the mode, so an unchanged mode is quiet from here on.
  EXPECT_FALSE(DirtyAfterDraw(label));
  rig.Automate(kMacro, 0.9);  // other parameters leave it alone
  rig.Automate(kSync, 1.0);
  EXPECT_FALSE(DirtyAfterDraw(label));
  rig.Automate(kMode, 2);
  EXPECT_TRUE(DirtyAfterDraw(label));
  EXPECT_FALSE(DirtyAfterDraw(label));
}

TEST_F(CaptionsTest, MacroCaptionWithoutADelegateReadsRate) {
  // Built directly and never attached, so it has no delegate to ask for the mode and must fall
  // back to mode 0.
  WMacroLabel label(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace);
  EXPECT_TRUE(label.IsDirty());
  EXPECT_EQ(label.mLastMode, 0);
  // The painter holds a reference to the local label, and the rig outlives this function's locals.
  // Any drawing through it has to happen before the function returns.
  Painter* p = rig.Attach(new Painter(label.GetRECT(), [&label](IGraphics& g) { label.Draw(g); }));
  EXPECT_TRUE(rig.DrawsLike(p, [](IGraphics& g) { DrawTracked(g, kCaption13, "RATE", 230.f, 152.45f, 0.18f); }));
}

// ---- WRepeatLabel ----

TEST_F(CaptionsTest, RepeatCountShowsTheSelectedEnginesCount) {
  auto* count = rig.Attach(new WRepeatLabel(IRECT(285.f, 205.f, 343.f, 223.f), true), "back");
  const IText style(18.f, kInkLabel, "Jost-Medium");
  auto shows = [&](const char* text) {
    // Centred on the rectangle, (285 + 343) / 2 = 314 and (205 + 223) / 2 = 214, with no tracking.
    return rig.DrawsLike(count, [&style, text](IGraphics& g) { DrawTracked(g, style, text, 314.f, 214.f, 0.f); });
  };
  rig.Automate(kRepeatCount, 4);
  EXPECT_TRUE(shows("4"));
  rig.Automate(kRepeatCount, 37);
  EXPECT_TRUE(shows("37"));
  // Shows that the comparison notices a changed number, so the matches above mean something.
  EXPECT_FALSE(shows("4"));
  rig.Automate(kRepeatEngine, 0);  // the legacy echo's repeats, default 4
  // The other engine's count is still 37, so a 4 can only come from the legacy echo's own
  // parameter.
  EXPECT_EQ(count->Count(), 4);
  EXPECT_TRUE(shows("4"));
  rig.Automate(kLegacyEchoRepeats, 7);
  EXPECT_TRUE(shows("7"));
  rig.Snapshot("repeat-count.png");
}

TEST_F(CaptionsTest, RepeatCaptionNamesTheEngineWhateverTheMode) {
  // This one gets its text position passed in: the rectangle's middle would be 242.5, 355, not
  // 230, 352.15.
  auto* caption = rig.Attach(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f));
  const IText style(11.f, kInkLabel, "Jost-SemiBold");
  auto shows = [&](const char* text) {
    return rig.DrawsLike(caption, [&style, text](IGraphics& g) { DrawTracked(g, style, text, 230.f, 352.15f, 0.18f); });
  };
  // Runs through every pairing of mode and engine, since the caption may depend on the engine
  // alone.
  for (int mode = 0; mode < 3; ++mode) {
    rig.Automate(kMode, mode);
    rig.Automate(kRepeatEngine, 1);
    EXPECT_TRUE(shows("REPEAT")) << mode;
    rig.Automate(kRepeatEngine, 0);
    EXPECT_TRUE(shows("ECHO")) << mode;
  }
}

TEST_F(CaptionsTest, RepeatLabelRedrawsWhenCountOrEngineChanges) {
  auto* count = rig.Attach(new WRepeatLabel(IRECT(285.f, 205.f, 343.f, 223.f), true), "back");
  auto* caption = rig.Attach(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f));
  for (IControl* c : {static_cast<IControl*>(count), static_cast<IControl*>(caption)}) {
    EXPECT_TRUE(c->IsDirty());
    EXPECT_FALSE(DirtyAfterDraw(c));
  }
  rig.Automate(kRepeatCount, 9);
  EXPECT_TRUE(DirtyAfterDraw(count));
  EXPECT_TRUE(DirtyAfterDraw(caption));  // the face caption shares the key
  // The check above already stored the new key, so the same count asks for no second redraw.
  EXPECT_FALSE(DirtyAfterDraw(count));
  // Equal counts on both engines: the switch still redraws (the key moves by 1000).
  rig.Automate(kRepeatCount, 4);
  rig.Automate(kLegacyEchoRepeats, 4);
  // Both calls use up the change of the count from 9 to 4. Without them the checks after the
  // switch could be true because of the count, and would prove nothing about the engine.
  DirtyAfterDraw(count);
  DirtyAfterDraw(caption);
  rig.Automate(kRepeatEngine, 0);
  EXPECT_TRUE(DirtyAfterDraw(count));
  EXPECT_TRUE(DirtyAfterDraw(caption));
  EXPECT_FALSE(DirtyAfterDraw(count));
}

// ---- WDecayLabel ----

TEST_F(CaptionsTest, DecayCaptionsFollowTheEngine) {
  // The flag picks the role: false is the caption that changes its word, true the one that always
  // reads "FEEDBACK" and only changes its ink.
  auto* decay = rig.Attach(new WDecayLabel(IRECT(200.f, 123.f, 284.f, 142.f), false), "back");
  auto* feedback = rig.Attach(new WDecayLabel(IRECT(344.f, 123.f, 428.f, 142.f), true), "back");
  auto caption = [](const IRECT& r, const char* text, IColor ink) {
    return [r, text, ink](IGraphics& g) { g.DrawText(IText(14.f, ink, "Jost-SemiBold"), text, r); };
  };
  // The alpha here is 100, while the dimmed motion-rate text uses 110, so the two inks are not
  // interchangeable.
  const IColor dimmed(100, 107, 82, 54);

  rig.Automate(kRepeatEngine, 1);
  EXPECT_TRUE(rig.DrawsLike(decay, caption(decay->GetRECT(), "DECAY", kInkLabel)));
  EXPECT_TRUE(rig.DrawsLike(feedback, caption(feedback->GetRECT(), "FEEDBACK", kInkLabel)));
  rig.Snapshot("decay-labels-repeat-engine.png");

  rig.Automate(kRepeatEngine, 0);
  // With the legacy echo the first control takes over the "FEEDBACK" caption, and the second one
  // is dimmed.
  EXPECT_TRUE(rig.DrawsLike(decay, caption(decay->GetRECT(), "FEEDBACK", kInkLabel)));
  EXPECT_TRUE(rig.DrawsLike(feedback, caption(feedback->GetRECT(), "FEEDBACK", dimmed)));
  // The text is the same in both states, so this confirms that the comparison sees the difference
  // in ink.
  EXPECT_FALSE(rig.DrawsLike(feedback, caption(feedback->GetRECT(), "FEEDBACK", kInkLabel)));
  rig.Snapshot("decay-labels-legacy-echo.png");
}

TEST_F(CaptionsTest, DecayCaptionRedrawsOnAnEngineChange) {
  auto* decay = rig.Attach(new WDecayLabel(IRECT(200.f, 123.f, 284.f, 142.f), false), "back");
  EXPECT_TRUE(decay->IsDirty());  // engine on by default, last seen off
  EXPECT_FALSE(DirtyAfterDraw(decay));
  // The caption names the control and doesn't show its value, so moving the value needs no redraw.
  rig.Automate(kRepeatDecay, 0.2);
  EXPECT_FALSE(DirtyAfterDraw(decay));
  rig.Automate(kRepeatEngine, 0);
  EXPECT_TRUE(DirtyAfterDraw(decay));
  EXPECT_FALSE(DirtyAfterDraw(decay));
  rig.Automate(kRepeatEngine, 1);
  EXPECT_TRUE(DirtyAfterDraw(decay));
}

// ---- WLoopMotionRateLabel ----

TEST(LoopMotionRateText, RatesAndTexts) {
  // The rows fit two exponential halves that meet at 1x: 0.25 * 16^v up to 0.5, and 8^(2v - 1)
  // above. For 0.75 that is 8^0.5 = 2.83, shown as 2.8x; for 0.9 it is 8^0.8 = 5.28, shown as
  // 5.3x. Values outside 0 to 1 clamp to the end rates. The two escaped bytes are the UTF-8 middle
  // dot, and the space after them ends the hex escape, which would otherwise swallow the digits.
  const std::pair<double, const char*> cases[] = {
      {0.0, "RATE \xC2\xB7 0.25x"}, {0.25, "RATE \xC2\xB7 0.5x"}, {0.5, "RATE \xC2\xB7 1x"},
      {0.75, "RATE \xC2\xB7 2.8x"}, {0.9, "RATE \xC2\xB7 5.3x"},  {1.0, "RATE \xC2\xB7 8x"},
      {-1.0, "RATE \xC2\xB7 0.25x"}, {3.0, "RATE \xC2\xB7 8x"},
  };
  for (const auto& [value, want] : cases) {
    char text[32];
    WLoopMotionRateLabel::FormatRate(value, text, sizeof(text));
    EXPECT_STREQ(text, want) << value;
  }
  // The middle has to be exactly 1, not just a value that prints as 1x.
  EXPECT_DOUBLE_EQ(WLoopMotionRateLabel::RateFor(0.5), 1.0);
}

TEST_F(CaptionsTest, MotionRateLabelIsDimmedOutsideLoopsAndDrawnEveryFrame) {
  auto* label = rig.Attach(new WLoopMotionRateLabel(IRECT(344.f, 330.f, 420.f, 347.f)), "back");
  auto text = [label](const char* s, IColor ink) {
    const IRECT r = label->GetRECT();
    return [r, s, ink](IGraphics& g) { g.DrawText(IText(14.f, ink, "Jost-SemiBold"), s, r); };
  };
  const IColor dimmed(110, 107, 82, 54);
  rig.Automate(kLoopMotionRate, 0.75);
  // Modes 0 and 1 dim the text but keep showing the rate; only mode 2 gets the full ink.
  for (int mode : {0, 1}) {
    rig.Automate(kMode, mode);
    EXPECT_TRUE(rig.DrawsLike(label, text("RATE \xC2\xB7 2.8x", dimmed))) << mode;
  }
  rig.Automate(kMode, 2);
  EXPECT_TRUE(rig.DrawsLike(label, text("RATE \xC2\xB7 2.8x", kInkLabel)));
  EXPECT_GT(rig.InkedPixels(label->GetRECT()), 30);
  rig.Snapshot("motion-rate-label.png");

  // The label keeps no record of what it last drew and asks for a redraw on every check, even with
  // the kit's flag cleared.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(DirtyAfterDraw(label));
}

// ---- WWellText ----

TEST_F(CaptionsTest, SeedWellShowsTheFormattedSeedAndFollowsItsParameter) {
  rig.AttachPanel("bg_back.png");
  auto* well = rig.Attach(new WWellText(IRECT(92.f, 540.f, 136.f, 560.f), kChaosSeed, FormatSeed, 12.f, 0.18f), "back");
  const IText style(12.f, kInkValue, "Jost-Medium");
  auto shows = [&](const char* text) {
    // The text is centred in the rectangle: (92 + 136) / 2 = 114 and (540 + 560) / 2 = 550.
    return rig.DrawsLike(well, [&style, text](IGraphics& g) { DrawTracked(g, style, text, 114.f, 550.f, 0.18f); });
  };
  rig.Automate(kChaosSeed, 7);
  char text[16];
  well->Text(text);
  // Seeds below 10 are padded to two digits.
  EXPECT_STREQ(text, "07");
  EXPECT_TRUE(shows("07"));
  rig.Snapshot("seed-well.png");

  // No key of its own: the kit's flag, raised by a new value, redraws it.
  well->SetClean();
  EXPECT_FALSE(well->IsDirty());
  rig.Automate(kChaosSeed, 42);
  EXPECT_TRUE(well->IsDirty());
  EXPECT_TRUE(shows("42"));
}

TEST_F(CaptionsTest, SeedWellWithoutAFormatterDrawsNothing) {
  auto* well = rig.Attach(new WWellText(IRECT(92.f, 540.f, 136.f, 560.f), kChaosSeed, nullptr, 12.f, 0.18f), "back");
  char text[16];
  // The buffer is uninitialized, so the well has to write the terminator itself even when it has
  // no formatter to call.
  well->Text(text);
  EXPECT_STREQ(text, "");
  rig.graphics.DrawAll();
  EXPECT_EQ(rig.InkedPixels(well->GetRECT()), 0);
}

// ---- WVrindleLamp ----

TEST_F(CaptionsTest, LampGlowsWithChaos) {
  auto* lamp = rig.Attach(new WVrindleLamp(IRECT(138.f, 570.5f, 159.f, 591.5f), kChaos, &VrindlesLayout::kPortraitFace));
  // A point inside the body, clear of the highlight: ground, then the halo
  // at 0.45 a, then the body at a.
  auto expected = [](float a) {
    auto mix = [](double under, int top, double alpha) { return under * (1.0 - alpha) + top * alpha; };
    const double h = 0.45 * a;
    const IColor g = Rig::kPaper;
    auto channel = [&](int ground, int rim) { return static_cast<int>(std::lround(mix(mix(ground, rim, h), rim, a))); };
    return IColor(255, channel(g.R, kLampRim.R), channel(g.G, kLampRim.G), channel(g.B, kLampRim.B));
  };
  for (double chaos : {0.0, 0.5, 1.0}) {
    rig.Automate(kChaos, chaos);
    rig.graphics.DrawAll();
    const IColor want = expected(WVrindleLamp::GlowFor(chaos));
    // The lamp's centre is 148.5, 581, so this point lies 3 points to the right of it.
    const IColor got = rig.graphics.GetPixel(151.5f, 581.f);
    EXPECT_NEAR(got.R, want.R, 2) << chaos;
    EXPECT_NEAR(got.G, want.G, 2) << chaos;
    EXPECT_NEAR(got.B, want.B, 2) << chaos;
  }
  // The lamp keeps a faint glow at zero and never goes fully dark.
  EXPECT_FLOAT_EQ(WVrindleLamp::GlowFor(0.0), 0.18f);
  EXPECT_FLOAT_EQ(WVrindleLamp::GlowFor(1.0), 1.0f);
  // The highlight is the core colour at full "CHAOS".
  const IColor core = rig.graphics.GetPixel(147.15f, 579.65f);
  EXPECT_NEAR(core.R, kLampCore.R, 2);
  EXPECT_NEAR(core.G, kLampCore.G, 2);
  EXPECT_NEAR(core.B, kLampCore.B, 2);
  // The halo reaches 4 points beyond the body and no further.
  EXPECT_GT(rig.InkedPixels(IRECT(154.5f, 580.f, 156.5f, 582.f)), 0);
  EXPECT_EQ(rig.InkedPixels(IRECT(158.f, 570.5f, 159.f, 591.5f)), 0);

  lamp->SetClean();
  EXPECT_FALSE(lamp->IsDirty());
  // The lamp shows its own parameter, so the new value raises the kit's flag and no check of its
  // own is needed.
  rig.Automate(kChaos, 0.3);
  EXPECT_TRUE(lamp->IsDirty());
}

TEST_F(CaptionsTest, LampFrameShowsOnTheFacePanel) {
  rig.AttachPanel("bg_face.png");
  rig.Attach(new WVrindleLamp(IRECT(138.f, 570.5f, 159.f, 591.5f), kChaos, &VrindlesLayout::kPortraitFace));
  rig.Attach(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace));
  rig.Attach(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f));
  rig.Automate(kChaos, 0.8);
  rig.Automate(kMode, 1);
  rig.Snapshot("face-captions.png");
}

// ---- all of them ----

TEST_F(CaptionsTest, DisplayControlsLetPressesThrough) {
  // Attached first and as large as the editor, so it lies beneath every label and gets a press
  // only when the label above lets it through.
  auto* below = rig.Attach(new PressRecorder(rig.graphics.GetBounds()));
  IControl* labels[] = {
      rig.Attach(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace)),
      rig.Attach(new WVrindleLamp(IRECT(138.f, 570.5f, 159.f, 591.5f), kChaos, &VrindlesLayout::kPortraitFace)),
      rig.Attach(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f)),
      rig.Attach(new WRepeatLabel(IRECT(285.f, 205.f, 343.f, 223.f), true)),
      rig.Attach(new WDecayLabel(IRECT(200.f, 123.f, 284.f, 142.f), false)),
      rig.Attach(new WLoopMotionRateLabel(IRECT(344.f, 330.f, 420.f, 347.f))),
      rig.Attach(new WWellText(IRECT(92.f, 540.f, 136.f, 560.f), kChaosSeed, FormatSeed, 12.f, 0.18f)),
  };
  int expected = 0;
  for (IControl* c : labels) {
    rig.Click(c->GetRECT().MW(), c->GetRECT().MH());
    // Counts exactly one press per label, so both a swallowed and a doubled press fail.
    EXPECT_EQ(below->presses, ++expected);
  }
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST_F(CaptionsTest, RedrawChecksAllocateNothing) {
  IControl* labels[] = {
      rig.Attach(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace)),
      rig.Attach(new WVrindleLamp(IRECT(138.f, 570.5f, 159.f, 591.5f), kChaos, &VrindlesLayout::kPortraitFace)),
      rig.Attach(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f)),
      rig.Attach(new WRepeatLabel(IRECT(285.f, 205.f, 343.f, 223.f), true)),
      rig.Attach(new WDecayLabel(IRECT(200.f, 123.f, 284.f, 142.f), false)),
      rig.Attach(new WLoopMotionRateLabel(IRECT(344.f, 330.f, 420.f, 347.f))),
      rig.Attach(new WWellText(IRECT(92.f, 540.f, 136.f, 560.f), kChaosSeed, FormatSeed, 12.f, 0.18f)),
  };
  // Both values are set before counting starts: setting them isn't part of the measurement, but
  // the first frame then finds a changed engine and the later frames an unchanged one, so both
  // paths are covered.
  rig.plug.GetParam(kMode)->Set(2);
  rig.plug.GetParam(kRepeatEngine)->Set(0);
  kadrune_test::ScopedAllocCounter allocs;
  for (int frame = 0; frame < 5; ++frame) {
    for (IControl* c : labels) c->IsDirty();
  }
  EXPECT_EQ(allocs.Count(), 0u);
}

}  // namespace
