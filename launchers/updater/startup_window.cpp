#include "startup_window.h"

#include <cstring>

#include "launchers/window-class/selvat_class.h"

namespace selvat::launchers {

const char kStartupCaption[] = "Обновление программы";
const char kWaitText[] = "Подождите...";

// A 1024 by 768 area gives (337, 334); an area smaller than the window gives negative coordinates.
POINT startup_origin(int cx, int cy) {
  POINT p;
  p.x = (cx - kStartupWidth) / 2;
  p.y = (cy - kStartupHeight) / 2;
  return p;
}

LOGFONTA wait_font(int logpixels_y) {
  LOGFONTA f;
  std::memset(&f, 0, sizeof f);
  // A negative height asks for character height without internal leading. 20 points at 96 dots per
  // inch is 26.67, which MulDiv rounds to 27.
  f.lfHeight = -MulDiv(20, logpixels_y, 72);
  f.lfWeight = FW_NORMAL;
  f.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(f.lfFaceName, "Times New Roman");
  return f;
}

int startup_show_state() {
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  return (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWDEFAULT;
}

HWND create_startup_window(HINSTANCE instance) {
  const POINT at = startup_origin(GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN));
  return CreateWindowExA(0, kSelvatClassName, kStartupCaption, WS_OVERLAPPEDWINDOW, at.x, at.y,
                         kStartupWidth, kStartupHeight, nullptr, nullptr, instance, nullptr);
}

void draw_wait_text(HWND window) {
  HDC dc = GetDC(window);
  if (!dc) return;
  const LOGFONTA lf = wait_font(GetDeviceCaps(dc, LOGPIXELSY));
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
  TextOutA(dc, kWaitTextX, kWaitTextY, kWaitText, static_cast<int>(std::strlen(kWaitText)));
  if (font) {
    SelectObject(dc, previous);
    DeleteObject(font);
  }
  ReleaseDC(window, dc);
}

void show_startup_window(HWND window, int show) {
  ShowWindow(window, show);
  draw_wait_text(window);
  UpdateWindow(window);
}

void take_messages(HWND window, unsigned milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_PAINT && m.hwnd == window) {
        // The class paints only its background: the text goes on again.
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        draw_wait_text(window);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    const DWORD spent = GetTickCount() - start;
    if (spent >= milliseconds) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - spent, QS_ALLINPUT);
  }
}

}  // namespace selvat::launchers
