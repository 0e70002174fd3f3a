#pragma once

#include <memory>
#include <string>

namespace iplug {
namespace igraphics {

// Decoded pixels of one image file at one scale, shared by every IBitmap made
// from it. Owned by the surface's image cache.
class APIBitmap;

// A handle to a loaded image: its pixels, the number of frames it holds and
// how they are arranged. Width and height are in points: the pixel size
// divided by the scale the file was made for (2 for "name@2x.png").
class IBitmap {
 public:
  IBitmap() = default;
  IBitmap(std::shared_ptr<APIBitmap> pixels, int nFrames, bool framesAreHorizontal, const std::string& name);

  // Whole image in points (integer division of the pixel size by the scale).
  int W() const { return mW; }
  int H() const { return mH; }
  // One frame in points.
  int FW() const;
  int FH() const;
  int N() const { return mN; }
  bool GetFramesAreHorizontal() const { return mFramesAreHorizontal; }
  // The scale the pixels were made for (1 for the plain file).
  int GetScale() const;
  bool IsValid() const { return mPixels != nullptr; }
  const std::string& GetResourceName() const { return mName; }
  APIBitmap* GetAPIBitmap() const { return mPixels.get(); }

  bool operator==(const IBitmap& o) const { return mPixels == o.mPixels && mN == o.mN; }

 private:
  std::shared_ptr<APIBitmap> mPixels;
  int mW = 0;
  int mH = 0;
  int mN = 0;
  bool mFramesAreHorizontal = false;
  std::string mName;
};

}  // namespace igraphics
}  // namespace iplug
