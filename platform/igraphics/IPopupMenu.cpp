/*
 * Keeps a pop-up menu as an ordered list of items that the menu owns. The text, submenu and
 * separator forms of adding build an item and pass it to the one insertion routine. Lookups by
 * index go through GetItem, whose null for a bad index becomes an empty text, an unchecked state
 * or no action in its callers.
 */
#include "IPopupMenu.h"

#include <cstring>

namespace iplug {
namespace igraphics {

IPopupMenu::Item::Item(const char* text, int flags, int tag) : mText(text != nullptr ? text : ""), mFlags(flags), mTag(tag) {}

IPopupMenu::Item::Item(const char* text, IPopupMenu* submenu)
    : mText(text != nullptr ? text : ""), mSubmenu(submenu) {}

IPopupMenu::IPopupMenu(const char* rootTitle) : mRootTitle(rootTitle != nullptr ? rootTitle : "") {}

IPopupMenu::Item* IPopupMenu::AddItem(Item* item, int index) {
  // Taking ownership before the vector grows means that an insertion that throws still frees the
  // item.
  std::unique_ptr<Item> owned(item);
  if (index < 0 || index >= NItems()) {
    mItems.push_back(std::move(owned));
  } else {
    mItems.insert(mItems.begin() + index, std::move(owned));
  }
  return item;
}

IPopupMenu::Item* IPopupMenu::AddItem(const char* text, int index, int itemFlags) {
  // The tag is the item count before insertion, whatever the index: inserting at 0 into three
  // items gives tag 3.
  return AddItem(new Item(text, itemFlags, NItems()), index);
}

IPopupMenu::Item* IPopupMenu::AddItem(const char* text, IPopupMenu* submenu, int index) {
  return AddItem(new Item(text, submenu), index);
}

IPopupMenu::Item* IPopupMenu::AddSeparator(int index) {
  return AddItem(new Item("", Item::kSeparator), index);
}

IPopupMenu::Item* IPopupMenu::GetItem(int index) const {
  if (index < 0 || index >= NItems()) return nullptr;
  return mItems[static_cast<std::size_t>(index)].get();
}

const char* IPopupMenu::GetItemText(int index) const {
  const Item* item = GetItem(index);
  return item != nullptr ? item->GetText() : "";
}

int IPopupMenu::FindItemIndex(const char* text) const {
  for (int i = 0; i < NItems(); ++i) {
    if (std::strcmp(GetItem(i)->GetText(), text) == 0) return i;
  }
  return -1;
}

bool IPopupMenu::IsItemChecked(int index) const {
  const Item* item = GetItem(index);
  return item != nullptr && item->GetChecked();
}

void IPopupMenu::CheckItem(int index, bool state) {
  if (Item* item = GetItem(index)) item->SetChecked(state);
}

void IPopupMenu::CheckItemAlone(int index) {
  // An index outside the menu matches no item and so unchecks them all.
  for (int i = 0; i < NItems(); ++i) GetItem(i)->SetChecked(i == index);
}

void IPopupMenu::Clear(bool resetEverything) {
  mItems.clear();
  // A kept index could select an unrelated item once the menu is refilled.
  mChosenItemIdx = -1;
  if (resetEverything) mRootTitle.clear();
}

}  // namespace igraphics
}  // namespace iplug
