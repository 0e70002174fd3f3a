#pragma once

// Value types of the graphics kit: rectangles, colours, blends, text styles,
// mouse and key records. Geometry is in editor points at scale 1.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// kNoParameter and kNoTag come from the framework.
#include "IPlugConstants.h"

namespace iplug {
namespace igraphics {

inline constexpr int kNoValIdx = -1;

using ITouchID = std::uintptr_t;

enum class EAlign { Near, Center, Far };
enum class EVAlign { Top, Middle, Bottom };
enum class EDirection { Vertical, Horizontal };

// How the corner resizer changes the editor: uniform rescaling or a new size.
enum class EUIResizerMode { Scale = 0, Size = 1 };

enum class EFileAction { Open = 0, Save = 1 };

enum class EBlend { Default = 0, Clobber = 1, Add = 2, SourceOver = Default };

struct IBlend {
  EBlend mMethod = EBlend::Default;
  float mWeight = 1.f;

  constexpr IBlend() = default;
  constexpr explicit IBlend(EBlend type, float weight = 1.f) : mMethod(type), mWeight(weight) {}
};

// Opacity a drawing call applies for an optional blend.
inline float BlendWeight(const IBlend* blend) {
  return blend == nullptr ? 1.f : std::clamp(blend->mWeight, 0.f, 1.f);
}

struct IColor {
  int A = 255;
  int R = 0;
  int G = 0;
  int B = 0;

  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}

  constexpr bool operator==(const IColor&) const = default;

  // The same colour with its alpha multiplied by opacity (0..1).
  IColor WithOpacity(float opacity) const {
    const float o = std::clamp(opacity, 0.f, 1.f);
    return IColor(static_cast<int>(std::lround(static_cast<float>(A) * o)), R, G, B);
  }
  IColor WithAlpha(int alpha) const { return IColor(alpha, R, G, B); }
};

inline constexpr IColor COLOR_TRANSPARENT(0, 0, 0, 0);
inline constexpr IColor COLOR_BLACK(255, 0, 0, 0);
inline constexpr IColor COLOR_WHITE(255, 255, 255, 255);
inline constexpr IColor COLOR_GRAY(255, 127, 127, 127);

struct IRECT {
  float L = 0.f;
  float T = 0.f;
  float R = 0.f;
  float B = 0.f;

  constexpr IRECT() = default;
  constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}

  // A rectangle of the given size with its top-left corner at (x, y).
  static constexpr IRECT MakeXYWH(float x, float y, float w, float h) { return IRECT(x, y, x + w, y + h); }

  constexpr bool operator==(const IRECT&) const = default;

  constexpr float W() const { return R - L; }
  constexpr float H() const { return B - T; }
  constexpr float MW() const { return 0.5f * (L + R); }
  constexpr float MH() const { return 0.5f * (T + B); }
  constexpr float Area() const { return W() * H(); }

  // All four edges 0: the kit's marker for "no rectangle".
  constexpr bool Empty() const { return L == 0.f && T == 0.f && R == 0.f && B == 0.f; }

  // Left and top edges inside, right and bottom edges outside.
  constexpr bool Contains(float x, float y) const {
    return !Empty() && x >= L && x < R && y >= T && y < B;
  }
  constexpr bool ContainsEdge(float x, float y) const { return x >= L && x <= R && y >= T && y <= B; }
  constexpr bool Intersects(const IRECT& o) const {
    return !Empty() && !o.Empty() && L < o.R && o.L < R && T < o.B && o.T < B;
  }

  IRECT Intersect(const IRECT& o) const {
    if (!Intersects(o)) return IRECT();
    return IRECT(std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B));
  }
  IRECT Union(const IRECT& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return IRECT(std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B));
  }

  constexpr IRECT GetPadded(float p) const { return IRECT(L - p, T - p, R + p, B + p); }
  constexpr IRECT GetPadded(float l, float t, float r, float b) const { return IRECT(L + l, T + t, R + r, B + b); }
  constexpr IRECT GetTranslated(float x, float y) const { return IRECT(L + x, T + y, R + x, B + y); }
  constexpr IRECT GetScaled(float s) const { return IRECT(L * s, T * s, R * s, B * s); }
  constexpr IRECT GetCentredInside(float w, float h) const {
    return IRECT(MW() - 0.5f * w, MH() - 0.5f * h, MW() + 0.5f * w, MH() + 0.5f * h);
  }
  // Left and top rounded down, right and bottom up.
  IRECT GetPixelAligned() const { return IRECT(std::floor(L), std::floor(T), std::ceil(R), std::ceil(B)); }
  // The left or right, top or bottom fraction of the rectangle.
  constexpr IRECT GetFromLeft(float w) const { return IRECT(L, T, L + w, B); }
  constexpr IRECT GetFromRight(float w) const { return IRECT(R - w, T, R, B); }
  constexpr IRECT GetFromTop(float h) const { return IRECT(L, T, R, T + h); }
  constexpr IRECT GetFromBottom(float h) const { return IRECT(L, B - h, R, B); }
  // Cell i of n equal cells side by side (columns) or stacked (rows).
  constexpr IRECT SubRectHorizontal(int n, int i) const {
    const float w = W() / static_cast<float>(n);
    return IRECT(L + w * static_cast<float>(i), T, L + w * static_cast<float>(i + 1), B);
  }
  constexpr IRECT SubRectVertical(int n, int i) const {
    const float h = H() / static_cast<float>(n);
    return IRECT(L, T + h * static_cast<float>(i), R, T + h * static_cast<float>(i + 1));
  }
};

// A list of regions to redraw.
class IRECTList {
 public:
  void Add(const IRECT& r) {
    if (!r.Empty()) mRects.push_back(r);
  }
  void Clear() { mRects.clear(); }
  int Size() const { return static_cast<int>(mRects.size()); }
  const IRECT& Get(int i) const { return mRects[static_cast<std::size_t>(i)]; }
  IRECT Bounds() const {
    IRECT u;
    for (const IRECT& r : mRects) u = u.Union(r);
    return u;
  }
  const std::vector<IRECT>& Rects() const { return mRects; }

 private:
  std::vector<IRECT> mRects;
};

// Buttons and modifier keys of a mouse event. For a left press the view sets R
// when the Command key is held.
struct IMouseMod {
  bool L = false;
  bool R = false;
  bool S = false;  // Shift
  bool C = false;  // Control
  bool A = false;  // Alt / Option
  ITouchID touchID = 0;

  constexpr IMouseMod() = default;
  constexpr IMouseMod(bool l, bool r = false, bool s = false, bool c = false, bool a = false, ITouchID id = 0)
      : L(l), R(r), S(s), C(c), A(a), touchID(id) {}
};

// Virtual key codes of the keys the editor looks at.
inline constexpr int kVK_NONE = 0;
inline constexpr int kVK_BACK = 0x08;
inline constexpr int kVK_TAB = 0x09;
inline constexpr int kVK_RETURN = 0x0D;
inline constexpr int kVK_ESCAPE = 0x1B;
inline constexpr int kVK_SPACE = 0x20;
inline constexpr int kVK_LEFT = 0x25;
inline constexpr int kVK_UP = 0x26;
inline constexpr int kVK_RIGHT = 0x27;
inline constexpr int kVK_DOWN = 0x28;

struct IKeyPress {
  char utf8[5] = {0, 0, 0, 0, 0};
  int VK = kVK_NONE;
  bool S = false;
  bool C = false;
  bool A = false;

  IKeyPress() = default;
  IKeyPress(const char* text, int vk, bool s = false, bool c = false, bool a = false) : VK(vk), S(s), C(c), A(a) {
    if (text != nullptr) std::strncpy(utf8, text, 4);
  }
};

inline constexpr float DEFAULT_TEXT_SIZE = 14.f;
inline constexpr IColor DEFAULT_TEXT_FGCOLOR = COLOR_BLACK;

// A text style: size in points, colour, font identifier and alignment in the
// rectangle the text is drawn into.
struct IText {
  float mSize = DEFAULT_TEXT_SIZE;
  IColor mFGColor = DEFAULT_TEXT_FGCOLOR;
  char mFont[64] = {0};
  EAlign mAlign = EAlign::Center;
  EVAlign mVAlign = EVAlign::Middle;
  float mAngle = 0.f;

  IText() = default;
  explicit IText(float size, const IColor& color = DEFAULT_TEXT_FGCOLOR, const char* fontID = nullptr,
                 EAlign align = EAlign::Center, EVAlign valign = EVAlign::Middle, float angle = 0.f)
      : mSize(size), mFGColor(color), mAlign(align), mVAlign(valign), mAngle(angle) {
    SetFont(fontID);
  }
  IText(float size, EVAlign valign, const IColor& color = DEFAULT_TEXT_FGCOLOR) : IText(size, color) {
    mVAlign = valign;
  }

  void SetFont(const char* fontID) {
    std::memset(mFont, 0, sizeof(mFont));
    if (fontID != nullptr) std::strncpy(mFont, fontID, sizeof(mFont) - 1);
  }

  IText WithAlign(EAlign align) const {
    IText t = *this;
    t.mAlign = align;
    return t;
  }
  IText WithVAlign(EVAlign valign) const {
    IText t = *this;
    t.mVAlign = valign;
    return t;
  }
  IText WithSize(float size) const {
    IText t = *this;
    t.mSize = size;
    return t;
  }
  IText WithFGColor(const IColor& color) const {
    IText t = *this;
    t.mFGColor = color;
    return t;
  }
  IText WithFont(const char* fontID) const {
    IText t = *this;
    t.SetFont(fontID);
    return t;
  }
};

inline constexpr double DEFAULT_GEARING = 4.0;

template <typename T>
constexpr T Clip(T x, T lo, T hi) {
  return std::min(std::max(x, lo), hi);
}

}  // namespace igraphics
}  // namespace iplug
