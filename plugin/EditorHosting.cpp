// Opening the editor and remembering its scale between openings.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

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

// Every folder from the root down to this one that is missing is made, each
// with 0755: on a fresh home not even "Library" may exist yet.
void MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : folder) {
    built /= part;
    std::error_code ec;
    if (std::filesystem::create_directory(built, ec)) {
      std::filesystem::permissions(built, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec);
    }
  }
}

// The file is small; anything past this is not a scale.
constexpr std::size_t kMaxScaleFileBytes = 256;

// One number as "%f" reads it, but in the C locale's notation whatever the
// process's locale: leading white space, an optional sign, then the longest
// number; false when none is there.
bool ParseScale(std::string_view text, float& v) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // from_chars takes a minus but no plus.
  if (i < text.size() && text[i] == '+') {
    ++i;
    if (i < text.size() && text[i] == '-') return false;
  }
  char number[kMaxScaleFileBytes];
  const std::size_t n = std::min(text.size() - i, sizeof(number));
  std::copy_n(text.data() + i, n, number);
  // Earlier versions wrote the number in the process's locale, so a file from
  // a decimal-comma locale holds "1,250": that comma is read as the point.
  const auto digit = [&number](std::size_t at) { return number[at] >= '0' && number[at] <= '9'; };
  std::size_t whole = 0;
  while (whole < n && digit(whole)) ++whole;
  if (whole > 0 && whole + 1 < n && number[whole] == ',' && digit(whole + 1)) number[whole] = '.';
  const char* first = number;
  const char* last = number + n;
  const std::from_chars_result r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Still a number, as for "%f": beyond either end of the range it clamps
    // to the nearer scale limit, so only its side matters.
    const std::string_view parsed(first, static_cast<std::size_t>(r.ptr - first));
    const bool tiny = parsed.find("e-") != std::string_view::npos || parsed.find("E-") != std::string_view::npos;
    v = std::copysign(tiny ? 0.0f : HUGE_VALF, *first == '-' ? -1.0f : 1.0f);
    return true;
  }
  return r.ec == std::errc();
}

}  // namespace

std::string DesktopUIScalePath() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Library/Application Support/Quellary/Kadrune/ui-scale.txt";
}

float LoadDesktopUIScale() {
  float v = 1.0f;
  if (std::FILE* file = std::fopen(DesktopUIScalePath().c_str(), "r")) {
    char text[kMaxScaleFileBytes];
    const std::size_t n = std::fread(text, 1, sizeof(text), file);
    if (!ParseScale(std::string_view(text, n), v)) v = 1.0f;
    std::fclose(file);
  }
  // "nan" reads as a number; the surface needs a finite scale.
  if (std::isnan(v)) v = 1.0f;
  return ClampScale(v);
}

void SaveDesktopUIScale(float scale) {
  const std::string path = DesktopUIScalePath();
  MakeFolders(std::filesystem::path(path).parent_path());
  const float v = std::isnan(scale) ? 1.0f : ClampScale(scale);
  // "%.3f\n" in the C locale's notation: a German locale would write "1,250".
  char text[32];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof(text) - 1, static_cast<double>(v), std::chars_format::fixed, 3);
  if (r.ec != std::errc()) return;
  *r.ptr = '\n';
  const std::size_t n = static_cast<std::size_t>(r.ptr + 1 - text);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fwrite(text, 1, n, file);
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
