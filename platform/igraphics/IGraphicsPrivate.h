#pragma once

// Pieces shared by the kit's sources: the decoded image behind an IBitmap,
// the process-wide font and image caches, and the surface's cairo state.

#include <cairo.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "IBitmap.h"
#include "IGraphics.h"

namespace iplug {
namespace igraphics {

class APIBitmap {
 public:
  APIBitmap(cairo_surface_t* surface, int scale, std::string path);
  ~APIBitmap();
  APIBitmap(const APIBitmap&) = delete;
  APIBitmap& operator=(const APIBitmap&) = delete;

  cairo_surface_t* Surface() const { return mSurface; }
  int PixelWidth() const;
  int PixelHeight() const;
  int Scale() const { return mScale; }
  const std::string& Path() const { return mPath; }

 private:
  cairo_surface_t* mSurface;
  int mScale;
  std::string mPath;
};

namespace detail {

// Decodes a PNG file (cached by full path). Null when it cannot be read;
// `decoded` tells whether this call read the file.
std::shared_ptr<APIBitmap> LoadPNG(const std::string& path, int scale, bool& decoded);

// A cairo font face for a font file (cached by full path), null when
// FreeType cannot open it. Faces are kept while this code stays loaded.
cairo_font_face_t* FontFaceForFile(const std::string& path);

// Surfaces alive now. cairo's static data may only be released while none is.
std::atomic<int>& LiveSurfaces();

// Sets a colour, weighted by the blend, and the blend's operator.
void SetSource(cairo_t* cr, const IColor& c, const IBlend* blend);

}  // namespace detail

// The cairo side of a surface.
struct IGraphics::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::map<std::string, cairo_font_face_t*> fonts;
  std::unique_ptr<IPopupMenu> contextMenu;
  std::map<ITouchID, int> gestureParams;

  Impl() { detail::LiveSurfaces().fetch_add(1); }
  ~Impl() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    detail::LiveSurfaces().fetch_sub(1);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Sets the face and size of a text style on the context.
  void SelectFont(const IText& text, const std::string& defaultFont) const {
    cairo_font_face_t* face = nullptr;
    if (auto it = fonts.find(text.mFont); it != fonts.end()) {
      face = it->second;
    } else if (auto def = fonts.find(defaultFont); def != fonts.end()) {
      face = def->second;
    }
    if (face != nullptr) {
      cairo_set_font_face(cr, face);
    } else {
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    cairo_set_font_size(cr, std::max(0.01, static_cast<double>(text.mSize)));
  }
};

}  // namespace igraphics
}  // namespace iplug
