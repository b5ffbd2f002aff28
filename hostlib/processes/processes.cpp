// The registered functions of processes and windows: ShellExec, RUNSLV, SCANINIT, SCAN,
// SCANCLOSE, DESTROYWIN, TOPARENTX, SETTITLE.

#include "processes/processes.h"

#include <cstdio>
#include <cstring>

#include "bridge/bridge.h"
#include "common/process_start.h"
#include "common/window_close.h"
#include "processes/user_ops.h"

namespace selvat::processes {

namespace {

constexpr uint32_t kFormatText = 1;          // CF_TEXT
constexpr uint32_t kFormatUnicodeText = 13;  // CF_UNICODETEXT
constexpr int kShowMaximized = 3;            // SW_SHOWMAXIMIZED

// One buffer serves every SCAN call; each accepted target overwrites the previous tail.
char scanCommandTail[kScanTailSize];

}  // namespace

// Opens the clipboard, copies its first text format into a zeroed local buffer and compares that
// with the marker. Every path after a successful open closes the clipboard again, since other
// programs cannot open it meanwhile. A clipboard that cannot be opened counts as no report, so the
// waiting loop simply asks again at its next message.
bool clipboard_stop_seen() {
  const UserOps& u = user_ops();
  if (!u.open_clipboard()) return false;
  uint32_t format = 0;
  // Starting from 0 lists the formats in clipboard order; the loop leaves format at 0 when neither
  // text format is present.
  while ((format = u.enum_clipboard_formats(format)) != 0) {
    if (format == kFormatText || format == kFormatUnicodeText) break;
  }
  // Each step runs only if the one before succeeded, so no text, no data and a failed lock all end
  // in the single exit below.
  void* data = format ? u.get_clipboard_data(format) : nullptr;
  const void* bytes = data ? u.global_lock(data) : nullptr;
  if (!bytes) {
    u.close_clipboard();
    return false;
  }
  const size_t size = u.global_size(data);
  char text[kClipboardBufferSize];
  std::memset(text, 0, sizeof text);
  if (format == kFormatUnicodeText) {
    const uint16_t* wide = static_cast<const uint16_t*>(bytes);
    // The block size is in bytes and the text in 2-byte units: a 54-byte block holds 27 units,
    // exactly the marker with its zero. The size bounds the scan because the block's text need not
    // be terminated.
    size_t limit = size / 2;
    if (limit > kClipboardCopyLimit) limit = kClipboardCopyLimit;
    size_t n = 0;
    while (n < limit && wide[n] != 0) ++n;
    // A zero count is skipped because WideCharToMultiByte treats it as an error; the buffer then
    // stays empty. A failed conversion, for example of text needing more than 254 bytes, may leave
    // partial output, so the buffer is cleared and cannot match.
    if (n > 0 &&
        u.wide_to_ansi(wide, static_cast<int>(n), text, static_cast<int>(kClipboardCopyLimit)) <= 0)
      std::memset(text, 0, sizeof text);
  } else {
    const char* ansi = static_cast<const char*>(bytes);
    const size_t limit = size < kClipboardCopyLimit ? size : kClipboardCopyLimit;
    for (size_t i = 0; i < limit && ansi[i] != '\0'; ++i) text[i] = ansi[i];
  }
  text[kClipboardCut] = '\0';
  u.global_unlock(data);
  // Comparing all 27 bytes includes the terminator, so a longer text that merely begins with the
  // marker differs at byte 26 and is not taken for the report.
  const bool seen = std::memcmp(text, kStopMarker, kStopMarkerBytes) == 0;
  // Emptying needs the clipboard still open, so it comes before the close. It keeps one report
  // from being seen twice.
  if (seen) u.empty_clipboard();
  u.close_clipboard();
  return seen;
}

bool scan_tail(const char* target, int32_t length, char tail[kScanTailSize]) {
  // The limit leaves room for the five added bytes: 507 + 5 = 512, so snprintf never cuts the
  // tail.
  if (length < 0 || length > kScanTargetLimit) return false;
  // A quote would end the quoted argument early, and a zero byte would stop %s before the closing
  // part of the target. The target must also be zero-terminated at its length. A target of a.pdf
  // gives "a.pdf" 1.
  if (std::memchr(target, '"', static_cast<size_t>(length)) ||
      std::memchr(target, '\0', static_cast<size_t>(length)))
    return false;
  std::snprintf(tail, kScanTailSize, "\"%s\" %s", target, "1");
  return true;
}

void run_and_wait_for_report(const char* file, const char* parameters, const char* directory) {
  const UserOps& u = user_ops();
  // No earlier report may end the wait.
  if (!u.open_clipboard()) return;
  u.empty_clipboard();
  u.close_clipboard();
  // ShellExecute reports failure by values up to 32; returning here avoids waiting for a report
  // that no program would send.
  if (u.shell_execute(u.get_active_window(), "open", file, parameters, directory,
                      kShowMaximized) <= 32)
    return;
  Message m;
  for (;;) {
    const int got = u.get_message(&m);
    if (got == 0) {
      // The caller's own loop must see the quit message too.
      u.post_quit_message(static_cast<int>(m.wparam));
      return;
    }
    if (got < 0) return;
    // The clipboard is checked once for each message taken, so the wait ends with the first
    // message at which the report can be read.
    const bool stopped = clipboard_stop_seen();
    // The message that brought the report is the host's all the same.
    u.dispatch_message(&m);
    if (stopped) return;
  }
}

namespace {

const char kShitError[] = "Shit Error!";
const char kBadParameter[] = "Неверный параметр!";
const char kTitleError[] = "Черт побери!";

// Callers use this pointer only within the block that holds the lock.
const char* Text(const LockedHandle& h) { return reinterpret_cast<const char*>(h.data()); }

// The three texts of ShellExec and RUNSLV (program or file, arguments, directory), fetched in
// argument order; a failed fetch ends the call with fail() before the next is fetched. lengths:
// each text's fetched length.
template <typename Fail>
void FetchThreeTexts(HostBridge& host, const ParameterBlock& block, int32_t (&handles)[3],
                     int32_t (&lengths)[3], Fail fail) {
  for (int i = 0; i < 3; ++i) {
    if ((handles[i] = FetchText(host, block, i)) == 0) fail();
    lengths[i] = lastTextLength;
  }
}

// False for a name with a zero byte inside: the system would see the part before it, another
// file or folder.
bool Whole(const LockedHandle& h, int32_t length) {
  const char* chars = Text(h);
  return chars && std::strlen(chars) == size_t(length);
}

void FreeHandles(HostBridge& host, const int32_t (&handles)[3]) {
  for (int32_t h : handles) host.FreeHandle(h);
}

void ShellExec(HostBridge& host, const ParameterBlock& block) {
  int32_t h[3], n[3];
  FetchThreeTexts(host, block, h, n, [&host] { host.RaiseError(kErrorArgument); });
  common::StartResult r;
  {
    LockedHandle program(host, h[0]), args(host, h[1]), dir(host, h[2]);
    // A program so named is not there; a folder so named cannot be entered (the current one
    // stays, as for any folder that cannot be).
    if (Whole(program, n[0]))
      r = common::run_in_directory(Text(program), Text(args), Whole(dir, n[2]) ? Text(dir) : "");
  }
  host.ReturnLogical(r.started && r.waited && r.exit_code == 0 ? 1 : 0);
  FreeHandles(host, h);
}

void RunSlv(HostBridge& host, const ParameterBlock& block) {
  int32_t h[3], n[3];
  FetchThreeTexts(host, block, h, n, [&host] { host.RaiseErrorText(kShitError); });
  {
    LockedHandle file(host, h[0]), parameters(host, h[1]), dir(host, h[2]);
    // A file or folder name with a zero byte inside names none: nothing is opened.
    if (Whole(file, n[0]) && Whole(dir, n[2]))
      run_and_wait_for_report(Text(file), Text(parameters), Text(dir));
  }
  FreeHandles(host, h);
}

// SCANINIT and SCANCLOSE both map here, so scripts may call them around SCAN without effect.
void ScanNothing(HostBridge&, const ParameterBlock&) {}

void Scan(HostBridge& host, const ParameterBlock& block) {
  const int32_t target = FetchText(host, block, 0);
  if (target == 0) host.RaiseErrorText(kBadParameter);
  // The length is taken straight after the fetch and passed separately, because strlen would stop
  // at an embedded zero and hide it from scan_tail.
  const int32_t length = lastTextLength;
  bool ok;
  {
    LockedHandle t(host, target);
    ok = scan_tail(Text(t), length, scanCommandTail);
  }
  // The handle is freed before the possible error, since raising it ends the call. The tail is a
  // copy, so the program start no longer needs the handle.
  host.FreeHandle(target);
  if (!ok) host.RaiseErrorText(kBadParameter);
  common::start_program(kScannerPath, scanCommandTail, true);
}

void DestroyWin(HostBridge& host, const ParameterBlock& block) {
  const int32_t caption = FetchText(host, block, 0);
  if (caption == 0) host.RaiseErrorText(kShitError);
  bool closed;
  {
    LockedHandle c(host, caption);
    closed = common::close_window_by_caption(Text(c));
  }
  host.ReturnLogical(closed ? 1 : 0);
  host.FreeHandle(caption);
}

// Converts an x coordinate from the window's client area to its parent's. With the window's client
// area at screen x 130 and the parent's at 100, 5 becomes 35. Without a parent other than the
// desktop, the result is a screen coordinate.
void ToParentX(HostBridge& host, const ParameterBlock& block) {
  int32_t x = NumericArgument(block, 0);
  int32_t y = 0;
  void* window = host.NativeWindow(host.HostWindow(1));
  void* parent = user_ops().parent_window(window);
  user_ops().map_point(window, parent, &x, &y);
  host.ReturnInteger(x, 10);
}

void SetTitle(HostBridge& host, const ParameterBlock& block) {
  const int32_t text = FetchText(host, block, 0);
  if (text == 0) host.RaiseErrorText(kTitleError);
  {
    LockedHandle t(host, text);
    host.SetWindowTitle(host.HostWindow(0), Text(t), 1);
  }
  host.FreeHandle(text);
}

}  // namespace
}  // namespace selvat::processes

namespace {
using namespace selvat::processes;
const selvat::HandlerRow kProcessRows[] = {
    {"DESTROYWIN", DestroyWin}, {"ShellExec", ShellExec},  {"RUNSLV", RunSlv},
    {"SCANINIT", ScanNothing},  {"SCAN", Scan},            {"SCANCLOSE", ScanNothing},
    {"TOPARENTX", ToParentX},   {"SETTITLE", SetTitle},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_processes = {
    kProcessRows, sizeof kProcessRows / sizeof kProcessRows[0]};
