#include "WHitButton.h"

WHitButton::WHitButton(const IRECT& bounds, IActionFunction action) : IControl(bounds, std::move(action)) {}

void WHitButton::OnMouseDown(float, float, const IMouseMod&) {
  if (mActionFunc) mActionFunc(this);
}

// The artwork under it shows the button.
void WHitButton::Draw(IGraphics&) {}
