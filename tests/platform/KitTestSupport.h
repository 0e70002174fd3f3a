#pragma once

// A small editor delegate and a few controls for exercising the graphics kit
// without the plug-in.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "IControl.h"
#include "IGEditorDelegate.h"
#include "IGraphics.h"

namespace kit_test {

using namespace iplug;
using namespace iplug::igraphics;

// Parameters: 0 continuous 0..1, 1 stepped 0..4, 2 boolean; records what the
// editor sends.
class TestDelegate : public IGEditorDelegate {
 public:
  TestDelegate() : IGEditorDelegate(3) {
    GetParam(0)->InitDouble("Amount", 0.25, 0.0, 1.0, 0.001);
    GetParam(1)->InitInt("Steps", 2, 0, 4);
    GetParam(2)->InitBool("Switch", false);
  }

  void SendParameterValueFromUI(int paramIdx, double normalized) override {
    GetParam(paramIdx)->SetNormalized(normalized);
    sent.emplace_back(paramIdx, normalized);
  }
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override { gestures.emplace_back(paramIdx, true); }
  void EndInformHostOfParamChangeFromUI(int paramIdx) override { gestures.emplace_back(paramIdx, false); }

  std::vector<std::pair<int, double>> sent;
  std::vector<std::pair<int, bool>> gestures;
};

// Fills its rectangle with one colour and counts what reaches it.
class Swatch : public IControl {
 public:
  Swatch(const IRECT& r, IColor c, int paramIdx = kNoParameter) : IControl(r, paramIdx), colour(c) {}
  void Draw(IGraphics& g) override {
    ++draws;
    g.FillRect(colour, mRECT, &mBlend);
  }
  void OnMouseDown(float x, float y, const IMouseMod&) override { downs.emplace_back(x, y); }
  void OnMouseUp(float, float, const IMouseMod&) override { ++ups; }
  void OnMouseDrag(float, float, float, float dY, const IMouseMod&) override { dragY += dY; }
  void OnMouseWheel(float, float, const IMouseMod&, float d) override { wheel += d; }
  void OnMouseOut() override {
    ++outs;
    IControl::OnMouseOut();
  }
  void OnRescale() override { ++rescales; }
  bool OnKeyDown(float, float, const IKeyPress& key) override {
    keys.push_back(key.VK);
    return true;
  }
  void OnPopupMenuSelection(IPopupMenu* menu, int valIdx) override {
    ++menuCalls;
    picked = menu;
    pickedValIdx = valIdx;
  }

  IColor colour;
  int draws = 0;
  std::vector<std::pair<float, float>> downs;
  int ups = 0;
  float dragY = 0.f;
  float wheel = 0.f;
  int outs = 0;
  int rescales = 0;
  std::vector<int> keys;
  int menuCalls = 0;
  IPopupMenu* picked = nullptr;
  int pickedValIdx = -1;
};

// Where tests leave their pictures: a folder in the working directory (the
// build tree when run through ctest).
inline std::string OutputFolder(const std::string& sub) {
  const std::filesystem::path dir = std::filesystem::current_path() / "test-output" / sub;
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace kit_test
