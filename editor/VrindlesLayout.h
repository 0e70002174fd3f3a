#pragma once

// The editor's palette and the geometry of its two panels, in points at
// scale 1 on the 460 x 640 surface.

#include <array>

#include "IGraphicsStructs.h"

// ---- palette ----
// Captions, outlines and dots of the controls and of the preset bar.
inline constexpr iplug::igraphics::IColor kInkLabel(255, 107, 82, 54);
// Value text: the seed well and the readout.
inline constexpr iplug::igraphics::IColor kInkValue(255, 242, 201, 140);
// Highlight of the modulation lamp.
inline constexpr iplug::igraphics::IColor kLampCore(255, 255, 217, 168);
// Body and halo of the modulation lamp.
inline constexpr iplug::igraphics::IColor kLampRim(255, 231, 138, 60);
// The "FREEZE" caption while the loop is frozen.
inline constexpr iplug::igraphics::IColor kInkFreezeLit(255, 91, 64, 32);

namespace VrindlesLayout {

using iplug::igraphics::IRECT;

struct Point {
  float x;
  float y;
};

// One knob: centre, diameter and the file name of its filmstrip.
struct KnobSpec {
  float cx;
  float cy;
  float d;
  const char* strip;

  // Centred on (cx, cy), computed in single precision.
  constexpr IRECT Rect() const {
    const float h = d / 2.f;
    return IRECT(cx - h, cy - h, cx + h, cy + h);
  }
};

// One dirt-trim paddle: its bounds and where its thumb travels.
struct PaddleSpec {
  IRECT bounds;
  float thumbX;   // left edge of the thumb
  float topY;     // top of the thumb at value 1
  float bottomY;  // top of the thumb at value 0
  float thumbW;
  float thumbH;
};

struct FaceLayout {
  // "DRIVE", "MACRO", "SHAPE", "CHAOS", "WEAR", "MIX".
  std::array<KnobSpec, 6> knobs;
  Point macroCaption;
  // TREM, REPEAT, LOOPS.
  std::array<IRECT, 3> modeStops;
  Point lampCentre;
  float lampRadius;
  // Thumb rectangles for the values 0 and 1.
  std::array<IRECT, 2> voiceThumbs;
  std::array<IRECT, 2> syncThumbs;
};

struct BackLayout {
  // "Trem Depth", "Trem Stereo Phase", "Repeat Decay", "Repeat Count", "Repeat Feedback".
  std::array<KnobSpec, 5> topKnobs;
  // "Loop Octaves", "Loop Reverse", "Loop Reach", "Loop Width", "Loop Motion Rate".
  std::array<KnobSpec, 5> loopKnobs;
  KnobSpec levelKnob;
  // "Dirt Trim Wow", "Dirt Trim Bandwidth", "Dirt Trim Noise", "Dirt Trim Crush".
  std::array<PaddleSpec, 4> paddles;
};

inline constexpr float kFaceKnobD = 119.4444f;
inline constexpr float kTopKnobD = 58.3333f;
inline constexpr float kLoopKnobD = 55.5556f;

constexpr FaceLayout kPortraitFace{
    {{
        {96.f, 222.f, kFaceKnobD, "knob_peach.png"},
        {230.f, 222.f, kFaceKnobD, "knob_sky.png"},
        {364.f, 222.f, kFaceKnobD, "knob_butter.png"},
        {96.f, 452.f, kFaceKnobD, "knob_pink.png"},
        {230.f, 452.f, kFaceKnobD, "knob_tan.png"},
        {364.f, 452.f, kFaceKnobD, "knob_sage.png"},
    }},
    {230.f, 157.f},
    {{IRECT(170.f, 300.f, 204.f, 328.f), IRECT(213.f, 300.f, 247.f, 328.f), IRECT(256.f, 300.f, 290.f, 328.f)}},
    {148.5f, 581.f},
    4.5f,
    {{IRECT(80.f, 274.f, 96.f, 288.f), IRECT(96.f, 274.f, 112.f, 288.f)}},
    {{IRECT(210.f, 574.f, 230.f, 592.f), IRECT(230.f, 574.f, 250.f, 592.f)}},
};

constexpr PaddleSpec MakePaddle(float left) {
  return PaddleSpec{IRECT(left, 459.f, left + 30.f, 517.f), left + 4.f, 463.f, 493.f, 22.f, 20.f};
}

constexpr BackLayout kPortraitBack{
    {{
        {68.f, 172.f, kTopKnobD, "knob_butter.png"},
        {140.f, 172.f, kTopKnobD, "knob_sky.png"},
        {242.f, 172.f, kTopKnobD, "knob_peach.png"},
        {314.f, 172.f, kTopKnobD, "knob_butter.png"},
        {386.f, 172.f, kTopKnobD, "knob_pink.png"},
    }},
    {{
        {78.f, 299.f, kLoopKnobD, "knob_sky.png"},
        {154.f, 299.f, kLoopKnobD, "knob_peach.png"},
        {230.f, 299.f, kLoopKnobD, "knob_butter.png"},
        {306.f, 299.f, kLoopKnobD, "knob_pink.png"},
        {382.f, 299.f, kLoopKnobD, "knob_sage.png"},
    }},
    {391.f, 485.f, kLoopKnobD, "knob_tan.png"},
    {{MakePaddle(49.f), MakePaddle(105.f), MakePaddle(161.f), MakePaddle(217.f)}},
};

}  // namespace VrindlesLayout
