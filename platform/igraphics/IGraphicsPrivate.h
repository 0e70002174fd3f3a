#pragma once

// Pieces shared by the kit's sources: the decoded image behind an IBitmap and
// the process-wide font and image caches.

#include <cairo.h>

#include <memory>
#include <string>

#include "IBitmap.h"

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
// FreeType cannot open it. The face lives as long as the process.
cairo_font_face_t* FontFaceForFile(const std::string& path);

}  // namespace detail

}  // namespace igraphics
}  // namespace iplug
