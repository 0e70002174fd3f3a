// Opening the editor through the plug-in: the controls start at their
// parameters' current values without the host hearing of it, and the editor
// comes with its native view and frame timer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "EditorView.h"
#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "TempHome.h"
#include "Vrindles.h"
#include "VrindlesUI.h"

using namespace iplug::igraphics;

namespace {

std::string OutputFolder() {
  const auto dir = std::filesystem::current_path() / "test-output" / "editor-opening";
  std::filesystem::create_directories(dir);
  return dir.string();
}

iplug::InstanceInfo Info() {
  iplug::InstanceInfo info;
  info.mCocoaViewFactoryClassName = "Vrindles_View";
  return info;
}

void NoteChange(void* userData, void*, std::uint32_t, std::uint32_t, std::uint32_t element) {
  static_cast<std::vector<std::uint32_t>*>(userData)->push_back(element);
}

class EditorOpeningTest : public ::testing::Test {
 protected:
  EditorOpeningTest() : plug(Info()) {
    IMainLoop::Get().MakeCurrentThreadMain();
    IMainLoop::Get().Reset();
  }
  ~EditorOpeningTest() override {
    plug.CloseWindow();
    IMainLoop::Get().Reset();
  }

  // Every control linked to a parameter shows that parameter's value.
  void ExpectControlsMatchParameters(IGraphics& g) {
    int linked = 0;
    for (int i = 0; i < g.NControls(); ++i) {
      IControl* c = g.GetControl(i);
      const int idx = c->GetParamIdx();
      if (idx < 0) continue;
      ++linked;
      EXPECT_DOUBLE_EQ(c->GetValue(), plug.GetParam(idx)->GetNormalized())
          << "control " << i << " on " << vrindles::kSpecs[idx].name;
    }
    EXPECT_GT(linked, 30);
  }

  kadrune_test::TempHome home;
  Vrindles plug;
};

TEST_F(EditorOpeningTest, ControlsStartAtTheirParametersAndTheHostHearsNothing) {
  // Values away from both 0 and the defaults, set as the host would.
  struct Set {
    int param;
    double plain;
  };
  const Set sets[] = {{vrindles::kDrive, 0.7},          {vrindles::kMode, 2},
                      {vrindles::kTremDepth, 0.35},     {vrindles::kRepeatCount, 12},
                      {vrindles::kDirtTrimWow, 0.9},    {vrindles::kDirtTrimCrush, 0.1},
                      {vrindles::kLevel, 6},            {vrindles::kLoopVoices, 3},
                      {vrindles::kLoopMonoVoices, 1},   {vrindles::kDriveVoice, 1},
                      {vrindles::kLoopOctaveDir, 1},    {vrindles::kChaosSeed, 42}};
  for (const Set& s : sets) plug.SendParameterValueFromAPI(s.param, s.plain, false);

  std::vector<std::uint32_t> told;
  plug.AUAddPropertyListener(kKAUPropertyParameterChanged, &NoteChange, &told);
  const std::vector<double> before = [&] {
    std::vector<double> v;
    for (int i = 0; i < plug.NParams(); ++i) v.push_back(plug.GetParam(i)->Value());
    return v;
  }();

  ASSERT_NE(plug.OpenWindow(nullptr), nullptr);
  IGraphics& g = *plug.GetUI();
  ExpectControlsMatchParameters(g);
  EXPECT_TRUE(told.empty()) << "opening the editor sends nothing to the host";
  for (int i = 0; i < plug.NParams(); ++i) EXPECT_EQ(plug.GetParam(i)->Value(), before[i]) << i;

  // A control that takes its value now draws it: the face's mode switch sits
  // in the LOOPS stop, not the TREM one.
  g.DrawDirtyFrame();
  EXPECT_GT(g.GetPixel(273, 314).R, g.GetPixel(187, 306).R);
  ASSERT_TRUE(g.SaveSurfacePNG(OutputFolder() + "/face-opened.png"));

  ApplyPanelVisibility(&g, true);
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  ASSERT_TRUE(g.SaveSurfacePNG(OutputFolder() + "/back-opened.png"));
  // The WOW paddle's thumb is near the top (0.9: thumb top at 466), CRUSH's
  // near the bottom (0.1: at 490); the same spot of the thumb looks alike.
  const auto same = [](const IColor& a, const IColor& b) { return a.R == b.R && a.G == b.G && a.B == b.B; };
  EXPECT_TRUE(same(g.GetPixel(64, 466 + 7), g.GetPixel(232, 490 + 7)));
  EXPECT_FALSE(same(g.GetPixel(64, 466 + 7), g.GetPixel(232, 466 + 7)));
  EXPECT_FALSE(same(g.GetPixel(232, 490 + 7), g.GetPixel(64, 490 + 7)));
  EXPECT_TRUE(told.empty());

  // Reopening after the host moved a value shows the new one.
  plug.CloseWindow();
  plug.SendParameterValueFromAPI(vrindles::kDirtTrimWow, 0.2, false);
  told.clear();
  ASSERT_NE(plug.OpenWindow(nullptr), nullptr);
  ExpectControlsMatchParameters(*plug.GetUI());
  EXPECT_TRUE(told.empty());
  plug.AURemovePropertyListener(kKAUPropertyParameterChanged, &NoteChange, &told);
}

TEST_F(EditorOpeningTest, DefaultsShowOnANewInstance) {
  ASSERT_NE(plug.OpenWindow(nullptr), nullptr);
  ExpectControlsMatchParameters(*plug.GetUI());
  IControl* level = nullptr;
  plug.GetUI()->ForControlWithParam(vrindles::kLevel, [&](IControl* c) { level = c; });
  ASSERT_NE(level, nullptr);
  EXPECT_DOUBLE_EQ(level->GetValue(), 0.5) << "0 dB sits mid-travel";
}

// Both panels in every mode, as the editor opens on them; the pictures are
// for looking at.
TEST_F(EditorOpeningTest, RendersBothPanelsInEveryMode) {
  struct Look {
    const char* name;
    double mode;
    double repeatEngine;
    bool frozen;
  };
  const Look looks[] = {{"trem", 0, 1, false},
                        {"repeat", 1, 1, false},
                        {"repeat-legacy-echo", 1, 0, false},
                        {"loops", 2, 1, false},
                        {"loops-frozen", 2, 1, true}};
  const std::string folder = OutputFolder();
  for (const Look& look : looks) {
    plug.SendParameterValueFromAPI(vrindles::kMode, look.mode, false);
    plug.SendParameterValueFromAPI(vrindles::kRepeatEngine, look.repeatEngine, false);
    plug.SendParameterValueFromAPI(vrindles::kLoopFreeze, look.frozen ? 1 : 0, false);
    plug.mFrozenIndicator = look.frozen;
    for (const bool back : {false, true}) {
      plug.mShowBackPanel = back;
      ASSERT_NE(plug.OpenWindow(nullptr), nullptr);
      IGraphics& g = *plug.GetUI();
      g.DrawDirtyFrame();
      g.DrawDirtyFrame();
      ExpectControlsMatchParameters(g);
      const std::string file = folder + "/" + (back ? "back-" : "face-") + look.name + ".png";
      ASSERT_TRUE(g.SaveSurfacePNG(file));
      plug.CloseWindow();
    }
  }
  plug.mFrozenIndicator = false;
  plug.mShowBackPanel = false;
}

TEST_F(EditorOpeningTest, ThePlugInsEditorComesWithItsViewAndFrameTimer) {
  void* handle = plug.OpenWindow(nullptr);
  ASSERT_NE(handle, nullptr);
  auto* view = dynamic_cast<EditorView*>(plug.GetUI()->GetView());
  ASSERT_NE(view, nullptr) << "no view factory installed: the plug-in's own view class";
  EXPECT_EQ(handle, view->NativeHandle());
  EXPECT_EQ(EditorView::FromNative(static_cast<KAUNativeView*>(handle)), view);
  EXPECT_FALSE(view->HasTimer()) << "out of any window";

  IPlatformWindow window;
  view->MoveToWindow(&window);
  EXPECT_TRUE(view->HasTimer());
  IMainLoop::Get().Advance(0.1);
  EXPECT_EQ(view->GetRenderTickCount(), 7u);
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
  plug.CloseWindow();
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 0) << "closing the editor stops its timer";
}

}  // namespace
