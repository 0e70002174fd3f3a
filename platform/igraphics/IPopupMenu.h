#pragma once

#include <memory>
#include <string>
#include <vector>

namespace iplug {
namespace igraphics {

// The model of a pop-up menu: items with text, flags and a tag, each of which
// may hold a submenu. The menu owns its items and their submenus. After the
// menu closes, the menu that holds the chosen item has its chosen index set.
class IPopupMenu {
 public:
  class Item {
   public:
    enum Flags { kNoFlags = 0, kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

    explicit Item(const char* text, int flags = kNoFlags, int tag = -1);
    // An item holding a submenu (the item takes ownership of it).
    Item(const char* text, IPopupMenu* submenu);

    const char* GetText() const { return mText.c_str(); }
    void SetText(const char* text) { mText = text != nullptr ? text : ""; }
    int GetFlags() const { return mFlags; }
    int GetTag() const { return mTag; }
    void SetTag(int tag) { mTag = tag; }
    bool GetEnabled() const { return (mFlags & kDisabled) == 0; }
    bool GetChecked() const { return (mFlags & kChecked) != 0; }
    bool GetIsTitle() const { return (mFlags & kTitle) != 0; }
    bool GetIsSeparator() const { return (mFlags & kSeparator) != 0; }
    void SetEnabled(bool on) { SetFlag(kDisabled, !on); }
    void SetChecked(bool on) { SetFlag(kChecked, on); }
    IPopupMenu* GetSubmenu() const { return mSubmenu.get(); }
    void SetSubmenu(IPopupMenu* submenu) { mSubmenu.reset(submenu); }

   private:
    void SetFlag(int flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }

    std::string mText;
    int mFlags = kNoFlags;
    int mTag = -1;
    std::unique_ptr<IPopupMenu> mSubmenu;
  };

  explicit IPopupMenu(const char* rootTitle = "");
  IPopupMenu(const IPopupMenu&) = delete;
  IPopupMenu& operator=(const IPopupMenu&) = delete;

  // Appends (index −1) or inserts an item; the menu takes ownership.
  Item* AddItem(Item* item, int index = -1);
  // A plain item whose tag is its position at the time it is added.
  Item* AddItem(const char* text, int index = -1, int itemFlags = Item::kNoFlags);
  Item* AddItem(const char* text, IPopupMenu* submenu, int index = -1);
  Item* AddSeparator(int index = -1);

  int NItems() const { return static_cast<int>(mItems.size()); }
  Item* GetItem(int index) const;
  const char* GetItemText(int index) const;
  // First item with this text in this menu (not in submenus), or −1.
  int FindItemIndex(const char* text) const;

  int GetChosenItemIdx() const { return mChosenItemIdx; }
  void SetChosenItemIdx(int index) { mChosenItemIdx = index; }
  Item* GetChosenItem() const { return GetItem(mChosenItemIdx); }

  const char* GetRootTitle() const { return mRootTitle.c_str(); }
  void SetRootTitle(const char* title) { mRootTitle = title != nullptr ? title : ""; }

  bool IsItemChecked(int index) const;
  void CheckItem(int index, bool state);
  void CheckItemAlone(int index);

  // Drops every item (with its submenus) and the chosen index; with
  // resetEverything also the title.
  void Clear(bool resetEverything = true);

 private:
  std::string mRootTitle;
  std::vector<std::unique_ptr<Item>> mItems;
  int mChosenItemIdx = -1;
};

}  // namespace igraphics
}  // namespace iplug
