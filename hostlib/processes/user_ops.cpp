/*
 * Supplies the clipboard, shell, message and window calls that the process functions reach through
 * user_ops(). On Windows each entry is a thin wrapper that converts between the opaque types of
 * the table and the system's own; elsewhere stubs report failure or do nothing, so callers need no
 * platform checks. One global pointer selects the active table, starting with the system's, and
 * set_user_ops swaps it for the whole process. The swap is not synchronised, so it belongs before
 * other threads use the table.
 */
#include "processes/user_ops.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace selvat::processes {
namespace {

#ifdef _WIN32
bool sys_open_clipboard() { return OpenClipboard(nullptr) != 0; }
void sys_close_clipboard() { CloseClipboard(); }
void sys_empty_clipboard() { EmptyClipboard(); }
uint32_t sys_enum_clipboard_formats(uint32_t format) { return EnumClipboardFormats(format); }
void* sys_get_clipboard_data(uint32_t format) { return GetClipboardData(format); }
void* sys_global_lock(void* block) { return GlobalLock(block); }
void sys_global_unlock(void* block) { GlobalUnlock(block); }
size_t sys_global_size(void* block) { return GlobalSize(block); }
// The explicit count means no terminator is written to out; the caller must supply one, as
// clipboard_stop_seen does with its zeroed buffer.
int sys_wide_to_ansi(const uint16_t* wide, int count, char* out, int capacity) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide), count, out,
                             capacity, nullptr, nullptr);
}

void* sys_get_active_window() { return GetActiveWindow(); }
intptr_t sys_shell_execute(void* owner, const char* verb, const char* file,
                           const char* parameters, const char* directory, int show) {
  // The HINSTANCE returned is really a status number, so it is turned into an integer that callers
  // can compare with 32.
  return reinterpret_cast<intptr_t>(
      ShellExecuteA(static_cast<HWND>(owner), verb, file, parameters, directory, show));
}
int sys_get_message(Message* m) {
  MSG msg;
  // The null window filter also lets through messages posted to the thread itself. BOOL is an int
  // here with three outcomes, including -1, so it is returned unchanged rather than narrowed to
  // bool.
  const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
  m->window = msg.hwnd;
  m->message = msg.message;
  m->wparam = msg.wParam;
  m->lparam = msg.lParam;
  m->time = msg.time;
  m->x = msg.pt.x;
  m->y = msg.pt.y;
  return r;
}
void sys_dispatch_message(const Message* m) {
  MSG msg;
  msg.hwnd = static_cast<HWND>(m->window);
  msg.message = m->message;
  msg.wParam = m->wparam;
  msg.lParam = m->lparam;
  msg.time = m->time;
  msg.pt.x = m->x;
  msg.pt.y = m->y;
  DispatchMessageA(&msg);
}
void sys_post_quit_message(int code) { PostQuitMessage(code); }

void* sys_parent_window(void* window) {
  HWND parent = GetAncestor(static_cast<HWND>(window), GA_PARENT);
  // A top-level window's GA_PARENT is the desktop. Turning that into null makes sys_map_point map
  // to screen coordinates.
  return parent == GetDesktopWindow() ? nullptr : parent;
}
void sys_map_point(void* window, void* parent, int32_t* x, int32_t* y) {
  // The point is both input and output: x and y are read here and overwritten with the mapped
  // values.
  POINT p = {*x, *y};
  MapWindowPoints(static_cast<HWND>(window), static_cast<HWND>(parent), &p, 1);
  *x = p.x;
  *y = p.y;
}
#else
// Outside Windows there is no clipboard, shell or window: everything fails or finds nothing.
bool sys_open_clipboard() { return false; }
void sys_close_clipboard() {}
void sys_empty_clipboard() {}
uint32_t sys_enum_clipboard_formats(uint32_t) { return 0; }
void* sys_get_clipboard_data(uint32_t) { return nullptr; }
void* sys_global_lock(void*) { return nullptr; }
void sys_global_unlock(void*) {}
size_t sys_global_size(void*) { return 0; }
int sys_wide_to_ansi(const uint16_t*, int, char*, int) { return 0; }
void* sys_get_active_window() { return nullptr; }
intptr_t sys_shell_execute(void*, const char*, const char*, const char*, const char*, int) {
  // Any value up to 32 counts as failure, so run_and_wait_for_report returns without entering its
  // loop.
  return 2;   // the file was not found
}
// Answering -1 ends a message loop as a failure; 0 would be taken for the quit message and posted
// again.
int sys_get_message(Message*) { return -1; }
void sys_dispatch_message(const Message*) {}
void sys_post_quit_message(int) {}
void* sys_parent_window(void*) { return nullptr; }
void sys_map_point(void*, void*, int32_t*, int32_t*) {}
#endif

// The entries are matched to UserOps by position. Several share a signature, such as closing and
// emptying the clipboard, so a swapped pair would still compile.
const UserOps kSystemOps = {
    sys_open_clipboard,     sys_close_clipboard,  sys_empty_clipboard,  sys_enum_clipboard_formats,
    sys_get_clipboard_data, sys_global_lock,      sys_global_unlock,    sys_global_size,
    sys_wide_to_ansi,       sys_get_active_window, sys_shell_execute,   sys_get_message,
    sys_dispatch_message,   sys_post_quit_message, sys_parent_window,   sys_map_point,
};
const UserOps* g_ops = &kSystemOps;

}  // namespace

const UserOps& system_user_ops() { return kSystemOps; }
const UserOps& user_ops() { return *g_ops; }
// Only the pointer is kept, so a replacement table must outlive its use. Null falls back to the
// system table, which keeps g_ops from ever being null.
void set_user_ops(const UserOps* ops) { g_ops = ops ? ops : &kSystemOps; }

}  // namespace selvat::processes
