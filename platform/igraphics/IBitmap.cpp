#include "IBitmap.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

#include "DrawingLibraries.h"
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

namespace {

// The font faces made so far, one per file, on one FreeType library, and
// the drawing libraries' own caches behind them, from the load of this code
// to its unload.
class DrawingCaches {
 public:
  DrawingCaches() { KeepPixmanLoaded(); }
  ~DrawingCaches() { Release(); }
  DrawingCaches(const DrawingCaches&) = delete;
  DrawingCaches& operator=(const DrawingCaches&) = delete;

  cairo_font_face_t* FaceFor(const std::string& path) {
    static const cairo_user_data_key_t kFaceKey{};
    std::lock_guard<std::mutex> lock(CacheMutex());
    if (auto it = mFaces.find(path); it != mFaces.end()) return it->second;
    if (mLibrary == nullptr && FT_Init_FreeType(&mLibrary) != 0) {
      mLibrary = nullptr;
      return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(mLibrary, path.c_str(), 0, &face) != 0) return nullptr;
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    // cairo may outlive our reference; the FreeType face goes with cairo's.
    if (cairo_font_face_set_user_data(cairoFace, &kFaceKey, face,
                                      [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
        CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(cairoFace);
      FT_Done_Face(face);
      return nullptr;
    }
    try {
      mFaces[path] = cairoFace;
    } catch (...) {
      cairo_font_face_destroy(cairoFace);
      throw;
    }
    return cairoFace;
  }

 private:
  // Runs when the plug-in library is unloaded (or the program ends). cairo's
  // own caches keep the faces, and through them the FreeType library, after
  // the last surface has gone; when cairo is unloaded with this library all of
  // that would be lost, so it is freed first, cairo's static data included.
  // A cairo that stays (the program's, or one another library needs) may
  // still hold the faces and call back into this code for them, and a surface
  // still alive (a host that unloads or exits with an editor open) still
  // draws with them: then nothing is touched.
  void Release() {
    if (LiveSurfaces().load() != 0 || !CairoLeavesWithThisLibrary()) return;
    for (const auto& [path, face] : mFaces) cairo_font_face_destroy(face);
    mFaces.clear();
    cairo_debug_reset_static_data();
    if (mLibrary != nullptr) FT_Done_FreeType(mLibrary);
    mLibrary = nullptr;
  }

  FT_Library mLibrary = nullptr;
  std::map<std::string, cairo_font_face_t*> mFaces;
};

// Made when the library loads, so it is destroyed after every cache that is
// made on first use.
DrawingCaches gDrawingCaches;

}  // namespace

cairo_font_face_t* FontFaceForFile(const std::string& path) { return gDrawingCaches.FaceFor(path); }

std::atomic<int>& LiveSurfaces() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace detail

}  // namespace igraphics
}  // namespace iplug
