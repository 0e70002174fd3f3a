/*
 * Exercises the preset bar against a real plug-in instance, a software-drawn editor and a
 * temporary home folder, from single clicks up to damaged preset files and refused memory. Most
 * tests drive the fixture's face bar by click, key or direct call, then read the result back
 * through the plug-in's parameters, the bar's identity and status texts, and the files on disk.
 * What a bar remembers lives in the plug-in, so a second bar or a reopened editor shows the same
 * preset. The clock, the file dialog, the menu presenter and the view factory are process-wide
 * hooks, so a test that sets one has to leave it harmless for the next. Status messages stay until
 * the clock moves or another text replaces them, which is why many tests set an empty status
 * before the step they check.
 */
#include "WPresetStepper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "EditorView.h"
#include "FpEnv.h"
#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "TempHome.h"
#include "UserPresetFiles.h"
#include "Vrindles.h"

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using kadrune_test::ReadBytes;
using kadrune_test::TaggedChunk;
using kadrune_test::TempHome;
using kadrune_test::WriteBytes;

namespace {

// The bar's message clock, moved by hand.
WPresetStepper::Clock::time_point gFakeNow{};
// A plain function, so that its address can be given to SetClock. The time behind it is not reset
// between tests, so the tests that depend on time set a starting point of their own first.
WPresetStepper::Clock::time_point FakeNow() { return gFakeNow; }

// A control that holds the pointer while pressed, like a knob being dragged.
class GrabControl : public IControl {
 public:
  explicit GrabControl(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics&) override {}
};

// One request for the file dialog, kept so that a test can check the proposed name, starting
// folder, action and extension afterwards.
struct DialogCall {
  std::string fileName;
  std::string folder;
  EFileAction action = EFileAction::Open;
  std::string extensions;
};

// Two bars share one plug-in, as the front and back panels of the editor do. The clock stands
// still unless a test moves it, and the dialog counts as cancelled until a test gives it an
// answer.
class PresetStepperTest : public ::testing::Test {
 protected:
  PresetStepperTest() : plug(MakeInfo()), graphics(plug, 460, 640, 60, 1.f) {
    IMainLoop::Get().MakeCurrentThreadMain();
    // The list of revealed paths is static and outlives a fixture; clearing it here lets a test
    // count on exactly the paths it revealed itself.
    IGraphics::ClearRevealedPaths();
    graphics.LoadFont("Jost-Medium", "Jost-Medium.ttf");
    // Tags 100 and 101 are the ones the real editor uses for its two bars as well, as
    // RememberedPresetOutlivesTheEditor looks them up there.
    face = static_cast<WPresetStepper*>(graphics.AttachControl(new WPresetStepper(&plug), 100, "face"));
    back = static_cast<WPresetStepper*>(graphics.AttachControl(new WPresetStepper(&plug), 101, "back"));
    back->Hide(true);  // the face is shown, as on a new instance
    face->SetClock(&FakeNow);
    back->SetClock(&FakeNow);
    AnswerDialogWith("");
  }
  // The handler is static and captures this fixture, so it has to go before the members it writes
  // to are destroyed.
  ~PresetStepperTest() override { IGraphics::SetFileDialogHandler(nullptr); }

  static iplug::InstanceInfo MakeInfo() {
    iplug::InstanceInfo info;
    info.mCocoaViewFactoryClassName = "Vrindles_View";
    return info;
  }

  // The modal dialog answers with this path (empty: cancelled) and records its arguments.
  void AnswerDialogWith(const std::string& answer) {
    // Replaces any earlier handler, so the newest answer holds for later dialogs until the next
    // call. Capturing the answer by value keeps it valid after the caller's string is gone.
    IGraphics::SetFileDialogHandler([this, answer](const std::string& fileName, const std::string& folder,
                                                   EFileAction action, const std::string& ext) {
      dialogCalls.push_back(DialogCall{fileName, folder, action, ext});
      return answer;
    });
  }

  double Value(int idx) const { return plug.GetParam(idx)->Value(); }
  // Takes a value in the parameter's own units and normalizes it, because the UI path expects 0 to
  // 1. The change therefore reaches the plug-in the way a knob's would.
  void SetFromEditor(int idx, double plain) {
    plug.SendParameterValueFromUI(idx, plug.GetParam(idx)->ToNormalized(plain));
  }
  std::vector<double> Values() const {
    std::vector<double> v;
    for (int i = 0; i < vrindles::kNumParams; ++i) v.push_back(Value(i));
    return v;
  }

  // Sends the release as well as the press, so the pointer is not left captured for the next
  // click. The default y of 10 lies inside the bar, which spans 0 to 44.
  void Click(float x, float y = 10.f) {
    graphics.OnMouseDown(x, y, IMouseMod(true));
    graphics.OnMouseUp(x, y, IMouseMod(true));
  }
  // Opens the menu of the face bar; without a native handler it stays pending.
  void OpenMenu() { Click(200.f); }
  // Follows item texts down through the submenus, for example "LOOPS" and then "Swarm". The menu
  // is opened anew first, so files added or removed since the last opening are taken into account.
  bool Pick(std::initializer_list<const char*> path) {
    OpenMenu();
    return graphics.PickPendingPopupMenuItem(path);
  }

  // A preset file is the plug-in's state byte for byte, so this result serves both as the expected
  // content of a saved file and as the source for files made by hand.
  std::vector<std::uint8_t> SavedStateBytes() {
    iplug::IByteChunk chunk;
    EXPECT_TRUE(plug.SerializeState(chunk));
    return std::vector<std::uint8_t>(chunk.GetData(), chunk.GetData() + chunk.Size());
  }

  // A folder that does not exist yet counts as 0, so the helper also works before the first save.
  // It counts entries of any kind, so a leftover ".writing" file shows up in the number too.
  std::size_t FilesIn(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      (void)e;
      ++n;
    }
    return n;
  }

  // The order of these members matters: the temporary home is built before the plug-in and removed
  // after it, so the plug-in does not outlive the folders it works with.
  TempHome home;
  Vrindles plug;
  // Built from plug, so it must stay declared after it.
  IGraphics graphics;
  // Both bars belong to graphics once attached; the fixture only points at them and must not
  // delete them.
  WPresetStepper* face = nullptr;
  WPresetStepper* back = nullptr;
  std::vector<DialogCall> dialogCalls;
};

// The short name starts after the first " - ", then drops the digits and at most one space. "X -
// 01  Two" thus keeps its second space, and "A - 1 - 2 B" loses just "1 " and becomes "- 2 B". A
// name without the separator comes back whole, and one that ends after its number comes back
// empty.
TEST(PresetShortName, TitleAfterTheNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"TREM - 01 Quarter Sine", "Quarter Sine"},
      {"FUZZ TREM - 08 Free Throb", "Free Throb"},
      {"No category", "No category"},
      {"X - 12", ""},
      {"X - 12Title", "Title"},
      {"X - Title", "Title"},
      {"X - 01  Two", " Two"},
      {"A - 1 - 2 B", "- 2 B"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(KDPresetShortName(name), want) << name;
}

TEST_F(PresetStepperTest, HitAreasAndTheirActions) {
  struct Case {
    float x;
    float y;
    bool hit;
  };
  const Case cases[] = {{7.f, 10.f, false},  {452.f, 10.f, false}, {8.f, 10.f, true},   {51.9f, 10.f, true},
                        {52.f, 10.f, true},  {407.9f, 10.f, true}, {408.f, 10.f, true}, {451.9f, 43.9f, true},
                        {200.f, 44.f, false}, {200.f, -0.1f, false}};
  for (const Case& c : cases) EXPECT_EQ(face->IsHit(c.x, c.y), c.hit) << c.x << ", " << c.y;

  // Previous from nothing loads preset 0; previous again wraps to the last.
  Click(8.f);
  EXPECT_EQ(face->Identity(), "TREM - 01 Quarter Sine");
  Click(51.9f);
  EXPECT_EQ(face->Identity(), "FUZZ TREM - 08 Free Throb");
  Click(408.f);
  EXPECT_EQ(face->Identity(), "TREM - 01 Quarter Sine");
  Click(451.9f);
  EXPECT_EQ(face->Identity(), "TREM - 02 Triangle Current");
  Click(52.f);
  EXPECT_NE(graphics.GetPendingPopupMenu(), nullptr);
  // With the first menu out of the way, the check after the click at 407.9 proves that this click
  // opened a menu itself.
  graphics.DismissPendingPopupMenu();
  Click(407.9f);
  EXPECT_NE(graphics.GetPendingPopupMenu(), nullptr);
  graphics.DismissPendingPopupMenu();
}

// With nothing remembered there is no position to step from, so forward and backward both land on
// preset 0; a backward step does not wrap to 47 here.
TEST_F(PresetStepperTest, FreshInstanceShowsCurrentSettingsAndBothArrowsLoadTheFirstPreset) {
  EXPECT_EQ(face->Identity(), "Current settings");
  face->Step(+1);
  EXPECT_EQ(face->Identity(), "TREM - 01 Quarter Sine");
  EXPECT_EQ(back->Identity(), "TREM - 01 Quarter Sine");  // both bars read the plug-in
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 0);

  // The fixture's plug-in already remembers a preset by now, so the backward case needs a fresh
  // one. The bar is not attached to any graphics, which shows that stepping does not depend on an
  // editor.
  Vrindles fresh(MakeInfo());
  WPresetStepper bar(&fresh);
  bar.Step(-1);
  EXPECT_EQ(fresh.mRememberedPresetName, "TREM - 01 Quarter Sine");
}

// There are 48 factory presets, 0 to 47. From 0 a step back gives 47, a step forward returns to 0,
// and two more reach 2.
TEST_F(PresetStepperTest, SteppingWrapsAtBothEnds) {
  ASSERT_TRUE(face->Load(0));
  face->Step(-1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 47);
  EXPECT_EQ(face->Identity(), "FUZZ TREM - 08 Free Throb");
  face->Step(+1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 0);
  face->Step(+1);
  face->Step(+1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 2);
}

TEST_F(PresetStepperTest, LoadSetsValuesAndRemembersThem) {
  ASSERT_TRUE(face->Load(26));  // LOOPS - 02 Drunk Accompany
  EXPECT_EQ(Value(vrindles::kMode), 2.0);
  EXPECT_EQ(Value(vrindles::kSync), 0.0);
  EXPECT_EQ(Value(vrindles::kDriveVoice), 1.0);
  EXPECT_EQ(Value(vrindles::kLoopVoices), 1.0);
  EXPECT_TRUE(plug.mHasRememberedPreset);
  // The remembered generation ties the preset to one particular state of the plug-in. When the
  // counter moves on through a state load elsewhere, the memory no longer applies.
  EXPECT_EQ(plug.mRememberedGeneration, plug.mStateGeneration.load());
  for (int i = 0; i < vrindles::kNumParams; ++i) EXPECT_EQ(plug.mRememberedValues[i], Value(i)) << i;
  // 48 is one past the last index. A refused load returns false and leaves the remembered preset
  // as it was.
  EXPECT_FALSE(face->Load(48));
  EXPECT_FALSE(face->Load(-1));
  EXPECT_EQ(face->Identity(), "LOOPS - 02 Drunk Accompany");
}

// Whether a preset counts as edited is found by comparing values, not by a flag that sticks:
// putting the mix back to its old value brings the plain name back. The hold and latch parameters
// are left out of that comparison, since pressing a repeat button does not change the sound
// setting.
TEST_F(PresetStepperTest, EditedIdentityIgnoresTheMomentaryRepeatControls) {
  ASSERT_TRUE(face->Load(39));
  ASSERT_EQ(face->Identity(), "LOOPS - 15 Swarm");
  const double mix = Value(vrindles::kMix);
  SetFromEditor(vrindles::kMix, 0.3);
  EXPECT_EQ(face->Identity(), "Edited: LOOPS - 15 Swarm");
  // The colon of "Edited:" turns into a hyphen in the proposed file name.
  EXPECT_EQ(face->DefaultPresetFileName(), "Edited- LOOPS - 15 Swarm.kadrune");
  SetFromEditor(vrindles::kMix, mix);
  EXPECT_EQ(face->Identity(), "LOOPS - 15 Swarm");
  SetFromEditor(vrindles::kRepeatHold, 1.0);
  SetFromEditor(vrindles::kRepeatLatch, 1.0);
  EXPECT_EQ(face->Identity(), "LOOPS - 15 Swarm");
  // An edited preset steps from the one it was edited from.
  SetFromEditor(vrindles::kRepeatHold, 0.0);
  SetFromEditor(vrindles::kMix, 0.3);
  // The edit does not lose the position: from 39 the next preset is 40.
  face->Step(+1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 40);
}

// The state put back here is the very one just saved, so every value still matches preset 5. The
// preset is forgotten all the same, because the state generation decides before the values do, and
// the next step starts at 0 instead of 6.
TEST_F(PresetStepperTest, AStateLoadElsewhereForgetsThePreset) {
  ASSERT_TRUE(face->Load(5));
  const std::vector<std::uint8_t> bytes = SavedStateBytes();
  iplug::IByteChunk chunk;
  chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_GT(plug.UnserializeState(chunk, 0), 0);  // as a host restore does
  EXPECT_EQ(face->Identity(), "Current settings");
  face->Step(+1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 0);
}

// While the repeat is held, neither an arrow nor the menu area reacts to a click. The keys keep
// working: right loads preset 0 from nothing, and left then wraps to 47. A key the bar has no use
// for returns false, so that it can be handled elsewhere.
TEST_F(PresetStepperTest, HeldRepeatBlocksClicksButNotKeys) {
  SetFromEditor(vrindles::kRepeatHold, 1.0);
  Click(30.f);
  EXPECT_FALSE(plug.mHasRememberedPreset);
  OpenMenu();
  EXPECT_EQ(graphics.GetPendingPopupMenu(), nullptr);
  EXPECT_TRUE(graphics.OnKeyDown(200.f, 10.f, IKeyPress("", kVK_RIGHT)));
  EXPECT_EQ(plug.mRememberedPresetName, "TREM - 01 Quarter Sine");
  EXPECT_TRUE(face->OnKeyDown(0.f, 0.f, IKeyPress("", kVK_LEFT)));
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 47);
  EXPECT_FALSE(face->OnKeyDown(0.f, 0.f, IKeyPress("", kVK_UP)));
}

TEST_F(PresetStepperTest, OnlyAPlainLeftPressActs) {
  // The arguments are left, then right, so this is a right press on the previous arrow.
  face->OnMouseDown(30.f, 10.f, IMouseMod(false, true));
  EXPECT_FALSE(plug.mHasRememberedPreset);
  // A press while another control holds the pointer is ignored.
  auto* grab = graphics.AttachControl(new GrabControl(IRECT(100.f, 300.f, 200.f, 400.f)));
  graphics.OnMouseDown(150.f, 350.f, IMouseMod(true));
  ASSERT_TRUE(graphics.ControlIsCaptured(grab));
  // Calls the bar directly, past the routing in graphics that would hand the event to the
  // capturing control. That way the bar's own check for a foreign capture is what gets tested.
  face->OnMouseDown(30.f, 10.f, IMouseMod(true));
  EXPECT_FALSE(plug.mHasRememberedPreset);
  // Ends the capture; the identical press that follows now loads a preset, so the capture was the
  // one thing that held it back.
  graphics.OnMouseUp(150.f, 350.f, IMouseMod(true));
  face->OnMouseDown(30.f, 10.f, IMouseMod(true));
  EXPECT_TRUE(plug.mHasRememberedPreset);
}

// Tags tell the bar what was picked: a factory preset carries its own index from 0 to 47, the
// three commands use 10000 to 10002, and user files count up from 20000. Entries that do nothing
// themselves, such as submenu headings and the placeholder, carry -1.
TEST_F(PresetStepperTest, MenuItemsAndTheirTexts) {
  OpenMenu();
  ASSERT_EQ(graphics.GetPendingPopupMenu(), &face->Menu());
  const IPopupMenu& menu = face->Menu();
  const std::vector<std::string> top = {"TREM", "REPEAT", "LOOPS", "FUZZ TREM", "USER", "",
                                        "Show presets folder", "", "Save preset...", "Load preset..."};
  ASSERT_EQ(menu.NItems(), static_cast<int>(top.size()));
  for (int i = 0; i < menu.NItems(); ++i) EXPECT_EQ(menu.GetItemText(i), top[static_cast<std::size_t>(i)]) << i;
  EXPECT_TRUE(menu.GetItem(5)->GetIsSeparator());
  EXPECT_TRUE(menu.GetItem(7)->GetIsSeparator());
  EXPECT_EQ(menu.GetItem(6)->GetTag(), 10002);
  EXPECT_EQ(menu.GetItem(8)->GetTag(), 10000);
  EXPECT_EQ(menu.GetItem(9)->GetTag(), 10001);

  // Presets per category; the sum, 10 + 15 + 15 + 8, is the 48 factory presets.
  const int sizes[] = {10, 15, 15, 8};
  int tag = 0;
  for (int c = 0; c < 4; ++c) {
    const IPopupMenu* sub = menu.GetItem(c)->GetSubmenu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(menu.GetItem(c)->GetTag(), -1);
    ASSERT_EQ(sub->NItems(), sizes[c]);
    // The tag runs on across the submenus while i starts over, so the first item of LOOPS has tag
    // 10 + 15 = 25.
    for (int i = 0; i < sub->NItems(); ++i, ++tag) {
      EXPECT_EQ(sub->GetItem(i)->GetTag(), tag);
      EXPECT_EQ(sub->GetItemText(i), KDPresetShortName(plug.GetPresetName(tag)));
      EXPECT_FALSE(sub->GetItem(i)->GetChecked());  // nothing remembered
    }
  }
  EXPECT_EQ(std::string(menu.GetItem(0)->GetSubmenu()->GetItemText(0)), "Quarter Sine");
  EXPECT_EQ(std::string(menu.GetItem(3)->GetSubmenu()->GetItemText(7)), "Free Throb");
  const IPopupMenu* user = menu.GetItem(4)->GetSubmenu();
  ASSERT_EQ(user->NItems(), 1);
  EXPECT_EQ(std::string(user->GetItemText(0)), "(none saved yet)");
  EXPECT_FALSE(user->GetItem(0)->GetEnabled());
  EXPECT_EQ(user->GetItem(0)->GetTag(), -1);
  graphics.DismissPendingPopupMenu();

  // Rebuilt at each opening, with a check mark on the unedited remembered preset only.
  ASSERT_TRUE(Pick({"LOOPS", "Swarm"}));
  // LOOPS begins at 25 and Swarm is its item 14, hence 39.
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 39);
  OpenMenu();
  // The same number of entries as at the first opening: the old items are cleared before the menu
  // is filled again.
  ASSERT_EQ(face->Menu().NItems(), static_cast<int>(top.size()));
  int checked = 0;
  for (int c = 0; c < 4; ++c) {
    const IPopupMenu* sub = face->Menu().GetItem(c)->GetSubmenu();
    for (int i = 0; i < sub->NItems(); ++i) checked += sub->GetItem(i)->GetChecked() ? 1 : 0;
  }
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(face->Menu().GetItem(2)->GetSubmenu()->GetItem(14)->GetChecked());
  graphics.DismissPendingPopupMenu();
  SetFromEditor(vrindles::kMix, 0.01);
  OpenMenu();
  EXPECT_FALSE(face->Menu().GetItem(2)->GetSubmenu()->GetItem(14)->GetChecked());
  graphics.DismissPendingPopupMenu();
}

// Expiry is noticed inside IsDirty, so the order and number of those calls are part of the test.
// An extra call would use up a change that a later line expects to see.
TEST_F(PresetStepperTest, MessageShowsForThreeSeconds) {
  gFakeNow = WPresetStepper::Clock::time_point{} + std::chrono::hours(1);
  graphics.SetAllControlsClean();
  face->IsDirty();  // takes in the identity
  face->SetClean();
  EXPECT_FALSE(face->IsDirty());
  face->Status("Could not save");
  EXPECT_EQ(face->StatusText(), "Could not save");
  EXPECT_TRUE(face->IsDirty());
  face->SetClean();
  EXPECT_FALSE(face->IsDirty());
  // At 2999 ms the message still stands; the further millisecond makes it 3000, and that is when
  // it ends.
  gFakeNow += std::chrono::milliseconds(2999);
  EXPECT_FALSE(face->IsDirty());
  EXPECT_EQ(face->StatusText(), "Could not save");
  gFakeNow += std::chrono::milliseconds(1);
  EXPECT_TRUE(face->IsDirty());
  EXPECT_EQ(face->StatusText(), "");
  // There is no SetClean between these calls. The end of the message is reported once, the return
  // of the identity once, and after that nothing has changed any more.
  EXPECT_TRUE(face->IsDirty());  // the identity comes back
  EXPECT_FALSE(face->IsDirty());
}

// The well's pixels along its middle row, as drawn by a full redraw.
std::vector<IColor> WellRow(IGraphics& g) {
  // Samples x from 53 to 406.5 in half steps, 708 pixels, staying one unit inside the well's edges
  // at 52 and 408 so that the border does not take part in the comparison.
  g.DrawAll();
  std::vector<IColor> row;
  for (float x = 53.f; x < 407.f; x += 0.5f) row.push_back(g.GetPixel(x, 14.f));
  return row;
}

// Compares whole pixel rows instead of reading text back: the row has to differ while the message
// shows and match the first one exactly once it has expired.
TEST_F(PresetStepperTest, MessageIsDrawnInTheWellAndGoesAway) {
  gFakeNow = WPresetStepper::Clock::time_point{} + std::chrono::hours(2);
  const std::vector<IColor> identity = WellRow(graphics);
  EXPECT_EQ(graphics.GetPixel(54.f, 14.f), IColor(255, 61, 47, 30));   // the well
  EXPECT_EQ(graphics.GetPixel(14.f, 14.f), IColor(255, 250, 242, 222)); // the left pill
  face->Status("Could not import");
  EXPECT_NE(WellRow(graphics), identity);
  gFakeNow += std::chrono::seconds(3);
  EXPECT_TRUE(face->IsDirty());
  EXPECT_EQ(WellRow(graphics), identity);
}

// The editor asks for redraws many times a second, so the check must not build the identity text
// anew each time. Sixty rounds are about one second at the frame rate given to graphics.
TEST_F(PresetStepperTest, IdleRedrawChecksAllocateNothing) {
  ASSERT_TRUE(face->Load(39));
  SetFromEditor(vrindles::kMix, 0.3);  // "Edited: ..." is longer than any short string
  // A first check outside the counted scope lets both bars take in the new identity, which may
  // allocate. What is measured afterwards is the unchanged case.
  face->IsDirty();
  back->IsDirty();
  graphics.SetAllControlsClean();
  std::size_t allocations = 0;
  {
    kadrune_test::ScopedAllocCounter counter;
    for (int i = 0; i < 60; ++i) {
      face->IsDirty();
      back->IsDirty();
    }
    // Copied out before the scope ends, so that the assertion and its message are not counted.
    allocations = counter.Count();
  }
  EXPECT_EQ(allocations, 0u);
}

// ---- user preset files ----

TEST_F(PresetStepperTest, SaveProposesTheIdentityAndListsTheFile) {
  const std::string dir = home.PresetsDir();
  AnswerDialogWith(dir + "/My Sound.kadrune");
  ASSERT_TRUE(Pick({"Save preset..."}));
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_EQ(dialogCalls[0].fileName, "Current settings.kadrune");
  EXPECT_EQ(dialogCalls[0].folder, dir);
  EXPECT_EQ(dialogCalls[0].action, EFileAction::Save);
  EXPECT_EQ(dialogCalls[0].extensions, "kadrune");
  EXPECT_EQ(ReadBytes(dir + "/My Sound.kadrune"), SavedStateBytes());
  // 348 bytes are 8 for the tag and count, 41 values of 8 bytes (328), and 12 for the framing of
  // an empty loop section.
  EXPECT_EQ(ReadBytes(dir + "/My Sound.kadrune").size(), 348u);
  // The data goes to a ".writing" file first and is then renamed, so a leftover of that name would
  // mean the last step did not happen.
  EXPECT_FALSE(fs::exists(dir + "/My Sound.kadrune.writing"));
  EXPECT_EQ(face->Identity(), "My Sound");
  EXPECT_EQ(face->StatusText(), "");

  OpenMenu();
  const IPopupMenu* user = face->Menu().GetItem(4)->GetSubmenu();
  ASSERT_EQ(user->NItems(), 1);
  EXPECT_EQ(std::string(user->GetItemText(0)), "My Sound");
  EXPECT_EQ(user->GetItem(0)->GetTag(), 20000);
  EXPECT_TRUE(user->GetItem(0)->GetChecked());
  graphics.DismissPendingPopupMenu();

  // Saving again onto the same file replaces it.
  SetFromEditor(vrindles::kDrive, 0.75);
  EXPECT_EQ(face->DefaultPresetFileName(), "Edited- My Sound.kadrune");
  // The dialog still answers with the same path, whatever name is proposed, so this save lands on
  // the existing file.
  face->SaveUserPreset();
  EXPECT_EQ(ReadBytes(dir + "/My Sound.kadrune"), SavedStateBytes());
  EXPECT_EQ(FilesIn(dir), 1u);
}

// Whatever name the dialog hands back, the saved preset is the one the bar
// then shows and the "USER" menu lists, with its check mark.
TEST_F(PresetStepperTest, EverySavedPresetIsListedUnderTheNameShown) {
  const std::string dir = home.PresetsDir();
  struct Case {
    const char* answer;
    const char* file;
    const char* shown;
  };
  // The extension is added unless the answer already ends in ".kadrune", in exactly that case and
  // with something in front of it. "Loud.KADRUNE" therefore gets a second ending, the ".2" of
  // "v1.2" is not mistaken for an extension, and a bare ".kadrune" becomes ".kadrune.kadrune" so
  // that its shown name is not empty.
  const Case cases[] = {
      {"My Sound", "My Sound.kadrune", "My Sound"},
      {"Pad.kadrune", "Pad.kadrune", "Pad"},
      {"Loud.KADRUNE", "Loud.KADRUNE.kadrune", "Loud.KADRUNE"},
      {"v1.2", "v1.2.kadrune", "v1.2"},
      {".kadrune", ".kadrune.kadrune", ".kadrune"},
  };
  for (const Case& c : cases) {
    AnswerDialogWith(dir + "/" + c.answer);
    face->SaveUserPreset();
    EXPECT_EQ(face->StatusText(), "") << c.answer;
    EXPECT_EQ(ReadBytes(dir + "/" + c.file), SavedStateBytes()) << c.answer;
    EXPECT_EQ(face->Identity(), c.shown) << c.answer;
    OpenMenu();
    const IPopupMenu* user = face->Menu().GetItem(4)->GetSubmenu();
    // Looked up by name, because the list grows with each round and the position of the new entry
    // depends on how it sorts.
    const int at = user->FindItemIndex(c.shown);
    ASSERT_GE(at, 0) << c.answer << " is not listed";
    EXPECT_TRUE(user->GetItem(at)->GetChecked()) << c.answer;
    graphics.DismissPendingPopupMenu();
  }
  EXPECT_EQ(FilesIn(dir), std::size(cases));
}

TEST_F(PresetStepperTest, CancelledOrFailedSave) {
  face->SaveUserPreset();  // the dialog answers "" (cancelled)
  EXPECT_EQ(face->StatusText(), "");
  EXPECT_TRUE(fs::is_directory(home.PresetsDir()));  // made before the dialog
  EXPECT_EQ(FilesIn(home.PresetsDir()), 0u);

  // Only the presets folder is created on demand; a missing folder in the chosen path makes the
  // save fail.
  AnswerDialogWith(home.Path() + "/no such folder/x.kadrune");
  face->SaveUserPreset();
  EXPECT_EQ(face->StatusText(), "Could not save");
  EXPECT_FALSE(plug.mHasRememberedPreset);

  // The rename fails: a non-empty folder sits at the chosen path.
  const std::string blocked = home.PresetsDir() + "/Blocked.kadrune";
  fs::create_directories(blocked + "/inner");
  AnswerDialogWith(blocked);
  // Clears the message of the first failure, which has the same wording, so the text checked below
  // must come from this attempt.
  face->Status("");
  face->SaveUserPreset();
  EXPECT_EQ(face->StatusText(), "Could not save");
  // A failed rename must also remove the temporary file, and whatever occupied the chosen path
  // stays intact.
  EXPECT_FALSE(fs::exists(blocked + ".writing"));
  EXPECT_TRUE(fs::is_directory(blocked + "/inner"));
}

TEST_F(PresetStepperTest, ImportCopiesToTheNextFreeNameAndLoadsIt) {
  const std::string dir = home.PresetsDir();
  const std::string outside = home.Path() + "/elsewhere/Lead.kadrune";
  // Gives the exported state values of its own. They are changed again after the file is written,
  // so finding 0.125 and 2.0 later proves that they came from the import.
  SetFromEditor(vrindles::kMix, 0.125);
  SetFromEditor(vrindles::kMode, 2.0);
  WriteBytes(outside, SavedStateBytes());
  SetFromEditor(vrindles::kMix, 1.0);
  SetFromEditor(vrindles::kMode, 0.0);
  // Takes the name "Lead", so the import has to move on to the first numbered one, "Lead (2)".
  WriteBytes(dir + "/Lead.kadrune", TaggedChunk(41, std::vector<double>(41, 0.0)));

  AnswerDialogWith(outside);
  ASSERT_TRUE(Pick({"Load preset..."}));
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_EQ(dialogCalls[0].fileName, "");
  EXPECT_EQ(dialogCalls[0].folder, "");
  EXPECT_EQ(dialogCalls[0].action, EFileAction::Open);
  EXPECT_EQ(dialogCalls[0].extensions, "kadrune");
  EXPECT_EQ(ReadBytes(dir + "/Lead (2).kadrune"), ReadBytes(outside));
  EXPECT_EQ(Value(vrindles::kMix), 0.125);
  EXPECT_EQ(Value(vrindles::kMode), 2.0);
  EXPECT_EQ(face->Identity(), "Lead (2)");
  EXPECT_EQ(face->StatusText(), "");

  // Importing a file of the folder itself copies it too.
  AnswerDialogWith(dir + "/Lead (2).kadrune");
  face->LoadUserPreset();
  // The whole stem counts as the name, including a number it already carries, so the copy of "Lead
  // (2)" is "Lead (2) (2)" and not "Lead (3)".
  EXPECT_TRUE(fs::exists(dir + "/Lead (2) (2).kadrune"));
}

TEST_F(PresetStepperTest, ImportWithEveryNameTakenWritesNothing) {
  const std::string dir = home.PresetsDir();
  const std::string outside = home.Path() + "/Lead.kadrune";
  WriteBytes(outside, SavedStateBytes());
  WriteBytes(dir + "/Lead.kadrune", SavedStateBytes());
  // With the plain name this makes 100 files, "Lead" and "Lead (2)" to "Lead (100)". The search
  // for a free name gives up there, and the count below shows that nothing was added or replaced.
  for (int k = 2; k <= 100; ++k) WriteBytes(dir + "/Lead (" + std::to_string(k) + ").kadrune", SavedStateBytes());
  AnswerDialogWith(outside);
  face->LoadUserPreset();
  EXPECT_EQ(face->StatusText(), "Could not import");
  EXPECT_EQ(FilesIn(dir), 100u);
}

// The names consist of dots, begin with a dash or a space, or hold a line break, which makes them
// awkward as path parts. Whether an import succeeds is left open; what counts is where files end
// up.
TEST_F(PresetStepperTest, ImportedNamesNeverLeaveThePresetsFolder) {
  const std::string dir = home.PresetsDir();
  const std::string src = home.Path() + "/src";
  const char* names[] = {"..kadrune", "...kadrune", "....kadrune", ".kadrune", "-rf.kadrune", "a\nb.kadrune",
                         " .kadrune", "x..kadrune"};
  for (const char* name : names) {
    WriteBytes(src + "/" + name, SavedStateBytes());
    AnswerDialogWith(src + "/" + name);
    face->Status("");
    face->LoadUserPreset();
  }
  // Nothing was written anywhere but the presets folder and the sources.
  std::vector<std::string> outsideFiles;
  for (const auto& e : fs::recursive_directory_iterator(home.Path())) {
    if (!e.is_regular_file()) continue;
    const std::string parent = e.path().parent_path().string();
    if (parent != dir && parent != src) outsideFiles.push_back(e.path().string());
  }
  // The streamed front() is evaluated only when the expectation fails, and then the vector has at
  // least one element.
  EXPECT_TRUE(outsideFiles.empty()) << outsideFiles.front();
  EXPECT_EQ(FilesIn(src), std::size(names));
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().parent_path().string(), dir);
    EXPECT_FALSE(e.path().string().ends_with(".writing"));
  }
}

TEST_F(PresetStepperTest, RejectedFilesChangeNothing) {
  const std::string src = home.Path() + "/src";
  std::vector<std::uint8_t> nan = TaggedChunk(41, std::vector<double>(41, 0.5));
  {
    const double q = std::numeric_limits<double>::quiet_NaN();
    // The values follow 8 bytes of tag and count as 8-byte doubles in parameter order, so this
    // overwrites just the mix.
    std::memcpy(nan.data() + 8 + 8 * vrindles::kMix, &q, sizeof q);
  }
  std::vector<std::uint8_t> hundred = TaggedChunk(35, std::vector<double>(35, 0.5));
  // The count still says 35, but after the first 8 bytes there are only 92 left, room for eleven
  // and a half values.
  hundred.resize(100);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"seven", std::vector<std::uint8_t>(7, 0x41), "Not a Kadrune preset"},
      {"empty", {}, "Not a Kadrune preset"},
      {"untagged", std::vector<std::uint8_t>(216, 0), "Not a Kadrune preset"},
      {"hundred", hundred, "Not a Kadrune preset"},
      {"nan", nan, "Not a Kadrune preset"},
  };
  ASSERT_TRUE(face->Load(12));
  const std::vector<double> before = Values();
  // A state load moves this counter, so an unchanged number shows that no part of the file was
  // applied, even if the values happened to agree.
  const std::uint64_t generation = plug.mStateGeneration.load();
  for (const Case& c : cases) {
    const std::string path = src + "/" + c.name + ".kadrune";
    WriteBytes(path, c.bytes);
    AnswerDialogWith(path);
    face->Status("");
    face->LoadUserPreset();
    EXPECT_EQ(face->StatusText(), c.message) << c.name;
    EXPECT_EQ(Values(), before) << c.name;
    EXPECT_EQ(plug.mStateGeneration.load(), generation) << c.name;
    EXPECT_EQ(face->Identity(), "REPEAT - 03 Octave Repeats") << c.name;
  }
  // The NaN file passed the file checks and was copied in, but a copy that
  // does not load is not kept: nothing is listed, and a second import of it
  // leaves no numbered copy either.
  EXPECT_EQ(FilesIn(home.PresetsDir()), 0u);
  AnswerDialogWith(src + "/nan.kadrune");
  face->Status("");
  face->LoadUserPreset();
  EXPECT_EQ(face->StatusText(), "Not a Kadrune preset");
  EXPECT_EQ(FilesIn(home.PresetsDir()), 0u);
  OpenMenu();
  const IPopupMenu* user = face->Menu().GetItem(4)->GetSubmenu();
  ASSERT_EQ(user->NItems(), 1);
  EXPECT_EQ(std::string(user->GetItemText(0)), "(none saved yet)");
  graphics.DismissPendingPopupMenu();
  // A file of the same name already in the folder is left as it was.
  const std::vector<std::uint8_t> kept = SavedStateBytes();
  // The name is now taken by a good preset. The rejected import must remove the copy it made
  // itself and not the file that was there before.
  WriteBytes(home.PresetsDir() + "/nan.kadrune", kept);
  face->LoadUserPreset();
  EXPECT_EQ(ReadBytes(home.PresetsDir() + "/nan.kadrune"), kept);
  EXPECT_EQ(FilesIn(home.PresetsDir()), 1u);
  // A file that cannot be read gets a message of its own, distinct from one whose content is
  // refused.
  AnswerDialogWith(src + "/missing.kadrune");
  face->LoadUserPreset();
  EXPECT_EQ(face->StatusText(), "Could not open that preset");
}

// Crafted files: each mutation of a good file either loads as a whole or
// changes nothing at all, and none brings the editor down.
TEST_F(PresetStepperTest, MutatedFilesLoadWhollyOrNotAtAll) {
  SetFromEditor(vrindles::kLoopFreeze, 1.0);
  SetFromEditor(vrindles::kSaveFrozenAudio, 1.0);
  std::vector<std::uint8_t> good = SavedStateBytes();
  // A framed loop section holding bytes that are no loop at all. The last
  // four bytes go by erasing: a resize would also be a possible growth, which
  // GCC then warns about for an unsigned size that could have wrapped.
  ASSERT_GE(good.size(), 4u);
  // These four bytes are the length of the loop section. They are replaced by 64, lowest byte
  // first, and 64 filler bytes follow, so the framing is consistent while the content is not a
  // loop.
  good.erase(good.end() - 4, good.end());
  const std::uint32_t n = 64;
  for (int i = 0; i < 4; ++i) good.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (std::uint32_t i = 0; i < n; ++i) good.push_back(static_cast<std::uint8_t>(i * 37u));
  const std::string path = home.PresetsDir() + "/crafted.kadrune";
  // A fixed seed makes each run produce the same 300 files, so a round number in a failure message
  // can be reproduced. The xorshift below needs a start value other than zero, or it would return
  // zero forever.
  std::uint32_t rng = 0x1234567u;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(next() % 4);
    // Replaces one to four bytes at random places. The value is drawn before the index, since the
    // right side of an assignment is evaluated first, so the sequence does not depend on the
    // compiler.
    for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next());
    // About one file in five is also cut short, to anything from zero bytes to one less than its
    // full length.
    if (next() % 5 == 0) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(next() % bytes.size()), bytes.end());
    WriteBytes(path, bytes);
    const std::vector<double> before = Values();
    const std::uint64_t generation = plug.mStateGeneration.load();
    face->Status("");
    // Loads the file in place, without the dialog or the copying of an import. An empty status
    // afterwards is the sign of success, which is why it is cleared just before.
    face->LoadUserPresetFile(path);
    if (face->StatusText().empty()) {
      ++loaded;
      // One load counts as exactly one new generation, and the values it brings must be finite and
      // within their ranges, however the bytes were changed.
      EXPECT_EQ(plug.mStateGeneration.load(), generation + 1);
      EXPECT_EQ(face->Identity(), "crafted");
      for (int i = 0; i < vrindles::kNumParams; ++i) {
        const iplug::IParam* p = plug.GetParam(i);
        EXPECT_TRUE(std::isfinite(Value(i)) && Value(i) >= p->GetMin() && Value(i) <= p->GetMax()) << i;
      }
    } else {
      EXPECT_EQ(face->StatusText(), "Not a Kadrune preset") << round;
      EXPECT_EQ(plug.mStateGeneration.load(), generation) << round;
      EXPECT_EQ(Values(), before) << round;
    }
  }
  // Without this the test would also pass if each file were simply refused.
  EXPECT_GT(loaded, 0);
}

// A frozen loop recorded through the plug-in: LOOPS, some audio, freeze.
// Returns the saved state with the loop, empty when none was captured.
std::vector<std::uint8_t> RecordFrozenLoop(Vrindles& plug) {
  plug.SetSampleRate(48000.0);
  plug.SetBlockSize(512);
  plug.SetChannelConnections(iplug::kInput, 2);
  plug.SetChannelConnections(iplug::kOutput, 2);
  plug.OnParamReset(iplug::kReset);
  plug.OnReset();
  plug.SendParameterValueFromAPI(vrindles::kMode, 2, false);
  plug.SendParameterValueFromAPI(vrindles::kSaveFrozenAudio, 1, false);
  std::vector<double> inL(512), inR(512), outL(512), outR(512);
  double* ins[2] = {inL.data(), inR.data()};
  double* outs[2] = {outL.data(), outR.data()};
  for (int k = 0; k < 200; ++k) {
    for (std::size_t i = 0; i < inL.size(); ++i) {
      // The phase comes from the running sample number k * 512 + i, so the 220 Hz sine continues
      // across block borders without a jump.
      inL[i] = 0.5 * std::sin(6.283185307179586 * 220.0 * static_cast<double>(k * 512 + static_cast<int>(i)) / 48000.0);
    }
    inR = inL;
    if (k == 150) plug.SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
    plug.ProcessBlock(ins, outs, 512);
  }
  iplug::IByteChunk chunk;
  // 348 bytes is the size of a state without loop audio; anything not larger means that nothing
  // was captured.
  if (!plug.SerializeState(chunk) || chunk.Size() <= 348) return {};
  return std::vector<std::uint8_t>(chunk.GetData(), chunk.GetData() + chunk.Size());
}

// The copies of a frozen loop are the preset bar's large allocations; when
// memory runs out for one of them the operation ends with a message, changes
// nothing, and nothing escapes into the framework's event handling.
TEST_F(PresetStepperTest, RunningOutOfMemoryForALoopEndsWithAMessage) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::vector<std::uint8_t> withLoop = RecordFrozenLoop(plug);
  ASSERT_FALSE(withLoop.empty()) << "no frozen loop was captured";
  const std::size_t loopBytes = withLoop.size() - 348;  // after 41 values and the section's framing
  const std::string outside = home.Path() + "/src/Loop.kadrune";
  WriteBytes(outside, withLoop);
  const std::string dir = home.PresetsDir();

  struct Case {
    const char* what;
    std::size_t failing;
  };
  // The two buffers are told apart by size: reading the file needs its full length, while taking
  // the loop out of the state needs 348 bytes less. Each round refuses one of them, so both points
  // of failure are reached.
  const Case cases[] = {{"the file's bytes", withLoop.size()}, {"the loop taken from the state", loopBytes}};
  for (const Case& c : cases) {
    // Gives each round a known preset and state, so that a partly applied import would show.
    ASSERT_TRUE(face->Load(3));
    const std::vector<double> before = Values();
    const std::uint64_t generation = plug.mStateGeneration.load();
    AnswerDialogWith(outside);
    face->Status("");
    {
      kadrune_test::ScopedAllocFailure noMemory(c.failing);
      EXPECT_NO_THROW(Pick({"Load preset..."})) << c.what;
      // Proves that the refusal really took place; otherwise a change in buffer sizes could leave
      // the test passing without trying anything. The surrounding scope ends before the checks
      // below, which need memory themselves.
      EXPECT_GT(noMemory.Refused(), 0u) << c.what;
    }
    EXPECT_EQ(face->StatusText(), "Not enough memory") << c.what;
    EXPECT_EQ(Values(), before) << c.what;
    EXPECT_EQ(plug.mStateGeneration.load(), generation) << c.what;
    EXPECT_EQ(face->Identity(), "TREM - 04 Square Cut") << c.what;
    EXPECT_EQ(FilesIn(dir), 0u) << c.what << ": the import keeps no copy";
  }

  // Saving while the loaded loop waits for the audio thread copies it.
  WriteBytes(dir + "/Loop.kadrune", withLoop);
  // Loads straight from the presets folder, so no second copy appears, and the state then saved
  // must equal the file byte for byte, loop included.
  ASSERT_TRUE(face->LoadUserPresetFile(dir + "/Loop.kadrune"));
  ASSERT_EQ(SavedStateBytes(), withLoop);
  AnswerDialogWith(dir + "/Copy.kadrune");
  {
    kadrune_test::ScopedAllocFailure noMemory(loopBytes);
    EXPECT_NO_THROW(Pick({"Save preset..."}));
    EXPECT_GT(noMemory.Refused(), 0u);
  }
  EXPECT_EQ(face->StatusText(), "Could not save");
  EXPECT_FALSE(fs::exists(dir + "/Copy.kadrune"));
  EXPECT_FALSE(fs::exists(dir + "/Copy.kadrune.writing"));
  // The failed save leaves the bar on the preset that was loaded before it.
  EXPECT_EQ(face->Identity(), "Loop");
}

TEST_F(PresetStepperTest, UserSubmenuLoadsFilesOfTheFolder) {
  const std::string dir = home.PresetsDir();
  // 288 bytes: the tag, count 35 and 35 finite values, no loop section.
  std::vector<double> v35;
  for (int i = 0; i < 35; ++i) v35.push_back(plug.GetParam(i)->GetDefault());
  v35[vrindles::kMix] = 0.25;
  const std::vector<std::uint8_t> short35 = TaggedChunk(35, v35, false);
  ASSERT_EQ(short35.size(), 288u);
  WriteBytes(dir + "/b.kadrune", short35);
  // Relies on a file system that tells upper and lower case apart; otherwise this would overwrite
  // "b.kadrune" and the menu would list two files instead of three.
  WriteBytes(dir + "/B.kadrune", SavedStateBytes());
  WriteBytes(dir + "/A.kadrune", SavedStateBytes());
  WriteBytes(dir + "/x.kadrune.writing", SavedStateBytes());
  WriteBytes(dir + "/x.KADRUNE", SavedStateBytes());
  fs::create_directories(dir + "/y.kadrune");
  // Moves both parameters away from their defaults first. The short file has no values for them,
  // so finding the defaults afterwards shows that the load reset them instead of leaving them
  // alone.
  SetFromEditor(vrindles::kLoopOctaveDir, 2.0);
  SetFromEditor(vrindles::kLoopVoices, 2.0);

  OpenMenu();
  const IPopupMenu* user = face->Menu().GetItem(4)->GetSubmenu();
  // Of the six entries three are listed: the ".writing" file, the upper-case extension and the
  // folder named like a preset are left out.
  ASSERT_EQ(user->NItems(), 3);
  EXPECT_EQ(std::string(user->GetItemText(0)), "A");
  EXPECT_EQ(std::string(user->GetItemText(1)), "B");
  EXPECT_EQ(std::string(user->GetItemText(2)), "b");
  ASSERT_TRUE(graphics.PickPendingPopupMenuItem({"USER", "b"}));
  EXPECT_EQ(face->StatusText(), "");
  EXPECT_EQ(Value(vrindles::kMix), 0.25);
  EXPECT_EQ(Value(vrindles::kLoopOctaveDir), plug.GetParam(vrindles::kLoopOctaveDir)->GetDefault());
  EXPECT_EQ(Value(vrindles::kLoopVoices), plug.GetParam(vrindles::kLoopVoices)->GetDefault());
  EXPECT_EQ(face->Identity(), "b");
  // From a user preset the arrows start over at the first factory preset.
  face->Step(+1);
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 0);

  // A listed file that vanished before it was picked.
  OpenMenu();
  // Removed after the menu was built, so the entry is still there to be picked although its file
  // is gone.
  fs::remove(dir + "/A.kadrune");
  ASSERT_TRUE(graphics.PickPendingPopupMenuItem({"USER", "A"}));
  EXPECT_EQ(face->StatusText(), "Could not open that preset");
  // A tag past the list does nothing.
  IPopupMenu stray;
  // Tag 20007 would be the eighth user file, while the menu last listed three.
  stray.AddItem(new IPopupMenu::Item("stray", 0, 20000 + 7));
  stray.SetChosenItemIdx(0);
  face->Status("");
  face->OnPopupMenuSelection(&stray, 0);
  EXPECT_EQ(face->StatusText(), "");
}

TEST_F(PresetStepperTest, ShowPresetsFolderCreatesAndRevealsIt) {
  ASSERT_FALSE(fs::exists(home.PresetsDir()));
  ASSERT_TRUE(Pick({"Show presets folder"}));
  EXPECT_TRUE(fs::is_directory(home.PresetsDir()));
  const std::vector<std::string> revealed = IGraphics::RevealedPaths();
  // Exactly one path, since the constructor emptied the list.
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], home.PresetsDir());
}

// Through the real editor: the shown panel's bar takes the click, and what it
// remembered outlives the editor.
TEST_F(PresetStepperTest, RememberedPresetOutlivesTheEditor) {
  // Installs the view that the plug-in's own window will use. It stays in place for the whole
  // process until the factory is reset at the end of the test.
  UseEditorView();
  plug.OpenWindow(nullptr);
  IGraphics* ui = plug.GetUI();
  ASSERT_NE(ui, nullptr);
  auto* shownBar = dynamic_cast<WPresetStepper*>(ui->GetControlWithTag(100));
  auto* hiddenBar = dynamic_cast<WPresetStepper*>(ui->GetControlWithTag(101));
  ASSERT_NE(shownBar, nullptr);
  ASSERT_NE(hiddenBar, nullptr);
  EXPECT_FALSE(shownBar->IsHidden());
  EXPECT_TRUE(hiddenBar->IsHidden());
  // x = 430 lies in the next arrow, between 408 and 452.
  ui->OnMouseDown(430.f, 12.f, IMouseMod(true));
  ui->OnMouseUp(430.f, 12.f, IMouseMod(true));
  EXPECT_EQ(shownBar->Identity(), "TREM - 01 Quarter Sine");
  EXPECT_EQ(hiddenBar->Identity(), "TREM - 01 Quarter Sine");
  plug.CloseWindow();
  plug.OpenWindow(nullptr);
  // The earlier pointers belong to the editor that was closed, so the bar has to be looked up
  // again in the new one.
  auto* reopened = dynamic_cast<WPresetStepper*>(plug.GetUI()->GetControlWithTag(100));
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Identity(), "TREM - 01 Quarter Sine");
  plug.CloseWindow();
  IGraphics::SetViewFactory(nullptr);
}

TEST_F(PresetStepperTest, MenuThroughTheEditorView) {
  UseEditorView();
  graphics.OpenWindow(nullptr);
  auto* view = dynamic_cast<EditorView*>(graphics.GetView());
  ASSERT_NE(view, nullptr);
  IPlatformWindow window;
  view->MoveToWindow(&window);
  // Takes the place of the native menu and answers at once with a submenu and an item index. Both
  // are found by text, so the choice does not depend on positions.
  EditorView::SetNativeMenuPresenter([](IPopupMenu& root, const INativeMenuPlacement&) {
    IPopupMenu* repeat = root.GetItem(root.FindItemIndex("REPEAT"))->GetSubmenu();
    return INativeMenuChoice{repeat, repeat->FindItemIndex("Sub Drop")};
  });
  IViewMouseEvent press;
  press.x = 200.0;
  press.y = 10.0;
  view->MouseDown(press);
  // REPEAT starts at index 10 and Sub Drop is its twelfth preset, which gives 21.
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 21);
  EXPECT_EQ(face->Identity(), "REPEAT - 12 Sub Drop");
  // The presenter and the factory are static; left in place, they would change how menus and
  // windows behave in tests that run later.
  EditorView::SetNativeMenuPresenter(nullptr);
  IGraphics::SetViewFactory(nullptr);
  graphics.CloseWindow();
}

}  // namespace
