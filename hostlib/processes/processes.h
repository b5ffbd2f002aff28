// Processes and windows: ShellExec, RUNSLV, SCANINIT, SCAN, SCANCLOSE, DESTROYWIN, TOPARENTX,
// SETTITLE.
//
// ShellExec and SCAN start programs by the shared process-start rules (common/process_start.h),
// DESTROYWIN closes a window by the shared caption rule (common/window_close.h); the clipboard,
// the shell, the message loop and the window mapping go through user_ops.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::processes {

// The stop report a program started by RUNSLV puts on the clipboard; compared with its zero.
constexpr char kStopMarker[] = "Selvat Application Stopped";
constexpr size_t kStopMarkerBytes = sizeof kStopMarker;   // 27
constexpr size_t kClipboardBufferSize = 256;
constexpr size_t kClipboardCopyLimit = 254;   // bytes taken from the clipboard at most
constexpr size_t kClipboardCut = 253;         // where the copy is cut with a zero

constexpr size_t kScanTailSize = 512;
constexpr int32_t kScanTargetLimit = kScanTailSize - 5;   // quotes, blank, digit, zero: 507

// The scanner program that SCAN starts (the build setting SELVAT_SCANNER_PATH).
extern const char kScannerPath[];

// Whether the clipboard holds exactly the stop report as text (the first of CF_TEXT and
// CF_UNICODETEXT that the clipboard lists); if so the clipboard is emptied. Reads no further
// than the text's zero, 254 bytes and the block's size.
bool clipboard_stop_seen();

// SCAN's argument text: the target in double quotes, a blank and "1", into tail. False (tail
// untouched) when the target is longer than 507 bytes or holds a double quote or a zero byte:
// the scanner would get other arguments than the target.
bool scan_tail(const char* target, int32_t length, char tail[kScanTailSize]);

// RUNSLV after its arguments: empties the clipboard, opens the file through the shell and
// waits, dispatching the thread's messages, for the stop report or the quit message (posted
// again for the caller's loop). Nothing is started when the clipboard cannot be opened.
void run_and_wait_for_report(const char* file, const char* parameters, const char* directory);

}  // namespace selvat::processes
