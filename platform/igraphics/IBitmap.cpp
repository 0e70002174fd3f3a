#include "IBitmap.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

#include "IGraphicsPrivate.h"

namespace iplug {
namespace igraphics {

APIBitmap::APIBitmap(cairo_surface_t* surface, int scale, std::string path)
    : mSurface(surface), mScale(scale < 1 ? 1 : scale), mPath(std::move(path)) {}

APIBitmap::~APIBitmap() { cairo_surface_destroy(mSurface); }

int APIBitmap::PixelWidth() const { return cairo_image_surface_get_width(mSurface); }
int APIBitmap::PixelHeight() const { return cairo_image_surface_get_height(mSurface); }

IBitmap::IBitmap(std::shared_ptr<APIBitmap> pixels, int nFrames, bool framesAreHorizontal, const std::string& name)
    : mPixels(std::move(pixels)), mN(nFrames < 1 ? 1 : nFrames), mFramesAreHorizontal(framesAreHorizontal),
      mName(name) {
  if (mPixels) {
    mW = mPixels->PixelWidth() / mPixels->Scale();
    mH = mPixels->PixelHeight() / mPixels->Scale();
  }
}

int IBitmap::FW() const { return mFramesAreHorizontal ? mW / mN : mW; }
int IBitmap::FH() const { return mFramesAreHorizontal ? mH : mH / mN; }
int IBitmap::GetScale() const { return mPixels ? mPixels->Scale() : 1; }

namespace detail {

namespace {

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::shared_ptr<APIBitmap> LoadPNG(const std::string& path, int scale, bool& decoded) {
  // Images are kept while any bitmap uses them; a weak cache lets a second
  // editor (or a second knob) share the pixels without keeping them forever.
  static std::map<std::string, std::weak_ptr<APIBitmap>> cache;
  std::lock_guard<std::mutex> lock(CacheMutex());
  decoded = false;
  const std::string key = path + "#" + std::to_string(scale);
  if (auto it = cache.find(key); it != cache.end()) {
    if (auto alive = it->second.lock()) return alive;
  }
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  decoded = true;
  auto bitmap = std::make_shared<APIBitmap>(surface, scale, path);
  cache[key] = bitmap;
  return bitmap;
}

cairo_font_face_t* FontFaceForFile(const std::string& path) {
  static FT_Library library = nullptr;
  static std::map<std::string, cairo_font_face_t*> faces;
  static const cairo_user_data_key_t kFaceKey{};
  std::lock_guard<std::mutex> lock(CacheMutex());
  if (auto it = faces.find(path); it != faces.end()) return it->second;
  if (library == nullptr && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) return nullptr;
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
  // cairo may outlive our reference; the FreeType face goes with cairo's.
  if (cairo_font_face_set_user_data(cairoFace, &kFaceKey, face,
                                    [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    FT_Done_Face(face);
    return nullptr;
  }
  faces[path] = cairoFace;
  return cairoFace;
}

}  // namespace detail

}  // namespace igraphics
}  // namespace iplug
