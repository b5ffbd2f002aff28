/*
 * Finds a window by its caption and sends it a close message, both through a replaceable table
 * held in one unlocked global pointer.
 */
#include "window_close.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::common {
namespace {

#ifdef _WIN32
void* sys_find_window(const char* caption) { return FindWindowA(nullptr, caption); }
void sys_send_close(void* window) { SendMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0); }
#else
// No windows outside Windows.
void* sys_find_window(const char*) { return nullptr; }
void sys_send_close(void*) {}
#endif

const WindowOps kSystemOps = {sys_find_window, sys_send_close};
const WindowOps* g_ops = &kSystemOps;

}  // namespace

const WindowOps& system_window_ops() { return kSystemOps; }
const WindowOps& window_ops() { return *g_ops; }
// The table is not copied and must stay alive while it is set.
void set_window_ops(const WindowOps* ops) { g_ops = ops ? ops : &kSystemOps; }

bool close_window_by_caption(const char* caption) {
  if (!caption || !*caption) return false;
  void* window = window_ops().find_window(caption);
  if (!window) return false;
  window_ops().send_close(window);
  // True means only that the message was sent; the window may have declined and still be open.
  return true;
}

}  // namespace selvat::common
