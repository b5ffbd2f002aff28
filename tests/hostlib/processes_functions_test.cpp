// The process and window functions of the real selvat.fll (loaded and bound by the harness) on
// Windows: programs really started and waited for, the clipboard really shared with a helper
// process, real windows found, closed and mapped.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checksum_library.h"
#include "processes/processes.h"

using checksum_test::Library;
using checksum_test::read_file;
using checksum_test::program_dir;
using selvat::CallRecord;
using selvat::Describe;

namespace {

// The exact bytes SCAN must give as its error text, both for a target it refuses and for an
// argument that is a variable reference. They are written as escapes, so the comparison doesn't
// depend on the encoding of this source file.
const char kBadParameter[] = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0!";

// Made on the first call and never deleted, so no destructor runs at exit. All tests share this
// one library and its host, so what a test leaves in the host, such as window selectors or titles,
// is still there for the next one.
Library& lib() {
  static Library* l = new Library();
  return *l;
}

std::string helper() { return program_dir() + "slv-test-helper.exe"; }

std::string cwd() {
  char buf[MAX_PATH];
  GetCurrentDirectoryA(sizeof buf, buf);
  return buf;
}

// A folder of this process on drive C:, made afresh.
std::string c_folder(const std::string& name) {
  // There is no trailing backslash, so the path compares equal to cwd() and to the CWD line of the
  // helper's log.
  const std::string dir = "C:\\slv-" + checksum_test::with_pid(name);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// The helper's log of one run: command line and current directory; empty when nothing ran.
struct Log {
  std::string path;
  // Deleting the old file first is what lets an empty text() mean that nothing ran. The variable
  // has to be set before the call under test, because a process gets its environment when it is
  // started.
  explicit Log(const std::string& p) : path(p) {
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("SELVAT_HELPER_LOG", path.c_str());
  }
  ~Log() {
    // A null value removes the variable, so helper runs of later tests don't inherit this path.
    SetEnvironmentVariableA("SELVAT_HELPER_LOG", nullptr);
    DeleteFileA(path.c_str());
  }
  std::string text() const { return read_file(path); }
};

// Takes the logical result out of a call record. The checks are EXPECT, not ASSERT, because the
// function returns a value; after a failure the caller still goes on with whatever the record
// holds.
bool logical(const CallRecord& r) {
  EXPECT_TRUE(r.ok()) << Describe(r);
  EXPECT_EQ(r.result.type, 'L') << Describe(r);
  return r.result.logical;
}

// An argument of the wrong kind for the functions that want text: a reference to the host variable
// n, which is set to the integer 3 anew on each call.
SlvParameter number_variable() {
  lib().host().setInteger("n", 3);
  return selvat::SimHost::reference(lib().host().variable("n"));
}

// ---- ShellExec ------------------------------------------------------------------------------

TEST(ShellExec, StartsWaitsAndRestoresTheDirectory) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string home = c_folder("home"), work = program_dir().substr(0, program_dir().size() - 1);
  ASSERT_EQ(work.substr(0, 2), "Z:") << "the test folder is expected on another drive than C:";
  const std::string blank = c_folder("with blank") + "\\dir with blank";
  CreateDirectoryA(blank.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(helper().c_str(), (blank + "\\h.exe").c_str(), FALSE));
  std::ofstream(home + "\\ok.bat") << "@exit /b 0\r\n";
  std::ofstream(home + "\\five.cmd") << "@exit /b 5\r\n";
  const struct {
    std::string program, args, dir;
    bool result;
    std::string log;   // expected log; empty: the helper did not run
  } cases[] = {
      {helper(), "a  \"b c\"  d", work, true, "CMD " + helper() + " a  \"b c\"  d\nCWD " + work + "\n"},
      {helper(), "", home, true, "CMD " + helper() + "\nCWD " + home + "\n"},
      {helper(), "exit 3", home, false, "CMD " + helper() + " exit 3\nCWD " + home + "\n"},
      {"slv-test-helper", "x", work, true, "CMD slv-test-helper x\nCWD " + work + "\n"},
      {"slv-test-helper", "x", home, false, ""},      // bare name: only the directory given
      {"slv-test-helper", "x", "Q:\\nowhere", false, ""},   // not entered: the noted one stays
      {blank + "\\h.exe", "-q", work, true, "CMD \"" + blank + "\\h.exe\" -q\nCWD " + work + "\n"},
      {blank + "\\h", "", "", true, "CMD \"" + blank + "\\h\"\nCWD " + home + "\n"},
      {"ok", "", home, true, ""},      // ok.bat, found without its extension
      {"five", "", home, false, ""},   // five.cmd, exit code 5
      {"cmd", "/c exit 0", home, false, ""},   // never from the search path
      {home + "\\missing.exe", "", home, false, ""},
      // A name with a zero byte inside names nothing: no program (the helper is the part
      // before the zero), no folder to enter (work is), so the helper runs where it is.
      {helper() + std::string("\0x", 2), "", work, false, ""},
      {helper(), "z", work + std::string("\0x", 2), true, "CMD " + helper() + " z\nCWD " + home + "\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetCurrentDirectoryA(home.c_str()));
    Log log(home + "\\helper.log");
    const CallRecord r =
        lib().call("ShellExec", {lib().text(c.program), lib().text(c.args), lib().text(c.dir)});
    EXPECT_EQ(logical(r), c.result) << c.program << " " << c.args << " in " << c.dir;
    EXPECT_EQ(log.text(), c.log) << c.program << " " << c.args;
    EXPECT_EQ(cwd(), home) << c.program;
  }
  // From drive Z: into C: and back: the drive and its directory.
  ASSERT_TRUE(SetCurrentDirectoryA(work.c_str()));
  EXPECT_TRUE(logical(lib().call("ShellExec", {lib().text("ok"), lib().text(""), lib().text(home)})));
  EXPECT_EQ(cwd(), work);
  for (int bad = 0; bad < 3; ++bad) {
    std::vector<SlvParameter> args = {lib().text(helper()), lib().text(""), lib().text("")};
    args[bad] = number_variable();
    const CallRecord r = lib().call("ShellExec", args);
    EXPECT_EQ(Describe(r), "error 302") << bad;
  }
}

// ---- SCAN ---------------------------------------------------------------------------------

TEST(Scan, StartsTheScannerWithTheTarget) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string scanner = selvat::processes::kScannerPath;
  // The scanner's folder, made as an installation would.
  for (size_t i = scanner.find('\\', 3); i != std::string::npos; i = scanner.find('\\', i + 1))
    CreateDirectoryA(scanner.substr(0, i).c_str(), nullptr);
  // The helper takes the scanner's place and logs how it was started. FALSE lets the copy replace
  // a file that is already there.
  ASSERT_TRUE(CopyFileA(helper().c_str(), scanner.c_str(), FALSE)) << scanner;
  const std::string home = c_folder("scan");
  // SCAN is given no directory, so the scanner is expected to run in the current one.
  ASSERT_TRUE(SetCurrentDirectoryA(home.c_str()));
  // 507 characters is the longest target accepted here and 508 is refused. The target goes between
  // quotes on the command line, so a quote inside it would split it: the sixth row would become
  // "a" exit "3" followed by the 1. The last row passes its length explicitly, as the string would
  // otherwise end at the zero byte.
  const struct {
    std::string target;
    bool runs;
  } cases[] = {
      {"C:\\scan\\page1.bmp", true},      {std::string(507, 'p'), true},
      {"\xD1\xEA\xE0\xED.bmp", true},     {std::string(508, 'p'), false},
      {std::string(1000, 'p'), false},    {"a\" exit \"3", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    Log log(home + "\\scanner.log");
    const CallRecord r = lib().call("SCAN", {lib().text(c.target)});
    if (c.runs) {
      EXPECT_TRUE(r.ok()) << Describe(r);
      EXPECT_FALSE(r.result.set);
      // The log is read as soon as the call returns, so SCAN must not return before the helper has
      // written it.
      EXPECT_EQ(log.text(), "CMD " + scanner + " \"" + c.target + "\" 1\nCWD " + home + "\n");
    } else {
      EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << c.target.size();
      EXPECT_EQ(r.errorText, kBadParameter);
      EXPECT_EQ(log.text(), "") << c.target.size();
    }
    EXPECT_EQ(cwd(), home);
  }
  EXPECT_EQ(lib().call("SCAN", {number_variable()}).errorText, kBadParameter);
  for (const char* name : {"SCANINIT", "SCANCLOSE"}) {
    const CallRecord r = lib().call(name);
    EXPECT_TRUE(r.ok() && !r.result.set) << name << Describe(r);
  }
}

// ---- RUNSLV -------------------------------------------------------------------------------

// A hidden window of the test's own, as the host's windows are: the helper posts to it, RUNSLV
// dispatches to it. It notes each message the helper posts with what the clipboard then held.
struct Seen {
  UINT message;
  std::string clipboard;
};
// Filled by ReportWindow while RUNSLV dispatches messages, in the order of dispatch. It is cleared
// before each test and before each row of the report test.
std::vector<Seen> g_seen;
bool g_timedOut = false;
// ReportWindow takes the sixteen messages from here on as reports. They lie in the range Windows
// leaves to applications, so no system message is mistaken for one.
constexpr UINT kReport = WM_APP + 1;

// Gives a marker in brackets instead of failing, so that a clipboard held by another process, an
// empty one and one without text can be told apart in a comparison. Windows converts Unicode text
// to CF_TEXT on request, so a Unicode report can be read here too.
std::string clipboard_text() {
  if (!OpenClipboard(nullptr)) return "(busy)";
  std::string s = "(empty)";
  if (CountClipboardFormats() > 0) s = "(no text)";
  // The handle belongs to the clipboard: the text is copied before the clipboard is closed, and
  // the block is not freed.
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      s = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return s;
}

void put_clipboard(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // SetClipboardData needs a movable block, and CF_TEXT needs the closing zero, hence the extra
  // byte. Once the clipboard has accepted the block the system owns it, so it is not freed here.
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(b), text.c_str(), text.size() + 1);
  GlobalUnlock(b);
  SetClipboardData(CF_TEXT, b);
  CloseClipboard();
}

// Messages outside the report range are not noted. WM_NULL goes to the default procedure, which is
// why the row that posts it expects an empty list.
LRESULT CALLBACK ReportWindow(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m >= kReport && m < kReport + 16) {
    g_seen.push_back({m, clipboard_text()});
    return 0;
  }
  if (m == WM_TIMER) {
    // The wait did not end: end it through the quit message.
    KillTimer(w, 1);
    g_timedOut = true;
    PostQuitMessage(99);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

class RunSlv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib().ok()) << lib().why();
    // The helper is told this caption, and the process id in it keeps the window distinct from
    // that of another test process running at the same time.
    caption = checksum_test::with_pid("slv-runslv-target");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ReportWindow;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SlvRunSlvTest";
    // From the second test on the class already exists and this call fails; the result is ignored
    // because the first registration still serves.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, wc.lpszClassName, caption.c_str(), WS_OVERLAPPED, 0, 0, 50, 50,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    g_seen.clear();
    g_timedOut = false;
    // Empties the thread's queue, including a leftover WM_QUIT, which would otherwise end the next
    // RUNSLV at once.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at an assertion, and the window may then be null.
    if (window) DestroyWindow(window);
  }
  // RUNSLV of the helper with the given arguments, ended by the helper or, after 15 s, by the
  // watchdog's quit message.
  CallRecord run(const std::string& args) {
    // The timer message reaches ReportWindow only if RUNSLV dispatches messages while it waits, so
    // the watchdog depends on that loop.
    SetTimer(window, 1, 15000, nullptr);
    const CallRecord r = lib().call("RUNSLV", {lib().text(helper()), lib().text(args),
                                               lib().text(program_dir())});
    // Without this, a timer still running could post its quit message into a later test.
    KillTimer(window, 1);
    return r;
  }
  std::string caption;
  HWND window = nullptr;
};

TEST_F(RunSlv, TheReportEndsTheWait) {
  const std::string marker = "Selvat Application Stopped";
  const struct {
    const char* what;
    std::string args;
    // The exact marker is expected as "(empty)", because RUNSLV must look at the clipboard and
    // empty it before it dispatches the message that woke it. Near misses, such as a trailing
    // blank, other case or an added line end, must still be there at dispatch, and the wait goes
    // on.
    std::vector<std::string> seen;   // the clipboard as each posted message was dispatched
    UINT message = kReport;          // the first message the helper posts
  } cases[] = {
      {"ANSI", "a \"" + marker + "\"", {"(empty)"}},
      {"Unicode", "u \"" + marker + "\"", {"(empty)"}},
      {"woken by WM_NULL", "a \"" + marker + "\"", {}, WM_NULL},
      {"not before the exact text",
       "a \"" + marker + " \" l - a \"selvat application stopped\" a \"" + marker +
           "\r\n\" u \"" + marker + "\"",
       {marker + " ", marker + std::string(274, 'x'), "selvat application stopped",
        marker + "\r\n", "(empty)"}},
  };
  for (const auto& c : cases) {
    g_seen.clear();
    // Old text must not count as a report and must not show up in what the window notes.
    put_clipboard("an old report");
    const CallRecord r = run("clip " + caption + " " + std::to_string(c.message) + " " + c.args);
    EXPECT_TRUE(r.ok()) << Describe(r);
    EXPECT_FALSE(r.result.set);
    EXPECT_FALSE(g_timedOut) << c.what;
    std::vector<std::string> seen;
    for (size_t i = 0; i < g_seen.size(); ++i) {
      // The helper numbers its reports upwards from kReport, so the fifth one of the last row must
      // arrive as kReport + 4. A lost or reordered message shows here.
      EXPECT_EQ(g_seen[i].message, kReport + i) << c.what;
      seen.push_back(g_seen[i].clipboard);
    }
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(clipboard_text(), "(empty)") << c.what;
  }
}

TEST_F(RunSlv, TheQuitMessageIsPostedAgain) {
  const CallRecord r = run("quit " + caption + " 7");
  EXPECT_TRUE(r.ok()) << Describe(r);
  MSG m;
  // RUNSLV takes the quit message out of the queue to end its wait, so it has to post it again for
  // the host's own loop to see it. The code 7 tells it from the watchdog's 99. Removing it here
  // also keeps it from the next test.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(g_timedOut);
}

TEST_F(RunSlv, NothingToOpenOrBadArguments) {
  put_clipboard("old");
  const DWORD t0 = GetTickCount();
  CallRecord r = lib().call("RUNSLV", {lib().text(program_dir() + "missing.exe"), lib().text(""),
                                       lib().text("")});
  EXPECT_TRUE(r.ok() && !r.result.set) << Describe(r);
  EXPECT_LT(GetTickCount() - t0, 5000u);
  EXPECT_EQ(clipboard_text(), "(empty)");   // emptied before the shell was asked
  put_clipboard("keep me");
  for (int bad = 0; bad < 3; ++bad) {
    std::vector<SlvParameter> args = {lib().text(helper()), lib().text(""), lib().text("")};
    args[bad] = number_variable();
    r = lib().call("RUNSLV", args);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
    EXPECT_EQ(r.errorText, "Shit Error!");
  }
  EXPECT_EQ(clipboard_text(), "keep me");
  // A file or folder name with a zero byte inside names none: nothing is opened (the part
  // before the zero would start the helper, which reports through the clipboard).
  for (int named : {0, 2}) {
    std::string texts[3] = {helper(), "clip " + caption + " " + std::to_string(kReport) +
                                          " a \"Selvat Application Stopped\"",
                            program_dir()};
    texts[named] += std::string("\0x", 2);
    g_seen.clear();
    SetTimer(window, 1, 15000, nullptr);
    r = lib().call("RUNSLV", {lib().text(texts[0]), lib().text(texts[1]), lib().text(texts[2])});
    KillTimer(window, 1);
    EXPECT_TRUE(r.ok() && !r.result.set) << Describe(r);
    EXPECT_TRUE(g_seen.empty()) << named;
    EXPECT_FALSE(g_timedOut) << named;
    EXPECT_EQ(clipboard_text(), "keep me") << named;
  }
}

// ---- windows -------------------------------------------------------------------------------

std::vector<std::pair<HWND, UINT>> g_closes;
// Notes the request and then lets the default procedure act on it, which destroys the window on
// WM_CLOSE.
LRESULT CALLBACK Closable(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) g_closes.push_back({w, m});
  return DefWindowProcA(w, m, wp, lp);
}

// Registering a class name again fails and is ignored, so proc counts only at the first use of a
// name. With WS_CHILD the parent argument is a true parent; with WS_POPUP it only becomes the
// owner.
HWND make_window(const char* cls, const std::string& caption, DWORD style, int x, int y,
                 HWND parent = nullptr, WNDPROC proc = DefWindowProcA) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = cls;
  RegisterClassA(&wc);
  return CreateWindowExA(0, cls, caption.c_str(), style, x, y, 200, 150, parent, nullptr,
                         wc.hInstance, nullptr);
}

TEST(Windows, DestroyWin) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string caption = checksum_test::with_pid("Slv Close Me");
  HWND titled = make_window("SlvClosable", caption, WS_OVERLAPPED, 10, 10, nullptr, Closable);
  // Gives an empty caption something it could match, so the false result for "" below shows that
  // DESTROYWIN refuses it.
  HWND untitled = make_window("SlvClosable", "", WS_OVERLAPPED, 10, 10, nullptr, Closable);
  ASSERT_TRUE(titled && untitled);
  g_closes.clear();
  EXPECT_FALSE(logical(lib().call("DESTROYWIN", {lib().text("")})));
  // One character too many must not match: the whole caption is compared.
  EXPECT_FALSE(logical(lib().call("DESTROYWIN", {lib().text(caption + "x")})));
  EXPECT_TRUE(g_closes.empty());
  // The system's search ignores case.
  std::string upper = caption;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(logical(lib().call("DESTROYWIN", {lib().text(upper)})));
  // Exactly one window was asked to close, so the untitled one of the same class was left alone.
  ASSERT_EQ(g_closes.size(), 1u);
  EXPECT_EQ(g_closes[0].first, titled);
  EXPECT_FALSE(IsWindow(titled));   // its owner let it close
  EXPECT_FALSE(logical(lib().call("DESTROYWIN", {lib().text(caption)})));
  EXPECT_EQ(Describe(lib().call("DESTROYWIN", {number_variable()})), "error \"Shit Error!\"");
  DestroyWindow(untitled);
}

TEST(Windows, ToParentX) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  HWND top = make_window("SlvTop", "slv top", WS_OVERLAPPED, 200, 150);
  HWND child = make_window("SlvChild", "", WS_CHILD | WS_VISIBLE, 100, 30, top);
  HWND popup = make_window("SlvPopup", "", WS_POPUP, 345, 60, top);   // owned by top
  ASSERT_TRUE(top && child && popup);
  selvat::SimHost& host = lib().host();
  host.nativeWindows[11] = top;
  host.nativeWindows[12] = child;
  host.nativeWindows[13] = popup;
  // Puts the host window into selector 1, the one TOPARENTX is expected to read, and checks the
  // shape of the result as well as returning its value.
  auto to_parent = [&](uint32_t hostWindow, int32_t x) {
    host.windowBySelector[1] = hostWindow;
    const CallRecord r = lib().call("TOPARENTX", {Library::integer(x)});
    EXPECT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(r.result.type, 'I');
    EXPECT_EQ(r.result.width, 10);
    return r.result.integer;
  };
  // The child has no border and stands at x = 100 in its parent's client area, so 5 becomes 105
  // and -5 becomes 95.
  EXPECT_EQ(to_parent(12, 5), 105);
  EXPECT_EQ(to_parent(12, -5), 95);
  POINT p = {5, 0};
  // The expected value is asked of Windows, because the width of an overlapped window's frame
  // depends on the system.
  ClientToScreen(top, &p);
  EXPECT_EQ(to_parent(11, 5), p.x);
  // An owned popup has no parent window: screen coordinates, not its owner's.
  POINT s = {5, 0};
  ClientToScreen(popup, &s);
  // Checks the setup first: the popup has no frame, so its client area starts at 345 and 5 maps to
  // 350.
  EXPECT_EQ(s.x, 350);
  EXPECT_EQ(to_parent(13, 5), 350);
  // The host outlives this test, so its selector is reset and the handles are dropped before their
  // windows are destroyed.
  host.windowBySelector[1] = 1;
  host.nativeWindows.clear();
  DestroyWindow(popup);
  // Destroying the top window destroys its child with it.
  DestroyWindow(top);
}

TEST(Windows, SetTitle) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  selvat::SimHost& host = lib().host();
  host.titles.clear();
  // Selectors 0 and 1 get different windows, so the 21 expected below proves that SETTITLE uses
  // selector 0.
  host.windowBySelector[0] = 21;
  host.windowBySelector[1] = 22;
  const CallRecord r = lib().call("SETTITLE", {lib().text("\xCA\xE0\xF0\xF2\xE0 \xB9 5")});
  EXPECT_TRUE(r.ok() && !r.result.set) << Describe(r);
  ASSERT_EQ(host.titles.size(), 1u);
  EXPECT_EQ(host.titles[0].window, 21u);
  EXPECT_EQ(host.titles[0].text, "\xCA\xE0\xF0\xF2\xE0 \xB9 5");
  EXPECT_EQ(host.titles[0].flag, 1);
  EXPECT_EQ(Describe(lib().call("SETTITLE", {number_variable()})),
            "error \"\\xD7\\xE5\\xF0\\xF2 \\xEF\\xEE\\xE1\\xE5\\xF0\\xE8!\"");
  // Puts both selectors back to 1 for tests that use the shared host afterwards.
  host.windowBySelector[0] = host.windowBySelector[1] = 1;
}

}  // namespace
