// The window class both launchers register: "SelvatClass", CS_HREDRAW | CS_VREDRAW, the
// system's default window procedure, the arrow cursor, the window colour as background, no
// icon, an empty menu name.
#pragma once

#include <windows.h>

namespace selvat::launchers {

extern const char kSelvatClassName[];  // "SelvatClass"

// The class's attributes for instance.
WNDCLASSA selvat_class(HINSTANCE instance);

// Registers the class; its result does not matter to the launchers (a failure shows as a window
// that cannot be created).
ATOM register_selvat_class(HINSTANCE instance);

}  // namespace selvat::launchers
