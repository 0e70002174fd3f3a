// The filmstrip knobs: frame choice, drag and wheel on the kit's knob base,
// the MACRO knob's three modes, and the back-panel knobs that rebind or grey
// out with the engine and the mode.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"
#include "WLoopMotionRate.h"
#include "WMacroKnob.h"
#include "WRepeatKnob.h"
#include "WStripKnob.h"
#include "WTouchTarget.h"

using namespace iplug::igraphics;

namespace {

// The folder sits below the working directory, and create_directories accepts one that already
// exists, so every caller may ask for it again.
std::string OutputFolder() {
  const auto dir = std::filesystem::current_path() / "test-output" / "knobs";
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A strip of `frames` frames of w x h pixels; frame k (from 1) has red = 4 * k.
std::string WriteCountingStrip(const std::string& name, int w, int h, int frames) {
  const std::string path = OutputFolder() + "/" + name;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * frames);
  cairo_t* cr = cairo_create(s);
  for (int k = 1; k <= frames; ++k) {
    // Red steps by 4 per frame, so frame 31 reads 124 and frame 61 reads 244. The scale holds up
    // to frame 63 (252); from 64 on red would saturate and frames could no longer be told apart.
    cairo_set_source_rgb(cr, 4.0 * k / 255.0, 0.0, 0.5);
    // Frames are stacked downwards: frame k covers the rows from (k - 1) * h up to k * h.
    cairo_rectangle(cr, 0, (k - 1) * h, w, h);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  return path;
}

iplug::InstanceInfo Info() {
  iplug::InstanceInfo info;
  info.mCocoaViewFactoryClassName = "Vrindles_View";
  return info;
}

// Fixture with its own plug-in and graphics at scale 1. GoogleTest builds a new one for each test,
// so parameters, tempo and attached controls do not carry over between tests.
class KnobTest : public ::testing::Test {
 protected:
  KnobTest() : plug(Info()), g(plug, 460, 640, 60, 1.f) { IMainLoop::Get().MakeCurrentThreadMain(); }

  // Writes the parameter only and tells no control. A test that needs the knob to see the new
  // value runs Frame() next, or calls SetValueFromDelegate itself.
  void SetPlain(int idx, double v) { plug.GetParam(idx)->Set(v); }
  double Plain(int idx) { return plug.GetParam(idx)->Value(); }

  WMacroKnob* AddMacro() {
    const IBitmap strip = g.LoadBitmap("knob_sky.png", 61);
    auto* k = new WTouchTarget<WMacroKnob>(VrindlesLayout::kPortraitFace.knobs[1].Rect(), strip, vrindles::kMacro,
                                           &plug);
    g.AttachControl(k, -1, "face");
    return k;
  }

  // One frame as the editor's timer runs it.
  void Frame() { g.DrawDirtyFrame(); }

  // A press at the knob's centre, a vertical drag and the release.
  void Drag(IControl* c, float dY, bool fine = false) {
    // Both coordinates are read before the press. The move is given twice, as the new y and as the
    // delta dY, negative upwards; an upward drag raises the value.
    const float x = c->GetRECT().MW();
    const float y = c->GetRECT().MH();
    g.OnMouseDown(x, y, IMouseMod(true));
    g.OnMouseDrag(x, y + dY, 0, dY, IMouseMod(true, false, fine));
    g.OnMouseUp(x, y + dY, IMouseMod(true));
  }

  // The order of these two members matters: g is constructed with plug, so plug has to be built
  // first and destroyed last.
  Vrindles plug;
  IGraphics g;
};

TEST(StripFrame, PositionPicksTheFrame) {
  struct Case {
    double pos;
    int frames;
    int frame;
  };
  // Inside the range the frame is 1 plus the position times (frames - 1), rounded: 0.5 of 61 gives
  // 1 + 30 = 31, and 0.5 of 2 lands on 1.5 and goes up to 2. Positions outside 0 to 1 stop at the
  // end frames, even at 1e300, which no int could hold. A strip of one frame yields frame 1.
  const Case cases[] = {{0.0, 61, 1},  {1.0, 61, 61},    {0.5, 61, 31}, {-0.3, 61, 1}, {1.7, 61, 61},
                        {1e300, 61, 61}, {-1e300, 61, 1}, {0.7, 1, 1},   {0.0, 2, 1},   {0.5, 2, 2}};
  for (const Case& c : cases) EXPECT_EQ(StripFrameFor(c.pos, c.frames), c.frame) << c.pos << " of " << c.frames;
}

TEST_F(KnobTest, DrawStripFrameStretchesTheChosenFrameIntoTheRectangle) {
  WriteCountingStrip("counting.png", 10, 10, 61);
  IGraphics::AddResourcePath(OutputFolder());
  const IBitmap strip = g.LoadBitmap("counting.png", 61);
  ASSERT_EQ(strip.FH(), 10);
  for (double pos : {0.0, 0.5, 1.0}) {
    auto* knob = new WStripKnob(IRECT(100, 100, 160, 130), strip, vrindles::kDrive);
    // Clears the knob of the previous round, so that the pixels read below come from this
    // position's frame alone. The new knob is not attached yet and is unaffected.
    g.RemoveAllControls();
    g.AttachControl(knob);
    knob->SetValue(pos);
    Frame();
    const int frame = StripFrameFor(pos, 61);
    // Every corner of the 60 x 30 rectangle shows the frame, nothing outside it.
    for (const auto& [x, y] : {std::pair{100.5f, 100.5f}, {159.5f, 129.5f}, {130.f, 115.f}}) {
      // A tolerance of 2 is half the step between neighbouring frames, so rounding in the drawing
      // passes while the frame before or after, 4 away, fails.
      EXPECT_NEAR(g.GetPixel(x, y).R, 4 * frame, 2) << "pos " << pos;
    }
    // These two points lie just past the right edge (160) and the bottom edge (130); zero alpha
    // shows that the stretched frame does not spill over.
    EXPECT_EQ(g.GetPixel(161, 115).A, 0);
    EXPECT_EQ(g.GetPixel(130, 131).A, 0);
  }
}

TEST_F(KnobTest, StripWithoutUsableFramesDrawsNothing) {
  // One row of pixels cannot be shared out among 61 frames, so no frame has any height. The knob
  // has to cope with that and leave its rectangle transparent.
  WriteCountingStrip("thin.png", 10, 1, 1);  // 10 x 1 pixels, said to hold 61 frames
  IGraphics::AddResourcePath(OutputFolder());
  const IBitmap strip = g.LoadBitmap("thin.png", 61);
  auto* knob = new WStripKnob(IRECT(0, 0, 50, 50), strip, vrindles::kDrive);
  g.AttachControl(knob);
  Frame();
  EXPECT_EQ(g.GetPixel(25, 25).A, 0);
}

TEST_F(KnobTest, StripKnobDragsOverA120PointSquareWithTheFineModifiers) {
  const IBitmap strip = g.LoadBitmap("knob_peach.png", 61);
  ASSERT_TRUE(strip.IsValid()) << "the build draws the knob strips";
  EXPECT_EQ(strip.N(), 61);
  const VrindlesLayout::KnobSpec& row = VrindlesLayout::kPortraitFace.knobs[0];
  auto* knob = new WTouchTarget<WStripKnob>(row.Rect(), strip, vrindles::kDrive);
  g.AttachControl(knob);
  // The square is 120 points a side and centred on the knob's centre (96, 222): 96 - 60 = 36 and
  // 222 - 60 = 162.
  EXPECT_EQ(knob->GetKnobDragBounds(), IRECT(36.f, 162.f, 156.f, 282.f));
  SetPlain(vrindles::kDrive, 0.0);
  // No frame runs in this test, so the control is brought into step with the parameter by hand
  // before the press.
  knob->SetValueFromDelegate(0.0);
  g.OnMouseDown(96, 222, IMouseMod(true));
  EXPECT_FALSE(g.IsMouseCursorHidden()) << "the pointer stays visible";
  // 90 points upwards give half the range, so the whole travel takes 180 points, more than the
  // side of the square.
  g.OnMouseDrag(96, 132, 0, -90, IMouseMod(true));
  EXPECT_NEAR(Plain(vrindles::kDrive), 0.5, 1e-3);
  // The y coordinate stays at 132 while the delta changes, so it is the delta that moves the
  // value. 900 of 1800 points add 0.5 to the 0.5 already reached.
  g.OnMouseDrag(96, 132, 0, -900, IMouseMod(true, false, true));
  EXPECT_NEAR(Plain(vrindles::kDrive), 1.0, 1e-3) << "Shift: 1800 points for the whole travel";
  // The value is at its top already; pulling further must leave it at exactly 1.0.
  g.OnMouseDrag(96, 132, 0, -100, IMouseMod(true));
  EXPECT_DOUBLE_EQ(knob->GetValue(), 1.0);
  g.OnMouseUp(96, 132, IMouseMod(true));
  // The wheel moves the value by 0.01 per unit, so -10 units take it from 1.0 to 0.9.
  g.OnMouseWheel(96, 222, IMouseMod(), -10.f);
  EXPECT_NEAR(Plain(vrindles::kDrive), 0.9, 1e-3);
}

TEST_F(KnobTest, StripFollowsTheScreenScale) {
  auto* knob = new WStripKnob(IRECT(0, 0, 60, 60), g.LoadBitmap("knob_sage.png", 61), vrindles::kMix);
  g.AttachControl(knob);
  EXPECT_EQ(knob->GetBitmap().GetScale(), 1);
  // The knob has to exchange its bitmap when the scale changes. The frame count stays 61, and 120
  // pixels at scale 2 are again 60 points, the height of the knob.
  g.SetScreenScale(2.f);
  EXPECT_EQ(knob->GetBitmap().GetScale(), 2);
  EXPECT_EQ(knob->GetBitmap().N(), 61);
  EXPECT_EQ(knob->GetBitmap().FH(), 120) << "frames measure the same in points at both scales";
}

TEST_F(KnobTest, DivisionListsFollowTheMode) {
  WMacroKnob* k = AddMacro();
  // Asks for the list anew at each call, because it depends on the mode, the engine and the tempo,
  // and copies it into a vector that can be compared and printed.
  auto list = [&] {
    DivisionList l = k->Divisions();
    return std::vector<int>(l.begin(), l.end());
  };
  SetPlain(vrindles::kMode, 0);
  // The entries are division indices in the order the knob walks them, not in numeric order. TREM
  // has 14 of them and leaves out 9 and 10.
  EXPECT_EQ(list(), (std::vector<int>{0, 1, 2, 3, 15, 4, 5, 14, 6, 13, 7, 12, 8, 11}));
  SetPlain(vrindles::kMode, 2);
  EXPECT_EQ(list(), (std::vector<int>{11, 0, 12, 1, 13, 2, 14, 3, 4, 15, 5, 6, 7, 8, 9, 10}));
  SetPlain(vrindles::kMode, 1);
  SetPlain(vrindles::kRepeatEngine, 0);
  EXPECT_EQ(list(), (std::vector<int>{11, 0, 12, 1, 13, 2, 14, 3, 4, 15, 5, 6, 7, 8, 9, 10})) << "legacy echo";
  SetPlain(vrindles::kRepeatEngine, 1);
  // With the repeat engine the tempo cuts the list short. At 120 BPM it ends at 6, "1/2", which
  // lasts one second; 7 to 10 are left out.
  plug.mHostTempo = 120.0;
  EXPECT_EQ(list(), (std::vector<int>{11, 0, 12, 1, 13, 2, 14, 3, 4, 15, 5, 6}));
  plug.mHostTempo = 240.0;
  EXPECT_EQ(list().size(), 14u) << "a faster tempo lets longer divisions through";
}

TEST_F(KnobTest, SyncPositionPlacesTheDivisionOnTheTravel) {
  WMacroKnob* k = AddMacro();
  SetPlain(vrindles::kSync, 1);
  struct Case {
    int mode;
    int engine;
    int division;
    double position;
  };
  // The expected position is the entry's place in the list, counted from 0, over the last place.
  // Division 4 is at place 5 of TREM's 14 entries, hence 5/13, and at place 8 of the sixteen in
  // LOOPS, hence 8/15.
  const Case cases[] = {
      {0, 1, 4, 5.0 / 13.0},   // TREM "1/4"
      {0, 1, 9, 12.0 / 13.0},  // 9 and 10 play like 8 in TREM
      {0, 1, 10, 12.0 / 13.0}, {0, 1, 8, 12.0 / 13.0}, {2, 1, 4, 8.0 / 15.0},
      {1, 1, 8, 1.0},  // the engine plays "1/2" for "1/1" at 120 BPM: the end of its twelve entries
      {1, 0, 4, 8.0 / 15.0},
  };
  // Only the row with mode 1 and engine 1 depends on the tempo; it is fixed here so that the list
  // has twelve entries.
  plug.mHostTempo = 120.0;
  for (const Case& c : cases) {
    SetPlain(vrindles::kMode, c.mode);
    SetPlain(vrindles::kRepeatEngine, c.engine);
    SetPlain(vrindles::kSyncDivision, c.division);
    EXPECT_NEAR(k->SyncPosition(), c.position, 1e-12) << "mode " << c.mode << " division " << c.division;
  }
}

TEST_F(KnobTest, SecondsModeLaysTheTravelOutInSeconds) {
  WMacroKnob* k = AddMacro();
  SetPlain(vrindles::kSync, 0);
  SetPlain(vrindles::kRepeatEngine, 1);
  SetPlain(vrindles::kMacro, 0.5);
  Frame();  // binds to "MACRO" and takes its value

  SetPlain(vrindles::kMode, 1);
  // FreePosition turns the parameter's value into a place on the travel, and SecondsValueAt goes
  // the other way. The value 0.5 sits at only 0.084 of the travel, while the middle of the travel
  // stands for the value 0.857.
  EXPECT_NEAR(k->FreePosition(), 0.08365, 1e-5);
  EXPECT_NEAR(k->SecondsValueAt(0.5), 0.85695, 1e-5);
  SetPlain(vrindles::kMode, 2);
  EXPECT_NEAR(k->FreePosition(), 0.15617, 1e-5);
  EXPECT_NEAR(k->SecondsValueAt(0.5), 0.81235, 1e-5);
  SetPlain(vrindles::kMode, 0);
  EXPECT_DOUBLE_EQ(k->FreePosition(), 0.5) << "TREM without sync is a plain knob";
  SetPlain(vrindles::kMode, 1);
  SetPlain(vrindles::kRepeatEngine, 0);
  EXPECT_DOUBLE_EQ(k->FreePosition(), 0.5) << "so is the legacy echo";

  // Dragging in seconds mode: from 0 to half travel over 90 points.
  SetPlain(vrindles::kRepeatEngine, 1);
  SetPlain(vrindles::kMode, 2);
  SetPlain(vrindles::kMacro, 0.0);
  // Lets the knob take up the 0.0 before the press, so that the drag starts from the bottom. 90 of
  // 180 points then reach half travel, which must give the same value as SecondsValueAt(0.5)
  // above.
  Frame();
  Drag(k, -90.f);
  EXPECT_NEAR(Plain(vrindles::kMacro), 0.81235, 1e-3);
  SetPlain(vrindles::kMode, 1);
  SetPlain(vrindles::kMacro, 0.0);
  Frame();
  Drag(k, -900.f, true);
  EXPECT_NEAR(Plain(vrindles::kMacro), 0.85695, 1e-3) << "fine: 1800 points for the whole travel";
  // The wheel moves the position by 0.01 per unit.
  SetPlain(vrindles::kMacro, 0.5);
  Frame();
  // Compared as positions, because equal steps along the travel are unequal steps in the
  // parameter's value.
  const double before = k->FreePosition();
  g.OnMouseWheel(230, 222, IMouseMod(), 2.f);
  EXPECT_NEAR(k->FreePosition(), before + 0.02, 1e-3);
}

TEST_F(KnobTest, SyncModeWalksOneDivisionPerStep) {
  WMacroKnob* k = AddMacro();
  SetPlain(vrindles::kMode, 0);
  SetPlain(vrindles::kSync, 1);
  SetPlain(vrindles::kSyncDivision, 4);  // "1/4", position 5 of TREM's 14
  Frame();
  EXPECT_EQ(k->GetParamIdx(), vrindles::kSyncDivision);
  // A step takes 22.5 points. Each drag continues from the division the last one left: place 5 to
  // 6 (division 5), two on to place 8 (division 6), then one fine step to place 9 (division 13).
  Drag(k, -22.5f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 5) << "one entry up the list: \"1/8.\", which TREM plays for 5";
  Drag(k, -2.f * 22.5f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 6);
  Drag(k, -90.f, true);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 13) << "fine: one entry per 90 points";
  Drag(k, -5000.f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 11) << "beyond the end stays at the last entry";
  Drag(k, 5000.f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 0);

  // One entry per wheel event whatever its size.
  SetPlain(vrindles::kSyncDivision, 4);
  Frame();
  g.OnMouseWheel(230, 222, IMouseMod(), 7.f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 5);
  g.OnMouseWheel(230, 222, IMouseMod(), -0.1f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 4);
  g.OnMouseWheel(230, 222, IMouseMod(), 0.f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 4) << "a zero delta names no direction";
  // No frame runs between this and the wheel, so the step has to start from the parameter's
  // current division. From a remembered 4 it would land on 5 instead of staying at the last entry.
  SetPlain(vrindles::kSyncDivision, 11);
  g.OnMouseWheel(230, 222, IMouseMod(), 1.f);
  EXPECT_EQ(Plain(vrindles::kSyncDivision), 11);
}

// Between whole steps the drag picks the nearest entry: more than half of
// 22.5 points (of 90 with Shift) moves on, less stays. Each press starts at
// "1/4", entry 8 of LOOPS' sixteen; one press may hold several moves.
TEST_F(KnobTest, SyncDragTakesTheNearestEntryBetweenWholeSteps) {
  WMacroKnob* k = AddMacro();
  SetPlain(vrindles::kMode, 2);
  SetPlain(vrindles::kSync, 1);
  struct Case {
    std::vector<float> moves;  // points, negative upwards
    bool fine;
    int division;
  };
  // LOOPS' list by length: 11, 0, 12, 1, 13, 2, 14, 3, [4], 15, 5, 6, 7, 8, 9, 10.
  const Case cases[] = {
      {{-11.f}, false, 4},          {{-11.5f}, false, 15},        {{-33.5f}, false, 15},
      {{-34.f}, false, 5},          {{11.f}, false, 4},           {{11.5f}, false, 3},
      {{-57.f}, false, 6},          {{-44.f}, true, 4},           {{-46.f}, true, 15},
      {{-5.f, -5.f, -1.5f}, false, 15},  // the moves of one press add up
      {{-2.8f, -2.8f, -2.8f, -2.8f}, false, 4},
      {{-30.f, 20.f}, false, 4},    // up to entry 9 and back to 8
      {{-500.f, 11.5f}, false, 9},  // held at the end, then one entry back from it
      {{500.f, -11.5f}, false, 0},  // held at the start, then one entry on
  };
  for (const Case& c : cases) {
    // Every case starts from "1/4" again, and the frame lets the knob see it before the press.
    SetPlain(vrindles::kSyncDivision, 4);
    Frame();
    const float x = k->GetRECT().MW();
    float y = k->GetRECT().MH();
    g.OnMouseDown(x, y, IMouseMod(true));
    for (const float dy : c.moves) {
      y += dy;
      g.OnMouseDrag(x, y, 0, dy, IMouseMod(true, false, c.fine));
    }
    g.OnMouseUp(x, y, IMouseMod(true));
    std::string moves;
    for (const float dy : c.moves) moves += std::to_string(dy) + " ";
    EXPECT_EQ(Plain(vrindles::kSyncDivision), c.division) << moves << (c.fine ? "fine" : "");
  }
}

TEST_F(KnobTest, MacroKnobRebindsWhenSyncChangesAndFollowsTheParameters) {
  WMacroKnob* k = AddMacro();
  SetPlain(vrindles::kSync, 0);
  SetPlain(vrindles::kMode, 0);
  SetPlain(vrindles::kMacro, 0.3);
  Frame();  // binds
  Frame();  // notes the position
  EXPECT_EQ(k->GetParamIdx(), vrindles::kMacro);
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.3);
  // DrawDirtyFrame reports whether anything was drawn. With position and binding unchanged the
  // knob must not ask for a redraw.
  EXPECT_FALSE(g.DrawDirtyFrame()) << "nothing moved, nothing drawn";

  SetPlain(vrindles::kSync, 1);
  SetPlain(vrindles::kSyncDivision, 6);
  EXPECT_TRUE(g.DrawDirtyFrame());
  EXPECT_EQ(k->GetParamIdx(), vrindles::kSyncDivision);
  // The control's value is the division's index over the highest index, 15. Its place in the
  // mode's list is a separate figure, which SyncPosition gives.
  EXPECT_DOUBLE_EQ(k->GetValue(), 6.0 / 15.0);

  // A tempo change alone moves the frame with the repeat engine.
  SetPlain(vrindles::kMode, 1);
  SetPlain(vrindles::kRepeatEngine, 1);
  SetPlain(vrindles::kSyncDivision, 4);
  plug.mHostTempo = 120.0;
  g.DrawDirtyFrame();
  EXPECT_NEAR(k->SyncPosition(), 8.0 / 11.0, 1e-12);
  // No parameter changes here, so the knob has to notice by comparing its position at each frame:
  // place 8 of twelve entries (8/11) becomes place 8 of nine (8/8). The next frame finds it
  // settled.
  plug.mHostTempo = 60.0;  // the list shrinks to nine entries and "1/4" ends it
  EXPECT_TRUE(g.DrawDirtyFrame());
  EXPECT_FALSE(g.DrawDirtyFrame());

  SetPlain(vrindles::kSync, 0);
  g.DrawDirtyFrame();
  EXPECT_EQ(k->GetParamIdx(), vrindles::kMacro);
  // The free value was untouched while the knob was bound to the division, so it comes back as it
  // was set.
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.3);
}

TEST_F(KnobTest, RepeatKnobsShowTheLegacyEchoOrGreyOut) {
  const IBitmap strip = g.LoadBitmap("knob_peach.png", 61);
  auto* decay = new WTouchTarget<WRepeatKnob>(IRECT(0, 0, 50, 50), strip, vrindles::kRepeatDecay,
                                              vrindles::kLegacyEchoFeedback);
  // The -1 means there is no legacy parameter to show, so this knob greys out with the legacy
  // echo, while the decay knob rebinds to its second parameter.
  auto* feedback = new WTouchTarget<WRepeatKnob>(IRECT(100, 0, 150, 50), strip, vrindles::kRepeatFeedback, -1);
  g.AttachControl(decay);
  g.AttachControl(feedback);
  SetPlain(vrindles::kLegacyEchoFeedback, 0.8);
  SetPlain(vrindles::kRepeatEngine, 1);
  Frame();
  EXPECT_EQ(decay->GetParamIdx(), vrindles::kRepeatDecay);
  EXPECT_FALSE(feedback->IsDisabled());

  SetPlain(vrindles::kRepeatEngine, 0);
  Frame();
  EXPECT_EQ(decay->GetParamIdx(), vrindles::kLegacyEchoFeedback);
  // A control holds the normalized value, so the plain 0.8 is not what to compare with.
  EXPECT_NEAR(decay->GetValue(), plug.GetParam(vrindles::kLegacyEchoFeedback)->GetNormalized(), 1e-12);
  EXPECT_FALSE(decay->IsDisabled());
  EXPECT_TRUE(feedback->IsDisabled());
  EXPECT_FLOAT_EQ(feedback->GetBlend().mWeight, 0.25f);
  // The point lies inside the feedback knob's rectangle, yet hit testing skips it. The wheel event
  // below therefore finds no knob and the parameter keeps its value.
  EXPECT_EQ(g.GetMouseControl(110, 10), nullptr) << "a greyed knob ignores the mouse";
  const double fb = Plain(vrindles::kRepeatFeedback);
  g.OnMouseWheel(110, 10, IMouseMod(), 5.f);
  EXPECT_DOUBLE_EQ(Plain(vrindles::kRepeatFeedback), fb);

  SetPlain(vrindles::kRepeatEngine, 1);
  Frame();
  EXPECT_EQ(decay->GetParamIdx(), vrindles::kRepeatDecay);
  EXPECT_FALSE(feedback->IsDisabled());
  EXPECT_TRUE(g.DrawDirtyFrame()) << "both are checked, and drawn, every frame";
}

TEST_F(KnobTest, LoopMotionRateIsUsableOnlyInLoops) {
  auto* rate = new WTouchTarget<WLoopMotionRate>(VrindlesLayout::kPortraitBack.loopKnobs[4].Rect(),
                                                 g.LoadBitmap("knob_sage.png", 61), vrindles::kLoopMotionRate);
  g.AttachControl(rate);
  for (int mode : {0, 1, 2}) {
    SetPlain(vrindles::kMode, mode);
    SetPlain(vrindles::kLoopMotionRate, 0.5);
    // Parameter and control are both put back to 0.5, so that each mode starts alike.
    rate->SetValueFromDelegate(0.5);
    // The knob updates its disabled state from the mode during the frame, so this has to come
    // before the check and the wheel.
    Frame();
    EXPECT_EQ(rate->IsDisabled(), mode != 2) << "mode " << mode;
    // Ten units are worth 0.1, which takes 0.5 to 0.6 in LOOPS; in the other two modes the value
    // must not move.
    g.OnMouseWheel(382, 299, IMouseMod(), 10.f);
    EXPECT_DOUBLE_EQ(Plain(vrindles::kLoopMotionRate), mode == 2 ? 0.6 : 0.5) << "mode " << mode;
  }
}

}  // namespace
