// Message boxes answered for a script (`answer CAPTION BUTTON`) and the process error mode
// (`errormode`): the harness's Windows-side helpers for the file and system functions.
#ifndef SELVAT_HOST_HARNESS_BOX_ANSWER_H
#define SELVAT_HOST_HARNESS_BOX_ANSWER_H

#include <string>

namespace selvat {
namespace harness {

// The system's code of a button name (OK 1, CANCEL 2, ABORT 3, RETRY 4, IGNORE 5, YES 6, NO 7)
// or a number; -1 for neither.
int ButtonCode(const std::string& word);

// Watches from now on for a message box (class #32770) with exactly this caption; the first one
// that appears is pressed with the button. False where there are no boxes (not Windows) or one
// is armed already.
bool ArmBoxAnswer(const std::string& caption, int button, std::string* why);

// Stops watching. armed: one was armed; the result is true when its box was answered, with the
// box's text in *text.
bool FinishBoxAnswer(bool* armed, std::string* text);

// The process error mode; known is false where the system has none.
unsigned CurrentErrorMode(bool* known);

}  // namespace harness
}  // namespace selvat

#endif
