// Draws the editor's images with cairo: the two panel backgrounds, the thumbs,
// the paddle, the freeze button faces and the six knob filmstrips (61 frames
// stacked top to bottom), each as "name.png" and "name@2x.png".
//
//   kadrune-artwork OUT_FOLDER CAPTION_FONT.ttf
//
// The backgrounds carry the fixed captions and the engraved furniture around
// the controls; everything that changes is drawn by the controls themselves.

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Channels run from 0 to 1, the range cairo takes; FromBytes makes them from the usual 0 to 255
// bytes.
struct Rgb {
  double r, g, b;
};

// Dividing by 255.0 and not 255 keeps the fraction; integer division would turn each byte below
// 255 into 0.
constexpr Rgb FromBytes(int r, int g, int b) { return Rgb{r / 255.0, g / 255.0, b / 255.0}; }

// Linear blend: t = 0 gives a and t = 1 gives b, with no clamping, so callers keep t in that
// range. Mixing a red of 246 with white at 0.25 gives 246 + 9 * 0.25 = 248.25 in byte terms.
Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

const Rgb kWhite = FromBytes(255, 255, 255);
const Rgb kInk = FromBytes(107, 82, 54);       // the editor's label ink
const Rgb kDeepInk = FromBytes(61, 47, 30);    // wells and windows
const Rgb kCreamTop = FromBytes(248, 240, 222);
const Rgb kCreamBottom = FromBytes(236, 223, 196);
const Rgb kGroove = FromBytes(214, 196, 160);

// Replaces the context's whole source, a gradient included, and stays in force until the next
// source is set.
void SetRgb(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Takes edges, not a width and height, and only adds to the path; the caller sets the source and
// then fills or strokes.
void RoundRect(cairo_t* cr, double l, double t, double r, double b, double rad) {
  // A radius above half the shorter side would make the corner arcs overlap. The outline of a
  // 6-unit paddle slot is 5.2 wide after its inset, so its radius of 3 becomes 2.6.
  rad = std::min(rad, 0.5 * std::min(r - l, b - t));
  // Without a new sub-path, cairo_arc would join the first corner to whatever point the path last
  // ended on.
  cairo_new_sub_path(cr);
  // Cairo's angles grow clockwise because y points down, so the four quarter arcs run from the top
  // right corner round to the top left. The straight sides are the lines cairo_arc adds from the
  // end of one arc to the start of the next.
  cairo_arc(cr, r - rad, t + rad, rad, -0.5 * kPi, 0.0);
  cairo_arc(cr, r - rad, b - rad, rad, 0.0, 0.5 * kPi);
  cairo_arc(cr, l + rad, b - rad, rad, 0.5 * kPi, kPi);
  cairo_arc(cr, l + rad, t + rad, rad, kPi, 1.5 * kPi);
  cairo_close_path(cr);
}

// Degrees, 0 at twelve o'clock, clockwise.
double Rad(double degrees) { return (degrees - 90.0) * kPi / 180.0; }

// Owns the FreeType library, the face opened from the font file and the cairo face built on it. It
// has to outlive the drawing, since Caption and SectionRule borrow the cairo face on each call.
class Fonts {
 public:
  // Failure is reported on stderr and leaves mCairoFace null, which the caller finds out through
  // Ok. The || stops before FT_New_Face when the library itself did not start.
  explicit Fonts(const char* path) {
    if (FT_Init_FreeType(&mLibrary) != 0 || FT_New_Face(mLibrary, path, 0, &mFace) != 0) {
      std::fprintf(stderr, "kadrune-artwork: cannot open font %s\n", path);
      return;
    }
    mCairoFace = cairo_ft_font_face_create_for_ft_face(mFace, 0);
  }
  ~Fonts() {
    if (mCairoFace != nullptr) cairo_font_face_destroy(mCairoFace);
    if (mFace != nullptr) FT_Done_Face(mFace);
    if (mLibrary != nullptr) FT_Done_FreeType(mLibrary);
  }
  // A copy would release the same three handles a second time.
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  // The cairo face is made last, so a non-null one means that both FreeType calls succeeded.
  bool Ok() const { return mCairoFace != nullptr; }
  cairo_font_face_t* Face() const { return mCairoFace; }

 private:
  FT_Library mLibrary = nullptr;
  FT_Face mFace = nullptr;
  cairo_font_face_t* mCairoFace = nullptr;
};

// Letter-spaced text centred on (cx, cy): the centre line of capitals.
void Caption(cairo_t* cr, const Fonts& fonts, const char* text, double cx, double cy, double size, double tracking,
             const Rgb& colour, double alpha = 1.0) {
  // The save and restore pair keeps the font, its size and the text colour from reaching the
  // caller's later drawing.
  cairo_save(cr);
  cairo_set_font_face(cr, fonts.Face());
  cairo_set_font_size(cr, size);
  // Tracking is a fraction of the font size, so spacing grows with the text: the title's 0.42 at
  // size 21 puts 8.82 units between letters.
  const double gap = tracking * size;
  double total = 0.0;
  std::vector<double> widths;
  for (const char* p = text; *p != '\0'; ++p) {
    // Text is measured and shown one byte at a time, so captions must stay plain ASCII; a UTF-8
    // character of several bytes would be cut into invalid pieces.
    const char one[2] = {*p, 0};
    cairo_text_extents_t te;
    cairo_text_extents(cr, one, &te);
    widths.push_back(te.x_advance);
    total += te.x_advance + gap;
  }
  cairo_text_extents_t cap;
  cairo_text_extents(cr, "H", &cap);
  // The total counts a gap after the last letter too. Taking it off centres the visible text; left
  // in, the title would sit 4.41 units too far left.
  double x = cx - (total - gap) / 2.0;
  // The bearing is negative for ink above the baseline: an H 10 units tall has -10, which puts the
  // baseline 5 below cy and the middle of the capital on cy. Using H for each caption keeps
  // baselines equal whatever letters the text has.
  const double baseline = cy - cap.y_bearing / 2.0;
  SetRgb(cr, colour, alpha);
  std::size_t i = 0;
  for (const char* p = text; *p != '\0'; ++p, ++i) {
    const char one[2] = {*p, 0};
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, one);
    x += widths[i] + gap;
  }
  cairo_restore(cr);
}

// A deterministic speckle that gives the panels a printed-paper grain.
void Grain(cairo_t* cr, double w, double h, std::uint32_t seed) {
  // This is a xorshift generator, which never leaves zero, so the seed must not be 0. It restarts
  // on each call, so the 1x and 2x images of a panel get the same specks in the same places.
  std::uint32_t s = seed;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int i = 0; i < 5200; ++i) {
    // The remainder gives a fraction from 0 up to but not including 1. Each speck takes three
    // numbers in a fixed order, for x, y and tone, so an extra draw here would move all the specks
    // after it.
    const double x = (next() % 100000) / 100000.0 * w;
    const double y = (next() % 100000) / 100000.0 * h;
    const bool dark = (next() & 1u) != 0;
    SetRgb(cr, dark ? kInk : kWhite, dark ? 0.05 : 0.16);
    cairo_rectangle(cr, x, y, 0.6, 0.6);
    cairo_fill(cr);
  }
}

// Paints the whole surface, so it has to come before anything else on a panel; DrawFace and
// DrawBack both start with it. Their different seeds keep the two grains from matching.
void PanelBase(cairo_t* cr, const Fonts& fonts, std::uint32_t seed, const char* subtitle) {
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, 640);
  cairo_pattern_add_color_stop_rgb(bg, 0.0, kCreamTop.r, kCreamTop.g, kCreamTop.b);
  cairo_pattern_add_color_stop_rgb(bg, 1.0, kCreamBottom.r, kCreamBottom.g, kCreamBottom.b);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  // The context holds its own reference to its source, so the pattern can be released here; the
  // other gradients in the drawing code are handled the same way.
  cairo_pattern_destroy(bg);
  Grain(cr, 460, 640, seed);

  // The strip under the preset bar.
  cairo_pattern_t* band = cairo_pattern_create_linear(0, 0, 0, 30);
  const Rgb bandTop = FromBytes(226, 208, 174);
  const Rgb bandBottom = FromBytes(232, 216, 185);
  cairo_pattern_add_color_stop_rgb(band, 0.0, bandTop.r, bandTop.g, bandTop.b);
  cairo_pattern_add_color_stop_rgb(band, 1.0, bandBottom.r, bandBottom.g, bandBottom.b);
  cairo_set_source(cr, band);
  cairo_rectangle(cr, 0, 0, 460, 30);
  cairo_fill(cr);
  cairo_pattern_destroy(band);
  SetRgb(cr, kInk, 0.35);
  // A dark hairline with a light one directly below it reads as a pressed edge; the second starts
  // at 30.75, where the first ends.
  cairo_rectangle(cr, 0, 30, 460, 0.75);
  cairo_fill(cr);
  SetRgb(cr, kWhite, 0.6);
  cairo_rectangle(cr, 0, 30.75, 460, 0.75);
  cairo_fill(cr);

  // Engraved frame.
  cairo_set_line_width(cr, 1.0);
  // A 1-unit stroke covers half a unit on each side of its path, so the path at 8.5 fills exactly
  // 8 to 9 and stays sharp at 1x.
  RoundRect(cr, 8.5, 38.5, 451.5, 631.5, 16);
  SetRgb(cr, kInk, 0.28);
  cairo_stroke(cr);
  // The light line lies one unit further in with a radius one smaller, which keeps its corners
  // parallel to those of the dark line.
  RoundRect(cr, 9.5, 39.5, 450.5, 630.5, 15);
  SetRgb(cr, kWhite, 0.55);
  cairo_stroke(cr);

  // Corner screws.
  for (const auto& [x, y] : {std::pair{20.0, 50.0}, {440.0, 50.0}, {20.0, 620.0}, {440.0, 620.0}}) {
    // The inner circle sits up and left of the screw's centre, so the highlight falls on that
    // side, as on the knob caps.
    cairo_pattern_t* screw = cairo_pattern_create_radial(x - 1.2, y - 1.2, 0.5, x, y, 4.5);
    cairo_pattern_add_color_stop_rgb(screw, 0.0, 0.93, 0.90, 0.84);
    cairo_pattern_add_color_stop_rgb(screw, 1.0, 0.62, 0.55, 0.45);
    cairo_set_source(cr, screw);
    cairo_arc(cr, x, y, 4.5, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(screw);
    SetRgb(cr, kDeepInk, 0.55);
    cairo_set_line_width(cr, 1.1);
    cairo_move_to(cr, x - 2.6, y + 1.5);
    cairo_line_to(cr, x + 2.6, y - 1.5);
    cairo_stroke(cr);
  }

  Caption(cr, fonts, "KADRUNE", 230, 66, 21, 0.42, kInk);
  Caption(cr, fonts, subtitle, 230, 87, 8.5, 0.36, kInk, 0.6);
  SetRgb(cr, kInk, 0.3);
  // The rule lies midway between the centres of title and subtitle, (66 + 87) / 2 = 76.5, and runs
  // from 150 to 310 around the panel's middle at 230.
  cairo_rectangle(cr, 150, 76.5, 160, 0.6);
  cairo_fill(cr);
}

// A shallow dish under a knob with scale dots around it.
void KnobSeat(cairo_t* cr, double cx, double cy, double d, int dots) {
  const double r = d / 2.0;
  cairo_pattern_t* dish = cairo_pattern_create_radial(cx, cy - r * 0.1, r * 0.6, cx, cy, r * 1.02);
  // Being transparent at both ends and darkest at 0.8, the gradient leaves a soft ring with no
  // hard edge where the filled circle stops.
  cairo_pattern_add_color_stop_rgba(dish, 0.0, kInk.r, kInk.g, kInk.b, 0.0);
  cairo_pattern_add_color_stop_rgba(dish, 0.8, kInk.r, kInk.g, kInk.b, 0.10);
  cairo_pattern_add_color_stop_rgba(dish, 1.0, kInk.r, kInk.g, kInk.b, 0.0);
  cairo_set_source(cr, dish);
  cairo_arc(cr, cx, cy, r * 1.02, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(dish);
  for (int i = 0; i < dots; ++i) {
    // Dots cover the same -135 to 135 degrees as the pointer in KnobFrame: 11 dots lie 27 degrees
    // apart and 7 lie 45 apart. At least two are needed, because the spacing divides by dots - 1.
    const double a = Rad(-135.0 + 270.0 * i / (dots - 1));
    const double rr = r * 0.93;
    // The ends and the middle are stressed. For 11 dots index 5 lands on 0 degrees, twelve
    // o'clock; an even count has no dot there.
    const bool major = i == 0 || i == dots - 1 || i == dots / 2;
    SetRgb(cr, kInk, major ? 0.75 : 0.4);
    cairo_arc(cr, cx + rr * std::cos(a), cy + rr * std::sin(a), major ? d * 0.012 : d * 0.008, 0, 2 * kPi);
    cairo_fill(cr);
  }
}

// Layers go from back to front: a light lip slightly larger than the well, the dark body, then a
// thin outline. The lip reaches 1.5 units below but only 1 on the other sides, so the light seems
// to catch the lower edge.
void Well(cairo_t* cr, double l, double t, double r, double b, double rad) {
  RoundRect(cr, l - 1, t - 1, r + 1, b + 1.5, rad + 1);
  SetRgb(cr, kWhite, 0.7);
  cairo_fill(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, t, 0, b);
  cairo_pattern_add_color_stop_rgb(p, 0.0, 0.19, 0.14, 0.09);
  cairo_pattern_add_color_stop_rgb(p, 1.0, kDeepInk.r, kDeepInk.g, kDeepInk.b);
  cairo_set_source(cr, p);
  RoundRect(cr, l, t, r, b, rad);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  SetRgb(cr, FromBytes(0, 0, 0), 0.35);
  cairo_set_line_width(cr, 1.0);
  // The inset of half the line width keeps the whole stroke inside the well and off the light lip.
  RoundRect(cr, l + 0.5, t + 0.5, r - 0.5, b - 0.5, rad);
  cairo_stroke(cr);
}

// Built in the same three layers as Well but in the cream tones, for slots that a thumb or paddle
// moves in. The top of the gradient is 7 percent darker, as if shaded by the upper edge.
void Groove(cairo_t* cr, double l, double t, double r, double b, double rad) {
  RoundRect(cr, l - 0.5, t - 0.5, r + 0.5, b + 1.2, rad + 0.5);
  SetRgb(cr, kWhite, 0.75);
  cairo_fill(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, t, 0, b);
  cairo_pattern_add_color_stop_rgb(p, 0.0, kGroove.r * 0.93, kGroove.g * 0.93, kGroove.b * 0.93);
  cairo_pattern_add_color_stop_rgb(p, 1.0, kGroove.r, kGroove.g, kGroove.b);
  cairo_set_source(cr, p);
  RoundRect(cr, l, t, r, b, rad);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  SetRgb(cr, kInk, 0.45);
  cairo_set_line_width(cr, 0.8);
  RoundRect(cr, l + 0.4, t + 0.4, r - 0.4, b - 0.4, rad);
  cairo_stroke(cr);
}

void FlipPill(cairo_t* cr, const Fonts& fonts, double l, double t, double r, double b, const char* label,
              bool arrowRight) {
  // Half the height as radius turns both ends into semicircles.
  const double rad = (b - t) / 2;
  RoundRect(cr, l, t + 1.2, r, b + 1.2, rad);
  SetRgb(cr, kInk, 0.18);
  cairo_fill(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, t, 0, b);
  cairo_pattern_add_color_stop_rgb(p, 0.0, 0.985, 0.955, 0.89);
  cairo_pattern_add_color_stop_rgb(p, 1.0, 0.91, 0.85, 0.74);
  cairo_set_source(cr, p);
  RoundRect(cr, l, t, r, b, rad);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  SetRgb(cr, kInk, 0.55);
  cairo_set_line_width(cr, 1.0);
  RoundRect(cr, l + 0.5, t + 0.5, r - 0.5, b - 0.5, rad);
  cairo_stroke(cr);
  const double cy = (t + b) / 2;
  // The label moves 5 units away from the arrow to balance the two: on the SETUP pill, from 340 to
  // 426, the text is centred on 378 instead of 383.
  const double textShift = arrowRight ? -5 : 5;
  Caption(cr, fonts, label, (l + r) / 2 + textShift, cy, 10.5, 0.22, kInk);
  const double ax = arrowRight ? r - 13 : l + 13;
  // The sign mirrors the arrowhead. On the SETUP pill ax is 413, so the strokes run from 410.5 to
  // the tip at 415 and back; with -1 the tip points left.
  const double dir = arrowRight ? 1 : -1;
  SetRgb(cr, kInk);
  cairo_set_line_width(cr, 1.5);
  // The round cap and join stay set on the context after this function returns. Both panels draw
  // their pill last, so no other stroke picks them up from here.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, ax - dir * 2.5, cy - 4.5);
  cairo_line_to(cr, ax + dir * 2.0, cy);
  cairo_line_to(cr, ax - dir * 2.5, cy + 4.5);
  cairo_stroke(cr);
}

void SectionRule(cairo_t* cr, const Fonts& fonts, const char* title, double l, double r, double y) {
  const double cx = (l + r) / 2;
  // The font is set only to measure the title, at the same size 10 that the Caption call below
  // uses; the two sizes must change together.
  cairo_save(cr);
  cairo_set_font_face(cr, fonts.Face());
  cairo_set_font_size(cr, 10);
  cairo_text_extents_t te;
  cairo_text_extents(cr, title, &te);
  cairo_restore(cr);
  // Half the room left open for the title: half its plain width, 1.1 per letter for the tracking,
  // and 8 of margin. Caption adds 3.2 per gap, so TREM needs about 4.8 beyond its half width and
  // gets 12.4, leaving some 7.6 clear on each side.
  const double half = te.x_advance / 2 + static_cast<double>(std::strlen(title)) * 1.1 + 8;
  SetRgb(cr, kInk, 0.35);
  cairo_rectangle(cr, l, y - 0.3, (cx - half) - l, 0.7);
  cairo_rectangle(cr, cx + half, y - 0.3, r - (cx + half), 0.7);
  cairo_fill(cr);
  Caption(cr, fonts, title, cx, y, 10, 0.32, kInk, 0.85);
}

// Coordinates are those of the 460 by 640 panel, whatever the scale. Later shapes cover earlier
// ones, so the base comes first and each groove before the dots or captions that go with it.
void DrawFace(cairo_t* cr, const Fonts& fonts) {
  PanelBase(cr, fonts, 0x1234567u, "STEREO MULTI-MODE EFFECT");

  const double faceKnobD = 119.4444;
  const double knobs[6][2] = {{96, 222}, {230, 222}, {364, 222}, {96, 452}, {230, 452}, {364, 452}};
  for (const auto& k : knobs) KnobSeat(cr, k[0], k[1], faceKnobD, 11);

  // Fixed captions; the one above MACRO follows the mode and is drawn live.
  Caption(cr, fonts, "DRIVE", 96, 152.45, 13, 0.18, kInk);
  Caption(cr, fonts, "SHAPE", 364, 152.45, 13, 0.18, kInk);
  Caption(cr, fonts, "CHAOS", 96, 382.45, 13, 0.18, kInk);
  Caption(cr, fonts, "WEAR", 230, 382.45, 13, 0.18, kInk);
  Caption(cr, fonts, "MIX", 364, 382.45, 13, 0.18, kInk);

  // Mode switch: a groove with three stops.
  Groove(cr, 166, 298, 294, 330, 10);
  // The stops lie 43 apart around the groove's centre at 230, and the outer ones 21 from its ends.
  // A 34-unit switch thumb centred on an outer stop would keep 4 units clear of the end.
  for (double x : {187.0, 230.0, 273.0}) {
    SetRgb(cr, kInk, 0.35);
    cairo_arc(cr, x, 314, 2.0, 0, 2 * kPi);
    cairo_fill(cr);
  }
  // The outer stops are named beside the switch; the caption under the
  // middle stop is drawn live.
  Caption(cr, fonts, "TREM", 143, 314, 10, 0.18, kInk);
  Caption(cr, fonts, "LOOPS", 319, 314, 10, 0.18, kInk);

  // Drive voice toggle under DRIVE.
  Groove(cr, 78, 272, 114, 290, 5);
  Caption(cr, fonts, "OD", 64, 281, 9, 0.2, kInk, 0.85);
  Caption(cr, fonts, "FUZZ", 132, 281, 9, 0.2, kInk, 0.85);

  // Where HOLD, LATCH and FREEZE appear.
  cairo_set_line_width(cr, 0.8);
  for (double t : {300.0, 338.0}) {
    // This is the outline FreezeFace draws when its 84 by 28 image has its corner at (361, t): the
    // same half-unit inset and the same radius of 10. A change to either needs the other.
    RoundRect(cr, 361.5, t + 0.5, 444.5, t + 27.5, 10);
    SetRgb(cr, kInk, 0.16);
    cairo_stroke(cr);
  }

  // Bottom row: readout window, lamp socket, sync toggle, panel switch.
  Caption(cr, fonts, "MACRO", 84, 555, 8.5, 0.3, kInk, 0.75);
  Well(cr, 36, 566, 132, 596, 6);
  cairo_pattern_t* socket = cairo_pattern_create_radial(148.5, 582, 2, 148.5, 581, 8.5);
  cairo_pattern_add_color_stop_rgb(socket, 0.0, 0.30, 0.22, 0.14);
  cairo_pattern_add_color_stop_rgb(socket, 1.0, 0.55, 0.45, 0.33);
  cairo_set_source(cr, socket);
  cairo_arc(cr, 148.5, 581, 8.0, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(socket);
  SetRgb(cr, kWhite, 0.6);
  cairo_set_line_width(cr, 0.8);
  // With y pointing down, angles from 0.1 to 0.9 pi trace the lower rim, so the light edge lies
  // under the socket as it does under the wells.
  cairo_arc(cr, 148.5, 581, 8.6, 0.1 * kPi, 0.9 * kPi);
  cairo_stroke(cr);

  Caption(cr, fonts, "SYNC", 230, 562, 8.5, 0.3, kInk, 0.75);
  Groove(cr, 208, 572, 252, 594, 7);
  Caption(cr, fonts, "FREE", 188, 583, 8, 0.2, kInk, 0.7);
  Caption(cr, fonts, "GRID", 273, 583, 8, 0.2, kInk, 0.7);

  FlipPill(cr, fonts, 340, 566, 426, 596, "SETUP", true);
}

// Uses the same panel size and the same base as DrawFace, with smaller seats of seven dots each.
// Positions and captions in the arrays below are paired by index, so they must be reordered
// together.
void DrawBack(cairo_t* cr, const Fonts& fonts) {
  PanelBase(cr, fonts, 0x7654321u, "SETUP");

  SectionRule(cr, fonts, "TREM", 36, 172, 108);
  SectionRule(cr, fonts, "REPEAT", 204, 424, 108);
  const double topKnobs[5] = {68, 140, 242, 314, 386};
  for (double x : topKnobs) KnobSeat(cr, x, 172, 58.3333, 7);
  // The same size as the live captions above the decay and feedback knobs.
  Caption(cr, fonts, "DEPTH", 68, 132.5, 14, 0.0, kInk);
  Caption(cr, fonts, "PHASE", 140, 132.5, 14, 0.0, kInk);
  Caption(cr, fonts, "COUNT", 314, 132.5, 14, 0.0, kInk);
  // Behind the live count below the count knob.
  RoundRect(cr, 292, 205, 336, 223, 6);
  SetRgb(cr, kInk, 0.08);
  cairo_fill(cr);

  SectionRule(cr, fonts, "LOOPS", 36, 424, 244);
  const double loopKnobs[5] = {78, 154, 230, 306, 382};
  const char* loopCaptions[5] = {"OCTAVES", "REVERSE", "REACH", "WIDTH", "MOTION"};
  for (int i = 0; i < 5; ++i) {
    KnobSeat(cr, loopKnobs[i], 299, 55.5556, 7);
    Caption(cr, fonts, loopCaptions[i], loopKnobs[i], 262, 12, 0.06, kInk);
  }
  Caption(cr, fonts, "VOICES", 92, 404.5, 10, 0.22, kInk);

  SectionRule(cr, fonts, "TAPE", 36, 260, 444);
  // These are left edges 56 units apart, not centres; each column is 30 wide, with its slot, ticks
  // and caption arranged around l + 15.
  const double paddles[4] = {49, 105, 161, 217};
  const char* trims[4] = {"WOW", "TONE", "NOISE", "CRUSH"};
  for (int i = 0; i < 4; ++i) {
    const double l = paddles[i];
    const double cx = l + 15;
    Groove(cr, cx - 3, 462, cx + 3, 514, 3);
    for (int t = 0; t <= 4; ++t) {
      // Five ticks run from 473 to 503 in steps of 7.5. The third, at 488, is also the middle of
      // the slot, which spans 462 to 514.
      const double y = 473 + t * 7.5;
      SetRgb(cr, kInk, t == 0 || t == 4 ? 0.6 : 0.35);
      cairo_rectangle(cr, l + 1, y - 0.4, 4, 0.8);
      cairo_rectangle(cr, l + 25, y - 0.4, 4, 0.8);
      cairo_fill(cr);
    }
    Caption(cr, fonts, trims[i], cx, 529, 9.5, 0.2, kInk);
  }

  SectionRule(cr, fonts, "OUT", 340, 424, 444);
  KnobSeat(cr, 391, 485, 55.5556, 7);
  Caption(cr, fonts, "LEVEL", 391, 524, 10, 0.2, kInk);

  Caption(cr, fonts, "SEED", 66, 550.5, 10, 0.24, kInk);
  Well(cr, 92, 540, 136, 560, 5);
  RoundRect(cr, 142, 540, 162, 560, 6);
  SetRgb(cr, FromBytes(250, 242, 222));
  // Preserving the path lets the stroke below outline the same rounded square without building it
  // again.
  cairo_fill_preserve(cr);
  SetRgb(cr, kInk, 0.6);
  cairo_set_line_width(cr, 0.9);
  cairo_stroke(cr);
  SetRgb(cr, kInk);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Both bars of the plus go into one path and one stroke, centred on (152, 550), the middle of
  // the button.
  cairo_move_to(cr, 152, 545.5);
  cairo_line_to(cr, 152, 554.5);
  cairo_move_to(cr, 147.5, 550);
  cairo_line_to(cr, 156.5, 550);
  cairo_stroke(cr);

  FlipPill(cr, fonts, 336, 574, 428, 604, "FACE", false);
}

// Here w and h are the full image size, and the body is inset to leave room for the shadow. The
// shadow ends one unit lower than the body, at h - 0.2 against h - 1.2, so only its lower edge
// shows.
void Thumb(cairo_t* cr, double w, double h, double rad, int grips) {
  RoundRect(cr, 0.5, 1.2, w - 0.5, h - 0.2, rad);
  SetRgb(cr, kDeepInk, 0.3);
  cairo_fill(cr);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(p, 0.0, 1.0, 0.975, 0.93);
  cairo_pattern_add_color_stop_rgb(p, 1.0, 0.86, 0.79, 0.67);
  cairo_set_source(cr, p);
  RoundRect(cr, 0.5, 0.5, w - 0.5, h - 1.2, rad);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  SetRgb(cr, kInk, 0.8);
  cairo_set_line_width(cr, 0.9);
  // Half the 0.9 line width is added to the body's inset, 0.5 + 0.45 = 0.95, so the outline stays
  // within the body.
  RoundRect(cr, 0.95, 0.95, w - 0.95, h - 1.65, rad);
  cairo_stroke(cr);
  const double mid = (w - 0.0) / 2;
  for (int i = 0; i < grips; ++i) {
    // Grips are spaced 3.2 apart around the middle: three on a 34-wide thumb stand at 13.8, 17 and
    // 20.2, two on a 20-wide one at 8.4 and 11.6. A count of 0 draws none.
    const double x = mid + (i - (grips - 1) / 2.0) * 3.2;
    SetRgb(cr, kInk, 0.45);
    cairo_rectangle(cr, x - 0.45, h * 0.3, 0.9, h * 0.36);
    cairo_fill(cr);
  }
}

// Takes the body from Thumb without its upright grips and adds three level ones, at 6.2, 9.4 and
// 12.6, centred across the 22-unit width.
void Paddle(cairo_t* cr) {
  Thumb(cr, 22, 20, 4, 0);
  for (int i = 0; i < 3; ++i) {
    SetRgb(cr, kInk, 0.5);
    cairo_rectangle(cr, 5, 6.2 + i * 3.2, 12, 0.9);
    cairo_fill(cr);
  }
}

// Both states use the same size, inset and radius, so swapping the images does not shift the
// button's edge.
void FreezeFace(cairo_t* cr, bool on) {
  const double w = 84, h = 28, rad = 10;
  if (on) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0.0, 1.0, 0.87, 0.62);
    cairo_pattern_add_color_stop_rgb(p, 1.0, 0.93, 0.64, 0.32);
    cairo_set_source(cr, p);
    RoundRect(cr, 0.5, 0.5, w - 0.5, h - 0.5, rad);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_pattern_t* glow = cairo_pattern_create_radial(w / 2, h / 2, 2, w / 2, h / 2, w / 2);
    cairo_pattern_add_color_stop_rgba(glow, 0.0, 1, 1, 0.9, 0.55);
    cairo_pattern_add_color_stop_rgba(glow, 1.0, 1, 1, 0.9, 0.0);
    cairo_set_source(cr, glow);
    RoundRect(cr, 0.5, 0.5, w - 0.5, h - 0.5, rad);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // Each branch ends by setting the outline colour for the shared stroke at the bottom, so a
    // source set between the two would recolour the outline.
    SetRgb(cr, FromBytes(150, 86, 30), 0.9);
  } else {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0.0, 0.96, 0.92, 0.84);
    cairo_pattern_add_color_stop_rgb(p, 1.0, 0.89, 0.82, 0.70);
    cairo_set_source(cr, p);
    RoundRect(cr, 0.5, 0.5, w - 0.5, h - 0.5, rad);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    SetRgb(cr, kInk, 0.9);
  }
  cairo_set_line_width(cr, 1.0);
  RoundRect(cr, 0.5, 0.5, w - 0.5, h - 0.5, rad);
  cairo_stroke(cr);
}

// One frame of a knob: position 0..1 over 270 degrees of travel.
void KnobFrame(cairo_t* cr, double f, const Rgb& body, double position) {
  // Radii and line widths below are fractions of the frame size, so the whole knob scales with f.
  // Parts are painted back to front: shadow, ring, skirt, knurling, cap, pointer.
  const double c = f / 2;
  // Position 0 points to -135 degrees, 0.5 to twelve o'clock and 1 to 135; 0.25 gives -67.5.
  const double angle = -135.0 + 270.0 * position;
  const Rgb deep = Mix(body, kDeepInk, 0.55);

  // Shadow.
  cairo_pattern_t* sh = cairo_pattern_create_radial(c, c + f * 0.035, f * 0.30, c, c + f * 0.035, f * 0.42);
  cairo_pattern_add_color_stop_rgba(sh, 0.0, 0.16, 0.11, 0.05, 0.38);
  cairo_pattern_add_color_stop_rgba(sh, 1.0, 0.16, 0.11, 0.05, 0.0);
  cairo_set_source(cr, sh);
  cairo_arc(cr, c, c + f * 0.035, f * 0.42, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(sh);

  // Travel ring and the lit part of it.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, f * 0.03);
  SetRgb(cr, kInk, 0.22);
  // The ring reaches 0.445 + 0.015 = 0.46 of the frame from its centre, which is 55.2 of the 60
  // units available in a 120-unit frame, so it is not cut off at the frame's edge.
  cairo_arc(cr, c, c, f * 0.445, Rad(-135), Rad(135));
  cairo_stroke(cr);
  // At position 0 the lit arc has no length, and round caps could still leave a dot at the start
  // of the ring.
  if (position > 0.0) {
    SetRgb(cr, deep, 0.95);
    cairo_arc(cr, c, c, f * 0.445, Rad(-135), Rad(angle));
    cairo_stroke(cr);
  }

  // Skirt and cap.
  cairo_pattern_t* skirt = cairo_pattern_create_linear(0, c - f * 0.37, 0, c + f * 0.37);
  const Rgb skirtTop = Mix(body, kWhite, 0.25);
  const Rgb skirtBottom = Mix(body, kDeepInk, 0.35);
  cairo_pattern_add_color_stop_rgb(skirt, 0.0, skirtTop.r, skirtTop.g, skirtTop.b);
  cairo_pattern_add_color_stop_rgb(skirt, 1.0, skirtBottom.r, skirtBottom.g, skirtBottom.b);
  cairo_set_source(cr, skirt);
  cairo_arc(cr, c, c, f * 0.37, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(skirt);
  // Knurling on the skirt turns with the knob.
  cairo_set_line_width(cr, f * 0.006);
  for (int i = 0; i < 36; ++i) {
    // The 36 marks are 10 degrees apart, while neighbouring frames differ by 270 / 60 = 4.5
    // degrees. That is under half the spacing, so the marks seem to turn the same way as the
    // pointer.
    const double a = Rad(angle + i * 10.0);
    SetRgb(cr, kDeepInk, 0.16);
    // The marks run from 0.335 to 0.365 of the frame, between the cap's edge at 0.315 and the
    // skirt's at 0.37.
    cairo_move_to(cr, c + f * 0.335 * std::cos(a), c + f * 0.335 * std::sin(a));
    cairo_line_to(cr, c + f * 0.365 * std::cos(a), c + f * 0.365 * std::sin(a));
    cairo_stroke(cr);
  }
  cairo_pattern_t* cap = cairo_pattern_create_radial(c - f * 0.09, c - f * 0.11, f * 0.02, c, c, f * 0.32);
  const Rgb capHi = Mix(body, kWhite, 0.55);
  const Rgb capLo = Mix(body, kDeepInk, 0.12);
  cairo_pattern_add_color_stop_rgb(cap, 0.0, capHi.r, capHi.g, capHi.b);
  cairo_pattern_add_color_stop_rgb(cap, 0.7, body.r, body.g, body.b);
  cairo_pattern_add_color_stop_rgb(cap, 1.0, capLo.r, capLo.g, capLo.b);
  cairo_set_source(cr, cap);
  cairo_arc(cr, c, c, f * 0.315, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(cap);
  SetRgb(cr, kDeepInk, 0.35);
  cairo_set_line_width(cr, f * 0.008);
  cairo_arc(cr, c, c, f * 0.315, 0, 2 * kPi);
  cairo_stroke(cr);

  // Pointer.
  const double a = Rad(angle);
  SetRgb(cr, kDeepInk, 0.92);
  cairo_set_line_width(cr, f * 0.04);
  // The round caps set for the travel ring still apply here. With them the pointer ends at 0.28 +
  // 0.02 = 0.30 of the frame, inside the cap's 0.315.
  cairo_move_to(cr, c + f * 0.12 * std::cos(a), c + f * 0.12 * std::sin(a));
  cairo_line_to(cr, c + f * 0.28 * std::cos(a), c + f * 0.28 * std::sin(a));
  cairo_stroke(cr);
}

// Writes beside the target and then renames, so an existing image gives way only to one that cairo
// reported as written. The temporary name is in the same folder, which keeps the rename within one
// file system.
bool WritePng(cairo_surface_t* surface, const std::string& path) {
  const std::string temp = path + ".writing";
  if (cairo_surface_write_to_png(surface, temp.c_str()) != CAIRO_STATUS_SUCCESS) return false;
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Calls draw once for each scale on a new surface, so draw must use unscaled units and produce the
// same picture each time. The first scale that cannot be written ends the call, leaving the later
// one undone.
template <typename DrawFn>
bool Render(const std::string& folder, const std::string& name, int w, int h, DrawFn draw) {
  for (int scale : {1, 2}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(surface);
    // With this scale a shape given in 1x units fills twice the pixels in the @2x image, so the
    // drawing functions need not know the scale.
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    const std::string file = folder + "/" + name + (scale == 1 ? "" : "@2x") + ".png";
    const bool ok = WritePng(surface, file);
    cairo_surface_destroy(surface);
    if (!ok) {
      std::fprintf(stderr, "kadrune-artwork: cannot write %s\n", file.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 if the font or an image failed, and 0 when all images
// were written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kadrune-artwork OUT_FOLDER CAPTION_FONT.ttf\n");
    return 2;
  }
  const std::string out = argv[1];
  Fonts fonts(argv[2]);
  if (!fonts.Ok()) return 1;

  // The &= operator does not short-circuit, so after one failure the remaining images are still
  // attempted and the exit status still records it.
  bool ok = true;
  ok &= Render(out, "bg_face", 460, 640, [&](cairo_t* cr) { DrawFace(cr, fonts); });
  ok &= Render(out, "bg_back", 460, 640, [&](cairo_t* cr) { DrawBack(cr, fonts); });
  ok &= Render(out, "switch_thumb", 34, 28, [](cairo_t* cr) { Thumb(cr, 34, 28, 8, 3); });
  ok &= Render(out, "sync_thumb", 20, 18, [](cairo_t* cr) { Thumb(cr, 20, 18, 6, 2); });
  ok &= Render(out, "paddle", 22, 20, [](cairo_t* cr) { Paddle(cr); });
  ok &= Render(out, "freeze_off", 84, 28, [](cairo_t* cr) { FreezeFace(cr, false); });
  ok &= Render(out, "freeze_on", 84, 28, [](cairo_t* cr) { FreezeFace(cr, true); });

  struct Strip {
    const char* name;
    Rgb colour;
  };
  const Strip strips[] = {
      {"knob_peach", FromBytes(246, 178, 140)}, {"knob_sky", FromBytes(146, 194, 226)},
      {"knob_butter", FromBytes(243, 215, 120)}, {"knob_pink", FromBytes(238, 160, 184)},
      {"knob_tan", FromBytes(205, 168, 122)},   {"knob_sage", FromBytes(160, 192, 150)},
  };
  // An odd count gives the middle position a frame of its own: frame 30 is exactly 0.5, with 60
  // steps of 4.5 degrees in all.
  constexpr int kFrames = 61;
  // A strip is 120 * 61 = 7320 units tall, or 14640 pixels at 2x. Cairo's image surfaces stop at
  // 32767 pixels a side, which limits larger frames or more of them.
  constexpr int kFrame = 120;
  for (const Strip& s : strips) {
    ok &= Render(out, s.name, kFrame, kFrame * kFrames, [&](cairo_t* cr) {
      for (int k = 0; k < kFrames; ++k) {
        cairo_save(cr);
        // The clip is given in strip coordinates, before the origin moves to the frame, and keeps
        // anything a frame draws out of its neighbours.
        cairo_rectangle(cr, 0, k * kFrame, kFrame, kFrame);
        cairo_clip(cr);
        cairo_translate(cr, 0, k * kFrame);
        // The cast avoids integer division, which would give 0 for every frame but the last.
        KnobFrame(cr, kFrame, s.colour, static_cast<double>(k) / (kFrames - 1));
        // A clip can only shrink, so without this restore the second frame would meet the first
        // one's clip and come out empty. It also undoes the translation, which would otherwise add
        // up from frame to frame.
        cairo_restore(cr);
      }
    });
  }
  return ok ? 0 : 1;
}
