// The surface draws for real: controls into the offscreen pixels, PNG files
// out and back in, bitmaps by scale, fonts through FreeType.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "KitTestSupport.h"

namespace kit_test {
namespace {

const IColor kRed(255, 220, 30, 30);
const IColor kBlue(255, 30, 30, 220);

// Each channel is judged on its own: being 3 off in all four still passes, 4 off in a single one
// fails. The slack leaves room for rounding on the way through blending and PNG files.
bool Near(const IColor& a, const IColor& b, int tol = 3) {
  return std::abs(a.A - b.A) <= tol && std::abs(a.R - b.R) <= tol && std::abs(a.G - b.G) <= tol &&
         std::abs(a.B - b.B) <= tol;
}

// A solid PNG of the given pixel size, for bitmap tests.
void WriteSolidPng(const std::string& path, int w, int h, const IColor& c) {
  // Cairo takes colour components from 0 to 1, hence the division by 255 below. ARGB32 keeps
  // alpha, so a translucent colour survives into the file.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
  cairo_paint(cr);
  // Destroying the context drops only its own reference to the surface. The surface stays usable
  // for the PNG write and is freed by the last call.
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// A strip of `frames` frames of w x h pixels, frame k filled with grey level 10 * k.
void WriteStripPng(const std::string& path, int w, int h, int frames) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * frames);
  cairo_t* cr = cairo_create(s);
  for (int k = 0; k < frames; ++k) {
    // Cairo stores 8 bits per channel, so frame 4 comes back as red 40. Beyond 25 frames the level
    // would pass 255 and be clamped, so frames could no longer be told apart.
    const double g = (10.0 * k) / 255.0;
    cairo_set_source_rgb(cr, g, g, g);
    // Frames are stacked downwards: frame k covers rows k * h up to (k + 1) * h, which is why the
    // surface is h * frames high.
    cairo_rectangle(cr, 0, k * h, w, h);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

class DrawingTest : public ::testing::Test {
 protected:
  // Registering the output folder lets the tests load the files they have just written by bare
  // name, such as "dot.png".
  void SetUp() override {
    folder = OutputFolder("drawing");
    IGraphics::AddResourcePath(folder);
  }
  // Being a fixture member, the delegate outlives every IGraphics that a test body builds on it.
  TestDelegate dlg;
  std::string folder;
};

TEST_F(DrawingTest, ControlDrawsIntoPixelsAndPngRoundTrips) {
  IGraphics g(dlg, 100, 80, 60, 1.f);
  auto* bg = new Swatch(g.GetBounds(), kBlue);
  auto* box = new Swatch(IRECT(10, 10, 30, 20), kRed);
  g.AttachControl(bg);
  g.AttachControl(box);
  ASSERT_TRUE(g.DrawDirtyFrame());
  EXPECT_TRUE(Near(g.GetPixel(15, 15), kRed));
  EXPECT_TRUE(Near(g.GetPixel(5, 5), kBlue));
  // The box spans x from 10 to 30, so 30.5 is half a point past its right edge and must show the
  // background.
  EXPECT_TRUE(Near(g.GetPixel(30.5f, 15), kBlue)) << "the right edge lies outside";
  // Nothing dirty: nothing drawn.
  EXPECT_FALSE(g.DrawDirtyFrame());

  // The surface is at scale 1, so its 100 x 80 points become 100 x 80 pixels in the file, and the
  // loaded bitmap must report the same size.
  const std::string png = folder + "/swatch.png";
  ASSERT_TRUE(g.SaveSurfacePNG(png));
  IBitmap back = g.LoadBitmap(png.c_str());
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(back.W(), 100);
  EXPECT_EQ(back.H(), 80);

  // The second surface holds nothing but the loaded bitmap, so matching colours here can only have
  // come through the file.
  IGraphics copy(dlg, 100, 80);
  copy.AttachControl(new IBitmapControl(copy.GetBounds(), back));
  copy.DrawDirtyFrame();
  EXPECT_TRUE(Near(copy.GetPixel(15, 15), kRed));
  EXPECT_TRUE(Near(copy.GetPixel(50, 50), kBlue));
}

TEST_F(DrawingTest, DirtyRegionRedrawsOnlyTheControlsItMeets) {
  IGraphics g(dlg, 100, 80);
  auto* bg = new Swatch(g.GetBounds(), kBlue);
  auto* a = new Swatch(IRECT(0, 0, 20, 20), kRed);
  auto* b = new Swatch(IRECT(60, 60, 80, 80), kRed);
  g.AttachControl(bg);
  g.AttachControl(a);
  g.AttachControl(b);
  g.DrawDirtyFrame();
  // The counts are taken after the first full frame, so the checks below measure only what the
  // second frame adds.
  const int bgDraws = bg->draws, aDraws = a->draws, bDraws = b->draws;
  b->colour = IColor(255, 0, 200, 0);
  // Changing colour is a plain field write that marks nothing; this call is what makes the next
  // frame repaint b.
  b->SetDirty(false);
  ASSERT_TRUE(g.DrawDirtyFrame());
  EXPECT_EQ(b->draws, bDraws + 1);
  // The dirty region is b's square, 60 to 80 on both axes. It does not touch a at 0 to 20, but it
  // does lie over the background.
  EXPECT_EQ(a->draws, aDraws);
  EXPECT_EQ(bg->draws, bgDraws + 1) << "the background under the region is repainted";
  EXPECT_TRUE(Near(g.GetPixel(70, 70), b->colour));
  EXPECT_TRUE(Near(g.GetPixel(10, 10), kRed));
}

TEST_F(DrawingTest, HiddenControlsAreNotDrawnExceptTheFirst) {
  IGraphics g(dlg, 50, 50);
  auto* first = new Swatch(g.GetBounds(), kBlue);
  auto* cover = new Swatch(g.GetBounds(), kRed);
  auto* dot = new Swatch(IRECT(10, 10, 20, 20), IColor(255, 0, 200, 0));
  g.AttachControl(first);
  g.AttachControl(cover);
  g.AttachControl(dot);
  // All three are hidden before the first frame. The later ones would cover the first at (15, 15),
  // so blue there means that neither of them was drawn.
  first->Hide(true);
  cover->Hide(true);
  dot->Hide(true);
  g.DrawDirtyFrame();
  EXPECT_TRUE(Near(g.GetPixel(15, 15), kBlue)) << "only the first control draws while hidden";
  cover->Hide(false);
  // Showing the cover must itself cause a repaint, as nothing else is marked here. The dot is
  // still hidden; otherwise the pixel would be green.
  g.DrawDirtyFrame();
  EXPECT_TRUE(Near(g.GetPixel(15, 15), kRed));
}

TEST_F(DrawingTest, DisabledControlDrawsAtQuarterOpacity) {
  IGraphics g(dlg, 20, 20);
  auto* s = new Swatch(g.GetBounds(), IColor(255, 255, 255, 255));
  g.AttachControl(s);
  s->SetDisabled(true);
  EXPECT_FLOAT_EQ(s->GetBlend().mWeight, 0.25f);
  g.DrawDirtyFrame();
  // A quarter of 255 is 63.75, so about 64. Swatch hands mBlend to FillRect, and nothing lies
  // beneath it, so the pixel's alpha is the blend weight itself.
  EXPECT_NEAR(g.GetPixel(5, 5).A, 64, 2);
  s->SetDisabled(false);
  EXPECT_FLOAT_EQ(s->GetBlend().mWeight, 1.f);
}

TEST_F(DrawingTest, DrawScaleAndScreenScaleSizeTheBackingSurface) {
  IGraphics g(dlg, 100, 80, 60, 1.5f);
  EXPECT_EQ(g.WindowWidth(), 150);
  EXPECT_EQ(g.SurfacePixelWidth(), 150);
  // Both scales multiply: 100 points x 1.5 x 2 gives 300 pixels across, and 80 x 1.5 x 2 gives 240
  // down.
  g.SetScreenScale(2.f);
  EXPECT_EQ(g.SurfacePixelWidth(), 300);
  EXPECT_EQ(g.SurfacePixelHeight(), 240);
  auto* box = new Swatch(IRECT(10, 10, 30, 20), kRed);
  g.AttachControl(new Swatch(g.GetBounds(), kBlue));
  g.AttachControl(box);
  g.DrawDirtyFrame();
  // Geometry stays in points whatever the scale.
  EXPECT_TRUE(Near(g.GetPixel(29.9f, 19.9f), kRed));
  // At three pixels per point the box ends at pixel 90. The point 29.9 maps to 89.7, just inside,
  // and 30.1 to 90.3, just outside.
  EXPECT_TRUE(Near(g.GetPixel(30.1f, 15), kBlue));

  // Only the difference matters: one Resize has to reach the control as exactly one OnRescale,
  // even when the requested scale is clipped.
  const int before = box->rescales;
  g.SetScaleConstraints(0.75f, 2.f);
  g.Resize(100, 80, 3.f);
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 2.f) << "a resize is clipped to the scale constraints";
  EXPECT_EQ(box->rescales, before + 1);
  g.Resize(100, 80, 0.1f);
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 0.75f);
}

TEST_F(DrawingTest, BitmapVariantFollowsTheScreenScale) {
  WriteSolidPng(folder + "/dot.png", 10, 6, kRed);
  // The two files differ in colour as well as size, so a single pixel later tells which variant
  // was drawn. At scale 2, 20 x 12 pixels are the same 10 x 6 points as the plain file.
  WriteSolidPng(folder + "/dot@2x.png", 20, 12, kBlue);
  IGraphics g(dlg, 40, 40);
  IBitmap plain = g.LoadBitmap("dot.png");
  ASSERT_TRUE(plain.IsValid());
  EXPECT_EQ(plain.GetScale(), 1);
  EXPECT_EQ(plain.W(), 10);
  g.SetScreenScale(2.f);
  IBitmap scaled = g.GetScaledBitmap(plain);
  EXPECT_EQ(scaled.GetScale(), 2);
  EXPECT_EQ(scaled.W(), 10) << "sizes are in points";
  EXPECT_EQ(scaled.H(), 6);
  // The last argument asks for scale 1 and must win over the screen scale, which is 2 by now.
  IBitmap forced = g.LoadBitmap("dot.png", 1, false, 1);
  EXPECT_EQ(forced.GetScale(), 1);
  EXPECT_FALSE(g.LoadBitmap("no-such-image.png").IsValid());

  // A bitmap control swaps in the variant at its rescale.
  g.AttachControl(new IBitmapControl(g.GetBounds(), plain));
  g.DrawDirtyFrame();
  // The control was given the red bitmap, so blue proves the swap. The picture is only 10 x 6
  // points, so colour at (20, 20) also shows that it fills the control's rectangle.
  EXPECT_TRUE(Near(g.GetPixel(20, 20), kBlue));
}

TEST_F(DrawingTest, ImagesAreCachedByNameAndScale) {
  WriteSolidPng(folder + "/cached.png", 8, 8, kRed);
  IGraphics g(dlg, 40, 40);
  IBitmap a = g.LoadBitmap("cached.png");
  IBitmap b = g.LoadBitmap("cached.png", 1);
  // One file read shows that the second load came from the cache; the equality below shows that
  // both handles share one underlying bitmap.
  EXPECT_EQ(g.NumBitmapFilesRead(), 1);
  EXPECT_EQ(a.GetAPIBitmap(), b.GetAPIBitmap());
}

TEST_F(DrawingTest, BitmapFramesAndUnscaledPlacement) {
  WriteStripPng(folder + "/strip.png", 8, 4, 5);
  IGraphics g(dlg, 40, 40);
  // The file is 8 x 20 pixels; split into 5 frames, each is 8 x 4.
  IBitmap strip = g.LoadBitmap("strip.png", 5);
  ASSERT_EQ(strip.N(), 5);
  EXPECT_EQ(strip.FW(), 8);
  EXPECT_EQ(strip.FH(), 4);

  struct FrameDrawer : IControl {
    FrameDrawer(const IBitmap& b, int f) : IControl(IRECT(0, 0, 40, 40)), bmp(b), frame(f) {}
    // The target rectangle is far larger than a frame, so any stretching would colour the pixels
    // that are expected to stay empty.
    void Draw(IGraphics& gr) override { gr.DrawBitmap(bmp, IRECT(5, 5, 40, 40), frame, nullptr); }
    IBitmap bmp;
    int frame;
  };
  // Frames count from 1 and a number past the end is held at the last: frame 3 gives grey 20,
  // while 5 and 9 both give 40.
  for (int frame : {1, 3, 5, 9}) {
    // A new surface for each frame keeps the previous frame's pixels out of the check. The strip
    // was loaded through g, yet it draws on s too.
    IGraphics s(dlg, 40, 40);
    s.AttachControl(new FrameDrawer(strip, frame));
    s.DrawDirtyFrame();
    const int expected = 10 * (std::min(frame, 5) - 1);
    EXPECT_NEAR(s.GetPixel(8, 7).R, expected, 1) << "frame " << frame;
    // The frame covers x from 5 to 13 and y from 5 to 9, so x = 14 and y = 10 are just beyond it.
    EXPECT_EQ(s.GetPixel(14, 7).A, 0) << "drawn unscaled: one frame is 8 points wide";
    EXPECT_EQ(s.GetPixel(8, 10).A, 0) << "and 4 points high";
  }
}

TEST_F(DrawingTest, FontsComeFromTheResourceFolders) {
  IGraphics g(dlg, 200, 60);
  EXPECT_TRUE(g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
  EXPECT_TRUE(g.LoadFont("Jost-Medium", "Jost-Medium.ttf"));
  EXPECT_FALSE(g.LoadFont("Missing", "Missing-Font.ttf"));
  EXPECT_TRUE(g.HasFont("Jost-Medium"));
  EXPECT_FALSE(g.HasFont("Missing"));

  IText style(14.f, kRed, "Jost-Medium");
  IRECT box(0, 0, 200, 60);
  // MeasureText also writes the placed text box back into its last argument, so the measurement at
  // 28 points starts from a fresh rectangle.
  const float w14 = g.MeasureText(style, "FREEZE", box);
  EXPECT_GT(w14, 20.f);
  EXPECT_NEAR(box.MW(), 100.f, 0.01f) << "the box is placed by the alignment";
  IRECT box28(0, 0, 200, 60);
  // Twice the size should give twice the width; the tolerance of 5% of w14 allows for glyph widths
  // that do not scale exactly.
  EXPECT_NEAR(g.MeasureText(style.WithSize(28.f), "FREEZE", box28), 2.f * w14, 0.05f * w14);
  IRECT narrow(0, 0, 200, 60);
  EXPECT_LT(g.MeasureText(style, "I", narrow), g.MeasureText(style, "W", narrow));
  IRECT empty(0, 0, 10, 10);
  EXPECT_EQ(g.MeasureText(style, "", empty), 0.f);

  struct Label : IControl {
    explicit Label(const IText& t) : IControl(IRECT(0, 0, 200, 60)), text(t) {}
    void Draw(IGraphics& gr) override { gr.DrawText(text, "HHHH", mRECT); }
    IText text;
  };
  g.AttachControl(new Label(style.WithSize(30.f)));
  g.DrawDirtyFrame();
  // Centred: ink near the middle, none in the corners.
  int inked = 0;
  // This walks 80 points along the middle row and counts nearly opaque ones. More than 8 are
  // needed, so a stray mark does not pass for text.
  for (float x = 60; x < 140; x += 1.f) {
    if (g.GetPixel(x, 30).A > 200) ++inked;
  }
  EXPECT_GT(inked, 8);
  EXPECT_EQ(g.GetPixel(2, 2).A, 0);
  EXPECT_EQ(g.GetPixel(198, 58).A, 0);
  g.SaveSurfacePNG(folder + "/text.png");
}

TEST_F(DrawingTest, TransformsScaleWhatFollows) {
  struct Scaled : IControl {
    Scaled() : IControl(IRECT(0, 0, 40, 40)) {}
    void Draw(IGraphics& g) override {
      g.PathTransformSave();
      g.PathTransformTranslate(10, 10);
      // The scale applies inside the translation: the 5 x 5 square lands on x 10 to 20 and y 10 to
      // 25. In the other order the offset would be scaled too and the square would start at (20,
      // 30).
      g.PathTransformScale(2.f, 3.f);
      g.FillRect(IColor(255, 255, 0, 0), IRECT(0, 0, 5, 5));
      // Without the restore the blue square would land on x 10 to 14 and y 10 to 16, leaving (1,
      // 1) empty.
      g.PathTransformRestore();
      g.FillRect(IColor(255, 0, 0, 255), IRECT(0, 0, 2, 2));
    }
  };
  IGraphics g(dlg, 40, 40);
  g.AttachControl(new Scaled);
  g.DrawDirtyFrame();
  EXPECT_EQ(g.GetPixel(19, 24).R, 255);
  EXPECT_EQ(g.GetPixel(21, 24).A, 0);
  EXPECT_EQ(g.GetPixel(19, 26).A, 0);
  EXPECT_EQ(g.GetPixel(1, 1).B, 255) << "the restore brings back the plain transform";
}

}  // namespace
}  // namespace kit_test
