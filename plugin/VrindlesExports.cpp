// The symbols the host looks up in the plug-in library.

#include "IPlugAUFactory.h"
#include "Vrindles.h"

#define KADRUNE_EXPORT extern "C" __attribute__((visibility("default")))

KADRUNE_EXPORT KAUComponentInterface* Vrindles_Factory(void) { return iplug::IPlugAUFactory<Vrindles>::Factory(); }

KADRUNE_EXPORT KAUStatus Vrindles_Entry(KAUComponentParameters* params, void* storage) {
  return iplug::IPlugAU::IPlugAUEntry(params, storage);
}

namespace {

const char* ViewDescription() { return "Kadrune View"; }

// The proposed size is not used: the editor opens at its stored scale. Both
// calls answer the host without throwing (no view when opening fails).
void* ViewForAudioUnit(void* unitSelf, KAUGetPropertyProc getProperty, double preferredWidth,
                       double preferredHeight) noexcept {
  (void)preferredWidth;
  (void)preferredHeight;
  return iplug::IPlugAUViewForUnit(unitSelf, getProperty);
}

void CloseView(void* unitSelf, KAUGetPropertyProc getProperty, void* view) noexcept {
  iplug::IPlugAUCloseViewForUnit(unitSelf, getProperty, view);
}

}  // namespace

KADRUNE_EXPORT const KAUViewFactory Vrindles_View = {0, &ViewDescription, &ViewForAudioUnit, &CloseView};
