// The Windows calls of the process and window functions, behind a table so that tests can put
// failing or recording ones in their place. Windows, blocks and messages are opaque here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::processes {

// A thread message, field for field the system's MSG.
struct Message {
  void* window = nullptr;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  uint32_t time = 0;
  int32_t x = 0, y = 0;
};

struct UserOps {
  // The clipboard, opened with no owner window.
  bool (*open_clipboard)();
  void (*close_clipboard)();
  void (*empty_clipboard)();
  // EnumClipboardFormats: the format after the given one (0: the first); 0 after the last.
  uint32_t (*enum_clipboard_formats)(uint32_t format);
  void* (*get_clipboard_data)(uint32_t format);
  void* (*global_lock)(void* block);
  void (*global_unlock)(void* block);
  size_t (*global_size)(void* block);
  // WideCharToMultiByte into the system's ANSI code page: count wide characters (no terminator
  // implied) into at most capacity bytes; the bytes written, 0 when it fails.
  int (*wide_to_ansi)(const uint16_t* wide, int count, char* out, int capacity);

  void* (*get_active_window)();
  // ShellExecuteA: its answer (above 32 when something was started).
  intptr_t (*shell_execute)(void* owner, const char* verb, const char* file,
                            const char* parameters, const char* directory, int show);
  // GetMessageA for all windows and messages: 0 for the quit message, -1 on failure.
  int (*get_message)(Message* message);
  void (*dispatch_message)(const Message* message);
  void (*post_quit_message)(int code);

  // GetAncestor(window, GA_PARENT), null when that is the desktop (or there is none).
  void* (*parent_window)(void* window);
  // MapWindowPoints of one point from window's client coordinates to parent's (null: screen).
  void (*map_point)(void* window, void* parent, int32_t* x, int32_t* y);
};

const UserOps& system_user_ops();
const UserOps& user_ops();
void set_user_ops(const UserOps* ops);  // nullptr: the system's again

}  // namespace selvat::processes
