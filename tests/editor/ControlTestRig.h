#pragma once

// A plug-in with an editor surface of its own, for exercising single editor
// controls: fonts and images loaded as the editor loads them, host
// notifications recorded, host automation and frames driven by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AUStandIn.h"
#include "IControl.h"
#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "Vrindles.h"

namespace control_test {

using namespace iplug::igraphics;

// A parameter value that reached the host from the editor.
struct Sent {
  int param;
  double plain;
  bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.param << ", " << s.plain << "}";
}

// A one-colour ground, for tests that read pixels.
class Ground : public IControl {
 public:
  Ground(const IRECT& r, IColor c) : IControl(r), colour(c) { SetIgnoreMouse(true); }
  void Draw(IGraphics& g) override { g.FillRect(colour, mRECT); }
  IColor colour;
};

// Draws whatever its function draws: the reference a control is compared with.
class Painter : public IControl {
 public:
  Painter(const IRECT& r, std::function<void(IGraphics&)> f) : IControl(r), paint(std::move(f)) {
    SetIgnoreMouse(true);
  }
  void Draw(IGraphics& g) override { paint(g); }
  std::function<void(IGraphics&)> paint;
};

// Counts the presses that fall through to it.
class PressRecorder : public IControl {
 public:
  explicit PressRecorder(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics&) override {}
  void OnMouseDown(float, float, const IMouseMod&) override { ++presses; }
  int presses = 0;
};

class Rig {
 public:
  static constexpr IColor kPaper{255, 240, 230, 210};

  Rig() : plug(MakeInfo()), graphics(plug, 460, 640, 60, 1.f) {
    IMainLoop::Get().MakeCurrentThreadMain();
    EXPECT_TRUE(graphics.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
    EXPECT_TRUE(graphics.LoadFont("Jost-SemiBold", "Jost-SemiBold.ttf"));
    EXPECT_TRUE(graphics.LoadFont("Jost-Medium", "Jost-Medium.ttf"));
    plug.AUAddPropertyListener(kKAUPropertyParameterChanged, &Rig::OnHostNotified, this);
  }

  static iplug::InstanceInfo MakeInfo() {
    iplug::InstanceInfo info;
    info.mCocoaViewFactoryClassName = "Vrindles_View";
    return info;
  }

  // A background to look at: the panel artwork, or a plain ground for pixel tests.
  void AttachPanel(const char* image) {
    graphics.AttachControl(new IBitmapControl(graphics.GetBounds(), graphics.LoadBitmap(image)), iplug::kNoTag, "");
  }
  void AttachGround(IColor c = kPaper) { graphics.AttachControl(new Ground(graphics.GetBounds(), c)); }

  // Attaches a control and hands it its parameter's present value, as the
  // framework does for every control when the editor opens.
  template <typename T>
  T* Attach(T* control, const char* group = "face") {
    graphics.AttachControl(control, iplug::kNoTag, group);
    if (const iplug::IParam* param = control->GetParam()) control->SetValue(param->GetNormalized());
    return control;
  }

  IBitmap Image(const char* name) { return graphics.LoadBitmap(name, 1, false, 0); }

  double Plain(int idx) const { return plug.GetParam(idx)->Value(); }
  double Normalized(int idx, double plain) const { return plug.GetParam(idx)->ToNormalized(plain); }

  // A change from the host: stored, then delivered to the editor's controls
  // of that parameter as the framework's idle timer would deliver it.
  void Automate(int idx, double plain) {
    plug.SendParameterValueFromAPI(idx, plain, false);
    const double n = plug.GetParam(idx)->GetNormalized();
    graphics.ForControlWithParam(idx, [n](IControl* c) { c->SetValueFromDelegate(n); });
  }

  // One frame of the editor's timer; true when anything was drawn.
  bool Frame() { return graphics.DrawDirtyFrame(); }
  // Frames until nothing but always-dirty controls is left.
  void Settle() {
    for (int i = 0; i < 3; ++i) Frame();
  }

  void Press(float x, float y, IMouseMod mod = IMouseMod(true)) { graphics.OnMouseDown(x, y, mod); }
  void Release(float x, float y, IMouseMod mod = IMouseMod(true)) { graphics.OnMouseUp(x, y, mod); }
  void Click(float x, float y, IMouseMod mod = IMouseMod(true)) {
    Press(x, y, mod);
    Release(x, y, mod);
  }
  // Moves the pointer by dy in steps of at most 5 points while a button is held.
  void Drag(float x, float y, float dy, IMouseMod mod = IMouseMod(true)) {
    float moved = 0.f;
    while (std::fabs(dy - moved) > 0.f) {
      const float step = std::fabs(dy - moved) > 5.f ? std::copysign(5.f, dy) : dy - moved;
      moved += step;
      graphics.OnMouseDrag(x, y + moved, 0.f, step, mod);
    }
  }

  // Draws everything and writes the surface where ctest runs.
  std::string Snapshot(const std::string& name) {
    graphics.DrawAll();
    const std::filesystem::path dir = std::filesystem::current_path() / "test-output" / "editor-controls";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(graphics.SaveSurfacePNG(path)) << path;
    return path;
  }

  // Opaque pixels in a rectangle that differ from the colour (ink drawn over a ground).
  int InkedPixels(const IRECT& r, IColor ground = kPaper) {
    int n = 0;
    for (float y = r.T + 0.5f; y < r.B; y += 1.f) {
      for (float x = r.L + 0.5f; x < r.R; x += 1.f) {
        const IColor p = graphics.GetPixel(x, y);
        if (std::abs(p.R - ground.R) + std::abs(p.G - ground.G) + std::abs(p.B - ground.B) > 24) ++n;
      }
    }
    return n;
  }

  std::vector<IColor> Pixels(const IRECT& r) {
    std::vector<IColor> px;
    for (float y = r.T + 0.5f; y < r.B; y += 1.f) {
      for (float x = r.L + 0.5f; x < r.R; x += 1.f) px.push_back(graphics.GetPixel(x, y));
    }
    return px;
  }

  // True when the control draws, pixel for pixel, what the reference draws in
  // the control's rectangle over the same ground.
  bool DrawsLike(IControl* control, const std::function<void(IGraphics&)>& reference) {
    const IRECT r = control->GetRECT();
    graphics.DrawAll();
    const std::vector<IColor> drawn = Pixels(r);
    const bool wasHidden = control->IsHidden();
    control->Hide(true);
    Painter* painter = Attach(new Painter(r, reference), "");
    graphics.DrawAll();
    const std::vector<IColor> expected = Pixels(r);
    painter->Hide(true);
    control->Hide(wasHidden);
    return drawn == expected;
  }

  std::vector<Sent> TakeSent() { return std::exchange(sent, {}); }

  Vrindles plug;
  IGraphics graphics;
  std::vector<Sent> sent;

 private:
  static void OnHostNotified(void* self, void*, std::uint32_t, std::uint32_t, std::uint32_t elem) {
    auto* rig = static_cast<Rig*>(self);
    const int idx = static_cast<int>(elem);
    rig->sent.push_back({idx, rig->plug.GetParam(idx)->Value()});
  }
};

}  // namespace control_test
