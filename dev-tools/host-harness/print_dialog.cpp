/*
 * Turns the words of a dialog command into an answer and gives it to a print dialog from a second
 * thread, because the thread that opens a modal dialog is held inside it. One global job carries
 * the answer and the timeout to that thread and the pressed flag back, so one answer is under way
 * at a time. AnswerNextPrintDialog waits for an earlier thread before it refills the job, and
 * PrintDialogAnswered collects the thread and its flag. Outside Windows only the parser does real
 * work.
 */
#include "print_dialog.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace selvat {
namespace harness {

bool ParsePrintDialogAnswer(const std::vector<std::string>& w, PrintDialogAnswer* a,
                            std::string* why) {
  *a = PrintDialogAnswer();
  // Takes the whole word or fails and leaves *out as it was: "12x" stops at the x, and 65536 is
  // past the range.
  const auto number = [](const std::string& s, int* out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 0 || v > 65535) return false;
    *out = static_cast<int>(v);
    return true;
  };
  if (w.size() == 1 && w[0] == "cancel") {
    a->confirm = false;
    return true;
  }
  if (w.empty() || w[0] != "ok") {
    *why = "dialog ok [pages F T] [copies N] | cancel";
    return false;
  }
  // Each pass steps over a whole group: for "ok pages 2 5 copies 3" the index goes 1, 4, 6. A
  // repeated group overwrites the earlier one.
  for (size_t i = 1; i < w.size();) {
    if (w[i] == "pages" && i + 2 < w.size() && number(w[i + 1], &a->from) &&
        number(w[i + 2], &a->to)) {
      i += 3;
    } else if (w[i] == "copies" && i + 1 < w.size() && number(w[i + 1], &a->copies)) {
      i += 2;
    } else {
      *why = "dialog ok [pages F T] [copies N] | cancel";
      return false;
    }
  }
  return true;
}

#if defined(_WIN32)
namespace {

// Control ids of the standard print dialog.
constexpr int kPrinterList = 0x473;
constexpr int kAllPages = 0x420, kPageRange = 0x422;
constexpr int kFromPage = 0x480, kToPage = 0x481, kCopies = 0x482;

struct Search {
  bool printDialog;   // true: only a print dialog; false: any dialog box
  HWND found;
};

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[16] = "";
  if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) ||
      !GetClassNameA(hwnd, cls, sizeof cls) || lstrcmpA(cls, "#32770") != 0)
    return TRUE;
  // The printer list tells a print dialog from the other boxes of the same class. TRUE moves on to
  // the next window, FALSE ends the enumeration.
  if (s->printDialog && !GetDlgItem(hwnd, kPrinterList)) return TRUE;
  s->found = hwnd;
  return FALSE;
}

HWND visible_dialog(bool printDialog) {
  Search s = {printDialog, nullptr};
  EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

struct Job {
  PrintDialogAnswer answer;
  int timeout;
  volatile LONG pressed;
};

Job g_job;
HANDLE g_thread = nullptr;

DWORD WINAPI answer_thread(void*) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND dlg = visible_dialog(true);
    if (dlg) {
      const PrintDialogAnswer& a = g_job.answer;
      if (a.confirm && a.from >= 0) {
        // Clears the radio buttons from kAllPages to kPageRange and checks the last of them.
        CheckRadioButton(dlg, kAllPages, kPageRange, kPageRange);
        SetDlgItemInt(dlg, kFromPage, static_cast<UINT>(a.from), FALSE);
        SetDlgItemInt(dlg, kToPage, static_cast<UINT>(a.to), FALSE);
      }
      if (a.confirm && a.copies >= 0) SetDlgItemInt(dlg, kCopies, static_cast<UINT>(a.copies), FALSE);
      // Posted, not sent, so the thread can end without waiting for the dialog to act on the
      // button.
      PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(a.confirm ? IDOK : IDCANCEL, BN_CLICKED), 0);
      InterlockedExchange(&g_job.pressed, 1);
      return 0;
    }
    // The unsigned difference stays right when the tick count wraps round to 0.
    if (GetTickCount() - start > static_cast<DWORD>(g_job.timeout)) break;
    Sleep(5);
  }
  // No print dialog came: whatever box shows instead is cancelled.
  if (HWND box = visible_dialog(false)) PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return 0;
}

}  // namespace

bool AnswerNextPrintDialog(const PrintDialogAnswer& answer, int timeout_ms) {
  // The earlier thread may still read g_job, so it has to end before the job is refilled.
  if (g_thread) {
    WaitForSingleObject(g_thread, INFINITE);
    CloseHandle(g_thread);
    g_thread = nullptr;
  }
  g_job.answer = answer;
  g_job.timeout = timeout_ms;
  g_job.pressed = 0;
  DWORD id = 0;
  g_thread = CreateThread(nullptr, 0, answer_thread, nullptr, 0, &id);
  return g_thread != nullptr;
}

bool PrintDialogAnswered(int timeout_ms) {
  if (!g_thread) return false;
  // After a timeout the handle is kept, so a later call can wait for the same thread again.
  if (WaitForSingleObject(g_thread, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return false;
  CloseHandle(g_thread);
  g_thread = nullptr;
  return g_job.pressed != 0;
}

#else

bool AnswerNextPrintDialog(const PrintDialogAnswer&, int) { return false; }
bool PrintDialogAnswered(int) { return false; }

#endif

}  // namespace harness
}  // namespace selvat
