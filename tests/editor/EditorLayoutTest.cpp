// The whole editor as the plug-in opens it: both panels, their groups and
// preset bars, the panel switch, the seed stepping, the knob placement, and
// pictures of the face and the back.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "TempHome.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"
#include "VrindlesUI.h"
#include "WStripKnob.h"
#include "WTouchTarget.h"

using namespace iplug::igraphics;

namespace {

// Opens the plug-in's real editor without a parent window and checks it in three ways: by walking
// the control list, by sending mouse presses at fixed points, and by reading pixels back. Nearly
// all tests share one fixture, which owns the plug-in and a temporary home folder and closes the
// window at the end. State that must outlive a window sits in the plug-in object, so the reopening
// tests close the window, open it again and look at the new controls. A frame is usually drawn
// before a press or a pixel check. The pictures are written below the working directory and are
// only checked for being saved.
std::string OutputFolder() {
  const auto dir = std::filesystem::current_path() / "test-output" / "editor";
  // An existing folder is no error here, so repeated runs reuse it and overwrite pictures of the
  // same name.
  std::filesystem::create_directories(dir);
  return dir.string();
}

iplug::InstanceInfo Info() {
  iplug::InstanceInfo info;
  info.mCocoaViewFactoryClassName = "Vrindles_View";
  return info;
}

class EditorLayoutTest : public ::testing::Test {
 protected:
  // The body runs after the plug-in is built but before a test can open a window, so this thread
  // already counts as the main one when the editor appears.
  EditorLayoutTest() : plug(Info()) { IMainLoop::Get().MakeCurrentThreadMain(); }
  // Runs before the members are destroyed, also when an ASSERT has ended the test early, so the
  // editor is closed while its plug-in and the temporary home still exist.
  ~EditorLayoutTest() override { plug.CloseWindow(); }

  // The reference belongs to the window just opened. After CloseWindow, use the one returned by
  // the next call, as the reopening tests do.
  IGraphics& Open() {
    plug.OpenWindow(nullptr);
    return *plug.GetUI();
  }

  // Groups' visibility: every control of the group hidden, or none.
  static bool GroupHidden(IGraphics& g, const char* group, bool hidden) {
    // Starts true, so a group without controls passes for either value of hidden. A mixed group,
    // say one control hidden and one shown, gives false for both, so a false result does not mean
    // the opposite state holds.
    bool all = true;
    g.ForControlInGroup(group, [&](IControl* c) { all = all && c->IsHidden() == hidden; });
    return all;
  }

  // Gives the first control in the order of the walk when several share the parameter, and null
  // when none has it.
  static IControl* ControlOn(IGraphics& g, int paramIdx) {
    IControl* found = nullptr;
    g.ForControlWithParam(paramIdx, [&](IControl* c) {
      if (found == nullptr) found = c;
    });
    return found;
  }

  // Must stay declared before the plug-in: members are built in this order and destroyed in
  // reverse, so the temporary home is in place for the plug-in's whole life.
  kadrune_test::TempHome home;  // the scale file lives below HOME
  Vrindles plug;
};

TEST_F(EditorLayoutTest, OpensOnTheFaceWithOneVisiblePresetBarAndReopensOnTheLastPanel) {
  IGraphics& g = Open();
  EXPECT_EQ(g.Width(), 460);
  EXPECT_EQ(g.Height(), 640);
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 1.f) << "no scale file yet";
  EXPECT_FLOAT_EQ(g.GetMinScale(), 0.75f);
  EXPECT_FLOAT_EQ(g.GetMaxScale(), 2.f);
  ASSERT_NE(g.GetCornerResizer(), nullptr);
  EXPECT_FLOAT_EQ(g.GetCornerResizer()->GetSize(), 18.f);
  EXPECT_TRUE(g.HasFont("Roboto-Regular"));
  EXPECT_TRUE(g.HasFont("Jost-SemiBold"));
  EXPECT_TRUE(g.HasFont("Jost-Medium"));

  EXPECT_TRUE(GroupHidden(g, "face", false));
  EXPECT_TRUE(GroupHidden(g, "back", true));
  IControl* faceBar = g.GetControlWithTag(kFacePresetBarTag);
  IControl* backBar = g.GetControlWithTag(kBackPresetBarTag);
  ASSERT_NE(faceBar, nullptr);
  ASSERT_NE(backBar, nullptr);
  EXPECT_FALSE(faceBar->IsHidden());
  EXPECT_TRUE(backBar->IsHidden());
  // The last two indices are fixed here because the loop below stops two short of the end to leave
  // out the tagged bars.
  EXPECT_EQ(g.GetControlIdx(backBar), g.NControls() - 1) << "the bars lie above everything else";
  EXPECT_EQ(g.GetControlIdx(faceBar), g.NControls() - 2);

  // Every control but the bars has no tag and one of the two groups.
  for (int i = 0; i < g.NControls() - 2; ++i) {
    IControl* c = g.GetControl(i);
    EXPECT_EQ(c->GetTag(), -1) << i;
    EXPECT_TRUE(std::strcmp(c->GetGroup(), "face") == 0 || std::strcmp(c->GetGroup(), "back") == 0) << i;
  }

  // Flag and visibility are both set by hand, without the button. The controls go away with the
  // window, so the reopened editor can learn the choice only from the plug-in.
  plug.mShowBackPanel = true;  // what the flip button stores
  ApplyPanelVisibility(&g, true);
  plug.CloseWindow();
  IGraphics& again = Open();
  EXPECT_TRUE(GroupHidden(again, "face", true));
  EXPECT_TRUE(GroupHidden(again, "back", false));
  EXPECT_TRUE(again.GetControlWithTag(kFacePresetBarTag)->IsHidden());
  EXPECT_FALSE(again.GetControlWithTag(kBackPresetBarTag)->IsHidden());
}

TEST_F(EditorLayoutTest, BackgroundsComeFirstAndTheFaceOneIsDrawnUnderTheBack) {
  IGraphics& g = Open();
  EXPECT_STREQ(g.GetControl(0)->GetGroup(), "face");
  EXPECT_STREQ(g.GetControl(1)->GetGroup(), "back");
  EXPECT_EQ(g.GetControl(0)->GetRECT(), IRECT(0, 0, 460, 640));
  EXPECT_EQ(g.GetControl(1)->GetRECT(), IRECT(0, 0, 460, 640));

  ApplyPanelVisibility(&g, true);
  g.DrawDirtyFrame();
  // The face's readout window is dark; the back has plain panel there.
  const IColor atReadout = g.GetPixel(60, 590);
  EXPECT_GT(atReadout.R, 180) << "the back background covers the face's";
  EXPECT_EQ(atReadout.A, 255);
  ApplyPanelVisibility(&g, false);
  g.DrawDirtyFrame();
  EXPECT_LT(g.GetPixel(60, 590).R, 100);
}

TEST_F(EditorLayoutTest, KnobsSitOnTheirRowsInAttachOrder) {
  IGraphics& g = Open();
  struct Row {
    int param;
    VrindlesLayout::KnobSpec spec;
    const char* group;
  };
  const auto& face = VrindlesLayout::kPortraitFace.knobs;
  const auto& back = VrindlesLayout::kPortraitBack;
  // The face rows must stay in attach order, since their control indices are checked to be rising.
  // The back rows may stand in any order.
  const Row rows[] = {
      {vrindles::kDrive, face[0], "face"},         {vrindles::kMacro, face[1], "face"},
      {vrindles::kShape, face[2], "face"},         {vrindles::kChaos, face[3], "face"},
      {vrindles::kWear, face[4], "face"},          {vrindles::kMix, face[5], "face"},
      {vrindles::kTremDepth, back.topKnobs[0], "back"}, {vrindles::kTremStereoPhase, back.topKnobs[1], "back"},
      {vrindles::kRepeatDecay, back.topKnobs[2], "back"}, {vrindles::kRepeatCount, back.topKnobs[3], "back"},
      {vrindles::kRepeatFeedback, back.topKnobs[4], "back"}, {vrindles::kLoopOctaves, back.loopKnobs[0], "back"},
      {vrindles::kLoopReverse, back.loopKnobs[1], "back"}, {vrindles::kLoopReach, back.loopKnobs[2], "back"},
      {vrindles::kLoopWidth, back.loopKnobs[3], "back"},   {vrindles::kLoopMotionRate, back.loopKnobs[4], "back"},
      {vrindles::kLevel, back.levelKnob, "back"},
  };
  int lastIdx = -1;
  for (const Row& row : rows) {
    IControl* knob = nullptr;
    // Other controls may be bound to the same parameter, so the cast picks out the knob. With
    // several knobs on one parameter the last would win.
    g.ForControlWithParam(row.param, [&](IControl* c) {
      if (dynamic_cast<WStripKnob*>(c) != nullptr) knob = c;
    });
    ASSERT_NE(knob, nullptr) << row.param;
    const IRECT r = knob->GetRECT();
    EXPECT_NEAR(r.MW(), row.spec.cx, 1e-3) << row.param;
    EXPECT_NEAR(r.MH(), row.spec.cy, 1e-3) << row.param;
    EXPECT_NEAR(r.W(), row.spec.d, 1e-3) << row.param;
    EXPECT_STREQ(knob->GetGroup(), row.group);
    // Cannot be null: the knob was chosen above by this same cast.
    const auto* strip = dynamic_cast<WStripKnob*>(knob);
    EXPECT_EQ(strip->GetBitmap().N(), 61);
    EXPECT_EQ(strip->GetBitmap().GetResourceName(), row.spec.strip);
    const int idx = g.GetControlIdx(knob);
    if (std::strcmp(row.group, "face") == 0) {
      EXPECT_GT(idx, lastIdx) << "face knobs in row order";
    }
    lastIdx = idx;
  }
  // The rectangle is 119.4444 wide and high around the centre (96, 222). The edge probes below
  // therefore test the middle of the right edge at y 222 and the middle of the bottom edge at x
  // 96.
  EXPECT_EQ(face[0].Rect(), IRECT(36.2778f, 162.2778f, 155.7222f, 281.7222f));
  // The knobs are wrapped: the right and bottom edges miss.
  IControl* drive = ControlOn(g, vrindles::kDrive);
  EXPECT_TRUE(drive->IsHit(36.2778f, 162.2778f));
  EXPECT_FALSE(drive->IsHit(155.7222f, 222.f));
  EXPECT_FALSE(drive->IsHit(96.f, 281.7222f));
}

TEST_F(EditorLayoutTest, PanelsHoldEveryControlOfTheirTables) {
  IGraphics& g = Open();
  int face = 0;
  int back = 0;
  g.ForControlInGroup("face", [&](IControl*) { ++face; });
  g.ForControlInGroup("back", [&](IControl*) { ++back; });
  EXPECT_EQ(face, 1 + 17 + 1) << "background, seventeen controls, preset bar";
  EXPECT_EQ(back, 1 + 27 + 1);
  // 19 and 29 make 48. A control outside both groups, or in a third one, would break this sum.
  EXPECT_EQ(g.NControls(), face + back);
  // Display controls ignore the mouse: a press on the MACRO caption falls
  // through to the background.
  EXPECT_EQ(g.GetMouseControl(180, 150), g.GetControl(0));
}

TEST_F(EditorLayoutTest, FlipButtonsSwitchPanelsAndTheChoiceSurvivesReopening) {
  IGraphics& g = Open();
  g.DrawDirtyFrame();
  g.OnMouseDown(383, 581, IMouseMod(true));  // the face's flip button
  g.OnMouseUp(383, 581, IMouseMod(true));
  EXPECT_TRUE(plug.mShowBackPanel);
  EXPECT_TRUE(GroupHidden(g, "face", true));
  EXPECT_TRUE(GroupHidden(g, "back", false));
  IRECTList dirty;
  EXPECT_TRUE(g.IsDirty(dirty)) << "the newly shown panel is drawn at the next frame";

  plug.CloseWindow();
  IGraphics& again = Open();
  EXPECT_TRUE(GroupHidden(again, "back", false));
  EXPECT_TRUE(again.GetControlWithTag(kFacePresetBarTag)->IsHidden());
  // The checks follow the press with no release between, so the panel must switch on mouse down.
  again.OnMouseDown(382, 589, IMouseMod(true));  // the back's flip button
  EXPECT_FALSE(plug.mShowBackPanel);
  EXPECT_TRUE(GroupHidden(again, "face", false));
  EXPECT_FALSE(again.GetControlWithTag(kFacePresetBarTag)->IsHidden());
  EXPECT_TRUE(again.GetControlWithTag(kBackPresetBarTag)->IsHidden());
}

TEST_F(EditorLayoutTest, HoldLiesAboveFreezeAndEachTakesThePressInItsMode) {
  IGraphics& g = Open();
  auto param = [&](int i) { return plug.GetParam(i); };
  param(vrindles::kRepeatEngine)->Set(1);
  param(vrindles::kMode)->Set(1);
  g.DrawDirtyFrame();
  g.OnMouseDown(400, 314, IMouseMod(true));
  // HOLD is momentary: 1 while the button is down and 0 after release. FREEZE staying at 0 shows
  // that the press did not pass through to it as well.
  EXPECT_EQ(param(vrindles::kRepeatHold)->Value(), 1.0) << "REPEAT: the press reaches HOLD";
  g.OnMouseUp(400, 314, IMouseMod(true));
  EXPECT_EQ(param(vrindles::kRepeatHold)->Value(), 0.0);
  EXPECT_EQ(param(vrindles::kLoopFreeze)->Value(), 0.0);

  param(vrindles::kMode)->Set(2);
  g.DrawDirtyFrame();
  g.OnMouseDown(400, 314, IMouseMod(true));
  g.OnMouseUp(400, 314, IMouseMod(true));
  // Read after the release, unlike HOLD above: FREEZE latches and keeps its value when the button
  // comes up.
  EXPECT_EQ(param(vrindles::kLoopFreeze)->Value(), 1.0) << "LOOPS: it falls through to FREEZE";
  EXPECT_EQ(param(vrindles::kRepeatHold)->Value(), 0.0);

  param(vrindles::kMode)->Set(0);
  g.DrawDirtyFrame();
  EXPECT_EQ(g.GetMouseControl(400, 314), g.GetControl(0)) << "TREM: neither takes it";
}

TEST_F(EditorLayoutTest, SeedStepButtonWrapsAndTheWellShowsTwoDigits) {
  IGraphics& g = Open();
  ApplyPanelVisibility(&g, true);
  struct Case {
    double start;
    double next;
    const char* shown;
  };
  // 99 is the top of the range, so one step gives 0, and 7 gives 8. Both results have a single
  // digit, which makes the leading zero visible in the text.
  for (const Case& c : {Case{99, 0, "00"}, Case{7, 8, "08"}}) {
    plug.GetParam(vrindles::kChaosSeed)->Set(c.start);
    g.DrawDirtyFrame();
    g.OnMouseDown(152, 550, IMouseMod(true));
    g.OnMouseUp(152, 550, IMouseMod(true));
    EXPECT_EQ(plug.GetParam(vrindles::kChaosSeed)->Value(), c.next);
    char text[16];
    FormatSeed(plug.GetParam(vrindles::kChaosSeed), text, sizeof text);
    EXPECT_STREQ(text, c.shown);
    IRECTList dirty;
    EXPECT_TRUE(g.IsDirty(dirty));
  }
}

TEST(TouchTarget, HitsTheTargetRectangleOnly) {
  // Claims a hit everywhere, so each miss below must come from the wrapper's own rectangle test.
  struct Area : IControl {
    Area() : IControl(IRECT(10, 10, 20, 20)) {}
    void Draw(IGraphics&) override {}
    bool IsHit(float, float) const override { return true; }
  };
  WTouchTarget<Area> t;
  EXPECT_TRUE(t.IsHit(10, 10));
  EXPECT_FALSE(t.IsHit(20, 10));
  EXPECT_FALSE(t.IsHit(10, 20));
  EXPECT_FALSE(t.IsHit(9.99f, 15));
  // An empty rectangle holds no point: its left and top edges count as inside, but its right and
  // bottom edges, here at the same place, do not.
  t.SetTargetRECT(IRECT(0, 0, 0, 0));
  EXPECT_FALSE(t.IsHit(0, 0));
}

TEST_F(EditorLayoutTest, StepActionWrapsAroundAndFormatSeedWritesTwoDigits) {
  IGraphics& g = Open();
  // Any control of the surface stands in for the clicked button.
  IControl* clicked = g.GetControl(2);
  auto seed = [&] { return plug.GetParam(vrindles::kChaosSeed)->Value(); };
  struct Case {
    double start;
    int delta;
    double expected;
  };
  // The range 0 to 99 has 100 values, and steps wrap by that count: 98 + 5 = 103 becomes 3, and 0
  // - 1 becomes 99. The case 50 - 3 = 47 stays inside the range.
  const Case cases[] = {{99, +1, 0}, {7, +1, 8}, {0, -1, 99}, {50, -3, 47}, {98, +5, 3}};
  for (const Case& c : cases) {
    plug.GetParam(vrindles::kChaosSeed)->Set(c.start);
    // Clears the marks left by opening the editor and by earlier cases, so the count below comes
    // from this step alone.
    g.SetAllControlsClean();
    StepAction(vrindles::kChaosSeed, c.delta)(clicked);
    EXPECT_EQ(seed(), c.expected) << c.start << " " << c.delta;
    IRECTList dirty;
    EXPECT_TRUE(g.IsDirty(dirty));
    EXPECT_EQ(dirty.Size(), g.NControls() + 1) << "every control, and the corner grip, is marked for redraw";
  }
  // Stepped parameters of other ranges wrap the same way.
  plug.GetParam(vrindles::kLoopVoices)->Set(1);
  // This range starts at 1, so stepping down from 1 lands on the top value 6, not on 0. The wrap
  // has to respect the parameter's minimum.
  StepAction(vrindles::kLoopVoices, -1)(clicked);
  EXPECT_EQ(plug.GetParam(vrindles::kLoopVoices)->Value(), 6);
  // Here 99 is a parameter index, not a seed value.
  StepAction(99, +1)(clicked);  // no such parameter: nothing happens

  char text[16];
  plug.GetParam(vrindles::kChaosSeed)->Set(8);
  FormatSeed(plug.GetParam(vrindles::kChaosSeed), text, sizeof text);
  EXPECT_STREQ(text, "08");
  plug.GetParam(vrindles::kChaosSeed)->Set(0);
  FormatSeed(plug.GetParam(vrindles::kChaosSeed), text, sizeof text);
  EXPECT_STREQ(text, "00");
  FormatSeed(nullptr, text, sizeof text);
  EXPECT_STREQ(text, "00");
  // Filled with letters so that the terminator can only come from FormatSeed. Two bytes leave room
  // for one digit of 42 and the terminator.
  char tiny[2] = {'x', 'x'};
  plug.GetParam(vrindles::kChaosSeed)->Set(42);
  FormatSeed(plug.GetParam(vrindles::kChaosSeed), tiny, 2);
  EXPECT_STREQ(tiny, "4") << "cut to the buffer, terminated";
}

TEST_F(EditorLayoutTest, IdleRedrawChecksAllocateNothing) {
  IGraphics& g = Open();
  // Work done only for the first drawing happens in these frames, outside the counted stretch.
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  plug.GetParam(vrindles::kSync)->Set(1);  // the MACRO knob builds its division list each check
  std::size_t allocations = 0;
  {
    kadrune_test::ScopedAllocCounter counter;
    for (int frame = 0; frame < 3; ++frame) {
      // Controls are asked one by one by index, which needs no rectangle list to be filled and so
      // adds no allocation of the test's own.
      for (int i = 0; i < g.NControls(); ++i) g.GetControl(i)->IsDirty();
    }
    // Read while the counter is still alive and compared after its scope ends, so the test
    // framework's own allocations are not counted.
    allocations = counter.Count();
  }
  EXPECT_EQ(allocations, 0u);
}

TEST_F(EditorLayoutTest, RendersTheFaceAndTheBack) {
  IGraphics& g = Open();
  const std::string folder = OutputFolder();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/face.png"));
  // The mode switch's thumb is brighter than an empty stop.
  const auto thumbIn = [&g](int stop) {
    // Stops are numbered like the mode values. For stop 1 the pixel at (230, 314) must be brighter
    // in red than those at (187, 306) and (273, 306). Empty stops are read 8 points higher than
    // the thumb.
    const float centres[3] = {187.f, 230.f, 273.f};
    for (int other = 0; other < 3; ++other) {
      if (other != stop && !(g.GetPixel(centres[stop], 314).R > g.GetPixel(centres[other], 306).R)) return false;
    }
    return true;
  };
  EXPECT_TRUE(thumbIn(0)) << "the thumb sits in the TREM stop";

  // Values as a host sets them: stored, then handed to the editor's controls
  // by the framework's idle timer.
  auto set = [&](int i, double v) { plug.SendParameterValueFromAPI(i, v, false); };

  // REPEAT with the engine, synced: HOLD and LATCH show, the readout names a division.
  set(vrindles::kMode, 1);
  set(vrindles::kRepeatEngine, 1);
  set(vrindles::kSync, 1);
  set(vrindles::kSyncDivision, 4);
  set(vrindles::kRepeatLatch, 1);
  set(vrindles::kChaos, 0.8);
  // Has to come after the set calls and before the frames: until the timer runs, the controls
  // still hold their earlier values and the picture would show the old state.
  plug.RunIdleTimer();
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/face-repeat.png"));
  EXPECT_TRUE(thumbIn(1)) << "the thumb sits in the REPEAT stop";

  // LOOPS with a frozen loop and the fuzz voice.
  set(vrindles::kMode, 2);
  set(vrindles::kSync, 0);
  set(vrindles::kLoopFreeze, 1);
  set(vrindles::kDriveVoice, 1);
  // Set by hand because no audio is processed in this test. It is cleared again after the picture.
  plug.mFrozenIndicator = true;
  plug.RunIdleTimer();
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/face-loops.png"));
  EXPECT_TRUE(thumbIn(2)) << "the thumb sits in the LOOPS stop";
  plug.mFrozenIndicator = false;
  // The whole surface is covered: the backgrounds are opaque.
  for (float y = 1; y < 640; y += 53) {
    for (float x = 1; x < 460; x += 47) EXPECT_EQ(g.GetPixel(x, y).A, 255) << x << "," << y;
  }
  ApplyPanelVisibility(&g, true);
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/back.png"));
  // The legacy echo: the decay knob edits its feedback, the feedback knob greys out.
  set(vrindles::kRepeatEngine, 0);
  set(vrindles::kMode, 1);
  plug.RunIdleTimer();
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/back-legacy-echo.png"));

  // A high-density screen at the largest editor scale.
  g.SetScreenScale(2.f);
  // The editor size in points stays the same; only its scale changes. The surface width is 460
  // points times editor scale 2 times screen scale 2, which is 1840 pixels.
  g.Resize(460, 640, 2.f);
  EXPECT_EQ(g.SurfacePixelWidth(), 1840);
  ApplyPanelVisibility(&g, false);
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(folder + "/face-scale2-screen2.png"));
}

}  // namespace
