// Plays the user of a selection dialog from a second thread: waits for the dialog of this
// process (a dialog window with the drive box, 1137), saves a picture of it if asked, types
// the answer into the file-name box and presses OK, or presses Cancel. Used by slvutil and by
// the library's tests (Windows only).
//
// The dialog is not looked for by its caption: the system may change the caption after the
// dialog was made (Wine puts its own "Save As" in when no title is given).
#pragma once

#include <windows.h>

#include <string>

namespace slvutil {

struct DialogDriver {
  std::string answer;   // typed into the file-name box; empty: leave it as the dialog has it
  bool cancel = false;
  std::string shot;     // a BMP file to save the dialog's picture to; empty: none
  DWORD timeout_ms = 10000;

  // Filled by the thread.
  bool found = false;
  DWORD found_ms = 0;   // from start() until the window was there
  bool shot_saved = false;
  std::string caption;   // the dialog's caption when it showed, Windows-1251
  std::string name_box;  // what the file-name box held then
  std::string folder;    // and the current-folder line
  int focus_id = -2;     // the control that had the keyboard focus (0: the dialog itself)

  bool start();
  void join();  // waits for the thread to end

 private:
  static DWORD WINAPI thread_main(void* self);
  void run();
  HANDLE thread_ = nullptr;
  DWORD started_ = 0;
};

// The visible selection dialog of this process, or null.
HWND find_selection_dialog();

// Saves the window's screen rectangle as a 24-bit BMP file.
bool save_window_bmp(HWND window, const char* path);

}  // namespace slvutil
