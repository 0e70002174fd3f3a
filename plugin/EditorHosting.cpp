// Opening the editor and remembering its scale between openings.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Vrindles.h"

#if KADRUNE_HAS_GRAPHICS
#include "EditorView.h"
#include "IGraphics.h"
#endif
#if KADRUNE_HAS_EDITOR
#include "VrindlesUI.h"
#endif

namespace Kadrune {

namespace {

constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 2.0f;

float ClampScale(float v) { return v < kMinScale ? kMinScale : (v > kMaxScale ? kMaxScale : v); }

std::string UpToLastSlash(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void MakeFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::create_directory(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec);
  }
}

}  // namespace

std::string DesktopUIScalePath() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Library/Application Support/Quellary/Kadrune/ui-scale.txt";
}

float LoadDesktopUIScale() {
  float v = 1.0f;
  if (std::FILE* file = std::fopen(DesktopUIScalePath().c_str(), "r")) {
    if (std::fscanf(file, "%f", &v) != 1) v = 1.0f;
    std::fclose(file);
  }
  // "nan" reads as a number; the surface needs a finite scale.
  if (std::isnan(v)) v = 1.0f;
  return ClampScale(v);
}

void SaveDesktopUIScale(float scale) {
  const std::string path = DesktopUIScalePath();
  const std::string productFolder = UpToLastSlash(path);
  const std::string makerFolder = UpToLastSlash(productFolder);
  MakeFolder(makerFolder);
  MakeFolder(productFolder);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  const float v = std::isnan(scale) ? 1.0f : ClampScale(scale);
  std::fprintf(file, "%.3f\n", static_cast<double>(v));
  std::fclose(file);
}

}  // namespace Kadrune

void Vrindles::InstallEditorHooks() {
  mMakeGraphicsFunc = [this]() -> IGraphics* {
    const float scale = Kadrune::LoadDesktopUIScale();
    mLastSavedUIScale = scale;
#if KADRUNE_HAS_GRAPHICS
    // Owned until handed over, so a failure while it is set up frees it.
    std::unique_ptr<IGraphics> graphics(iplug::igraphics::MakeGraphics(*this, 460, 640, 60, scale));
    graphics->SetBundleID(GetBundleID());
    graphics->SetAppGroupID(GetAppGroupID());
    graphics->SetSharedResourcesSubPath("Vrindles");
    return graphics.release();
#else
    return nullptr;
#endif
  };
  mLayoutFunc = [this](IGraphics* graphics) {
#if KADRUNE_HAS_EDITOR
    MakeVrindlesLayout(graphics, this);
#else
    (void)graphics;
    (void)this;
#endif
  };
#if KADRUNE_HAS_GRAPHICS
  iplug::igraphics::InstallGraphicsHooks(*this);
  // The editor's own native view, with its frame timer and menu anchoring.
  mOpenWindowFunc = [](IGraphics* graphics, void* parent) {
    return graphics->OpenWindow(parent, &iplug::igraphics::MakeEditorView);
  };
  mCloseWindowFunc = [](IGraphics* graphics) { graphics->CloseWindow(); };
#endif
}

void Vrindles::OnUIClose() {
  // Closing the editor lets go of a held repeat.
  SendParameterValueFromUI(vrindles::kRepeatHold, 0.0);
}

void Vrindles::StoreEditorScaleIfChanged(float scale) {
  if (std::fabs(scale - mLastSavedUIScale) > 0.001f) {
    mLastSavedUIScale = scale;
    Kadrune::SaveDesktopUIScale(scale);
  }
}

void Vrindles::OnIdle() {
#if KADRUNE_HAS_GRAPHICS
  IGraphics* graphics = GetUI();
  if (graphics == nullptr || graphics->GetResizingInProcess()) return;
  StoreEditorScaleIfChanged(graphics->GetDrawScale());
#endif
}
