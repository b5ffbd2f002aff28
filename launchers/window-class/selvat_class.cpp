/*
 * Fills in a WNDCLASSA and registers it, so the attributes and the registered class come from one
 * place.
 */
#include "selvat_class.h"

#include <cstring>

namespace selvat::launchers {

const char kSelvatClassName[] = "SelvatClass";

WNDCLASSA selvat_class(HINSTANCE instance) {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcA;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = nullptr;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour passed as a brush is its index plus one; no brush is created here.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszMenuName = "";
  wc.lpszClassName = kSelvatClassName;
  return wc;
}

ATOM register_selvat_class(HINSTANCE instance) {
  const WNDCLASSA wc = selvat_class(instance);
  return RegisterClassA(&wc);
}

}  // namespace selvat::launchers
