/*
 * Draws the editor's controls into an offscreen cairo image and routes mouse, key, menu and window
 * events to them. Controls sit in one list whose order is both paint order (first at the back) and
 * reverse hit order, with the corner resizer kept apart and above them. A press captures its
 * control by touch ID, and later drags and the release follow that capture. Controls mark
 * themselves dirty, and DrawDirtyFrame collects their rectangles and repaints only those regions.
 * Any change of size or scale replaces the image, so it must be followed by a full repaint.
 * Resource folders, the file dialog handler, the revealed paths and the view factory are shared by
 * every editor in the process.
 */
#include "IGraphics.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "DelegateLink.h"
#include "IGEditorDelegate.h"
#include "IGraphicsPrivate.h"

namespace iplug {
namespace igraphics {

namespace {

// Built on first use, so a folder can be added even while other static objects are still being
// constructed.
std::vector<std::string>& AddedResourcePaths() {
  static std::vector<std::string> paths;
  return paths;
}

IFileDialogHandler& FileDialogHandler() {
  static IFileDialogHandler handler;
  return handler;
}

std::vector<std::string>& Revealed() {
  static std::vector<std::string> paths;
  return paths;
}

IGraphicsViewFactory& ViewFactory() {
  static IGraphicsViewFactory factory;
  return factory;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// "knob.png" with scale 2 gives "knob@2x.png".
std::string ScaledName(const std::string& name, int scale) {
  // The suffix goes before the last dot, or at the end when there is none: "knob" with scale 2
  // gives "knob@2x".
  std::string out = name;
  std::string suffix(1, '@');
  suffix += std::to_string(scale);
  suffix += 'x';
  const std::size_t dot = out.rfind('.');
  out.insert(dot == std::string::npos ? out.size() : dot, suffix);
  return out;
}

}  // namespace

IGraphics::IGraphics(IGEditorDelegate& dlg, int w, int h, int fps, float scale)
    : mImpl(std::make_unique<Impl>()), mDelegate(&dlg), mWidth(std::max(1, w)), mHeight(std::max(1, h)),
      mFPS(fps), mDrawScale(std::isfinite(scale) && scale > 0.f ? scale : 1.f) {
  // Done here so that a context and a surface exist before any control is attached or any size is
  // asked for.
  ReallocateSurface();
}

IGraphics::~IGraphics() {
  // The window goes first, while the controls still exist, so whatever the view does as it is
  // detached finds the editor whole.
  CloseWindow();
  mPendingMenu = nullptr;
  mPendingMenuControl = nullptr;
  RemoveAllControls();
  mCornerResizer.reset();
}

// ---- size and scale ----

int IGraphics::WindowWidth() const { return static_cast<int>(static_cast<float>(mWidth) * mDrawScale); }
// The fraction is dropped here (301 points at scale 1.5 give 451), whereas ReallocateSurface
// rounds its pixel size up.
int IGraphics::WindowHeight() const { return static_cast<int>(static_cast<float>(mHeight) * mDrawScale); }

int IGraphics::SurfacePixelWidth() const { return cairo_image_surface_get_width(mImpl->surface); }
int IGraphics::SurfacePixelHeight() const { return cairo_image_surface_get_height(mImpl->surface); }

// Reads the current size and scales, so callers store the new values first. The old picture is
// lost and the new one starts transparent, which is why SetScreenScale and Resize mark everything
// dirty afterwards. Font options belong to the context and have to be set again on each new one.
void IGraphics::ReallocateSurface() {
  if (mImpl->cr != nullptr) cairo_destroy(mImpl->cr);
  if (mImpl->surface != nullptr) cairo_surface_destroy(mImpl->surface);
  const float total = GetTotalScale();
  // Rounded up so a partly covered last pixel still exists: 101 points at a total scale of 1.5
  // need 151.5 pixels and get 152.
  const int pw = std::max(1, static_cast<int>(std::ceil(static_cast<float>(mWidth) * total)));
  const int ph = std::max(1, static_cast<int>(std::ceil(static_cast<float>(mHeight) * total)));
  mImpl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  mImpl->cr = cairo_create(mImpl->surface);
  // Unhinted metrics keep text widths the same at every scale.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(mImpl->cr, options);
  cairo_font_options_destroy(options);
  PathTransformReset();
}

void IGraphics::SetScreenScale(float scale) {
  // A repeated scale returns early, which saves a new surface and a reload of every bitmap.
  if (!std::isfinite(scale) || scale <= 0.f || scale == mScreenScale) return;
  mScreenScale = scale;
  ReallocateSurface();
  // The new scale is already stored, so a control that calls GetScaledBitmap from OnRescale gets
  // the variant for the new screen.
  if (mCornerResizer) mCornerResizer->OnRescale();
  for (auto& c : mControls) c->OnRescale();
  SetAllControlsDirty();
}

void IGraphics::Resize(int w, int h, float scale, bool /*needsPlatformResize*/) {
  // A scale that is not finite rejects the whole call, size included; a finite one is clamped to
  // the constraints, and width and height are raised to at least 1.
  if (!std::isfinite(scale)) return;
  scale = Clip(scale, mMinScale, mMaxScale);
  w = std::max(1, w);
  h = std::max(1, h);
  // Compared after clamping and before mDrawScale is overwritten, so a request beyond a limit that
  // is already reached does not count as a rescale.
  const bool rescaled = scale != mDrawScale;
  mWidth = w;
  mHeight = h;
  mDrawScale = scale;
  ReallocateSurface();
  if (mCornerResizer) mCornerResizer->OnRescale();
  for (auto& c : mControls) {
    if (mLayoutOnResize) c->OnResize();
    if (rescaled) c->OnRescale();
  }
  SetAllControlsDirty();
  // Called last, when the size, the surface and the controls all agree.
  if (mResizeCallback) mResizeCallback(mWidth, mHeight, mDrawScale);
}

void IGraphics::SetScaleConstraints(float lo, float hi) {
  // Accepts the limits in either order. The current scale is left alone; the limits take effect at
  // the next Resize.
  mMinScale = std::min(lo, hi);
  mMaxScale = std::max(lo, hi);
}

// ---- corner resizer ----

void IGraphics::AttachCornerResizer(EUIResizerMode sizeMode, bool layoutOnResize, const IColor& color,
                                    const IColor& mouseOverColor, const IColor& dragColor, float size) {
  mResizerMode = sizeMode;
  mLayoutOnResize = layoutOnResize;
  // The resizer is not in mControls, so lookups by index, tag, group or parameter do not find it,
  // and drawing, hit testing and dirty checks each handle it separately. It therefore needs its
  // delegate and surface set here, as AttachControl does for the others.
  mCornerResizer = std::make_unique<ICornerResizerControl>(GetBounds(), size, color, mouseOverColor, dragColor);
  mCornerResizer->SetDelegate(*mDelegate);
  mCornerResizer->SetGraphics(this);
  mCornerResizer->OnRescale();
}

void IGraphics::StartResizeGesture() { mResizingInProcess = true; }

void IGraphics::ResizeGestureTo(float x, float y) {
  if (!mResizingInProcess) return;
  // The pointer in view points; the grip's corner follows it.
  const float wx = x * mDrawScale;
  // Multiplying by the scale of the moment matters because each step of the gesture may change
  // that scale, and x and y are measured under it.
  const float wy = y * mDrawScale;
  if (mResizerMode == EUIResizerMode::Scale) {
    // The larger ratio wins, so the proportions stay fixed: a 400 by 300 editor with the pointer
    // at view position 600, 330 compares 1.5 with 1.1 and takes 1.5.
    const float s = std::max(wx / static_cast<float>(mWidth), wy / static_cast<float>(mHeight));
    if (std::isfinite(s) && s > 0.f) Resize(mWidth, mHeight, s);
  } else {
    Resize(static_cast<int>(wx / mDrawScale), static_cast<int>(wy / mDrawScale), mDrawScale);
  }
}

void IGraphics::EndResizeGesture() {
  mResizingInProcess = false;
  SetAllControlsDirty();
}

// ---- resources ----

void IGraphics::AddResourcePath(const std::string& folder) { AddedResourcePaths().push_back(folder); }

// The order is the search priority: folders added by the program, then those of the environment
// variable, then the built-in default.
std::vector<std::string> IGraphics::ResourcePaths() {
  std::vector<std::string> paths = AddedResourcePaths();
  if (const char* env = std::getenv("KADRUNE_RESOURCES"); env != nullptr) {
    std::string list = env;
    std::size_t start = 0;
    // Empty items are skipped: "/a::/b" yields "/a" and "/b". The last item has no colon after it
    // and ends the loop.
    while (start <= list.size()) {
      const std::size_t colon = list.find(':', start);
      const std::string item = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!item.empty()) paths.push_back(item);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
#ifdef KADRUNE_DEFAULT_RESOURCE_DIR
  paths.emplace_back(KADRUNE_DEFAULT_RESOURCE_DIR);
#endif
  return paths;
}

// Returns an empty string when nothing is found. An absolute path is checked as it stands and
// never searched for. Otherwise the first match wins, folder by folder, so "img/" in an earlier
// folder beats the top level of a later one.
std::string IGraphics::LocateResource(const std::string& fileName) {
  if (fileName.empty()) return {};
  if (fileName.front() == '/') return IsFile(fileName) ? fileName : std::string();
  for (const std::string& folder : ResourcePaths()) {
    for (const char* sub : {"", "fonts/", "img/"}) {
      const std::string candidate = folder + "/" + sub + fileName;
      if (IsFile(candidate)) return candidate;
    }
  }
  return {};
}

bool IGraphics::LoadFont(const char* fontID, const char* fileName) {
  if (fontID == nullptr || fileName == nullptr) return false;
  const std::string path = LocateResource(fileName);
  if (path.empty()) return false;
  cairo_font_face_t* face = detail::FontFaceForFile(path);
  if (face == nullptr) return false;
  // The face is borrowed from the cache behind FontFaceForFile, which hands it out without adding
  // a reference. Loading another file under the same ID rebinds the ID.
  mImpl->fonts[fontID] = face;
  // The first font that loads becomes the default, and later loads leave it in place.
  if (mDefaultFont.empty()) mDefaultFont = fontID;
  return true;
}

bool IGraphics::HasFont(const char* fontID) const {
  return fontID != nullptr && mImpl->fonts.count(fontID) != 0;
}

IBitmap IGraphics::LoadBitmap(const char* name, int nStates, bool framesAreHorizontal, int targetScale) {
  if (name == nullptr) return IBitmap();
  // Only the screen scale counts here, not the editor's own scale. The small subtraction absorbs
  // rounding noise: 2.0001 still asks for 2, while 1.25 asks for 2 as well.
  const int wanted = targetScale > 0 ? targetScale
                                     : std::max(1, static_cast<int>(std::ceil(mScreenScale - 1e-3f)));
  // The variant for the wanted scale, then lower ones, then the plain file.
  for (int s = wanted; s >= 1; --s) {
    const std::string path = LocateResource(s == 1 ? std::string(name) : ScaledName(name, s));
    if (path.empty()) continue;
    bool decoded = false;
    std::shared_ptr<APIBitmap> pixels = detail::LoadPNG(path, s, decoded);
    if (!pixels) continue;
    // Counts real decodes only; pixels shared from the cache leave it unchanged.
    if (decoded) ++mBitmapFilesRead;
    return IBitmap(std::move(pixels), nStates, framesAreHorizontal, name);
  }
  return IBitmap();
}

IBitmap IGraphics::GetScaledBitmap(const IBitmap& src) {
  // A bitmap without pixels or without a name cannot be looked up again and comes back unchanged,
  // as does one for which no variant loads.
  if (!src.IsValid() || src.GetResourceName().empty()) return src;
  IBitmap scaled = LoadBitmap(src.GetResourceName().c_str(), src.N(), src.GetFramesAreHorizontal(), 0);
  return scaled.IsValid() ? scaled : src;
}

// ---- controls ----

IControl* IGraphics::AttachControl(IControl* control, int ctrlTag, const char* group) {
  // Takes ownership of the control, which must come from new and must not be attached twice.
  if (control == nullptr) return nullptr;
  control->SetDelegate(*mDelegate);
  control->SetGraphics(this);
  control->SetTag(ctrlTag);
  control->SetGroup(group);
  // Added before the life cycle calls, so that OnInit and the rest already have a delegate, a
  // surface and a tag and can find the control in the list.
  mControls.emplace_back(control);
  control->OnInit();
  control->OnResize();
  control->OnRescale();
  control->OnAttached();
  // Asks for a first paint without running the action, so attaching sends no value to the host.
  control->SetDirty(false);
  return control;
}

// The capture map, the hover pointer and the pending menu hold plain pointers to controls, so they
// are cleared before the controls are destroyed. A menu answered later then finds no control and
// does nothing.
void IGraphics::RemoveAllControls() {
  mCapturedMap.clear();
  mImpl->gestureParams.clear();
  mMouseOver = nullptr;
  if (mPendingMenuControl != nullptr) {
    mPendingMenu = nullptr;
    mPendingMenuControl = nullptr;
  }
  mControls.clear();
}

IControl* IGraphics::GetControl(int idx) const {
  if (idx < 0 || idx >= NControls()) return nullptr;
  return mControls[static_cast<std::size_t>(idx)].get();
}

int IGraphics::GetControlIdx(const IControl* control) const {
  for (int i = 0; i < NControls(); ++i) {
    if (mControls[static_cast<std::size_t>(i)].get() == control) return i;
  }
  return -1;
}

IControl* IGraphics::GetControlWithTag(int ctrlTag) const {
  // Untagged controls carry kNoTag, so searching for it would return an arbitrary one. Among
  // controls with the same tag, the first attached is found.
  if (ctrlTag == kNoTag) return nullptr;
  for (const auto& c : mControls) {
    if (c->GetTag() == ctrlTag) return c.get();
  }
  return nullptr;
}

void IGraphics::ForAllControlsFunc(const IControlFunction& func) {
  // The size is read again on every turn, so controls that func attaches are visited as well.
  for (std::size_t i = 0; i < mControls.size(); ++i) func(mControls[i].get());
}

void IGraphics::ForControlInGroup(const char* group, const IControlFunction& func) {
  const std::string g = group != nullptr ? group : "";
  for (std::size_t i = 0; i < mControls.size(); ++i) {
    if (g == mControls[i]->GetGroup()) func(mControls[i].get());
  }
}

void IGraphics::ForControlWithParam(int paramIdx, const IControlFunction& func) {
  // Negative means not linked; without this check all unlinked controls would be treated as
  // sharing a parameter.
  if (paramIdx < 0) return;
  for (std::size_t i = 0; i < mControls.size(); ++i) {
    if (mControls[i]->GetParamIdx() == paramIdx) func(mControls[i].get());
  }
}

void IGraphics::HideControl(int paramIdx, bool hide) {
  ForControlWithParam(paramIdx, [hide](IControl* c) { c->Hide(hide); });
}

void IGraphics::DisableControl(int paramIdx, bool disable) {
  ForControlWithParam(paramIdx, [disable](IControl* c) { c->SetDisabled(disable); });
}

void IGraphics::UpdatePeers(IControl* caller, int valIdx) {
  if (caller == nullptr) return;
  const int paramIdx = caller->GetParamIdx(valIdx < 0 ? 0 : valIdx);
  if (paramIdx < 0) return;
  const double value = caller->GetValue(valIdx < 0 ? 0 : valIdx);
  ForControlWithParam(paramIdx, [caller, value](IControl* c) {
    if (c == caller) return;
    c->SetValue(value);
    // Repaint only: with the action, each peer would send the value again and call back into its
    // own peers.
    c->SetDirty(false);
  });
}

// ---- redraw ----

void IGraphics::SetAllControlsDirty() {
  for (auto& c : mControls) c->SetDirty(false);
  if (mCornerResizer) mCornerResizer->SetDirty(false);
}

void IGraphics::SetAllControlsClean() {
  for (auto& c : mControls) c->SetClean();
  if (mCornerResizer) mCornerResizer->SetClean();
}

bool IGraphics::IsDirty(IRECTList& rects) {
  bool dirty = false;
  // Every control is asked, hidden ones too: their checks keep their keys up
  // to date, and a control that vanished leaves a region to repaint.
  for (auto& c : mControls) {
    if (c->IsDirty()) {
      rects.Add(c->GetRECT());
      dirty = true;
    }
  }
  if (mCornerResizer && mCornerResizer->IsDirty()) {
    rects.Add(mCornerResizer->GetRECT());
    dirty = true;
  }
  return dirty;
}

void IGraphics::DrawControl(IControl& control, const IRECT& region) {
  cairo_t* cr = mImpl->cr;
  // The clip is the overlap with the region, so a control cannot paint outside its rectangle or
  // over parts that are not being refreshed.
  const IRECT clip = control.GetRECT().Intersect(region);
  if (clip.Empty()) return;
  cairo_save(cr);
  PathTransformReset();
  cairo_new_path(cr);
  cairo_rectangle(cr, clip.L, clip.T, clip.W(), clip.H());
  cairo_clip(cr);
  cairo_new_path(cr);
  control.Draw(*this);
  cairo_restore(cr);
  // Counts drawings, not controls: one that touches two dirty regions adds two.
  ++mControlsDrawnLastFrame;
}

void IGraphics::Draw(const IRECTList& rects) {
  cairo_t* cr = mImpl->cr;
  mControlsDrawnLastFrame = 0;
  const IRECT bounds = GetBounds();
  const float total = GetTotalScale();
  for (const IRECT& raw : rects.Rects()) {
    // Whole backing pixels: a clip edge through a pixel would clear it only
    // partly and leave a faint seam once the region is painted again.
    const IRECT region = raw.GetScaled(total).GetPixelAligned().GetScaled(1.f / total).Intersect(bounds);
    if (region.Empty()) continue;
    cairo_save(cr);
    PathTransformReset();
    cairo_new_path(cr);
    cairo_rectangle(cr, region.L, region.T, region.W(), region.H());
    cairo_clip(cr);
    // The region still holds the previous frame, so it is emptied first; otherwise translucent
    // pixels would pile up with every repaint.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (std::size_t i = 0; i < mControls.size(); ++i) {
      IControl& c = *mControls[i];
      // The first control is the background: drawn even while hidden.
      if (c.IsHidden() && i > 0) continue;
      if (c.GetRECT().Intersects(region)) DrawControl(c, region);
    }
    if (mCornerResizer && mCornerResizer->GetRECT().Intersects(region)) DrawControl(*mCornerResizer, region);
    cairo_restore(cr);
  }
  cairo_surface_flush(mImpl->surface);
  ++mFramesDrawn;
}

bool IGraphics::DrawDirtyFrame() {
  IRECTList rects;
  if (!IsDirty(rects)) return false;
  // Cleaned before drawing, so a control that marks itself dirty from inside Draw stays dirty and
  // is painted again in the next frame.
  SetAllControlsClean();
  Draw(rects);
  return true;
}

void IGraphics::DrawAll() {
  IRECTList rects;
  rects.Add(GetBounds());
  Draw(rects);
}

// ---- the offscreen surface ----

bool IGraphics::SaveSurfacePNG(const std::string& path) const {
  cairo_surface_flush(mImpl->surface);
  return cairo_surface_write_to_png(mImpl->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

namespace {
struct PNGSink {
  IByteWriter write;
  void* context;
};

// cairo hands over the file in pieces. A writer that returns 0 stops the output, and
// WriteSurfacePNG then returns false.
cairo_status_t WritePNGPiece(void* closure, const unsigned char* data, unsigned int length) {
  const auto* sink = static_cast<const PNGSink*>(closure);
  return sink->write(sink->context, data, length) != 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}
}  // namespace

bool IGraphics::WriteSurfacePNG(IByteWriter write, void* context) const {
  cairo_surface_flush(mImpl->surface);
  PNGSink sink{write, context};
  return cairo_surface_write_to_png_stream(mImpl->surface, &WritePNGPiece, &sink) == CAIRO_STATUS_SUCCESS;
}

IColor IGraphics::GetPixel(float x, float y) const {
  cairo_surface_flush(mImpl->surface);
  const float total = GetTotalScale();
  // Floor rather than a plain cast: -0.2 must become -1 and be rejected, where a cast would give
  // pixel 0.
  const int px = static_cast<int>(std::floor(x * total));
  const int py = static_cast<int>(std::floor(y * total));
  if (px < 0 || py < 0 || px >= SurfacePixelWidth() || py >= SurfacePixelHeight()) return COLOR_TRANSPARENT;
  const unsigned char* data = cairo_image_surface_get_data(mImpl->surface);
  const int stride = cairo_image_surface_get_stride(mImpl->surface);
  std::uint32_t argb = 0;
  // ARGB32 pixels are 32-bit words in native byte order, so the word is read whole and split by
  // shifts. Rows are a stride apart, which may exceed four times the width.
  std::memcpy(&argb, data + py * stride + px * 4, 4);
  const int a = static_cast<int>((argb >> 24) & 0xFF);
  if (a == 0) return COLOR_TRANSPARENT;
  // cairo stores colours multiplied by alpha, and this undoes it: a stored 64 at alpha 128 gives
  // 127.5, rounded to 128. Zero alpha has returned already, so the division is valid.
  auto un = [a](std::uint32_t v) { return static_cast<int>(std::lround(static_cast<double>(v & 0xFF) * 255.0 / a)); };
  return IColor(a, un(argb >> 16), un(argb >> 8), un(argb));
}

void IGraphics::ClearSurface(const IColor& color) {
  cairo_t* cr = mImpl->cr;
  cairo_save(cr);
  cairo_reset_clip(cr);
  detail::SetSource(cr, color, nullptr);
  // SOURCE replaces the pixels, so a translucent colour overwrites the old picture instead of
  // blending with it.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- mouse and keys ----

IControl* IGraphics::GetMouseControl(float x, float y) const {
  // Searched from the last attached, which is painted on top. Hidden, disabled and mouse-ignoring
  // controls let the press through to what lies below.
  for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
    IControl* c = it->get();
    if (c->IsHidden() || c->IsDisabled() || c->GetIgnoreMouse()) continue;
    if (c->IsHit(x, y)) return c;
  }
  return nullptr;
}

bool IGraphics::ControlIsCaptured(const IControl* control) const {
  for (const auto& [id, c] : mCapturedMap) {
    if (c == control) return true;
  }
  return false;
}

IControl* IGraphics::GetCapturedControl(ITouchID id) const {
  auto it = mCapturedMap.find(id);
  return it != mCapturedMap.end() ? it->second : nullptr;
}

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (mCornerResizer && mCornerResizer->IsHit(x, y)) {
    mCapturedMap[mod.touchID] = mCornerResizer.get();
    mCornerResizer->OnMouseDown(x, y, mod);
    return;
  }
  IControl* c = GetMouseControl(x, y);
  if (c == nullptr) return;
  const int paramIdx = c->GetParamIdx();
  if (mod.R && paramIdx >= 0) {
    // A linked control is asked for a context menu instead of the press.
    mImpl->contextMenu = std::make_unique<IPopupMenu>();
    c->CreateContextMenu(*mImpl->contextMenu);
    // The menu lives in mImpl because the choice may arrive long after this call. Nothing is
    // captured on this path, so the release that follows is ignored.
    if (mImpl->contextMenu->NItems() > 0) {
      CreatePopupMenu(*c, *mImpl->contextMenu, x, y);
    } else {
      mImpl->contextMenu.reset();
    }
    return;
  }
  mCapturedMap[mod.touchID] = c;
  if (paramIdx >= 0) {
    // The index is remembered from the press, so the gesture ends on the parameter it began on
    // even if the control is relinked meanwhile. It begins before OnMouseDown, so a value sent by
    // the press itself falls inside it.
    mImpl->gestureParams[mod.touchID] = paramIdx;
    detail::BeginParamGesture(mDelegate, paramIdx);
  }
  c->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
  auto it = mCapturedMap.find(mod.touchID);
  if (it == mCapturedMap.end()) return;
  IControl* c = it->second;
  c->OnMouseUp(x, y, mod);
  // Looked up only after OnMouseUp, which may have removed all controls and emptied both maps; for
  // the same reason the capture is erased by key and not through the earlier iterator.
  if (auto g = mImpl->gestureParams.find(mod.touchID); g != mImpl->gestureParams.end()) {
    detail::EndParamGesture(mDelegate, g->second);
    mImpl->gestureParams.erase(g);
  }
  mCapturedMap.erase(mod.touchID);
}

void IGraphics::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  IControl* c = GetCapturedControl(mod.touchID);
  if (c == nullptr) return;
  if (dX == 0.f && dY == 0.f) return;
  c->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  if (mCornerResizer && mCornerResizer->IsHit(x, y)) {
    mCornerResizer->OnMouseDblClick(x, y, mod);
    return;
  }
  IControl* c = GetMouseControl(x, y);
  if (c == nullptr) return;
  if (c->GetMouseDblAsSingleClick()) {
    // Takes the full press path, with capture and parameter gesture, so a release has to follow.
    OnMouseDown(x, y, mod);
    return;
  }
  c->OnMouseDblClick(x, y, mod);
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float delta) {
  if (IControl* c = GetMouseControl(x, y)) c->OnMouseWheel(x, y, mod, delta);
}

bool IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
  IControl* c = nullptr;
  if (mCornerResizer && mCornerResizer->IsHit(x, y)) {
    c = mCornerResizer.get();
  } else {
    c = GetMouseControl(x, y);
  }
  // The old control hears OnMouseOut before the new one hears OnMouseOver, and only when the
  // target changes; OnMouseOver itself is sent on every move.
  if (c != mMouseOver) {
    if (mMouseOver != nullptr) mMouseOver->OnMouseOut();
    mMouseOver = c;
  }
  if (c != nullptr) c->OnMouseOver(x, y, mod);
  return c != nullptr;
}

void IGraphics::OnMouseOut() {
  for (std::size_t i = 0; i < mControls.size(); ++i) mControls[i]->OnMouseOut();
  if (mCornerResizer) mCornerResizer->OnMouseOut();
  mMouseOver = nullptr;
}

bool IGraphics::OnKeyDown(float x, float y, const IKeyPress& key) {
  IControl* c = GetMouseControl(x, y);
  return c != nullptr && c->OnKeyDown(x, y, key);
}

bool IGraphics::OnKeyUp(float x, float y, const IKeyPress& key) {
  IControl* c = GetMouseControl(x, y);
  return c != nullptr && c->OnKeyUp(x, y, key);
}

void IGraphics::HideMouseCursor(bool hide, bool /*lock*/) { mCursorHidden = hide; }

// ---- pop-up menus ----

void IGraphics::CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx) {
  mLastMenuViewBounds = bounds.GetScaled(mDrawScale).GetPixelAligned();
  if (mPopupMenuHandler) {
    IPopupMenu* chosen = mPopupMenuHandler(menu, mLastMenuViewBounds);
    // The handler has already answered, so these fields are set just for FinishPopupMenu to
    // consume. Without a handler they stay set until an item is picked or the menu is dismissed.
    mPendingMenu = &menu;
    mPendingMenuControl = &control;
    mPendingMenuValIdx = valIdx;
    FinishPopupMenu(chosen);
    return;
  }
  mPendingMenu = &menu;
  mPendingMenuControl = &control;
  mPendingMenuValIdx = valIdx;
}

void IGraphics::CreatePopupMenu(IControl& control, IPopupMenu& menu, float x, float y, int valIdx) {
  CreatePopupMenu(control, menu, IRECT(x, y, x, y), valIdx);
}

void IGraphics::FinishPopupMenu(IPopupMenu* chosen) {
  IControl* control = mPendingMenuControl;
  IPopupMenu* menu = mPendingMenu;
  const int valIdx = mPendingMenuValIdx;
  // Cleared before the control is told, so that it can open another menu from its callback without
  // losing it.
  mPendingMenu = nullptr;
  mPendingMenuControl = nullptr;
  if (control == nullptr) return;
  // The context menu is recognised by its address. Closing it without a choice tells the control
  // nothing, whereas any other menu reports null.
  if (mImpl->contextMenu && menu == mImpl->contextMenu.get()) {
    const int picked = chosen != nullptr ? chosen->GetChosenItemIdx() : -1;
    if (picked >= 0) control->OnContextSelection(picked);
    return;
  }
  control->OnPopupMenuSelection(chosen, valIdx);
}

namespace {

bool MenuContains(const IPopupMenu& root, const IPopupMenu* target) {
  if (&root == target) return true;
  for (int i = 0; i < root.NItems(); ++i) {
    const IPopupMenu* sub = root.GetItem(i)->GetSubmenu();
    if (sub != nullptr && MenuContains(*sub, target)) return true;
  }
  return false;
}

}  // namespace

bool IGraphics::PickPendingPopupMenuItem(IPopupMenu& holder, int itemIdx) {
  // The holder may be the pending menu or any submenu below it; a menu from elsewhere is refused
  // and the pending one stays open.
  if (mPendingMenu == nullptr || !MenuContains(*mPendingMenu, &holder)) return false;
  const IPopupMenu::Item* item = holder.GetItem(itemIdx);
  if (item == nullptr || !item->GetEnabled() || item->GetIsSeparator() || item->GetSubmenu() != nullptr) return false;
  holder.SetChosenItemIdx(itemIdx);
  FinishPopupMenu(&holder);
  return true;
}

bool IGraphics::PickPendingPopupMenuItem(std::initializer_list<const char*> textPath) {
  if (mPendingMenu == nullptr || textPath.size() == 0) return false;
  IPopupMenu* menu = mPendingMenu;
  std::size_t depth = 0;
  // Each text but the last names a submenu: "Presets", "Warm" finds "Presets" in the pending menu,
  // steps into it and picks "Warm". A text that is missing, or an earlier one without a submenu,
  // returns false with the menu still pending.
  for (const char* text : textPath) {
    const int idx = menu->FindItemIndex(text);
    if (idx < 0) return false;
    if (++depth == textPath.size()) return PickPendingPopupMenuItem(*menu, idx);
    menu = menu->GetItem(idx)->GetSubmenu();
    if (menu == nullptr) return false;
  }
  return false;
}

void IGraphics::DismissPendingPopupMenu() {
  if (mPendingMenu == nullptr) return;
  FinishPopupMenu(nullptr);
}

// ---- files ----

void IGraphics::PromptForFile(std::string& fileName, std::string& path, EFileAction action, const char* extensions) {
  const IFileDialogHandler& handler = FileDialogHandler();
  if (!handler) {
    // Without a handler the empty name tells the caller that no file was chosen.
    fileName.clear();
    return;
  }
  fileName = handler(fileName, path, action, extensions != nullptr ? extensions : "");
}

void IGraphics::SetFileDialogHandler(IFileDialogHandler handler) { FileDialogHandler() = std::move(handler); }

bool IGraphics::RevealPathInExplorerOrFinder(const std::string& path, bool /*select*/) {
  // The path is only recorded, to be read back through RevealedPaths; no file browser is started.
  // The result says whether the path exists.
  Revealed().push_back(path);
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> IGraphics::RevealedPaths() { return Revealed(); }
void IGraphics::ClearRevealedPaths() { Revealed().clear(); }

// ---- window ----

void* IGraphics::OpenWindow(void* parent) { return OpenWindow(parent, IGraphicsViewFactory()); }

void* IGraphics::OpenWindow(void* /*parent*/, const IGraphicsViewFactory& viewClass) {
  if (mView) {
    mView->KillTimer();
    mView.reset();
  }
  // An installed factory takes precedence over the one passed in. With neither, no view is made
  // and the editor's own address serves as a non-null handle.
  if (const IGraphicsViewFactory& factory = ViewFactory()) {
    mView = factory(*this);
  } else if (viewClass) {
    mView = viewClass(*this);
  }
  SetAllControlsDirty();
  return mView ? mView->NativeHandle() : static_cast<void*>(this);
}

void IGraphics::CloseWindow() {
  if (!mView) return;
  // Taken out first, so a failure while it closes still leaves no view behind.
  const std::unique_ptr<IGraphicsView> view = std::move(mView);
  view->DetachGraphics();
  view->KillTimer();
}

void IGraphics::SetViewFactory(IGraphicsViewFactory factory) { ViewFactory() = std::move(factory); }

IGraphics* MakeGraphics(IGEditorDelegate& dlg, int w, int h, int fps, float scale) {
  // The caller owns the result; the destroy hook set by InstallGraphicsHooks frees it with the
  // matching delete.
  return new IGraphics(dlg, w, h, fps, scale);
}

void InstallGraphicsHooks(IGEditorDelegate& dlg) {
  dlg.mDestroyGraphicsFunc = [](IGraphics* graphics) { delete graphics; };
  dlg.mUpdateControlsFunc = [](IGraphics* graphics, int paramIdx, double normalizedValue) {
    if (graphics == nullptr) return;
    // Goes through SetValueFromDelegate, not SetValueFromUserInput, so a value coming from the
    // host is not sent back to it.
    graphics->ForControlWithParam(paramIdx, [normalizedValue](IControl* c) { c->SetValueFromDelegate(normalizedValue); });
  };
}

}  // namespace igraphics
}  // namespace iplug
