/*
 * Operates a dialog box of its own process from a second thread: it polls until the dialog shows,
 * records its texts and focus, can save a picture of it, and then presses OK or Cancel. The thread
 * works directly on the DialogDriver object, so the settings must be in place before start, the
 * object must outlive the thread, and the findings are settled once join has returned.
 */
#include "dialog_driver.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace slvutil {

bool DialogDriver::start() {
  started_ = GetTickCount();
  thread_ = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
  return thread_ != nullptr;
}

void DialogDriver::join() {
  // Clearing the handle below makes a second join, or one without a started thread, do nothing.
  if (!thread_) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD WINAPI DialogDriver::thread_main(void* self) {
  static_cast<DialogDriver*>(self)->run();
  return 0;
}

BOOL CALLBACK find_one(HWND window, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16] = "";
  GetClassNameA(window, cls, sizeof cls);
  // Control 1137 must be there too, which passes over dialog boxes of this process that lack it.
  if (pid == GetCurrentProcessId() && std::strcmp(cls, "#32770") == 0 && IsWindowVisible(window) &&
      GetDlgItem(window, 1137)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HWND find_selection_dialog() {
  HWND found = nullptr;
  EnumWindows(find_one, reinterpret_cast<LPARAM>(&found));
  return found;
}

void DialogDriver::run() {
  HWND dialog = nullptr;
  while (!(dialog = find_selection_dialog())) {
    // The time counts from start, not from the thread's first step. On a timeout nothing is
    // recorded or pressed.
    if (GetTickCount() - started_ > timeout_ms) return;
    Sleep(2);
  }
  found_ms = GetTickCount() - started_;
  found = true;
  char text[MAX_PATH] = "";
  GetWindowTextA(dialog, text, sizeof text);
  caption = text;
  GetDlgItemTextA(dialog, 1152, text, sizeof text);
  name_box = text;
  GetDlgItemTextA(dialog, 1088, text, sizeof text);
  folder = text;
  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  // The focus belongs to the dialog's thread, and GetFocus would report only on the calling one.
  // An id of 0 stands for the dialog itself.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus)
    focus_id = gui.hwndFocus == dialog ? 0 : GetDlgCtrlID(gui.hwndFocus);
  if (!shot.empty()) {
    // The picture is copied from the screen, so the dialog is repainted and given time to appear
    // there first.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    shot_saved = save_window_bmp(dialog, shot.c_str());
  }
  if (cancel) {
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return;
  }
  if (!answer.empty()) SetDlgItemTextA(dialog, 1152, answer.c_str());
  // SendMessageA waits until the dialog's thread has handled the click.
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

bool save_window_bmp(HWND window, const char* path) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a device context.
  SelectObject(memory, old);

  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files keep it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a stride
  // of 16.
  const DWORD stride = (DWORD(w) * 3 + 3) & ~3u;
  std::vector<unsigned char> pixels(stride * DWORD(h));
  const int lines = GetDIBits(memory, bitmap, 0, UINT(h), pixels.data(),
                              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (lines != h) return false;

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  // At 24 bits there is no colour table, so the pixels follow the two headers directly.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + DWORD(pixels.size());
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info, sizeof info, 1, f) == 1 &&
            std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  // fclose stands first so that it runs even after a failed write; its own failure counts too, as
  // buffered data may be written only then.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace slvutil
