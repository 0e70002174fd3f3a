#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "IControl.h"
#include "IPopupMenu.h"

class Vrindles;

// The strip along the top of each panel: the name of the loaded preset, two
// arrow pills that step through the factory presets, and a menu with every
// preset and the user preset files. What it must remember between editor
// openings lives in the plug-in, so both panels' bars and every later editor
// agree.
class WPresetStepper : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IKeyPress = iplug::igraphics::IKeyPress;
  using IPopupMenu = iplug::igraphics::IPopupMenu;
  using Clock = std::chrono::steady_clock;

  static constexpr int kTagSavePreset = 10000;
  static constexpr int kTagLoadPreset = 10001;
  static constexpr int kTagShowFolder = 10002;
  static constexpr int kTagUserPresetBase = 20000;

  explicit WPresetStepper(Vrindles* plug);
  ~WPresetStepper() override;

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  bool OnKeyDown(float x, float y, const IKeyPress& key) override;
  void OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx) override;
  void Draw(IGraphics& g) override;
  bool IsHit(float x, float y) const override;
  bool IsDirty() override;

  // Records the preset as loaded from the editor, with the present values.
  void Remember(const std::string& name);
  // "Current settings", the remembered name, or "Edited: " and the name.
  std::string Identity() const;
  // Shows a message in the name well for 3 seconds.
  void Status(const std::string& message);

  // Factory presets.
  bool Load(int index);
  void Step(int delta);
  void BuildMenu();

  // User preset files.
  void RefreshUserFiles();
  std::string DefaultPresetFileName() const;
  void SaveUserPreset();
  void LoadUserPreset();
  // True when the file's state was loaded; false after a message.
  bool LoadUserPresetFile(const std::string& path);
  void ShowPresetsFolder();
  bool ReadValidatedPreset(const std::string& path, std::vector<std::uint8_t>& bytes);

  // For tests: what the bar shows, its menu and file list, and the clock the
  // message expiry is measured with.
  const std::string& StatusText() const { return mStatus; }
  const IPopupMenu& Menu() const { return mMenu; }
  const std::vector<std::string>& UserFiles() const { return mUserFiles; }
  void SetClock(Clock::time_point (*now)()) { mNow = now != nullptr ? now : &Clock::now; }

 private:
  // The remembered name when the state is still the remembered one and
  // unedited; empty otherwise (nothing is checked in the menu then).
  std::string CurrentName() const;
  // Whether the text equals Identity(), without building it.
  bool IdentityEquals(const std::string& text) const;
  double NormalizedValue(int paramIdx) const;
  bool RememberedStateIsCurrent() const;
  bool EditedSinceRemembered() const;
  void SendAllValuesFromUI();
  void RedrawAll();

  Vrindles* mPlug;
  IPopupMenu mMenu;
  std::string mLastShown;
  std::vector<std::string> mUserFiles;
  std::string mStatus;
  Clock::time_point mStatusUntil{};
  Clock::time_point (*mNow)() = &Clock::now;
};

// The title of a factory preset name: "TREM - 01 Quarter Sine" gives
// "Quarter Sine"; a name without " - " is returned unchanged.
std::string KDPresetShortName(const std::string& name);
