/*
 * Presses the button of one expected message box from a second thread, because the call that shows
 * the box blocks its own thread. ArmBoxAnswer starts the watcher, which polls for the box and
 * posts the press; FinishBoxAnswer stops it, waits for it and hands over the box's text. The two
 * share g_watch, so one box at a time can be awaited, and a successful arming needs a finish
 * before the next. The process error mode is also read here.
 */
#include "box_answer.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace selvat {
namespace harness {

int ButtonCode(const std::string& word) {
  static const char* const names[] = {"OK", "CANCEL", "ABORT", "RETRY", "IGNORE", "YES", "NO"};
  for (int i = 0; i < 7; ++i) {
    if (word == names[i]) return i + 1;
  }
  char* end = nullptr;
  const long n = std::strtol(word.c_str(), &end, 10);
  // A number must be used up whole and fit 16 bits, as MAKEWPARAM keeps only the low word.
  if (word.empty() || *end || n < 1 || n > 0xFFFF) return -1;
  return static_cast<int>(n);
}

#if defined(_WIN32)

namespace {

struct Watch {
  std::string caption;
  int button = 0;
  volatile LONG stop = 0;
  bool answered = false;
  std::string text;
  HANDLE thread = nullptr;
};
Watch* g_watch = nullptr;

// A box of this process with that caption: another program on the same desktop may show a
// box of the same caption at the same time, and its box is not ours to press.
HWND OwnBox(const std::string& caption) {
  for (HWND box = FindWindowExA(nullptr, nullptr, "#32770", caption.c_str()); box;
       box = FindWindowExA(nullptr, box, "#32770", caption.c_str())) {
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    if (pid == GetCurrentProcessId()) return box;
  }
  return nullptr;
}

DWORD WINAPI WatchBoxes(void* p) {
  Watch& w = *static_cast<Watch*>(p);
  // Exchanging 0 for 0 changes nothing and reads the flag atomically.
  while (!InterlockedCompareExchange(&w.stop, 0, 0)) {
    HWND box = OwnBox(w.caption);
    if (box) {
      char buf[4096] = {};
      GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);   // the text control of a message box
      w.text = buf;
      w.answered = true;
      // Posted, not sent, so the watcher need not wait for the box's thread to handle it.
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(w.button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, w.button)));
      return 0;
    }
    Sleep(5);
  }
  return 0;
}

}  // namespace

bool ArmBoxAnswer(const std::string& caption, int button, std::string* why) {
  if (g_watch) {
    *why = "a box is already being waited for";
    return false;
  }
  Watch* w = new Watch;
  w->caption = caption;
  w->button = button;
  w->thread = CreateThread(nullptr, 0, WatchBoxes, w, 0, nullptr);
  if (!w->thread) {
    *why = "CreateThread failed";
    delete w;
    return false;
  }
  g_watch = w;
  return true;
}

bool FinishBoxAnswer(bool* armed, std::string* text) {
  *armed = g_watch != nullptr;
  if (!g_watch) return false;
  InterlockedExchange(&g_watch->stop, 1);
  // answered and text belong to the watcher until its thread has ended, so they are read only
  // after this wait, and the Watch is deleted after that.
  WaitForSingleObject(g_watch->thread, INFINITE);
  CloseHandle(g_watch->thread);
  const bool answered = g_watch->answered;
  *text = g_watch->text;
  delete g_watch;
  g_watch = nullptr;
  return answered;
}

unsigned CurrentErrorMode(bool* known) {
  using Get = UINT(WINAPI*)();
  Get get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetErrorMode")));
  if (get) {
    *known = true;
    return get();
  }
  // Before Vista: read by setting, and put back at once.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  *known = true;
  return mode;
}

#else

bool ArmBoxAnswer(const std::string&, int, std::string* why) {
  *why = "no message boxes on this system";
  return false;
}
bool FinishBoxAnswer(bool* armed, std::string*) {
  *armed = false;
  return false;
}
unsigned CurrentErrorMode(bool* known) {
  *known = false;
  return 0;
}

#endif

}  // namespace harness
}  // namespace selvat
