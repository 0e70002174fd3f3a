/*
 * Runs a preset bar: arrows step through the factory presets, the middle opens a menu, and the
 * text names what is loaded. Loads and saves that succeed end in Remember, which stores the name,
 * the state generation and the parameter values on the plug-in object. Identity compares that
 * record with the live state to show the name, an "Edited:" form or "Current settings". A status
 * message covers this text for a few seconds, and IsDirty polls both to decide on a redraw.
 */
#include "WPresetStepper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <string_view>
#include <system_error>

#include "IByteChunk.h"
#include "IGraphics.h"
#include "Params.h"
#include "UserPresetFiles.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"

using iplug::IByteChunk;
using iplug::igraphics::EAlign;
using iplug::igraphics::EFileAction;
using iplug::igraphics::EVAlign;
using iplug::igraphics::IColor;
using iplug::igraphics::IRECT;
using iplug::igraphics::IText;
using iplug::igraphics::kVK_LEFT;
using iplug::igraphics::kVK_RIGHT;

namespace {

// Geometry at scale 1; the bar is as wide as the editor.
constexpr float kBarHeight = 44.f;
constexpr float kEdge = 8.f;        // outer strip on each side that lets clicks through
constexpr float kArrowWidth = 44.f; // each arrow's hit area
constexpr float kPillTop = 3.f;
constexpr float kPillBottom = 25.f;

// A preset's state can carry a frozen loop of up to 128 MB, which is copied
// on its way in and out; when memory runs out for it, the bar says so.
constexpr const char* kNoMemory = "Not enough memory";

// The two momentary repeat controls never count as an edit: holding a repeat
// is a performance gesture, not a change of sound.
bool CountsAsEdit(int paramIdx) { return paramIdx != vrindles::kRepeatHold && paramIdx != vrindles::kRepeatLatch; }

}  // namespace

// Drops the category and a leading number: "TREM - 07 Slow" gives "Slow". A name without " - "
// comes back whole, and one that ends after the digits, such as "TREM - 07", gives an empty
// string.
std::string KDPresetShortName(const std::string& name) {
  const std::size_t dash = name.find(" - ");
  if (dash == std::string::npos) return name;
  std::size_t i = dash + 3;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0) ++i;
  if (i >= name.size()) return {};
  if (name[i] == ' ') ++i;
  return name.substr(i);
}

WPresetStepper::WPresetStepper(Vrindles* plug) : IControl(IRECT(0.f, 0.f, 460.f, 44.f)), mPlug(plug), mMenu("") {}

WPresetStepper::~WPresetStepper() = default;

// ---- identity ----

bool WPresetStepper::RememberedStateIsCurrent() const {
  // Once the plug-in's generation has moved on since Remember, the stored name no longer describes
  // the state.
  return mPlug != nullptr && mPlug->mHasRememberedPreset &&
         mPlug->mRememberedGeneration == mPlug->mStateGeneration.load();
}

// Compares values afresh instead of keeping a flag, so turning a control back to its old value
// ends the edit. Needs a non-null mPlug; the callers make sure of it by testing
// RememberedStateIsCurrent first.
bool WPresetStepper::EditedSinceRemembered() const {
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    if (!CountsAsEdit(i)) continue;
    const iplug::IParam* param = mPlug->GetParam(i);
    if (param == nullptr) continue;
    if (std::fabs(param->Value() - mPlug->mRememberedValues[static_cast<std::size_t>(i)]) > 1e-9) return true;
  }
  return false;
}

// Takes a snapshot of the generation and values as they stand now, so call it after a load or save
// is complete. Called earlier, it would make the new preset look edited or unknown at once.
void WPresetStepper::Remember(const std::string& name) {
  if (mPlug == nullptr) return;
  mPlug->mRememberedPresetName = name;
  mPlug->mRememberedGeneration = mPlug->mStateGeneration.load();
  mPlug->mHasRememberedPreset = true;
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const iplug::IParam* param = mPlug->GetParam(i);
    // The 0.0 is a filler; EditedSinceRemembered skips parameters that are null.
    mPlug->mRememberedValues[static_cast<std::size_t>(i)] = param != nullptr ? param->Value() : 0.0;
  }
}

std::string WPresetStepper::Identity() const {
  if (!RememberedStateIsCurrent()) return "Current settings";
  if (EditedSinceRemembered()) return "Edited: " + mPlug->mRememberedPresetName;
  return mPlug->mRememberedPresetName;
}

// Gives the same answer as comparing with Identity(), without building a string. A change to the
// wording or the cases there has to be made here too.
bool WPresetStepper::IdentityEquals(const std::string& text) const {
  if (!RememberedStateIsCurrent()) return text == "Current settings";
  const std::string& name = mPlug->mRememberedPresetName;
  if (!EditedSinceRemembered()) return text == name;
  constexpr std::string_view kEdited = "Edited: ";
  // For the name "Slow" the text must be 8 + 4 = 12 characters long. The length is tested first,
  // so both substr calls stay in range.
  return text.size() == kEdited.size() + name.size() && std::string_view(text).substr(0, kEdited.size()) == kEdited &&
         std::string_view(text).substr(kEdited.size()) == name;
}

// Empty for an edited or unknown state, which leaves the menu without a check mark.
std::string WPresetStepper::CurrentName() const {
  if (!RememberedStateIsCurrent() || EditedSinceRemembered()) return {};
  return mPlug->mRememberedPresetName;
}

// A new message replaces the old one and restarts the three seconds. SetDirty(false) asks for a
// redraw without sending a parameter value.
void WPresetStepper::Status(const std::string& message) {
  mStatus = message;
  mStatusUntil = mNow() + std::chrono::seconds(3);
  SetDirty(false);
}

// ---- factory presets ----

void WPresetStepper::RedrawAll() {
  if (IGraphics* ui = GetUI()) ui->SetAllControlsDirty();
}

double WPresetStepper::NormalizedValue(int paramIdx) const {
  const iplug::IParam* param = mPlug->GetParam(paramIdx);
  return param != nullptr ? std::clamp(param->GetNormalized(), 0.0, 1.0) : 0.0;
}

void WPresetStepper::SendAllValuesFromUI() {
  for (int i = 0; i < mPlug->NParams(); ++i) {
    mPlug->SendParameterValueFromUI(i, NormalizedValue(i));
  }
}

// Restores first, then reports the values and the preset change to the host, and calls Remember
// after that so the snapshot holds the restored state. On failure the earlier record is left as it
// was.
bool WPresetStepper::Load(int index) {
  if (mPlug == nullptr) return false;
  if (!mPlug->RestorePreset(index)) {
    RedrawAll();
    return false;
  }
  SendAllValuesFromUI();
  mPlug->InformHostOfPresetChange();
  Remember(mPlug->GetPresetName(index));
  RedrawAll();
  return true;
}

// Finds the remembered name among the factory presets and wraps at both ends: with 10 presets,
// stepping -1 from 0 gives (-1 + 10) % 10 = 9. An unknown state goes to preset 0 in either
// direction.
void WPresetStepper::Step(int delta) {
  if (mPlug == nullptr) return;
  const int n = mPlug->NPresets();
  if (!RememberedStateIsCurrent() || n <= 0) {
    Load(0);
    return;
  }
  int found = -1;
  for (int i = 0; i < n && found < 0; ++i) {
    if (mPlug->mRememberedPresetName == mPlug->GetPresetName(i)) found = i;
  }
  // A user preset whose name matches no factory preset ends up here.
  if (found < 0) {
    Load(0);
    return;
  }
  // An edited preset still steps from the one it was edited from.
  Load(((found + delta) % n + n) % n);
}

// Built afresh for each opening, so the check marks and the user files are up to date. Factory
// items carry their preset index as tag, user items kTagUserPresetBase plus their place in
// mUserFiles; OnPopupMenuSelection decodes both.
void WPresetStepper::BuildMenu() {
  using Item = IPopupMenu::Item;
  const std::string current = CurrentName();

  IPopupMenu* open = nullptr;
  std::string openCategory;
  for (int i = 0; mPlug != nullptr && i < mPlug->NPresets(); ++i) {
    const std::string name = mPlug->GetPresetName(i);
    const std::size_t dash = name.find(" - ");
    const std::string category = dash == std::string::npos ? std::string() : name.substr(0, dash);
    // Only neighbours share a submenu, so presets of one category must be adjacent in the list.
    // Neighbours without " - " share one too, titled with the first one's full name.
    if (open == nullptr || category != openCategory) {
      open = new IPopupMenu("");
      openCategory = category;
      mMenu.AddItem(new Item(category.empty() ? name.c_str() : category.c_str(), open));
    }
    const int flags = name == current ? Item::kChecked : Item::kNoFlags;
    open->AddItem(new Item(KDPresetShortName(name).c_str(), flags, i));
  }

  // The tags made below index into mUserFiles, so the list must stay unchanged until the choice
  // arrives.
  RefreshUserFiles();
  auto* user = new IPopupMenu("");
  if (mUserFiles.empty()) {
    user->AddItem(new Item("(none saved yet)", Item::kDisabled, -1));
  } else {
    for (std::size_t j = 0; j < mUserFiles.size(); ++j) {
      const std::string stem = KDPresetStem(mUserFiles[j]);
      const int flags = !current.empty() && stem == current ? Item::kChecked : Item::kNoFlags;
      user->AddItem(new Item(stem.c_str(), flags, kTagUserPresetBase + static_cast<int>(j)));
    }
  }
  mMenu.AddItem(new Item("USER", user));

  mMenu.AddSeparator();
  mMenu.AddItem(new Item("Show presets folder", Item::kNoFlags, kTagShowFolder));
  mMenu.AddSeparator();
  mMenu.AddItem(new Item("Save preset...", Item::kNoFlags, kTagSavePreset));
  mMenu.AddItem(new Item("Load preset...", Item::kNoFlags, kTagLoadPreset));
}

// ---- events ----

bool WPresetStepper::IsHit(float x, float y) const {
  // Takes just the top 44 points, even if the control's rectangle is taller, and leaves out the
  // 8-point strips at the sides.
  return y >= mRECT.T && y < mRECT.T + kBarHeight && x >= mRECT.L + kEdge && x < mRECT.R - kEdge;
}

void WPresetStepper::OnMouseDown(float x, float y, const IMouseMod& mod) {
  (void)y;
  if (!mod.L || mPlug == nullptr) return;
  if (IGraphics* ui = GetUI()) {
    // Another control that holds a pointer, as with a second touch, blocks the bar; a preset load
    // would change values in the middle of that drag.
    for (const auto& [touch, control] : ui->GetCapturedMap()) {
      (void)touch;
      if (control != nullptr && control != this) return;  // a knob is being dragged, say
    }
  }
  const iplug::IParam* hold = mPlug->GetParam(vrindles::kRepeatHold);
  // While the repeat hold is on, a press does nothing.
  if (hold != nullptr && hold->Value() >= 0.5) return;

  const float left = mRECT.L + kEdge;
  const float right = mRECT.R - kEdge;
  // In a bar 460 wide the left arrow covers 8 to 52 and the right one 408 to 452; the stretch
  // between them opens the menu.
  if (x >= left && x < left + kArrowWidth) {
    Step(-1);
  } else if (x >= right - kArrowWidth && x < right) {
    Step(+1);
  } else if (IGraphics* ui = GetUI()) {
    mMenu.Clear();
    BuildMenu();
    const IRECT anchor(mRECT.L + kEdge + kArrowWidth, mRECT.T, mRECT.R - kEdge - kArrowWidth, mRECT.T + kBarHeight);
    ui->CreatePopupMenu(*this, mMenu, anchor, 0);
  }
}

// Returns true for the two keys it uses and false for others, which reports them as unhandled.
bool WPresetStepper::OnKeyDown(float x, float y, const IKeyPress& key) {
  (void)x;
  (void)y;
  if (key.VK == kVK_LEFT) {
    Step(-1);
    return true;
  }
  if (key.VK == kVK_RIGHT) {
    Step(+1);
    return true;
  }
  return false;
}

void WPresetStepper::OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx) {
  (void)valIdx;
  // A menu closed without a choice brings no menu or no item.
  if (selectedMenu == nullptr) return;
  const IPopupMenu::Item* item = selectedMenu->GetChosenItem();
  if (item == nullptr) return;
  const int tag = item->GetTag();
  // The action tags are compared before the ranges, so their values must not collide with a preset
  // index or a user file tag.
  if (tag == kTagShowFolder) {
    ShowPresetsFolder();
  } else if (tag == kTagLoadPreset) {
    LoadUserPreset();
  } else if (tag == kTagSavePreset) {
    SaveUserPreset();
  } else if (tag >= kTagUserPresetBase) {
    const std::size_t j = static_cast<std::size_t>(tag - kTagUserPresetBase);
    if (j < mUserFiles.size()) LoadUserPresetFile(mUserFiles[j]);
  } else if (tag >= 0 && mPlug != nullptr && tag < mPlug->NPresets()) {
    Load(tag);
  }
}

// ---- drawing ----

bool WPresetStepper::IsDirty() {
  // The message ends at the first poll at or after its deadline; the next poll compares the
  // identity text again.
  if (!mStatus.empty() && mNow() >= mStatusUntil) {
    mStatus.clear();
    return true;
  }
  // Polled every frame: compare in place and build the text only when it changed.
  const bool same = mStatus.empty() ? IdentityEquals(mLastShown) : mStatus == mLastShown;
  if (!same) {
    mLastShown = mStatus.empty() ? Identity() : mStatus;
    return true;
  }
  return IControl::IsDirty();
}

void WPresetStepper::Draw(IGraphics& g) {
  constexpr IColor kWell(255, 61, 47, 30);
  constexpr IColor kWellText(255, 246, 228, 190);
  constexpr IColor kPill(255, 250, 242, 222);
  constexpr IColor kPillEdge(90, 110, 85, 45);

  const float r = mRECT.R;
  // Centre of the right arrow's hit area. At a width of 460 it is (452 + 408) / 2 = 430, so the
  // right pill spans 410 to 450 and mirrors the left one at 10 to 50.
  const float m = ((r - kEdge) + (r - kEdge - kArrowWidth)) / 2.f;

  const IRECT leftPill(10.f, kPillTop, 50.f, kPillBottom);
  g.FillRoundRect(kPill, leftPill, 11.f);
  g.DrawRoundRect(kPillEdge, leftPill, 11.f, nullptr, 1.f);
  {
    const float cx = 30.f;
    const float cy = 14.f;
    g.DrawLine(kInkLabel, cx + 3.f, cy - 5.f, cx - 3.f, cy, nullptr, 1.5f);
    g.DrawLine(kInkLabel, cx - 3.f, cy, cx + 3.f, cy + 5.f, nullptr, 1.5f);
  }

  const IRECT rightPill(m - 20.f, kPillTop, m + 20.f, kPillBottom);
  g.FillRoundRect(kPill, rightPill, 11.f);
  g.DrawRoundRect(kPillEdge, rightPill, 11.f, nullptr, 1.f);
  {
    const float cx = m;
    const float cy = 14.f;
    g.DrawLine(kInkLabel, cx - 3.f, cy - 5.f, cx + 3.f, cy, nullptr, 1.5f);
    g.DrawLine(kInkLabel, cx + 3.f, cy, cx - 3.f, cy + 5.f, nullptr, 1.5f);
  }

  g.FillRoundRect(kWell, IRECT(52.f, kPillTop, r - 52.f, kPillBottom), 7.f);
  // Uses the same choice as IsDirty: a status message goes before the identity.
  const std::string text = mStatus.empty() ? Identity() : mStatus;
  const IText style(13.f, kWellText, "Jost-Medium", EAlign::Center, EVAlign::Middle);
  g.DrawText(style, text.c_str(), IRECT(58.f, kPillTop, r - 58.f, kPillBottom));
}

// ---- user preset files ----

void WPresetStepper::RefreshUserFiles() { mUserFiles = kadrune_presets::ListPresetFiles(KDUserPresetDir()); }

// The identity may hold a colon, as in "Edited: ", so it goes through SafeFileNameFor before it is
// offered as a file name.
std::string WPresetStepper::DefaultPresetFileName() const { return kadrune_presets::SafeFileNameFor(Identity()); }

// Puts a message on the bar for each failure it knows, so callers just return on false. The bytes
// are meant for use after true.
bool WPresetStepper::ReadValidatedPreset(const std::string& path, std::vector<std::uint8_t>& bytes) {
  using kadrune_presets::ReadResult;
  switch (kadrune_presets::ReadPresetFile(path, bytes)) {
    case ReadResult::kOk:
      return true;
    case ReadResult::kCannotOpen:
      Status("Could not open that preset");
      return false;
    case ReadResult::kNotPreset:
      Status("Not a Kadrune preset");
      return false;
    case ReadResult::kCannotRead:
      Status("Could not read that preset");
      return false;
    case ReadResult::kNoMemory:
      Status(kNoMemory);
      return false;
  }
  // Reached for a value outside the cases above. The switch has no default, so compilers that
  // check enum switches can point out a new result.
  return false;
}

// The folder is created before the dialog that starts in it. The state is serialized after the
// user has chosen a file, so a cancelled dialog costs no copy of it.
void WPresetStepper::SaveUserPreset() {
  IGraphics* ui = GetUI();
  if (ui == nullptr || mPlug == nullptr) return;
  const std::string folder = KDUserPresetDir();
  kadrune_presets::CreateFolder(folder);
  std::string chosen = DefaultPresetFileName();
  std::string startFolder = folder;
  ui->PromptForFile(chosen, startFolder, EFileAction::Save, "kadrune");
  if (chosen.empty()) return;
  // A name typed without the extension would be saved but never listed.
  chosen = kadrune_presets::WithPresetExtension(chosen);

  IByteChunk chunk;
  bool serialized = false;
  try {
    serialized = mPlug->SerializeState(chunk);
  } catch (const std::bad_alloc&) {
    // No memory for the frozen loop's copy: this state cannot be saved.
  }
  if (!serialized) {
    Status("Could not save");
    return;
  }
  // A view into the chunk's own memory; the chunk has to stay alive and unchanged until the write
  // is done.
  const std::span<const std::uint8_t> bytes(chunk.GetData(), static_cast<std::size_t>(chunk.Size()));
  if (!kadrune_presets::WriteFileAtomically(chosen, bytes)) {
    Status("Could not save");
    return;
  }
  // The saved state now goes by the file's name, so an "Edited:" text disappears.
  Remember(KDPresetStem(chosen));
}

// Imports a chosen file: checks it, copies it into the user folder under a free name, then loads
// the copy. The check comes first so that a file that is no preset leaves nothing in the folder.
void WPresetStepper::LoadUserPreset() {
  IGraphics* ui = GetUI();
  if (ui == nullptr || mPlug == nullptr) return;
  std::string chosen;
  std::string startFolder;
  ui->PromptForFile(chosen, startFolder, EFileAction::Open, "kadrune");
  if (chosen.empty()) return;

  std::vector<std::uint8_t> bytes;
  if (!ReadValidatedPreset(chosen, bytes)) return;

  const std::string folder = KDUserPresetDir();
  kadrune_presets::CreateFolder(folder);
  std::error_code error;
  const std::string name = NextAvailablePresetName(KDPresetStem(chosen), folder, error);
  // The name comes from outside; it may only ever name a file directly in the folder.
  if (!kadrune_presets::IsPlainFileName(name)) {
    Status("Could not import");
    return;
  }
  const std::string target = folder + "/" + name + kadrune_presets::kPresetExtension;
  if (!kadrune_presets::WriteFileAtomically(target, bytes)) {
    Status("Could not import");
    return;
  }
  // A copy that does not load would stay listed as a preset that never works
  // and hold its name against the next import: the import ends without it.
  if (!LoadUserPresetFile(target)) kadrune_presets::RemoveFile(target);
}

// Reads and checks the file, hands its bytes to the plug-in, then reports the result as Load does.
// Returns false before anything is sent or remembered if a step fails, which LoadUserPreset relies
// on to drop its copy.
bool WPresetStepper::LoadUserPresetFile(const std::string& path) {
  if (mPlug == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  if (!ReadValidatedPreset(path, bytes)) return false;

  IByteChunk chunk;
  if (chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
    Status("Could not read that preset");
    return false;
  }
  bytes = {};
  int loaded = 0;
  try {
    loaded = mPlug->UnserializeState(chunk, 0);
  } catch (const std::bad_alloc&) {
    Status(kNoMemory);
    return false;
  }
  // The return value is the position reached in the chunk; less than 1 means that nothing was
  // read.
  if (loaded < 1) {
    Status("Not a Kadrune preset");
    return false;
  }
  SendAllValuesFromUI();
  // The pass above reports the values as if from the editor; this one carries them to the
  // controls, with true marking them as normalized.
  for (int i = 0; i < mPlug->NParams(); ++i) {
    mPlug->SendParameterValueFromDelegate(i, NormalizedValue(i), true);
  }
  mPlug->InformHostOfPresetChange();
  Remember(KDPresetStem(path));
  RedrawAll();
  return true;
}

// Creates the folder first, so there is one to reveal even before a preset has been saved.
void WPresetStepper::ShowPresetsFolder() {
  const std::string folder = KDUserPresetDir();
  kadrune_presets::CreateFolder(folder);
  if (IGraphics* ui = GetUI()) ui->RevealPathInExplorerOrFinder(folder, false);
}
