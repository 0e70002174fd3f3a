/*
 * Builds the plug-in in the caller's memory, else on the heap.
 */
#include <new>

#include "Vrindles.h"

iplug::IPlugAU* MakePlug(void* memory) {
  iplug::InstanceInfo info;
  info.mCocoaViewFactoryClassName = "Vrindles_View";
  if (memory != nullptr) return new (memory) Vrindles(info);
  return new Vrindles(info);
}
