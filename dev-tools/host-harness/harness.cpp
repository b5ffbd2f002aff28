// The host harness.

#include "harness.h"
#include "print_dialog.h"

#include "box_answer.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace selvat {
namespace harness {

namespace {

// The -1 for other characters must be tested before two digits are combined, as the callers do.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseInt64(const std::string& s, long long* v, int base = 10) {
  // strtoll would skip leading blanks, so they are refused here; errno catches values out of range
  // and *end catches trailing characters. Base 0 also reads 0x1B as 27.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, base);
  if (errno || *end) return false;
  *v = x;
  return true;
}

bool ParseDouble(const std::string& s, double* v, int* decimals) {
  if (s.empty()) return false;
  char* end = nullptr;
  double x = std::strtod(s.c_str(), &end);
  if (*end) return false;
  *v = x;
  // The decimals are counted in the text, because the double no longer knows them: 1.50 gives 2,
  // and 1.5e3 gives 1, since the count stops at the exponent (3 - 1 - 1).
  const size_t dot = s.find('.');
  const size_t e = s.find_first_of("eE");
  *decimals = dot == std::string::npos
                  ? 0
                  : static_cast<int>((e == std::string::npos ? s.size() : e) - dot - 1);
  return true;
}

std::string Join(const std::vector<std::string>& w, size_t from, const char* sep) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from) out += sep;
    out += w[i];
  }
  return out;
}

// An expected result in the form results are printed in: a byte from 0x7F up as \xHH, so that
// a script saved in Windows-1251 may write its Cyrillic texts as they are.
std::string EscapeHighBytes(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned: where char is signed, a high byte would be negative, miss the 0x7F test and
  // stay unescaped.
  for (unsigned char c : s) {
    if (c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// On false *value keeps what it had, so a caller's default survives a bad word.
bool ParseNumber(const std::string& word, long long lo, long long hi, long long* value, int base) {
  long long v = 0;
  if (!ParseInt64(word, &v, base) || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Quotes and backslashes stay in the words, so that ParseBytes can tell the text "12" from the
// number 12. A quoted part may start inside a word, as in fill:3:"a b", which stays one word. A
// quote left open runs to the end of the line.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A # starts a comment only where a word would start; inside a word it is an ordinary
    // character.
    if (i >= line.size() || line[i] == '#') break;
    std::string w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (line[i] == '"') {
        w += line[i++];
        while (i < line.size() && line[i] != '"') {
          // A backslash takes the next character along, so that \" does not end the quoted part.
          if (line[i] == '\\' && i + 1 < line.size()) w += line[i++];
          w += line[i++];
        }
        if (i < line.size()) w += line[i++];
      } else {
        w += line[i++];
      }
    }
    words.push_back(w);
  }
  return words;
}

// Reads three forms: a quoted text with escapes, x: with pairs of hex digits, and fill:N:WHAT. Any
// other word gives false, which parseLiteral uses to go on to logicals and numbers. On false,
// bytes may hold the part read so far.
bool ParseBytes(const std::string& word, std::string* bytes) {
  bytes->clear();
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    for (size_t i = 1; i + 1 < word.size(); ++i) {
      char c = word[i];
      if (c != '\\') {
        *bytes += c;
        continue;
      }
      // A backslash just before the closing quote escapes nothing and is refused. For "ab\" the
      // size is 5 and i becomes 4, so 5 > 4.
      if (++i + 1 > word.size() - 1) return false;
      switch (word[i]) {
        case 'n': *bytes += '\n'; break;
        case 'r': *bytes += '\r'; break;
        case 't': *bytes += '\t'; break;
        case '0': *bytes += '\0'; break;
        case 'x': {
          // The second digit may still fall on the closing quote, as in "\x4"; HexDigit then gives
          // -1 and the word is refused.
          if (i + 2 >= word.size() - 0) return false;
          int h = HexDigit(word[i + 1]), l = HexDigit(word[i + 2]);
          if (h < 0 || l < 0) return false;
          *bytes += static_cast<char>(h * 16 + l);
          i += 2;
          break;
        }
        default: *bytes += word[i]; break;
      }
    }
    return true;
  }
  if (word.compare(0, 2, "x:") == 0) {
    std::string hex = word.substr(2);
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int h = HexDigit(hex[i]), l = HexDigit(hex[i + 1]);
      if (h < 0 || l < 0) return false;
      *bytes += static_cast<char>(h * 16 + l);
    }
    return true;
  }
  if (word.compare(0, 5, "fill:") == 0) {
    const size_t colon = word.find(':', 5);
    long long n = 0;
    if (colon == std::string::npos || !ParseInt64(word.substr(5, colon - 5), &n) || n < 0 ||
        n > static_cast<long long>(kMaxValueBytes)) {
      return false;
    }
    std::string one;
    const std::string what = word.substr(colon + 1);
    // WHAT is first tried as a value of its own, so fills may nest: fill:2:fill:3:41 gives six
    // bytes of 0x41. Only when that fails is it read as one bare pair of hex digits.
    if (!ParseBytes(what, &one)) {
      if (what.size() != 2 || HexDigit(what[0]) < 0 || HexDigit(what[1]) < 0) return false;
      one.assign(1, static_cast<char>(HexDigit(what[0]) * 16 + HexDigit(what[1])));
    }
    // The whole value is capped, not only the count: a fill of fills stays within the limit.
    if (!one.empty() && static_cast<unsigned long long>(n) > kMaxValueBytes / one.size()) {
      return false;
    }
    bytes->reserve(static_cast<size_t>(n) * one.size());
    for (long long k = 0; k < n; ++k) *bytes += one;
    return true;
  }
  return false;
}

Harness::Harness(std::ostream& out) : out_(out) {
  // The callback keeps this, so the harness must stay at one address while host may call it. It
  // also means that a library call can run script lines before it returns.
  host.onCommand = [this](const std::string& c) { runCommand(c); };
}

Harness::~Harness() {
  // unload comes first because it calls functions of the library, and the module is freed last,
  // when nothing here calls into it any more.
  unload();
  destroyExtraWindows();
#if defined(_WIN32)
  if (window_) DestroyWindow(static_cast<HWND>(window_));
#endif
  host.releaseArguments();
#if defined(_WIN32)
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
#else
  if (module_) dlclose(module_);
#endif
}

bool Harness::load(const std::string& path, std::string* why) {
#if defined(_WIN32)
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) {
    *why = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return false;
  }
  // Stored before the export is looked up, so that the destructor also frees a library that has no
  // DispatchAPI.
  module_ = m;
  FARPROC p = GetProcAddress(m, "DispatchAPI");
  // The bytes are copied because the two pointer types differ; a missing export is a null pointer
  // and is caught below.
  std::memcpy(&dispatch_, &p, sizeof p);
#else
  // RTLD_NOW resolves the library's symbols here, so a missing one fails the load with a message
  // and not a later call.
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    *why = std::string("dlopen failed: ") + dlerror();
    return false;
  }
  module_ = m;
  void* p = dlsym(m, "DispatchAPI");
  std::memcpy(&dispatch_, &p, sizeof p);
#endif
  if (!dispatch_) {
    *why = "the library has no export DispatchAPI";
    return false;
  }
  return true;
}

// Gets the registration table, from the harness's own copy when stand-alone and otherwise from the
// library by a bind request. It must succeed before find, call and unload have anything to work
// on.
bool Harness::bind(std::string* why) {
  if (standalone_) {
    table_ = &RegistrationTable();
  } else if (!dispatch_) {
    *why = "no library";
    return false;
  }
  if (!standalone_) {
    SlvBindRequest r;
    // Zeroed so that version and table read as 0 and null if the library leaves them unfilled,
    // which the test after the request refuses.
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.service = SimHostService;
    r.context = &host;
    r.handles = host.handleTable();
    const int32_t rc = dispatch_(SLV_REQUEST_BIND, &r);
    if (rc != SLV_INTERFACE_VERSION || r.version != SLV_INTERFACE_VERSION || !r.table) {
      *why = "bind answered " + std::to_string(rc) + ", version " + std::to_string(r.version);
      return false;
    }
    table_ = r.table;
  }
  for (int16_t i = 0; i < table_->count; ++i) {
    // Rows with paramCount -2 are run once now, in table order. One that fails is counted as a
    // failure but does not make bind return false.
    if (table_->records[i].paramCount == -2) {
      CallRecord rec = call(table_->records[i].name, {});
      if (!rec.ok()) fail(std::string(table_->records[i].name) + ": " + Describe(rec));
    }
  }
  return true;
}

void Harness::unload() {
  if (unloaded_ || !table_) return;
  // Set before the calls, so that the destructor's unload, or one made from inside a handler, does
  // not run the -3 rows a second time.
  unloaded_ = true;
  for (int16_t i = 0; i < table_->count; ++i) {
    if (table_->records[i].paramCount != -3) continue;
    call(table_->records[i].name, {});
    // The library is about to be unmapped: a handler still installed would be called there.
    if (!host.events.empty())
      fail("FAULT: " + std::to_string(host.events.size()) + " event handler(s) still installed after " +
           table_->records[i].name);
  }
}

const SlvFunctionRecord* Harness::find(const std::string& name) const {
  if (!table_) return nullptr;
  // The host's function names do not depend on case.
  for (int16_t i = 0; i < table_->count; ++i) {
    const char* a = table_->records[i].name;
    if (a && name.size() == std::strlen(a)) {
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) {
        // toupper is defined only for unsigned char values and EOF, so the casts matter for names
        // with bytes from 0x80 up.
        same = std::toupper(static_cast<unsigned char>(a[k])) ==
               std::toupper(static_cast<unsigned char>(name[k]));
      }
      if (same) return &table_->records[i];
    }
  }
  return nullptr;
}

// Runs one function by name and returns what happened as a record. An unknown name or unsuitable
// arguments become error records too, without reaching the handler; nothing is counted as a
// failure here, which is left to the caller.
CallRecord Harness::call(const std::string& name, std::vector<SlvParameter> args) {
  CallRecord rec;
  const SlvFunctionRecord* f = find(name);
  if (!f) {
    rec.status = SLV_CALL_ERROR_TEXT;
    rec.errorText = "no function " + name + " in the registration table";
    return rec;
  }
  std::string why;
  if (!CoerceArguments(f->paramTypes, f->paramCount, args, &why)) {
    rec.status = SLV_CALL_ERROR_NUMBER;
    rec.errorNumber = 11;
    rec.errorText = why;
    return rec;
  }
  // Built after CoerceArguments, which works on args in place, so the handler sees the coerced
  // values.
  ParameterBlock block = SimHost::block(args);
  if (standalone_) {
    CallRecord done = bridge_.call(reinterpret_cast<FunctionHandler>(f->handler), block);
    applyTitles();
    return done;
  }
  SlvCallRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.handler = f->handler;
  r.params = &block;
  // The dispatch must stand between beginCall and endCall, as endCall builds the record from the
  // host's side and the status the library left in r.
  host.beginCall();
  const int32_t rc = dispatch_(SLV_REQUEST_CALL, &r);
  if (rc != SLV_OK) {
    // A refused request may have left status untouched, and its zero must not pass for the result
    // of a call; the refusal is therefore turned into a fault with a text.
    r.status = SLV_CALL_FAULT;
    std::snprintf(r.errorText, sizeof r.errorText, "call request refused: %d", rc);
  }
  // The library may have filled the whole buffer, so the terminator is put in before the text is
  // read.
  r.errorText[sizeof r.errorText - 1] = '\0';
  CallRecord done = host.endCall(r.status, r.errorNumber, r.errorText);
  applyTitles();
  return done;
}

int32_t Harness::event(uint32_t window, SlvEventRecord& record, std::vector<CallRecord>* records) {
  // A copy, since a handler may install or remove handlers while it runs, which would upset a loop
  // over host.events itself. It runs backwards, so the handler installed last is asked first.
  const std::vector<SimHost::Event> handlers(host.events.rbegin(), host.events.rend());
  for (const SimHost::Event& e : handlers) {
    if (standalone_) {
      int32_t answer = 0;
      CallRecord rec = bridge_.event(e.id, window, record, &answer);
      if (records) records->push_back(rec);
      if (answer == 1) return 1;
      continue;
    }
    SlvEventRequest r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.handler = e.handler;
    r.window = window;
    // The handlers get the caller's record itself: a change one makes to it is seen by the next
    // handler and by the caller afterwards.
    r.event = &record;
    host.beginCall();
    const int32_t rc = dispatch_(SLV_REQUEST_EVENT, &r);
    if (rc != SLV_OK) r.status = SLV_CALL_FAULT;
    r.errorText[sizeof r.errorText - 1] = '\0';
    CallRecord rec = host.endCall(r.status, r.errorNumber, r.errorText);
    if (records) records->push_back(rec);
    // An answer of 1 means the event is used up, so handlers installed earlier are not asked. If
    // no handler gives 1 the result is 0.
    if (r.result == 1) return 1;
  }
  return 0;
}

// ---- the real window ----------------------------------------------------------------------

void Harness::deliverKey(uint32_t code) {
  SlvEventRecord ev;
  std::memset(&ev, 0, sizeof ev);
  ev.kind = 17;
  ev.message = code;
  std::vector<CallRecord> recs;
  const int32_t answer = event(1, ev, &recs);
  for (const CallRecord& r : recs) {
    if (!r.ok()) fail("event handler: " + Describe(r));
  }
  out_ << "window key " << code << " -> " << answer;
  if (answer == 0) {
    // Taken from the record and not from code, because a handler may have replaced it: with 97
    // typed and 65 put in its place, the line reads "window key 97 -> 0, received 65" and typed_
    // gains the byte 65.
    typed_ += static_cast<char>(ev.message);   // the host goes on: the window receives it
    out_ << ", received " << ev.message;
  }
  out_ << "\n";
}

void Harness::deliverPress(int32_t x, int32_t y) {
  SlvEventRecord ev;
  std::memset(&ev, 0, sizeof ev);
  ev.kind = 9;
  ev.x = x;
  ev.y = y;
  // The host's mouse state is set before the handlers run, so that one asking the host for the
  // position finds this press and not an older one.
  host.mouse[0] = x;
  host.mouse[1] = y;
  host.areaCode = 2;       // the window's client area
  host.windowAtMouse = 1;
  std::vector<CallRecord> recs;
  const int32_t answer = event(1, ev, &recs);
  for (const CallRecord& r : recs) {
    if (!r.ok()) fail("event handler: " + Describe(r));
  }
  out_ << "window press " << x << "," << y << " -> " << answer << "\n";
}

#if defined(_WIN32)
namespace {
LRESULT CALLBACK HarnessWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Alt released into the default handling enters the menu loop, which would hang a script.
  if (m == WM_SYSCOMMAND || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP || m == WM_SYSCHAR) return 0;
  return DefWindowProcA(w, m, wp, lp);
}
}  // namespace
#endif

bool Harness::realWindow(std::string* why) {
#if defined(_WIN32)
  // A second realwindow keeps the first window, since host.nativeWindows has it as window 1.
  if (window_) return true;
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = HarnessWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "SelvatHarnessWindow";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // The result is not looked at: a class that is already registered serves as well, and a real
  // failure shows up when the window is created.
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, wc.lpszClassName, "Selvat host harness", WS_OVERLAPPEDWINDOW,
                           40, 40, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) {
    *why = "CreateWindow failed, error " + std::to_string(GetLastError());
    return false;
  }
  ShowWindow(w, SW_SHOWNORMAL);
  window_ = w;
  host.nativeWindows[1] = w;
  // Both selectors now name window 1, the number that deliverKey and deliverPress send their
  // events with.
  host.windowBySelector[0] = host.windowBySelector[1] = 1;
  return true;
#else
  *why = "no real window on this system";
  return false;
#endif
}

// Runs the window's messages for the given time: typed characters and left-button presses
// become host events for the installed handlers, as the run time turns them into events.
void Harness::pump(int milliseconds) {
#if defined(_WIN32)
  const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds);
  MSG msg;
  for (;;) {
    // The queue is emptied before the clock is looked at, so even pump 0 handles what is already
    // waiting.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == static_cast<HWND>(window_) && msg.message == WM_CHAR) {
        // The key goes to the handlers instead of the window procedure; deliverKey itself decides
        // whether the window receives it.
        deliverKey(static_cast<uint32_t>(msg.wParam & 0xFF));
      } else if (msg.hwnd == static_cast<HWND>(window_) && msg.message == WM_LBUTTONDOWN) {
        // The coordinates are signed 16-bit values, so the casts bring 0xFFF6 back as -10.
        // ClientToScreen then gives the screen position that the event carries.
        POINT p = {static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
        ClientToScreen(msg.hwnd, &p);
        deliverPress(p.x, p.y);
      } else {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // The signed difference stays right when the tick count wraps: with end at 5 and the count at
    // 0xFFFFFFFB it is -10, so the loop goes on.
    if (static_cast<int32_t>(GetTickCount() - end) >= 0) break;
    // Wakes at once for a new message and otherwise after 10 ms, so that waiting does not keep the
    // processor busy.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
#else
  (void)milliseconds;
#endif
}

// answer CAPTION BUTTON: the next box with that caption, during the next call, is pressed.
void Harness::answerCommand(const std::vector<std::string>& w) {
  std::string caption, why;
  // w[2] exists only with three words, so the count is tested first; -1 then leads to the usage
  // text.
  const int button = w.size() == 3 ? ButtonCode(w[2]) : -1;
  if (w.size() != 3 || !ParseBytes(w[1], &caption) || button < 0) {
    fail("answer \"CAPTION\" OK|CANCEL|ABORT|RETRY|IGNORE|YES|NO|NUMBER");
  } else if (!ArmBoxAnswer(caption, button, &why)) {
    fail("answer: " + why);
  }
}

// After a call: the armed box must have been answered; `expect` then sees its text.
int Harness::finishAnswer() {
  bool armed = false;
  std::string text;
  if (FinishBoxAnswer(&armed, &text)) {
    // The box's text is wrapped as a type C result so that Describe prints it in the form of a
    // call's text result, and it replaces the call's own result in lastResult_.
    CallRecord box;
    box.result.set = true;
    box.result.type = 'C';
    box.result.bytes = text;
    lastResult_ = "box " + Describe(box);
    out_ << lastResult_ << "\n";
    return 0;
  }
  if (!armed) return 0;
  fail("answer: no box with that caption came up during the call");
  return 1;
}

// errormode: the process error mode, for `expect errormode N`.
void Harness::errorModeCommand() {
  bool known = false;
  const unsigned mode = CurrentErrorMode(&known);
  if (!known) {
    fail("errormode: no error mode on this system");
    return;
  }
  lastResult_ = "errormode " + std::to_string(mode);
  out_ << lastResult_ << "\n";
}

// Adds to the count that runLine and runLineSafely compare before and after a line, so a failure
// deep inside a nested procedure still reaches the line that caused it.
void Harness::fail(const std::string& what) {
  ++failures_;
  out_ << "FAILED: " << what << "\n";
}

// Handles commands the library gives to the host. Each one is printed, but only DO with the name
// of a procedure defined by the script does more; an unknown procedure is passed over without a
// failure.
void Harness::runCommand(const std::string& command) {
  out_ << "host command: " << command << "\n";
  std::vector<std::string> w = SplitWords(command);
  if (w.size() == 2 && (w[0] == "DO" || w[0] == "do")) {
    auto it = procs_.find(w[1]);
    if (it == procs_.end()) return;
    // Procedures can call library functions that again send DO, so a loop of them would exhaust
    // the stack. Depths 0 to 16 may still start one, which allows 17 levels.
    if (depth_ > 16) {
      fail("procedures nest too deep");
      return;
    }
    ++depth_;
    // A copy, because a line of the procedure may define the same name again, which clears the
    // stored list while it is being run.
    const std::vector<std::string> lines = it->second;
    for (const std::string& l : lines) runLine(l);
    --depth_;
  }
}

// Tries bytes, then logicals, then 32-bit integers, then numbers with decimals, and the first form
// that fits sets the parameter's type. So 5 is an integer, while 5.0 and 3000000000 become
// numbers.
bool Harness::parseLiteral(const std::string& w, SlvParameter* out, std::string* why) {
  std::string bytes;
  if (ParseBytes(w, &bytes)) {
    *out = host.text(bytes);
    return true;
  }
  if (w == ".T." || w == ".t.") {
    *out = SimHost::logical(true);
    return true;
  }
  if (w == ".F." || w == ".f.") {
    *out = SimHost::logical(false);
    return true;
  }
  long long i = 0;
  if (ParseInt64(w, &i) && i >= INT32_MIN && i <= INT32_MAX) {
    *out = SimHost::integer(static_cast<int32_t>(i));
    return true;
  }
  // The prefix n: asks for a number where the plain word would be read as an integer: n:5 is the
  // number 5 with 0 decimals.
  std::string num = w.compare(0, 2, "n:") == 0 ? w.substr(2) : w;
  double d = 0;
  int decimals = 0;
  if (ParseDouble(num, &d, &decimals)) {
    *out = SimHost::number(d, decimals);
    return true;
  }
  *why = "cannot read the argument " + w;
  if (w.compare(0, 5, "fill:") == 0) {
    *why += " (fill:N:HH or fill:N:\"text\", at most " + std::to_string(kMaxValueBytes) + " bytes)";
  }
  return false;
}

bool Harness::parseArgument(const std::string& w, SlvParameter* out, std::string* why) {
  // @NAME passes a reference instead of a value, and the name must already have been set up by var
  // or memo.
  if (!w.empty() && w[0] == '@') {
    auto it = refs_.find(w.substr(1));
    if (it == refs_.end()) {
      *why = "no variable or memo field " + w.substr(1);
      return false;
    }
    *out = SimHost::reference(it->second);
    return true;
  }
  return parseLiteral(w, out, why);
}

bool Harness::number(const std::string& command, const std::string& word, long long lo,
                     long long hi, long long* value, int base) {
  if (ParseNumber(word, lo, hi, value, base)) return true;
  fail(command + ": " + word + " is not a number from " + std::to_string(lo) + " to " +
       std::to_string(hi));
  return false;
}

bool Harness::parseArguments(const std::vector<std::string>& words, size_t from,
                             std::vector<SlvParameter>* args) {
  size_t total = 0;
  for (size_t i = from; i < words.size(); ++i) {
    SlvParameter p;
    std::string why;
    if (!parseArgument(words[i], &p, &why)) {
      fail(why);
      return false;
    }
    if (p.type == 'C') {
      total += p.value.length;
      // ParseBytes limits a single fill only, so the sum over the texts of a call is checked here,
      // before the next argument is read.
      if (total > kMaxCallBytes) {
        fail("the arguments take more than " + std::to_string(kMaxCallBytes) + " bytes together");
        return false;
      }
    }
    args->push_back(p);
  }
  return true;
}

int Harness::runCall(const std::vector<std::string>& given) {
  // NAME ARG... [=> EXPECTED]
  std::vector<std::string> words = given;
  std::string expected;
  bool expecting = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "=>") {
      // The expected words are joined with single spaces, so extra blanks outside quotes in the
      // script do not matter, and high bytes are brought into the printed form.
      expected = EscapeHighBytes(Join(words, i + 1, " "));
      expecting = true;
      words.resize(i);
      break;
    }
  }
  if (words.empty()) return 0;
  std::vector<SlvParameter> args;
  if (!parseArguments(words, 1, &args)) return 1;
  CallRecord rec = call(words[0], args);
  lastResult_ = Describe(rec);
  out_ << words[0] << "(" << Join(words, 1, ", ") << ") = " << lastResult_ << "\n";
  // A name the library did not register is a failure of its own, with or without "=>": a
  // misspelled function never passes.
  if (!find(words[0])) {
    fail("unknown function " + words[0] + " (not in the registration table; `table` lists it)");
    return 1;
  }
  int bad = 0;
  if (!rec.faults.empty()) {
    // Counted without a message of its own, because the description printed above already lists
    // the faults.
    ++failures_;
    bad = 1;
  }
  // Only the first line is compared, since faults follow on later lines; without a line break find
  // gives npos and the whole text is taken.
  if (expecting && lastResult_.substr(0, lastResult_.find('\n')) != expected) {
    fail("expected " + expected);
    bad = 1;
  }
  // Comes last because it overwrites lastResult_ with the box's text, while the comparison above
  // needs the call's own result.
  bad |= finishAnswer();
  return bad;
}

// Times COUNT calls of one function, either through DispatchAPI or, with direct, through the
// stand-alone bridge. Everything that can be refused is checked before the clock starts, and
// failing calls are counted in the loop but reported once at the end.
int Harness::bench(const std::vector<std::string>& w, bool direct) {
  long long n = 0;
  if (w.size() < 3) {
    fail("bench NAME COUNT ARG...");
    return 1;
  }
  if (!number(w[0], w[2], 1, INT32_MAX, &n)) return 1;
  std::vector<SlvParameter> args;
  if (!parseArguments(w, 3, &args)) return 1;
  const SlvFunctionRecord* f = find(w[1]);
  std::string why;
  if (!f || !CoerceArguments(f->paramTypes, f->paramCount, args, &why)) {
    fail("bench: cannot call " + w[1] + " " + why);
    return 1;
  }
  // Built once and shared by the calls, so reading and coercing the arguments is not part of the
  // time; a handler that changes its arguments would see the change in the next round.
  ParameterBlock block = SimHost::block(args);
  StandaloneBridge& bridge = bridge_;
  // The stand-alone figure runs the harness's own linked-in copy of the handler: no C++ object
  // may cross into the loaded library.
  FunctionHandler handler = FindHandler(f->name);
  if (direct && !handler) {
    fail("bench-direct: " + w[1] + " is not linked into the harness");
    return 1;
  }
  if (!direct && !dispatch_) {
    fail("bench: no DispatchAPI to call (stand-alone mode); use bench-direct");
    return 1;
  }
  int bad = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long long k = 0; k < n; ++k) {
    if (direct) {
      CallRecord rec = bridge.call(handler, block);
      bad += rec.ok() ? 0 : 1;
    } else {
      SlvCallRequest r;
      r.size = sizeof r;
      r.handler = f->handler;
      r.params = &block;
      r.status = 0;
      host.beginCall();
      dispatch_(SLV_REQUEST_CALL, &r);
      CallRecord rec = host.endCall(r.status, r.errorNumber, "");
      bad += rec.ok() ? 0 : 1;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char buf[200];
  // Very fast runs may measure as 0 seconds, hence the guard before the division.
  std::snprintf(buf, sizeof buf, "bench %s %s: %lld calls in %.3f s = %.0f calls/s", w[1].c_str(),
                direct ? "(stand-alone bridge, in-process)" : "(DispatchAPI)", n, s,
                s > 0 ? static_cast<double>(n) / s : 0.0);
  out_ << buf << "\n";
  if (bad) fail(std::to_string(bad) + " benchmark calls failed");
  return bad ? 1 : 0;
}

// Runs one script line and returns how many failures it added, which is 0 for a line that passed,
// a blank line or a comment.
int Harness::runLine(const std::string& line) {
  std::vector<std::string> w = SplitWords(line);
  // While a procedure is being defined its lines are stored as written and not run, until one
  // whose first word is end. A mistake in them therefore shows only when the procedure is run.
  if (!defining_.empty()) {
    if (!w.empty() && w[0] == "end") {
      defining_.clear();
    } else {
      procs_[defining_].push_back(line);
    }
    return 0;
  }
  if (w.empty()) return 0;
  const std::string& cmd = w[0];
  const int before = failures_;
  if (cmd == "call") {
    w.erase(w.begin());
    runCall(w);
  } else if (cmd == "expect") {
    // expect looks back at lastResult_, so it must follow the command it checks; a later command
    // that sets a result replaces it.
    const std::string want = EscapeHighBytes(Join(w, 1, " "));
    // Compare the first line of the description (faults follow on their own lines).
    const std::string got = lastResult_.substr(0, lastResult_.find('\n'));
    std::string wantBytes = want;
    if (got != wantBytes) fail("expected " + want + ", got " + got);
  } else if (cmd == "var" && w.size() >= 3) {
    if (w[2] == "status" && w.size() == 4) {
      long long st = 0;
      if (!number("var status", w[3], INT32_MIN, INT32_MAX, &st)) return failures_ - before;
      host.setText(w[1], "");
      host.setLoadStatus(w[1], static_cast<int32_t>(st));
    } else {
      SlvParameter p;
      std::string why;
      std::string bytes;
      if (ParseBytes(w[2], &bytes)) {
        host.setText(w[1], bytes);
      } else if (!parseLiteral(w[2], &p, &why)) {
        fail(why);
      } else if (p.type == 'I') {
        host.setInteger(w[1], p.value.integer);
      } else if (p.type == 'N') {
        host.setNumber(w[1], p.value.real, p.value.length);
      } else if (p.type == 'L') {
        // A logical's truth is kept in value.length, not in a field of its own.
        host.setLogical(w[1], p.value.length != 0);
      }
    }
    // Stored under the name so that a later argument @NAME finds it.
    refs_[w[1]] = host.variable(w[1]);
  } else if (cmd == "memo" && w.size() >= 4) {
    long long area = 0;
    std::string bytes;
    // The area is stored as int16_t, hence the upper bound of 32767.
    if (!ParseInt64(w[2], &area) || area < 1 || area > 32767 || !ParseBytes(w[3], &bytes)) {
      fail("memo NAME AREA TEXT [offset STATUS] [size N]");
    } else {
      // size starts at -2, a value the script itself cannot give, since its range begins at -1.
      long long offset = 0, size = -2;
      // Options come as a name and a value, so an odd number of words after the text is refused
      // before any is read.
      bool good = (w.size() - 4) % 2 == 0;
      for (size_t i = 4; good && i + 1 < w.size(); i += 2) {
        if (w[i] == "offset") {
          good = number("memo offset", w[i + 1], INT32_MIN, 0, &offset);
        } else if (w[i] == "size") {
          good = number("memo size", w[i + 1], -1, INT32_MAX, &size);
        } else {
          good = false;
          fail("memo NAME AREA TEXT [offset STATUS] [size N]");
        }
      }
      if (!good) {
        // number may have reported the bad value already; the usage text is added only when
        // nothing was reported, so one mistake counts once.
        if (failures_ == before) fail("memo NAME AREA TEXT [offset STATUS] [size N]");
        return failures_ - before;
      }
      refs_[w[1]] = host.memoWith(static_cast<int16_t>(area), bytes, static_cast<int32_t>(offset), size);
    }
  } else if (cmd == "proc" && w.size() == 2) {
    defining_ = w[1];
    // Defining a name again replaces its earlier lines instead of adding to them.
    procs_[defining_].clear();
  } else if (cmd == "window" && w.size() == 3) {
    long long sel = 0, window = 0;
    if (number(cmd, w[1], 0, 1, &sel) && number(cmd, w[2], 0, UINT32_MAX, &window)) {
      host.windowBySelector[sel] = static_cast<uint32_t>(window);
    }
  } else if (cmd == "mouse" && w.size() == 5) {
    long long x = 0, y = 0, area = 0, window = 0;
    // All four words are checked before one is stored, so a bad line leaves the previous mouse
    // state whole.
    if (number(cmd, w[1], INT32_MIN, INT32_MAX, &x) && number(cmd, w[2], INT32_MIN, INT32_MAX, &y) &&
        number(cmd, w[3], INT32_MIN, INT32_MAX, &area) && number(cmd, w[4], 0, UINT32_MAX, &window)) {
      host.mouse[0] = static_cast<int32_t>(x);
      host.mouse[1] = static_cast<int32_t>(y);
      host.areaCode = static_cast<int32_t>(area);
      host.windowAtMouse = static_cast<uint32_t>(window);
    }
  } else if ((cmd == "key" && w.size() >= 2 && w.size() <= 3) || (cmd == "press" && w.size() <= 2)) {
    SlvEventRecord ev;
    std::memset(&ev, 0, sizeof ev);
    ev.kind = cmd == "key" ? 17 : 9;
    long long code = 0, given = 0;
    // Base 0 lets a code be written as 27 or 0x1B; a leading 0 means octal, so 010 is 8.
    if (cmd == "key" && !number(cmd, w[1], 0, UINT32_MAX, &code, 0)) return failures_ - before;
    ev.message = static_cast<uint32_t>(code);
    const size_t wi = cmd == "key" ? 2 : 1;
    if (w.size() > wi && !number(cmd, w[wi], 0, UINT32_MAX, &given)) return failures_ - before;
    // Without a window in the script, the event goes to the one the host gives for selector 1.
    const uint32_t window = w.size() > wi ? static_cast<uint32_t>(given) : host.hostWindow(1);
    std::vector<CallRecord> recs;
    const int32_t answer = event(window, ev, &recs);
    std::ostringstream s;
    s << "event " << (cmd == "key" ? "key" : "press") << " -> " << answer;
    if (cmd == "key") s << ", code " << ev.message;
    // Keeps the part after the arrow for expect: "event key -> 1, code 27" leaves "1, code 27".
    // The code is the one the handlers left in the record.
    lastResult_ = s.str().substr(s.str().find("-> ") + 3);
    out_ << s.str() << "\n";
    for (const CallRecord& r : recs) {
      if (!r.ok()) fail("event handler: " + Describe(r));
    }
  } else if (cmd == "realwindow") {
    std::string why;
    if (!realWindow(&why)) fail("realwindow: " + why);
  } else if (cmd == "sendkeys" && w.size() == 2) {
    std::string bytes;
    if (!window_ || !ParseBytes(w[1], &bytes)) {
      fail("sendkeys needs a realwindow and a text");
    } else {
#if defined(_WIN32)
      // The characters are only queued here; they reach the handlers when pump runs, so a script
      // needs a pump before it checks typed.
      for (unsigned char c : bytes) PostMessageA(static_cast<HWND>(window_), WM_CHAR, c, 1);
#endif
    }
  } else if (cmd == "click" && w.size() == 3) {
    long long x = 0, y = 0;
    if (!window_) {
      fail("click needs a realwindow");
    } else if (number(cmd, w[1], INT16_MIN, INT16_MAX, &x) && number(cmd, w[2], INT16_MIN, INT16_MAX, &y)) {
#if defined(_WIN32)
      // The masks keep the low 16 bits of a negative coordinate, so -10 travels as 0xFFF6 and pump
      // turns it back into -10.
      PostMessageA(static_cast<HWND>(window_), WM_LBUTTONDOWN, MK_LBUTTON,
                   MAKELPARAM(static_cast<int>(x) & 0xFFFF, static_cast<int>(y) & 0xFFFF));
#endif
    }
  } else if (cmd == "pump" && w.size() <= 2) {
    long long ms = 50;
    // Without a time the default is 50 ms; the upper limit keeps a script from waiting without
    // end.
    if (w.size() == 1 || number(cmd, w[1], 0, kMaxPumpMs, &ms)) pump(static_cast<int>(ms));
  } else if (cmd == "typed") {
    lastResult_ = "typed " + HexBytes(typed_);
    out_ << lastResult_ << "\n";
  } else if (cmd == "commands") {
    out_ << "host commands:";
    for (const std::string& c : host.commands) out_ << " [" << c << "]";
    out_ << "\n";
  } else if (cmd == "bench" || cmd == "bench-direct") {
    bench(w, cmd == "bench-direct");
  } else if (cmd == "answer") {
    answerCommand(w);
  } else if (cmd == "errormode") {
    errorModeCommand();
  } else if (cmd == "dialog") {
    // The user at the next print dialog.
    PrintDialogAnswer answer;
    std::string why;
    if (!ParsePrintDialogAnswer(std::vector<std::string>(w.begin() + 1, w.end()), &answer, &why))
      fail(why);
    else if (!AnswerNextPrintDialog(answer))
      fail("dialog: no print dialog can be answered here");
  } else if (cmd == "table" && w.size() == 1) {
    // The registration table as the library handed it over: one row a line, in its order.
    for (int16_t r = 0; table_ && r < table_->count; ++r) {
      const SlvFunctionRecord& rec = table_->records[r];
      out_ << "table " << rec.name << " " << rec.paramCount << " \"" << rec.paramTypes << "\"\n";
    }
  } else if (cmd == "echo") {
    out_ << Join(w, 1, " ") << "\n";
  } else if (windowCommand(w)) {
  } else {
    // Known commands with the wrong number of words end up here as well, because the count is part
    // of their conditions, unless windowCommand accepts them.
    fail("unknown script command: " + line);
  }
  return failures_ - before;
}

// One line of at most kMaxLineBytes (the newline not kept). False at the end of the input, or
// when the line is longer (*tooLong set).
static bool ReadLine(std::istream& in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    // Kept as int so that a byte 0xFF is not mistaken for the end of the input.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // A last line without a line break still counts; only an end with nothing before it stops
      // the script.
      return !line->empty();
    }
    if (c == '\n') return true;
    // Tested before the character is added, so a line of exactly kMaxLineBytes passes and the next
    // character makes it too long.
    if (line->size() >= kMaxLineBytes) {
      *tooLong = true;
      return false;
    }
    *line += static_cast<char>(c);
  }
}

int Harness::runScript(std::istream& in, const std::string& source) {
  std::string line;
  int n = 0;
  bool tooLong = false;
  while (ReadLine(in, &line, &tooLong)) {
    ++n;
    // The failure itself is already printed; this adds where it came from. The script goes on with
    // the next line.
    if (runLineSafely(line) != 0) out_ << "  at " << source << ":" << n << "\n";
  }
  if (tooLong) {
    // Nothing more is read: a file without line ends (a device, say) would never end.
    fail(source + ":" + std::to_string(n + 1) + ": line longer than " +
         std::to_string(kMaxLineBytes) + " bytes; the script stops here");
  }
  // An unclosed definition has swallowed every line after it, so the script would otherwise seem
  // to pass without having run them.
  if (!defining_.empty()) fail("procedure " + defining_ + " has no end");
  return failures_;
}

int Harness::runLineSafely(const std::string& line) {
  const int before = failures_;
  // Running out of memory costs only this line: it is counted as a failure and the script can
  // continue.
  try {
    runLine(line);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  }
  return failures_ - before;
}

}  // namespace harness
}  // namespace selvat
