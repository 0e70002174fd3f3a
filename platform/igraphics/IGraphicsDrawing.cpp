// The drawing calls of the surface: shapes, bitmaps, text and transforms, in
// editor points on the surface's cairo context.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "IGraphics.h"
#include "IGraphicsPrivate.h"

namespace iplug {
namespace igraphics {

namespace detail {

// The alpha sent to cairo is the colour's own alpha times the blend's weight: A = 128 with a
// weight of 0.5 gives 128 / 255 * 0.5, about 0.25. IColor holds plain ints, so each channel is
// clipped to 0..255 before the division. Source and operator stay set on the context, which is why
// the callers wrap this in cairo_save and cairo_restore.
void SetSource(cairo_t* cr, const IColor& c, const IBlend* blend) {
  const double a = static_cast<double>(Clip(c.A, 0, 255)) / 255.0 * static_cast<double>(BlendWeight(blend));
  cairo_set_source_rgba(cr, Clip(c.R, 0, 255) / 255.0, Clip(c.G, 0, 255) / 255.0, Clip(c.B, 0, 255) / 255.0, a);
  // Add sums with what is already there, Clobber replaces it, alpha included, and a null blend or
  // any other method composites over it.
  cairo_set_operator(cr, blend != nullptr && blend->mMethod == EBlend::Add ? CAIRO_OPERATOR_ADD
                         : blend != nullptr && blend->mMethod == EBlend::Clobber ? CAIRO_OPERATOR_SOURCE
                                                                                : CAIRO_OPERATOR_OVER);
}

}  // namespace detail

namespace {

using detail::SetSource;

// Appends one closed outline, clockwise from the top right corner. Only the corners are given as
// arcs: cairo_arc draws a straight line from the current point to its start, and those lines form
// the sides.
void RoundRectPath(cairo_t* cr, const IRECT& r, float radius) {
  // The radius is held to half the shorter side, so a 40 x 20 rectangle with radius 15 uses 10 and
  // gets semicircular ends. A negative radius becomes 0, which leaves square corners.
  const double rad = std::max(0.0, std::min(static_cast<double>(radius), 0.5 * std::min(r.W(), r.H())));
  const double l = r.L, t = r.T, rr = r.R, b = r.B;
  const double pi = std::numbers::pi;
  // Leaves no current point, so the first arc is not joined to an earlier segment.
  cairo_new_sub_path(cr);
  cairo_arc(cr, rr - rad, t + rad, rad, -0.5 * pi, 0.0);
  cairo_arc(cr, rr - rad, b - rad, rad, 0.0, 0.5 * pi);
  cairo_arc(cr, l + rad, b - rad, rad, 0.5 * pi, pi);
  cairo_arc(cr, l + rad, t + rad, rad, pi, 1.5 * pi);
  cairo_close_path(cr);
}

// Degrees with 0 at twelve o'clock, clockwise, to cairo's radians.
double ArcAngle(float degrees) { return (static_cast<double>(degrees) - 90.0) * std::numbers::pi / 180.0; }

}  // namespace

void IGraphics::FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  // The path is not part of the state that cairo_save stores, so leftovers from an earlier call
  // have to be dropped here or they would be filled too.
  cairo_new_path(cr);
  cairo_rectangle(cr, bounds.L, bounds.T, bounds.W(), bounds.H());
  cairo_fill(cr);
  cairo_restore(cr);
}

// The stroke is centred on the edges: a thickness of 2 paints 1 point inside the bounds and 1
// point outside.
void IGraphics::DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend, float thickness) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_set_line_width(cr, thickness);
  cairo_new_path(cr);
  cairo_rectangle(cr, bounds.L, bounds.T, bounds.W(), bounds.H());
  cairo_stroke(cr);
  cairo_restore(cr);
}

void IGraphics::FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_new_path(cr);
  RoundRectPath(cr, bounds, cornerRadius);
  cairo_fill(cr);
  cairo_restore(cr);
}

void IGraphics::DrawRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend,
                              float thickness) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_set_line_width(cr, thickness);
  cairo_new_path(cr);
  RoundRectPath(cr, bounds, cornerRadius);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void IGraphics::FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_new_path(cr);
  // A negative radius counts as 0 and fills nothing.
  cairo_arc(cr, cx, cy, std::max(0.f, r), 0.0, 2.0 * std::numbers::pi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The ring lies half inside and half outside r: with r = 10 and a thickness of 4 it covers radii 8
// to 12.
void IGraphics::DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend, float thickness) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_set_line_width(cr, thickness);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, std::max(0.f, r), 0.0, 2.0 * std::numbers::pi);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void IGraphics::FillEllipse(const IColor& color, const IRECT& bounds, const IBlend* blend) {
  // A zero scale factor would make the matrix non-invertible and put the cairo context into an
  // error state that persists, so flat bounds leave early.
  if (bounds.W() <= 0.f || bounds.H() <= 0.f) return;
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_new_path(cr);
  // A unit circle is stretched to fit. Bounds of (10, 10, 50, 30) put the origin at (30, 20) and
  // scale by 20 and 10.
  cairo_translate(cr, bounds.MW(), bounds.MH());
  cairo_scale(cr, 0.5 * bounds.W(), 0.5 * bounds.H());
  cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The sweep runs clockwise from a1 to a2. Angles 0 and 90 give the upper right quarter; with 90
// and 0 cairo adds a full turn to the end, and the arc covers the other 270 degrees.
void IGraphics::DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend,
                        float thickness) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_set_line_width(cr, thickness);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, std::max(0.f, r), ArcAngle(a1), ArcAngle(a2));
  cairo_stroke(cr);
  cairo_restore(cr);
}

void IGraphics::FillArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_new_path(cr);
  // Starting at the centre makes cairo_arc add the first radius and cairo_close_path the second,
  // giving a pie slice instead of a segment cut off by a chord.
  cairo_move_to(cr, cx, cy);
  cairo_arc(cr, cx, cy, std::max(0.f, r), ArcAngle(a1), ArcAngle(a2));
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

void IGraphics::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend,
                         float thickness) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_set_line_width(cr, thickness);
  // Round caps reach half the thickness beyond both end points, and a line of zero length still
  // shows as a dot.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void IGraphics::FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                             const IBlend* blend) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  SetSource(cr, color, blend);
  cairo_new_path(cr);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_line_to(cr, x3, y3);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Draws without stretching, from (srcX, srcY) in the bitmap's points; Scale() gives the pixels per
// point.
void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int srcX, int srcY, const IBlend* blend) {
  const APIBitmap* api = bitmap.GetAPIBitmap();
  if (api == nullptr) return;
  // The size is limited by the rectangle and by what remains of the bitmap: width 100, srcX 80 and
  // bounds 50 wide give 20.
  const float w = std::min(bounds.W(), static_cast<float>(bitmap.W() - srcX));
  const float h = std::min(bounds.H(), static_cast<float>(bitmap.H() - srcY));
  if (w <= 0.f || h <= 0.f || srcX < 0 || srcY < 0) return;
  const int s = api->Scale();
  // A sub-surface of just the source region keeps filtering from pulling in
  // pixels of the neighbouring frames.
  const double pxW = std::ceil(static_cast<double>(w) * s);
  // Rounded up so that a partly covered last pixel is included: 10.3 points at scale 2 take 21
  // pixels. The clip below trims the excess.
  const double pxH = std::ceil(static_cast<double>(h) * s);
  cairo_surface_t* region = cairo_surface_create_for_rectangle(api->Surface(), static_cast<double>(srcX) * s,
                                                               static_cast<double>(srcY) * s, pxW, pxH);
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, bounds.L, bounds.T, w, h);
  // The paint call covers the whole clip and the padded source has no end, so this clip is what
  // confines the image to w x h. It is set while units are still points.
  cairo_clip(cr);
  cairo_translate(cr, bounds.L, bounds.T);
  cairo_scale(cr, 1.0 / s, 1.0 / s);
  // A source is fixed to the transform in force when it is set, so the translate and scale must
  // come first. Extend and filter belong to the pattern created here and must follow it.
  cairo_set_source_surface(cr, region, 0.0, 0.0);
  // Repeats the edge pixels outwards, so filtering at the border does not blend with transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, blend != nullptr && blend->mMethod == EBlend::Add ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
  cairo_paint_with_alpha(cr, BlendWeight(blend));
  cairo_restore(cr);
  // Releases the reference obtained at creation; the pattern's own reference went with the
  // restore.
  cairo_surface_destroy(region);
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend) {
  if (!bitmap.IsValid()) return;
  const int n = bitmap.N();
  // Frames count from 1; 0 or less shows the first, and anything above n the last.
  frame = Clip(frame, 1, n);
  int srcX = 0;
  int srcY = 0;
  if (n > 1 && frame > 1) {
    if (bitmap.GetFramesAreHorizontal()) {
      // Multiplying before dividing keeps the remainder from adding up: width 103, 4 frames, frame
      // 4 gives 309 / 4 = 77, where 103 / 4 * 3 would give 75.
      srcX = bitmap.W() * (frame - 1) / n;
    } else {
      srcY = bitmap.H() * (frame - 1) / n;
    }
  }
  // One frame only, however large the rectangle.
  const IRECT frameBounds(bounds.L, bounds.T, bounds.L + std::min(bounds.W(), static_cast<float>(bitmap.FW())),
                          bounds.T + std::min(bounds.H(), static_cast<float>(bitmap.FH())));
  DrawBitmap(bitmap, frameBounds, srcX, srcY, blend);
}

// Stretches the whole bitmap, all frames included, with a separate factor for each axis, so
// proportions may change.
void IGraphics::DrawFittedBitmap(const IBitmap& bitmap, const IRECT& bounds, const IBlend* blend) {
  if (!bitmap.IsValid() || bitmap.W() <= 0 || bitmap.H() <= 0) return;
  PathTransformSave();
  // Translating before scaling keeps the offset in the caller's points; the other order would
  // multiply it by the scale factors.
  PathTransformTranslate(bounds.L, bounds.T);
  PathTransformScale(bounds.W() / static_cast<float>(bitmap.W()), bounds.H() / static_cast<float>(bitmap.H()));
  DrawBitmap(bitmap, IRECT(0.f, 0.f, static_cast<float>(bitmap.W()), static_cast<float>(bitmap.H())), 0, 0, blend);
  PathTransformRestore();
}

// On entry bounds is the rectangle to align in, on return the box of the unrotated text. The
// result is the advance width.
float IGraphics::MeasureText(const IText& text, const char* str, IRECT& bounds) const {
  if (str == nullptr || *str == '\0') {
    bounds = IRECT(bounds.L, bounds.T, bounds.L, bounds.T);
    return 0.f;
  }
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  mImpl->SelectFont(text, mDefaultFont);
  cairo_text_extents_t te;
  cairo_text_extents(cr, str, &te);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  cairo_restore(cr);
  // The advance counts trailing spaces, unlike the ink width, and the height comes from the font,
  // so it does not vary with the letters.
  const float w = static_cast<float>(te.x_advance);
  const float h = static_cast<float>(fe.ascent + fe.descent);
  float x = bounds.L;
  if (text.mAlign == EAlign::Center) x = bounds.MW() - 0.5f * w;
  if (text.mAlign == EAlign::Far) x = bounds.R - w;
  float y = bounds.T;
  if (text.mVAlign == EVAlign::Middle) y = bounds.MH() - 0.5f * h;
  if (text.mVAlign == EVAlign::Bottom) y = bounds.B - h;
  bounds = IRECT(x, y, x + w, y + h);
  return w;
}

// Aligns as MeasureText does, but computes a baseline instead of a top edge. Text too large for
// the bounds runs past them, as nothing is clipped here.
float IGraphics::DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend) {
  if (str == nullptr || *str == '\0') return 0.f;
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  mImpl->SelectFont(text, mDefaultFont);
  cairo_text_extents_t te;
  cairo_text_extents(cr, str, &te);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  const double w = te.x_advance;
  double x = bounds.L;
  if (text.mAlign == EAlign::Center) x = bounds.MW() - 0.5 * w;
  if (text.mAlign == EAlign::Far) x = bounds.R - w;
  double baseline = bounds.T + fe.ascent;
  // Centres the ascent plus descent box: with ascent 12, descent 4 and a middle of 50 the baseline
  // is 54 and the box spans 42 to 58.
  if (text.mVAlign == EVAlign::Middle) baseline = bounds.MH() + 0.5 * (fe.ascent - fe.descent);
  if (text.mVAlign == EVAlign::Bottom) baseline = bounds.B - fe.descent;
  SetSource(cr, text.mFGColor, blend);
  if (text.mAngle != 0.f) {
    // Rotates about the centre of the bounds: the last translate applies to the points first,
    // bringing that centre to the origin.
    cairo_translate(cr, bounds.MW(), bounds.MH());
    cairo_rotate(cr, static_cast<double>(text.mAngle) * std::numbers::pi / 180.0);
    cairo_translate(cr, -bounds.MW(), -bounds.MH());
  }
  cairo_new_path(cr);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, str);
  cairo_restore(cr);
  return static_cast<float>(w);
}

// The zero-size rectangle turns (x, y) into an anchor: Near starts the text at x, Center centres
// it there and Far ends it there.
float IGraphics::DrawText(const IText& text, const char* str, float x, float y, const IBlend* blend) {
  return DrawText(text, str, IRECT(x, y, x, y), blend);
}

// Saves the whole cairo state, clip included, so the matching restore also undoes PathClipRegion.
// Calls must be paired.
void IGraphics::PathTransformSave() { cairo_save(mImpl->cr); }
void IGraphics::PathTransformRestore() { cairo_restore(mImpl->cr); }

// Returns to editor points, not to pixels: at a total scale of 2, point 10 lands on pixel 20. The
// clip is kept.
void IGraphics::PathTransformReset() {
  cairo_identity_matrix(mImpl->cr);
  const double total = GetTotalScale();
  cairo_scale(mImpl->cr, total, total);
}

void IGraphics::PathTransformTranslate(float x, float y) { cairo_translate(mImpl->cr, x, y); }
void IGraphics::PathTransformScale(float sx, float sy) {
  // Such factors would break the matrix, so the transform stays as it was. Negative ones pass and
  // mirror the drawing.
  if (sx == 0.f || sy == 0.f || !std::isfinite(sx) || !std::isfinite(sy)) return;
  cairo_scale(mImpl->cr, sx, sy);
}
void IGraphics::PathTransformRotate(float degrees) {
  cairo_rotate(mImpl->cr, static_cast<double>(degrees) * std::numbers::pi / 180.0);
}

// Clips intersect, so a further call can only shrink the visible area.
void IGraphics::PathClipRegion(const IRECT& r) {
  // Only the all-zero rectangle is skipped; one with zero width elsewhere hides everything.
  if (r.Empty()) return;
  cairo_new_path(mImpl->cr);
  cairo_rectangle(mImpl->cr, r.L, r.T, r.W(), r.H());
  cairo_clip(mImpl->cr);
}

}  // namespace igraphics
}  // namespace iplug
