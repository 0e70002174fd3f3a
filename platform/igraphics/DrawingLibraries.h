#pragma once

// How long the drawing libraries (cairo and the pixman beneath it) live
// beside this code. Linked into a program, they live as long as the process.
// Built into a plug-in library, they are loaded with it and, when nothing
// else in the process needs them, unloaded with it; whatever they cache by
// then is lost for good unless it is released first.

namespace iplug {
namespace igraphics {
namespace detail {

// True when this code lives in a library the host loaded (not in the program
// itself) and no other loaded object needs cairo, so cairo leaves the process
// together with this library. A library that opened cairo by name without
// needing it cannot be seen; hosts do not do that.
bool CairoLeavesWithThisLibrary();

// Keeps pixman loaded until the process ends when this code lives in a loaded
// library. Pixman builds its tables when it is loaded and has no call that
// frees them: loaded once, they are kept and reachable, rather than lost at
// every unload and built again at every load.
void KeepPixmanLoaded();

}  // namespace detail
}  // namespace igraphics
}  // namespace iplug
