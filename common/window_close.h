// Asking a top-level window, found by its caption, to close: the one rule that both
// libraries' DestroyWin follow.
//   1. An empty caption finds nothing: the system's search would take it as "any window
//      without a title", of any process.
//   2. Otherwise the first top-level window whose caption equals the text (of any class; the
//      system compares without regard to case) is sent WM_CLOSE with both parameters 0, and
//      the call waits until the window's thread has handled it.
// The system calls go through a table so that tests can put recording ones in their place.
#pragma once

namespace selvat::common {

struct WindowOps {
  // FindWindowA(NULL, caption): the window or null.
  void* (*find_window)(const char* caption);
  // SendMessageA(window, WM_CLOSE, 0, 0).
  void (*send_close)(void* window);
};

const WindowOps& system_window_ops();
const WindowOps& window_ops();
void set_window_ops(const WindowOps* ops);  // nullptr: the system's again

// True when a window was found and sent WM_CLOSE.
bool close_window_by_caption(const char* caption);

}  // namespace selvat::common
