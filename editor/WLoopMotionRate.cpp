/*
 * Sets the knob's disabled state from the mode at each dirty check, and repaints it every time.
 */
#include "WLoopMotionRate.h"

#include "ControlReads.h"

bool WLoopMotionRate::IsDirty() {
  SetDisabled(ControlReads::Mode(*this) != 2);
  return true;
}
