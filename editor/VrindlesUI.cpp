/*
 * Builds the editor surface and supplies the actions its buttons run. MakeVrindlesLayout loads
 * fonts and bitmaps, then attaches the controls from back to front, putting each into the group of
 * its panel; ApplyPanelVisibility later hides one group and shows the other. The plug-in's
 * mShowBackPanel links the two: a flip button writes it and a rebuilt editor reads it. StepAction
 * and FormatSeed serve the seed well, one changing the parameter and the other turning it into
 * text. Attach order matters, since later controls lie above earlier ones and get a press first.
 */
#include "VrindlesUI.h"

#include <algorithm>
#include <cstdio>

#include "ControlReads.h"
#include "IParam.h"
#include "Params.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"
#include "WBackChip.h"
#include "WBackChoice.h"
#include "WDecayLabel.h"
#include "WFreezeButton.h"
#include "WHitButton.h"
#include "WLoopMotionRate.h"
#include "WLoopMotionRateLabel.h"
#include "WLoopVoices.h"
#include "WMacroKnob.h"
#include "WMacroLabel.h"
#include "WModeSwitch.h"
#include "WOctaveDir.h"
#include "WPaddleSlider.h"
#include "WPresetStepper.h"
#include "WReadout.h"
#include "WRepeatButton.h"
#include "WRepeatKnob.h"
#include "WRepeatLabel.h"
#include "WStripKnob.h"
#include "WSyncToggle.h"
#include "WTouchTarget.h"
#include "WVoiceToggle.h"
#include "WVrindleLamp.h"
#include "WWellText.h"


using iplug::igraphics::COLOR_TRANSPARENT;
using iplug::igraphics::EBlend;
using iplug::igraphics::EUIResizerMode;
using iplug::igraphics::IActionFunction;
using iplug::igraphics::IBitmap;
using iplug::igraphics::IBitmapControl;
using iplug::igraphics::IColor;
using iplug::igraphics::IControl;
using iplug::igraphics::IGraphics;
using iplug::igraphics::IRECT;
using iplug::kNoTag;
using VrindlesLayout::kPortraitBack;
using VrindlesLayout::kPortraitFace;
using VrindlesLayout::KnobSpec;

namespace {

// StripFor passes this count for each knob strip; a strip with another number of frames would be
// sliced at the wrong places.
constexpr int kStripFrames = 61;
// Group names given at AttachControl and looked up by ApplyPanelVisibility. A control attached
// without either name would stay on show when the panels flip.
const char* const kFace = "face";
const char* const kBack = "back";

// The click action of a panel switch: remembers the panel in the plug-in so
// the editor reopens on it, then shows it.
IActionFunction FlipAction(IGraphics* graphics, Vrindles* plug, bool showBack) {
  // Both pointers are captured as they are, so the graphics context and the plug-in must outlive
  // the control that holds this action.
  return [graphics, plug, showBack](IControl*) {
    plug->mShowBackPanel = showBack;
    ApplyPanelVisibility(graphics, showBack);
  };
}

// The false means the strip's frames are stacked vertically.
IBitmap StripFor(IGraphics& g, const KnobSpec& spec) { return g.LoadBitmap(spec.strip, kStripFrames, false, 0); }

}  // namespace

void ApplyPanelVisibility(IGraphics* graphics, bool showBack) {
  // The two groups get opposite flags, so one call replaces one panel by the other. It reaches
  // just the controls attached so far; those added later need another call.
  graphics->ForControlInGroup(kFace, [showBack](IControl* c) { c->Hide(showBack); });
  graphics->ForControlInGroup(kBack, [showBack](IControl* c) { c->Hide(!showBack); });
}

IActionFunction StepAction(int paramIdx, int delta) {
  // The index and step are captured by value because the action runs long after StepAction has
  // returned.
  return [paramIdx, delta](IControl* c) {
    iplug::IGEditorDelegate* dlg = c->GetDelegate();
    const iplug::IParam* param = dlg != nullptr ? dlg->GetParam(paramIdx) : nullptr;
    if (param == nullptr) return;
    const int lo = static_cast<int>(param->GetMin());
    const int hi = static_cast<int>(param->GetMax());
    // Both ends count: a range of 0..99 has 100 values.
    const int n = hi - lo + 1;
    // An empty range would make the remainder below divide by zero.
    if (n <= 0) return;
    // With 0..99 and a step of +1, 99 gives (100 % 100 + 100) % 100 = 0. With -1, 0 gives (-1 %
    // 100 + 100) % 100 = 99.
    const int cur = static_cast<int>(param->Value());
    // The remainder follows the dividend's sign; adding n once more keeps the
    // result inside lo..hi for steps in either direction.
    const int next = lo + (((cur - lo + delta) % n) + n) % n;
    // The delegate expects a normalised value, while next is in the parameter's own units.
    dlg->SendParameterValueFromUI(paramIdx, ControlReads::Normalized(*param, next));
    // The value is shown by other controls than the clicked one, so all are redrawn.
    if (IGraphics* g = c->GetUI()) g->SetAllControlsDirty();
  };
}

void FormatSeed(const iplug::IParam* param, char* buffer, int size) {
  // Without room for even the terminator, nothing is written.
  if (buffer == nullptr || size <= 0) return;
  int value = 0;
  // Clamping keeps the text at two digits: 7 becomes "07" and 150 would become "99".
  if (param != nullptr) value = std::clamp(static_cast<int>(param->Value()), 0, 99);
  // Both digits and the terminator need a size of 3; a smaller buffer gets cut but still
  // terminated text.
  std::snprintf(buffer, static_cast<std::size_t>(size), "%02d", value);
}

void MakeVrindlesLayout(IGraphics* graphics, Vrindles* plug) {
  IGraphics& g = *graphics;
  // On the 460 x 640 surface this allows 345 x 480 up to 920 x 1280.
  g.SetScaleConstraints(0.75f, 2.f);
  // Dragging the corner scales the finished layout; the false keeps the kit from laying it out
  // again. The handle is transparent at rest, faint under the mouse and stronger while dragged.
  g.AttachCornerResizer(EUIResizerMode::Scale, false, COLOR_TRANSPARENT, IColor(90, 61, 47, 30),
                        IColor(150, 61, 47, 30), 18.f);
  // The first argument is the name that controls put into their IText, so the two spellings must
  // match.
  g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf");
  g.LoadFont("Jost-SemiBold", "Jost-SemiBold.ttf");
  g.LoadFont("Jost-Medium", "Jost-Medium.ttf");

  // Single-frame images. The mode switch and the voice toggle share switchThumb, and the four dirt
  // trims share paddle.
  const IBitmap bgFace = g.LoadBitmap("bg_face.png", 1, false, 0);
  const IBitmap bgBack = g.LoadBitmap("bg_back.png", 1, false, 0);
  const IBitmap switchThumb = g.LoadBitmap("switch_thumb.png", 1, false, 0);
  const IBitmap paddle = g.LoadBitmap("paddle.png", 1, false, 0);
  const IBitmap syncThumb = g.LoadBitmap("sync_thumb.png", 1, false, 0);
  const IBitmap freezeOff = g.LoadBitmap("freeze_off.png", 1, false, 0);
  const IBitmap freezeOn = g.LoadBitmap("freeze_on.png", 1, false, 0);

  // Both backgrounds lie below every other control; the face's, being the
  // first control, is drawn even while the back is shown, and the back's covers it.
  const IRECT bounds = g.GetBounds();
  // The graphics context owns each attached control and deletes it, so nothing is freed here.
  g.AttachControl(new IBitmapControl(bounds, bgFace, iplug::kNoParameter, EBlend::Default), kNoTag, kFace);
  g.AttachControl(new IBitmapControl(bounds, bgBack, iplug::kNoParameter, EBlend::Default), kNoTag, kBack);

  // ---- face ----
  const int faceKnobParams[6] = {vrindles::kDrive, vrindles::kMacro, vrindles::kShape,
                                 vrindles::kChaos, vrindles::kWear,  vrindles::kMix};
  // Knob and parameter are paired by index; reordering kPortraitFace.knobs means reordering
  // faceKnobParams too.
  for (std::size_t i = 0; i < kPortraitFace.knobs.size(); ++i) {
    const KnobSpec& row = kPortraitFace.knobs[i];
    const IBitmap strip = StripFor(g, row);
    // Index 1 is the macro knob, which also needs the plug-in. The cast gives both branches of the
    // conditional the common type IControl*.
    IControl* knob = i == 1 ? static_cast<IControl*>(new WTouchTarget<WMacroKnob>(row.Rect(), strip,
                                                                                  faceKnobParams[i], plug))
                            : new WTouchTarget<WStripKnob>(row.Rect(), strip, faceKnobParams[i]);
    g.AttachControl(knob, kNoTag, kFace);
  }
  // Passing the layout's address is sound because kPortraitFace has static storage and outlives
  // the controls.
  g.AttachControl(new WMacroLabel(IRECT(170, 141, 290, 161), &kPortraitFace), kNoTag, kFace);
  // The bounds reach 3 points past the outer mode stops on each side: 167..293 around 170..290.
  g.AttachControl(new WTouchTarget<WModeSwitch>(IRECT(167, 297, 293, 331), vrindles::kMode, switchThumb,
                                                &kPortraitFace),
                  kNoTag, kFace);
  g.AttachControl(new WTouchTarget<WReadout>(IRECT(36, 566, 132, 596), plug), kNoTag, kFace);
  // A 21-point square centred on lampCentre, which leaves 6 points beyond lampRadius in each
  // direction.
  g.AttachControl(new WVrindleLamp(IRECT(138, 570.5f, 159, 591.5f), vrindles::kChaos, &kPortraitFace), kNoTag,
                  kFace);
  // The bounds leave 2 points around the two thumb positions, as do those of the sync toggle
  // below.
  g.AttachControl(new WTouchTarget<WVoiceToggle>(IRECT(78, 272, 114, 290), vrindles::kDriveVoice, switchThumb,
                                                 &kPortraitFace),
                  kNoTag, kFace);
  g.AttachControl(
      new WTouchTarget<WSyncToggle>(IRECT(208, 572, 252, 594), vrindles::kSync, syncThumb, &kPortraitFace),
      kNoTag, kFace);
  g.AttachControl(new WRepeatLabel(IRECT(185, 340, 300, 370), false, 230.f, 352.15f), kNoTag, kFace);
  g.AttachControl(new WTouchTarget<WFreezeButton>(IRECT(361, 300, 445, 328), vrindles::kLoopFreeze, freezeOff,
                                                  freezeOn, plug),
                  kNoTag, kFace);
  // HOLD covers the freeze button and lies above it: a press reaches HOLD in
  // REPEAT and falls through to FREEZE in LOOPS.
  g.AttachControl(
      new WTouchTarget<WRepeatButton>(IRECT(361, 300, 445, 328), vrindles::kRepeatHold, "HOLD", plug, true),
      kNoTag, kFace);
  // Starts 10 points below HOLD's lower edge, so the two rectangles do not overlap.
  g.AttachControl(
      new WTouchTarget<WRepeatButton>(IRECT(361, 338, 445, 366), vrindles::kRepeatLatch, "LATCH", plug, false),
      kNoTag, kFace);
  g.AttachControl(new WTouchTarget<WHitButton>(IRECT(340, 566, 426, 596), FlipAction(graphics, plug, true)),
                  kNoTag, kFace);

  // ---- back ----
  g.AttachControl(new WRepeatLabel(IRECT(285, 205, 343, 223), true), kNoTag, kBack);
  // Each caption box is centred on its knob: 200..284 on x = 242, and 344..428 on x = 386.
  g.AttachControl(new WDecayLabel(IRECT(200, 123, 284, 142), false), kNoTag, kBack);
  g.AttachControl(new WDecayLabel(IRECT(344, 123, 428, 142), true), kNoTag, kBack);
  // These knobs are picked by hand, so the indices must follow the order noted in BackLayout.
  const auto& top = kPortraitBack.topKnobs;
  g.AttachControl(new WTouchTarget<WStripKnob>(top[0].Rect(), StripFor(g, top[0]), vrindles::kTremDepth), kNoTag,
                  kBack);
  g.AttachControl(new WTouchTarget<WStripKnob>(top[1].Rect(), StripFor(g, top[1]), vrindles::kTremStereoPhase),
                  kNoTag, kBack);
  // The last argument names the parameter the knob edits while the legacy echo is selected.
  g.AttachControl(new WTouchTarget<WRepeatKnob>(top[2].Rect(), StripFor(g, top[2]), vrindles::kRepeatDecay,
                                                vrindles::kLegacyEchoFeedback),
                  kNoTag, kBack);
  g.AttachControl(new WTouchTarget<WRepeatKnob>(top[3].Rect(), StripFor(g, top[3]), vrindles::kRepeatCount,
                                                vrindles::kLegacyEchoRepeats),
                  kNoTag, kBack);
  // The -1 says there is no legacy parameter to edit, so this knob greys out with the legacy echo.
  g.AttachControl(
      new WTouchTarget<WRepeatKnob>(top[4].Rect(), StripFor(g, top[4]), vrindles::kRepeatFeedback, -1), kNoTag,
      kBack);
  g.AttachControl(new WTouchTarget<WBackChip>(IRECT(352, 204, 420, 224), vrindles::kRepeatGapless, "GAPLESS"),
                  kNoTag, kBack);
  g.AttachControl(new WTouchTarget<WLoopVoices>(IRECT(132, 390, 413, 419), vrindles::kLoopVoices), kNoTag, kBack);
  // The left caption stands for 0 and the right for 1, so "MONO" is the switched-on state.
  g.AttachControl(new WTouchTarget<WBackChoice>(IRECT(160, 359, 278, 384), vrindles::kLoopMonoVoices, "STEREO",
                                                "MONO"),
                  kNoTag, kBack);
  g.AttachControl(new WTouchTarget<WBackChoice>(IRECT(292, 359, 410, 384), vrindles::kLoopLFOMotion, "CLASSIC",
                                                "LFO"),
                  kNoTag, kBack);
  const auto& loop = kPortraitBack.loopKnobs;
  const int loopParams[4] = {vrindles::kLoopOctaves, vrindles::kLoopReverse, vrindles::kLoopReach,
                             vrindles::kLoopWidth};
  // Stops at 4 although loopKnobs holds five: the last one depends on the mode and is attached
  // separately below.
  for (std::size_t i = 0; i < 4; ++i) {
    g.AttachControl(new WTouchTarget<WStripKnob>(loop[i].Rect(), StripFor(g, loop[i]), loopParams[i]), kNoTag,
                    kBack);
  }
  g.AttachControl(new WTouchTarget<WOctaveDir>(IRECT(50, 359, 146, 384), vrindles::kLoopOctaveDir), kNoTag, kBack);
  g.AttachControl(
      new WTouchTarget<WLoopMotionRate>(loop[4].Rect(), StripFor(g, loop[4]), vrindles::kLoopMotionRate), kNoTag,
      kBack);
  // Centred under the knob at x = 382, whose lower edge lies at about 326.8.
  g.AttachControl(new WLoopMotionRateLabel(IRECT(344, 330, 420, 347)), kNoTag, kBack);
  const KnobSpec& level = kPortraitBack.levelKnob;
  g.AttachControl(new WTouchTarget<WStripKnob>(level.Rect(), StripFor(g, level), vrindles::kLevel), kNoTag, kBack);
  g.AttachControl(new WWellText(IRECT(92, 540, 136, 560), vrindles::kChaosSeed, FormatSeed, 12.f, 0.18f), kNoTag,
                  kBack);
  // A forward step is enough to reach each seed, because StepAction wraps from the highest back to
  // the lowest.
  g.AttachControl(
      new WTouchTarget<WHitButton>(IRECT(142, 540, 162, 560), StepAction(vrindles::kChaosSeed, +1)), kNoTag, kBack);
  const int trimParams[4] = {vrindles::kDirtTrimWow, vrindles::kDirtTrimBandwidth, vrindles::kDirtTrimNoise,
                             vrindles::kDirtTrimCrush};
  // trimParams must keep the order of kPortraitBack.paddles, as the index ties them together.
  for (std::size_t i = 0; i < kPortraitBack.paddles.size(); ++i) {
    g.AttachControl(new WTouchTarget<WPaddleSlider>(kPortraitBack.paddles[i], trimParams[i], paddle), kNoTag,
                    kBack);
  }
  g.AttachControl(new WTouchTarget<WHitButton>(IRECT(336, 574, 428, 604), FlipAction(graphics, plug, false)),
                  kNoTag, kBack);

  // Opens on the panel that FlipAction stored last.
  ApplyPanelVisibility(graphics, plug->mShowBackPanel);

  // The preset bars lie above everything else; each sets its own rectangle.
  g.AttachControl(new WPresetStepper(plug), kFacePresetBarTag, kFace);
  // A control belongs to one group, so each panel needs a bar of its own, and a tag identifies a
  // single control, so the tags differ.
  g.AttachControl(new WPresetStepper(plug), kBackPresetBarTag, kBack);
  // Again, so the hidden panel's bar is hidden too.
  ApplyPanelVisibility(graphics, plug->mShowBackPanel);
}
