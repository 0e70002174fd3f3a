/*
 * Creates, serves and destroys the plug-in through the classic selector-driven entry, and opens or
 * closes its editor for a unit. In the entry, open makes a heap object, lookup hands out methods
 * that take that object as self, and close deletes it, so self must not be used afterwards. The
 * two view functions start from a unit's self and its property getter instead.
 */
#include "IPlugAU.h"
#include "IPlugAUFactory.h"

namespace iplug {

KAUStatus IPlugAU::IPlugAUEntry(KAUComponentParameters* params, void* storage) {
  if (params == nullptr) return kKAUErrParam;
  switch (params->what) {
    case kKAUComponentOpenSelect: {
      if (params->instanceResult == nullptr) return kKAUErrParam;
      try {
        IPlugAU* plug = MakePlug(nullptr);
        plug->SetComponentInstance(params->componentInstance);
        plug->PruneUninitializedPresets();
        *params->instanceResult = plug;
        return kKAUNoErr;
      } catch (...) {
        *params->instanceResult = nullptr;
        return kKAUErrFailedInitialization;
      }
    }
    case kKAUComponentCloseSelect:
      // The object was stored as an IPlugAU pointer at open, so the cast back needs no adjustment,
      // and the virtual destructor also tears down the derived plug-in. A null storage is harmless
      // here.
      delete static_cast<IPlugAU*>(storage);
      return kKAUNoErr;
    case kKAUComponentLookupSelect:
      if (params->methodResult == nullptr) return kKAUErrParam;
      *params->methodResult = LookupDirect(params->selector);
      return *params->methodResult != nullptr ? kKAUNoErr : kKAUErrUnimplemented;
    default: return kKAUErrUnimplemented;
  }
}

namespace {

// Asks the unit for its object instead of casting unitSelf, because self may be a factory record
// or the plug-in itself, depending on how the unit was opened. A failed query gives null.
IPlugAU* PlugForUnit(void* unitSelf, KAUGetPropertyProc getProperty) {
  if (unitSelf == nullptr || getProperty == nullptr) return nullptr;
  void* object = nullptr;
  std::uint32_t size = sizeof object;
  if (getProperty(unitSelf, kKAUPropertyPlugInObject, kKAUScopeGlobal, 0, &object, &size) != kKAUNoErr) return nullptr;
  return static_cast<IPlugAU*>(object);
}

}  // namespace

// The host calls these through plain function pointers: nothing may be
// thrown back at it. Opening the editor can run out of memory anywhere.
void* IPlugAUViewForUnit(void* unitSelf, KAUGetPropertyProc getProperty) noexcept {
  try {
    IPlugAU* plug = PlugForUnit(unitSelf, getProperty);
    if (plug == nullptr || !plug->HasUI()) return nullptr;
    return plug->OpenWindow(nullptr);
  } catch (...) {
    return nullptr;
  }
}

void IPlugAUCloseViewForUnit(void* unitSelf, KAUGetPropertyProc getProperty, void* view) noexcept {
  try {
    IPlugAU* plug = PlugForUnit(unitSelf, getProperty);
    // A view that is no longer the current editor is ignored, so a late close can't shut a newer
    // window.
    if (plug == nullptr || view == nullptr || plug->GetEditorView() != view) return;
    plug->CloseWindow();
  } catch (...) {
    // The editor is closed all the same.
  }
}

}  // namespace iplug
