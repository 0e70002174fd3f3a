// Texts that change with the values they show, measured with the editor's own
// fonts: every text a label can show stays inside the label's rectangle, at
// its style's size when it fits and shrunk just enough when it does not.

#include "TextFit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ControlTestRig.h"
#include "DrawTracked.h"
#include "VrindlesLayout.h"
#include "VrindlesUI.h"
#include "WDecayLabel.h"
#include "WLoopMotionRateLabel.h"
#include "WMacroLabel.h"
#include "WReadout.h"
#include "WRepeatLabel.h"
#include "WWellText.h"

using namespace control_test;
using namespace vrindles;

namespace {

TEST(TextFit, AFittingTextKeepsItsSizeAndALongOneShrinksJustEnough) {
  Rig rig;
  const IText style(14.f, kInkLabel, "Jost-SemiBold");
  const char* text = "RATE \xC2\xB7 0.25x";
  IRECT box;
  const float natural = rig.graphics.MeasureText(style, text, box);
  ASSERT_GT(natural, 80.f) << "the font gives the text its width";
  EXPECT_EQ(FittedTextSize(rig.graphics, style, text, natural), 14.f);
  EXPECT_EQ(FittedTextSize(rig.graphics, style, text, 200.f), 14.f);
  for (const float width : {76.f, 50.f, 10.f}) {
    const float size = FittedTextSize(rig.graphics, style, text, width);
    IText fitted = style;
    fitted.mSize = size;
    const float w = rig.graphics.MeasureText(fitted, text, box);
    EXPECT_LE(w, width - 1.f) << width << ": a point to spare for the glyphs' edges";
    EXPECT_GT(w, 0.99f * (width - 1.f)) << width << ": no smaller than it must be";
  }

  const IText value(14.f, kInkValue, "Jost-Medium");
  const float tracked = TrackedWidth(rig.graphics, value, "16.00s MAX", 0.2f);
  ASSERT_GT(tracked, 96.f);
  EXPECT_EQ(FittedTrackedSize(rig.graphics, value, "16.00s MAX", 0.2f, tracked), 14.f);
  IText fitted = value;
  fitted.mSize = FittedTrackedSize(rig.graphics, value, "16.00s MAX", 0.2f, 96.f);
  const float w = TrackedWidth(rig.graphics, fitted, "16.00s MAX", 0.2f);
  EXPECT_LE(w, 95.f);
  EXPECT_GT(w, 0.99f * 95.f);
  EXPECT_EQ(FittedTrackedSize(rig.graphics, value, "", 0.2f, 10.f), 14.f) << "nothing to fit";
}

// One label and the texts it can show, each with the values that show it.
struct Shown {
  std::string text;
  std::function<void()> set;
};

struct Label {
  const char* name;
  IControl* control;
  IText style;
  float tracking;  // below 0: drawn with DrawText into the rectangle
  float cx;        // the centre of a letter-spaced text
  float cy;
  std::vector<Shown> texts;
};

class TextFitTest : public ::testing::Test {
 protected:
  TextFitTest() {
    rig.AttachGround();
    unclipped = rig.Attach(new Painter(rig.graphics.GetBounds(), [this](IGraphics& g) {
      if (target != nullptr) target->Draw(g);
    }), "");
    reference = rig.Attach(new Painter(IRECT(), [](IGraphics&) {}), "");
    unclipped->Hide(true);
    reference->Hide(true);
  }

  template <typename T>
  T* Add(T* control) {
    T* c = rig.Attach(control, "");
    c->Hide(true);
    return c;
  }

  // A sweep of settings; each new text is kept with the first settings that show it.
  static void Collect(std::vector<Shown>& into, std::map<std::string, bool>& seen, const std::string& text,
                      std::function<void()> set) {
    if (seen.emplace(text, true).second) into.push_back({text, std::move(set)});
  }

  // The width the text takes at the label's own size, and the room it has.
  float NaturalWidth(const Label& l, const std::string& text) {
    IRECT box;
    return l.tracking < 0.f ? rig.graphics.MeasureText(l.style, text.c_str(), box)
                            : TrackedWidth(rig.graphics, l.style, text.c_str(), l.tracking);
  }
  static float Room(const Label& l) {
    const IRECT r = l.control->GetRECT();
    return l.tracking < 0.f ? r.W() : 2.f * std::min(l.cx - r.L, r.R - l.cx);
  }

  // Ink of the label drawn without the clip to its rectangle: inside the
  // rectangle, outside it (a band of 30 points around it), and the width
  // of the ink inside.
  struct Ink {
    int inside = 0;
    int outside = 0;
    float width = 0.f;
  };
  Ink DrawUnclipped(IControl* label) {
    target = label;
    unclipped->Hide(false);
    rig.graphics.DrawAll();
    unclipped->Hide(true);
    target = nullptr;
    const IRECT r = label->GetRECT();
    Ink ink;
    ink.inside = rig.InkedPixels(r);
    const IRECT band(r.L - 30.f, r.T - 30.f, r.R + 30.f, r.B + 30.f);
    ink.outside = rig.InkedPixels(IRECT(band.L, band.T, band.R, r.T)) + rig.InkedPixels(IRECT(band.L, r.B, band.R, band.B)) +
                  rig.InkedPixels(IRECT(band.L, r.T, r.L, r.B)) + rig.InkedPixels(IRECT(r.R, r.T, band.R, r.B));
    float left = r.R;
    float right = r.L;
    for (float x = r.L + 0.5f; x < r.R; x += 1.f) {
      if (rig.InkedPixels(IRECT(x - 0.5f, r.T, x + 0.5f, r.B)) > 0) {
        left = std::min(left, x - 0.5f);
        right = std::max(right, x + 0.5f);
      }
    }
    ink.width = right > left ? right - left : 0.f;
    return ink;
  }

  // Whether the label, drawn as the editor draws it, looks exactly like its
  // text drawn at the style's own size.
  bool DrawnAtItsOwnSize(const Label& l, const std::string& text) {
    l.control->Hide(false);
    rig.graphics.DrawAll();
    const std::vector<IColor> drawn = rig.Pixels(l.control->GetRECT());
    l.control->Hide(true);
    reference->SetRECT(l.control->GetRECT());
    reference->paint = [&l, text](IGraphics& g) {
      if (l.tracking < 0.f) {
        g.DrawText(l.style, text.c_str(), l.control->GetRECT());
      } else {
        DrawTracked(g, l.style, text.c_str(), l.cx, l.cy, l.tracking);
      }
    };
    reference->Hide(false);
    rig.graphics.DrawAll();
    reference->Hide(true);
    return drawn == rig.Pixels(l.control->GetRECT());
  }

  Rig rig;
  Painter* unclipped = nullptr;
  Painter* reference = nullptr;
  IControl* target = nullptr;
};

TEST_F(TextFitTest, EveryTextALabelCanShowStaysInsideItsRectangle) {
  std::vector<Label> labels;
  const auto automate = [this](int idx, double plain) { return [this, idx, plain] { rig.Automate(idx, plain); }; };
  const auto both = [](std::function<void()> a, std::function<void()> b) {
    return [a, b] {
      a();
      b();
    };
  };

  {  // the motion rate under its knob, at every knob position
    Label l{"motion rate", Add(new WLoopMotionRateLabel(IRECT(344.f, 330.f, 420.f, 347.f))),
            IText(14.f, kInkLabel, "Jost-SemiBold"), -1.f, 0.f, 0.f, {}};
    std::map<std::string, bool> seen;
    for (int i = 0; i <= 1000; ++i) {
      char text[32];
      WLoopMotionRateLabel::FormatRate(i / 1000.0, text, sizeof(text));
      Collect(l.texts, seen, text, both(automate(kMode, 2), automate(kLoopMotionRate, i / 1000.0)));
    }
    labels.push_back(l);
  }
  {  // the readout in every mode, free over the whole travel, synced at every division and many tempos
    auto* readout = Add(new WReadout(IRECT(36.f, 566.f, 132.f, 596.f), &rig.plug));
    Label l{"readout", readout, IText(14.f, kInkValue, "Jost-Medium"), 0.2f, 84.f, 581.f, {}};
    std::map<std::string, bool> seen;
    const auto note = [&](std::function<void()> set) {
      set();
      char text[32];
      readout->Format(text);
      Collect(l.texts, seen, text, set);
    };
    for (const int mode : {0, 1, 2}) {
      for (const int engine : {0, 1}) {
        const auto base = [=, this] {
          rig.Automate(kMode, mode);
          rig.Automate(kRepeatEngine, engine);
        };
        for (int i = 0; i <= 1000; ++i) {
          note([=, this] {
            base();
            rig.Automate(kSync, 0);
            rig.Automate(kMacro, i / 1000.0);
          });
        }
        for (const double bpm : {20.0, 31.0, 45.0, 60.0, 75.0, 97.0, 120.0, 133.0, 174.0, 240.0, 500.0, 999.0}) {
          for (int d = 0; d < 16; ++d) {
            note([=, this] {
              base();
              rig.Automate(kSync, 1);
              rig.Automate(kSyncDivision, d);
              rig.plug.mHostTempo = bpm;
            });
          }
        }
      }
    }
    labels.push_back(l);
  }
  {
    Label l{"MACRO caption", Add(new WMacroLabel(IRECT(170.f, 141.f, 290.f, 161.f), &VrindlesLayout::kPortraitFace)),
            IText(13.f, kInkLabel, "Jost-SemiBold"), 0.18f, 230.f, 152.45f, {}};
    l.texts = {{"RATE", automate(kMode, 0)}, {"TIME", automate(kMode, 1)}, {"LENGTH", automate(kMode, 2)}};
    labels.push_back(l);
  }
  {
    Label l{"repeat caption", Add(new WRepeatLabel(IRECT(185.f, 340.f, 300.f, 370.f), false, 230.f, 352.15f)),
            IText(11.f, kInkLabel, "Jost-SemiBold"), 0.18f, 230.f, 352.15f, {}};
    l.texts = {{"REPEAT", automate(kRepeatEngine, 1)}, {"ECHO", automate(kRepeatEngine, 0)}};
    labels.push_back(l);
  }
  {
    Label l{"repeat count", Add(new WRepeatLabel(IRECT(285.f, 205.f, 343.f, 223.f), true)),
            IText(18.f, kInkLabel, "Jost-Medium"), 0.f, 314.f, 214.f, {}};
    for (const auto& [engine, param] : {std::pair{1, kRepeatCount}, std::pair{0, kLegacyEchoRepeats}}) {
      const iplug::IParam* p = rig.plug.GetParam(param);
      for (int n = static_cast<int>(p->GetMin()); n <= static_cast<int>(p->GetMax()); ++n) {
        l.texts.push_back({std::to_string(n), both(automate(kRepeatEngine, engine), automate(param, n))});
      }
    }
    labels.push_back(l);
  }
  for (const bool feedbackOnly : {false, true}) {
    Label l{feedbackOnly ? "feedback caption" : "decay caption",
            Add(new WDecayLabel(IRECT(feedbackOnly ? 344.f : 200.f, 123.f, feedbackOnly ? 428.f : 284.f, 142.f), feedbackOnly)),
            IText(14.f, kInkLabel, "Jost-SemiBold"), -1.f, 0.f, 0.f, {}};
    // The feedback caption with the legacy echo is the same text, dimmed.
    l.texts = {{feedbackOnly ? "FEEDBACK" : "DECAY", automate(kRepeatEngine, 1)}};
    if (!feedbackOnly) l.texts.push_back({"FEEDBACK", automate(kRepeatEngine, 0)});
    labels.push_back(l);
  }
  {
    Label l{"seed well", Add(new WWellText(IRECT(92.f, 540.f, 136.f, 560.f), kChaosSeed, FormatSeed, 12.f, 0.18f)),
            IText(12.f, kInkValue, "Jost-Medium"), 0.18f, 114.f, 550.f, {}};
    for (int seed = 0; seed <= 99; ++seed) {
      char text[16];
      std::snprintf(text, sizeof(text), "%02d", seed);
      l.texts.push_back({text, automate(kChaosSeed, seed)});
    }
    labels.push_back(l);
  }

  int shrunk = 0;
  for (const Label& l : labels) {
    ASSERT_FALSE(l.texts.empty()) << l.name;
    for (const Shown& shown : l.texts) {
      shown.set();
      const Ink ink = DrawUnclipped(l.control);
      EXPECT_GT(ink.inside, 0) << l.name << ": \"" << shown.text << "\" draws nothing";
      EXPECT_EQ(ink.outside, 0) << l.name << ": \"" << shown.text << "\" runs past its rectangle, "
                                << NaturalWidth(l, shown.text) << " points in " << Room(l);
      if (NaturalWidth(l, shown.text) <= Room(l)) {
        EXPECT_TRUE(DrawnAtItsOwnSize(l, shown.text)) << l.name << ": \"" << shown.text << "\" fits and is not shrunk";
      } else {
        ++shrunk;
        EXPECT_GT(ink.width, 0.9f * Room(l)) << l.name << ": \"" << shown.text << "\" shrunk no more than it must";
      }
    }
  }
  // What the fonts make too wide at the labels' own sizes.
  EXPECT_GT(shrunk, 0) << "the sweep no longer reaches a text that needs shrinking";
}

}  // namespace
