// The user at the print dialog: answers the next print dialog this process shows, from a
// thread of its own, as a user would (pages and copies typed in, then OK; or Cancel).
#ifndef SELVAT_HOST_HARNESS_PRINT_DIALOG_H
#define SELVAT_HOST_HARNESS_PRINT_DIALOG_H

#include <string>
#include <vector>

namespace selvat {
namespace harness {

struct PrintDialogAnswer {
  bool confirm = true;   // OK; false: Cancel
  int from = -1;         // >= 0: the "pages" range is chosen, from .. to
  int to = -1;
  int copies = -1;       // >= 0: typed into the copies field
};

// Reads "ok [pages F T] [copies N]" or "cancel" (the words after `dialog`).
bool ParsePrintDialogAnswer(const std::vector<std::string>& words, PrintDialogAnswer* answer,
                            std::string* why);

// Starts the thread: it waits up to timeout_ms for a visible print dialog of this process
// (a dialog holding the printer list, control 0x473), fills it in and presses the button.
// When none comes in that time, it cancels any dialog box of the process that is showing
// (the "no printer" box included), so that a run never hangs. Windows only; elsewhere false.
bool AnswerNextPrintDialog(const PrintDialogAnswer& answer, int timeout_ms = 20000);

// Waits until the thread of the last AnswerNextPrintDialog has ended; true when it pressed
// the button on a print dialog.
bool PrintDialogAnswered(int timeout_ms = 30000);

}  // namespace harness
}  // namespace selvat

#endif
