// The process and window functions through the stand-alone bridge, with the system's answers
// (clipboard, shell, message queue, windows, process start) given and recorded by the test.

#include "processes/processes.h"
#include "processes/user_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/simhost.h"
#include "common/process_start.h"
#include "common/window_close.h"

namespace selvat {
namespace {

using processes::Message;

// Byte escapes fix the exact bytes that the error text is compared with, whatever encoding the
// source file is read in.
const char kBadParameter[] = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0!";
const char kTitleError[] = "\xD7\xE5\xF0\xF2 \xEF\xEE\xE1\xE5\xF0\xE8!";
// 26 characters, so 26 bytes as CF_TEXT and 52 as CF_UNICODETEXT without the zero. The block sizes
// in StopReportCases rest on this length.
const std::string kMarker = "Selvat Application Stopped";

// ---- the system, simulated -----------------------------------------------------------------

struct Block {
  std::unique_ptr<unsigned char[]> bytes;   // exactly size bytes: a read past them is seen by ASan
  size_t size = 0;
};

// Holds both the answers the fake functions give and the record of what they were asked. The
// function table takes plain functions without a context argument, so they reach this object
// through the global sys.
struct FakeSystem {
  // clipboard
  bool clipboardOpens = true;
  // Two ways for a listed format to fail after the clipboard has opened: FData answers null, or
  // FLock does.
  bool dataMissing = false, lockFails = false;
  // A format may be listed with a null block when a test needs it only for its place in the order.
  // List a format once at most: FEnum looks for the first match, so a format listed twice in a row
  // would be returned again and again.
  std::vector<std::pair<uint32_t, std::shared_ptr<Block>>> formats;   // in listing order
  // opens counts attempts, refused ones too, while locks counts successful locks only. That is why
  // locks and unlocks must agree even when a lock fails, but opens and closes need not.
  int opens = 0, closes = 0, empties = 0, locks = 0, unlocks = 0;
  int widestCount = 0;   // most wide characters handed to one conversion
  // shell and messages
  intptr_t shellAnswer = 42;
  // The strings are copied, because the pointers given to FShell need not outlive the call.
  struct Shell {
    void* owner;
    std::string verb, file, parameters, directory;
    int show;
  };
  std::vector<Shell> shells;
  void* activeWindow = reinterpret_cast<void*>(0x77);
  // One answer of FGetMessage. With quit set it returns 0, as GetMessage does for WM_QUIT; a
  // non-empty reportBefore replaces the clipboard before the message is handed over.
  struct Queued {
    Message message;
    bool quit;
    std::string reportBefore;   // put on the clipboard (CF_TEXT) as the message arrives
  };
  std::deque<Queued> queue;
  std::vector<uint32_t> dispatched;
  std::vector<std::string> clipboardAtDispatch;   // what the clipboard held as each was dispatched
  std::vector<int> quits;
  // windows
  std::map<void*, void*> parents;

  // Adds a format behind those already listed, so the order of calls is the listing order; clear
  // formats first for a fresh clipboard. A size below the full length cuts the block: the marker
  // with size 26 loses its zero. Unicode widens char by char without a code page, which suits the
  // ASCII texts used here.
  void putText(const std::string& text, bool unicode = false, size_t size = SIZE_MAX) {
    auto b = std::make_shared<Block>();
    if (unicode) {
      std::vector<uint16_t> wide(text.begin(), text.end());
      wide.push_back(0);
      b->size = size == SIZE_MAX ? wide.size() * 2 : size;
      b->bytes.reset(new unsigned char[b->size]);
      std::memcpy(b->bytes.get(), wide.data(), std::min(b->size, wide.size() * 2));
    } else {
      b->size = size == SIZE_MAX ? text.size() + 1 : size;
      b->bytes.reset(new unsigned char[b->size]);
      std::memcpy(b->bytes.get(), text.c_str(), std::min(b->size, text.size() + 1));
    }
    formats.push_back({unicode ? 13u : 1u, b});
  }
  // Reads up to a zero, so the CF_TEXT block must hold one. The two bracketed answers tell an
  // empty clipboard from one that holds other formats only.
  std::string text() const {
    for (const auto& f : formats)
      if (f.first == 1) return std::string(reinterpret_cast<const char*>(f.second->bytes.get()));
    return formats.empty() ? "(empty)" : "(no text)";
  }
};

// Set by SetUp and cleared by TearDown; the F functions below may run only between the two.
FakeSystem* sys = nullptr;

bool FOpen() {
  ++sys->opens;
  return sys->clipboardOpens;
}
void FClose() { ++sys->closes; }
void FEmpty() {
  ++sys->empties;
  sys->formats.clear();
}
// Follows EnumClipboardFormats: 0 asks for the first format, and 0 is the answer at the end. With
// 16, 13, 1 listed, the calls with 0, 16, 13 and 1 give 16, 13, 1 and 0. A format that is not
// listed also gives 0, since i then ends past the list.
uint32_t FEnum(uint32_t after) {
  size_t i = 0;
  if (after != 0) {
    while (i < sys->formats.size() && sys->formats[i].first != after) ++i;
    ++i;
  }
  return i < sys->formats.size() ? sys->formats[i].first : 0;
}
// The Block pointer itself serves as the memory handle; FLock and FSize cast it back.
void* FData(uint32_t format) {
  if (sys->dataMissing) return nullptr;
  for (auto& f : sys->formats)
    if (f.first == format) return f.second.get();
  return nullptr;
}
void* FLock(void* block) {
  if (sys->lockFails) return nullptr;
  ++sys->locks;
  return static_cast<Block*>(block)->bytes.get();
}
void FUnlock(void*) { ++sys->unlocks; }
size_t FSize(void* block) { return static_cast<Block*>(block)->size; }
// The count is noted before the capacity check, so a request that is too large is recorded as
// well. As with an explicit count in WideCharToMultiByte, no zero is added, and the caller has to
// end the text itself.
int FWide(const uint16_t* wide, int count, char* out, int capacity) {
  sys->widestCount = std::max(sys->widestCount, count);
  if (count > capacity) return 0;
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(wide[i]);
  return count;
}
void* FActive() { return sys->activeWindow; }
// The strings must not be null, since each is turned into a std::string.
intptr_t FShell(void* owner, const char* verb, const char* file, const char* parameters,
                const char* directory, int show) {
  sys->shells.push_back({owner, verb, file, parameters, directory, show});
  return sys->shellAnswer;
}
int FGetMessage(Message* m) {
  // A real wait would block here for good. The fake fails the test and returns -1, GetMessage's
  // error value, so a wait that misses its end shows up as a failure.
  if (sys->queue.empty()) {
    ADD_FAILURE() << "the wait asked for a message past the end of the queue";
    return -1;
  }
  FakeSystem::Queued q = sys->queue.front();
  sys->queue.pop_front();
  // The report arrives together with the message, so a check made after the message is fetched
  // finds it and one made before does not.
  if (!q.reportBefore.empty()) {
    sys->formats.clear();
    sys->putText(q.reportBefore);
  }
  *m = q.message;
  return q.quit ? 0 : 1;
}
// Noting the clipboard at this moment shows whether a report was already taken when its message
// was dispatched.
void FDispatch(const Message* m) {
  sys->dispatched.push_back(m->message);
  sys->clipboardAtDispatch.push_back(sys->text());
}
void FQuit(int code) { sys->quits.push_back(code); }
void* FParent(void* window) {
  auto it = sys->parents.find(window);
  return it == sys->parents.end() ? nullptr : it->second;
}
// Client origins: window 0x10 lies 100 right of its parent's client origin, which lies 45
// right of the screen's; any other window's client origin is at screen x 345.
void FMap(void* window, void* parent, int32_t* x, int32_t*) {
  // A null parent stands for the screen. Only x is moved; the y argument is left alone.
  if (window == reinterpret_cast<void*>(0x10) && parent == reinterpret_cast<void*>(0x20)) *x += 100;
  else if (window && !parent) *x += 345;
}

// Filled by position, so the order must be that of the fields of UserOps. FClose and FEmpty have
// the same signature: swapping them would compile and break the tests in odd ways.
const processes::UserOps kFakeUser = {FOpen,   FClose,   FEmpty,      FEnum,     FData,  FLock,
                                      FUnlock, FSize,    FWide,       FActive,   FShell, FGetMessage,
                                      FDispatch, FQuit,  FParent,     FMap};

// ---- process start and windows, simulated ----

struct FakeProcesses {
  // Compared as plain strings with no path resolution: ".\\run.bat" is found only when asked for
  // in exactly that form, whatever cwd is.
  std::set<std::string> files;
  std::string cwd = "C:\\work";
  std::vector<std::string> chdirs;
  // The bare drives are listed because the code under test enters a drive as a step of its own;
  // without "C:" the way back would be refused halfway.
  std::set<std::string> enterable = {"C:\\work", "C:", "D:", "D:\\data"};
  // cwd is the directory at the moment of the start, which the caller changes back afterwards, so
  // it has to be noted here.
  struct Start {
    std::string application, commandLine, cwd;
  };
  std::vector<Start> starts;
  uint32_t exitCode = 0;
  int closed = 0;
  std::vector<std::string> findCaptions;
  // WFind gives this for every caption; null means that no window was found.
  void* window = nullptr;
  std::vector<void*> closedWindows;
};
FakeProcesses* procs = nullptr;

bool PExists(const char* path) { return procs->files.count(path) != 0; }
// Starting succeeds for every program, so a test that expects no start must look at starts. The
// handle is a mere non-null token that nothing dereferences.
bool PCreate(const char* application, char* line, void** process) {
  procs->starts.push_back({application, line, procs->cwd});
  *process = reinterpret_cast<void*>(0x99);
  return true;
}
bool PWait(void*, uint32_t* code) {
  *code = procs->exitCode;
  return true;
}
void PClose(void*) { ++procs->closed; }
// Keeps the two meanings of GetCurrentDirectory's answer: the length without the zero on success,
// the size needed with the zero when the buffer is too small. For "C:\\work" a capacity of 8 gives
// 7, and a capacity of 7 gives 8 and writes nothing.
uint32_t PGetCwd(char* buffer, uint32_t capacity) {
  if (procs->cwd.size() + 1 > capacity) return static_cast<uint32_t>(procs->cwd.size() + 1);
  std::memcpy(buffer, procs->cwd.c_str(), procs->cwd.size() + 1);
  return static_cast<uint32_t>(procs->cwd.size());
}
// The attempt is recorded before it can be refused, so chdirs also lists directories that could
// not be entered.
bool PSetCwd(const char* path) {
  procs->chdirs.push_back(path);
  if (!procs->enterable.count(path)) return false;
  procs->cwd = path;
  return true;
}
const common::ProcessOps kFakeProcess = {PExists, PCreate, PWait, PClose, PGetCwd, PSetCwd};

void* WFind(const char* caption) {
  procs->findCaptions.push_back(caption);
  return procs->window;
}
void WSend(void* window) { procs->closedWindows.push_back(window); }
const common::WindowOps kFakeWindows = {WFind, WSend};

// Installs the fake functions for each test and calls the functions by name through the bridge, as
// a program would. The test framework builds a new object per test, so clipboard, queue and
// records start empty every time.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = &fake;
    procs = &fakeProcs;
    processes::set_user_ops(&kFakeUser);
    common::set_process_ops(&kFakeProcess);
    common::set_window_ops(&kFakeWindows);
  }
  void TearDown() override {
    // The fakes are members of this object and die with it, so the installed tables and the two
    // globals must not stay behind for the next test.
    processes::set_user_ops(nullptr);
    common::set_process_ops(nullptr);
    common::set_window_ops(nullptr);
    sys = nullptr;
    procs = nullptr;
  }
  // Runs one function and returns its record; bridge faults fail the test here, so callers check
  // only the outcome. The arguments are released after the call, so build new ones for the next
  // call. The checks are EXPECT, because ASSERT cannot be used in a function that returns a value.
  CallRecord call(const char* name, const std::vector<SlvParameter>& args) {
    FunctionHandler h = FindHandler(name);
    EXPECT_NE(h, nullptr) << name;
    CallRecord r = bridge.call(h, SimHost::block(args));
    EXPECT_TRUE(r.faults.empty()) << name << ": " << Describe(r);
    host.releaseArguments();
    return r;
  }
  SlvParameter text(const std::string& s) { return host.text(s); }
  // A numeric variable passed by reference, used as the wrong kind of argument where text is
  // wanted. SimHost::integer covers the by-value case.
  SlvParameter number() {
    host.setInteger("n", 3);
    return SimHost::reference(host.variable("n"));
  }
  // Sets the message number only; a test that needs wparam, like the quit one, sets it itself.
  static Message msg(uint32_t id) {
    Message m;
    m.message = id;
    return m;
  }

  FakeSystem fake;
  FakeProcesses fakeProcs;
  // Must stay above bridge, which is built from it: members are initialised in the order they are
  // declared.
  SimHost host;
  StandaloneBridge bridge{host};
};

// ---- the stop report -----------------------------------------------------------------------

TEST_F(Processes, StopReportCases) {
  const std::string longText = kMarker + std::string(274, 'x');
  // The rule behind the table: the whole text must equal the marker, and it ends at its zero or at
  // the end of the block, whichever comes first. So 26 bytes without a zero match, while one
  // character more, less or different does not.
  const struct {
    const char* what;
    std::string text;
    bool unicode;
    size_t size;   // of the block; SIZE_MAX: the text and its zero
    bool seen;
  } cases[] = {
      {"ANSI", kMarker, false, SIZE_MAX, true},
      {"Unicode", kMarker, true, SIZE_MAX, true},
      {"ANSI block without the zero", kMarker, false, 26, true},
      {"Unicode block without the zero", kMarker, true, 52, true},
      {"a blank after it", kMarker + " ", false, SIZE_MAX, false},
      {"a line break after it", kMarker + "\r\n", false, SIZE_MAX, false},
      {"Unicode, a line break after it", kMarker + "\r\n", true, SIZE_MAX, false},
      {"other case", "selvat application stopped", false, SIZE_MAX, false},
      {"cut short", kMarker.substr(0, 25), false, SIZE_MAX, false},
      {"a blank before it", " " + kMarker, false, SIZE_MAX, false},
      {"marker at the start of 300 bytes", longText, false, SIZE_MAX, false},
      {"Unicode, marker at the start of 300", longText, true, SIZE_MAX, false},
      {"4-byte block", "abc", false, SIZE_MAX, false},
      {"4-byte Unicode block", "a", true, 4, false},
      {"empty", "", false, SIZE_MAX, false},
      {"odd-sized Unicode block", "S", true, 3, false},
  };
  for (const auto& c : cases) {
    fake.formats.clear();
    // The counters are per case; without the reset the checks for exactly one open and one close
    // would fail from the second case on.
    fake.opens = fake.closes = fake.empties = fake.widestCount = 0;
    fake.putText(c.text, c.unicode, c.size);
    EXPECT_EQ(processes::clipboard_stop_seen(), c.seen) << c.what;
    // A report that is seen is also removed, so it cannot end a later wait as well. Other contents
    // belong to the user and stay.
    EXPECT_EQ(fake.empties, c.seen ? 1 : 0) << c.what;
    EXPECT_EQ(fake.formats.empty(), c.seen) << c.what;
    EXPECT_EQ(fake.opens, 1) << c.what;
    EXPECT_EQ(fake.closes, 1) << c.what;
    EXPECT_EQ(fake.locks, fake.unlocks) << c.what;
    // The bound must hold for the 300-character text too, whose block has 301 wide characters: the
    // count has to be capped, not taken from the block size.
    EXPECT_LE(fake.widestCount, 254) << c.what;
  }
}

// The first text format in the clipboard's own order decides.
TEST_F(Processes, StopReportFormatOrder) {
  // Unicode is listed first and does not match, so the marker in the CF_TEXT block behind it must
  // not count.
  fake.putText("other", true);
  fake.putText(kMarker, false);
  EXPECT_FALSE(processes::clipboard_stop_seen());
  fake.formats.clear();
  // The null block is enough because this format is to be passed over. The order is then 16, 13,
  // 1: the Unicode marker decides and the differing CF_TEXT is not consulted.
  fake.formats.push_back({16, nullptr});   // CF_LOCALE first, as the clipboard lists it
  fake.putText(kMarker, true);
  fake.putText("other", false);
  EXPECT_TRUE(processes::clipboard_stop_seen());
  fake.formats.clear();
  fake.formats.push_back({16, nullptr});
  // 7 is CF_OEMTEXT, which does not count as a text format here.
  fake.formats.push_back({7, nullptr});
  EXPECT_FALSE(processes::clipboard_stop_seen());   // no text at all
  EXPECT_EQ(fake.opens, fake.closes);
}

// Fails the three steps in turn: opening, getting the data, locking it. The marker is there all
// the time, so a wrong "seen" would show, and it must still be there at the end.
TEST_F(Processes, StopReportFailures) {
  fake.putText(kMarker);
  fake.clipboardOpens = false;
  EXPECT_FALSE(processes::clipboard_stop_seen());
  EXPECT_EQ(fake.closes, 0);   // never opened
  fake.clipboardOpens = true;
  fake.dataMissing = true;
  EXPECT_FALSE(processes::clipboard_stop_seen());
  fake.dataMissing = false;
  fake.lockFails = true;
  EXPECT_FALSE(processes::clipboard_stop_seen());
  // Three attempts, of which the first was refused: two closes are due, one for each open that
  // succeeded.
  EXPECT_EQ(fake.opens, 3);
  EXPECT_EQ(fake.closes, 2);
  EXPECT_EQ(fake.empties, 0);
  EXPECT_EQ(fake.formats.size(), 1u);
}

// ---- RUNSLV --------------------------------------------------------------------------------

TEST_F(Processes, RunSlvWaitsForTheReport) {
  fake.putText("an old report");
  // The second message brings the marker with a blank behind it, which must not end the wait; the
  // third brings the exact marker and does. The fourth is there to show that nothing more is
  // fetched.
  fake.queue = {{msg(0x400), false, ""},
                {msg(0x401), false, kMarker + " "},
                {msg(0x402), false, kMarker},
                {msg(0x403), false, ""}};
  CallRecord r = call("RUNSLV", {text("prog.exe"), text("-a b"), text("C:\\dir")});
  EXPECT_TRUE(r.ok()) << Describe(r);
  EXPECT_FALSE(r.result.set);
  ASSERT_EQ(fake.shells.size(), 1u);
  EXPECT_EQ(fake.shells[0].owner, fake.activeWindow);
  EXPECT_EQ(fake.shells[0].verb, "open");
  EXPECT_EQ(fake.shells[0].file, "prog.exe");
  EXPECT_EQ(fake.shells[0].parameters, "-a b");
  EXPECT_EQ(fake.shells[0].directory, "C:\\dir");
  // 3 is SW_SHOWMAXIMIZED.
  EXPECT_EQ(fake.shells[0].show, 3);
  // The report ends the wait; its message is still dispatched, the one after it is left.
  EXPECT_EQ(fake.dispatched, (std::vector<uint32_t>{0x400, 0x401, 0x402}));
  // The first "(empty)" shows that the old text was removed before the wait. The last one shows
  // that the report was checked for and taken before its message was dispatched.
  EXPECT_EQ(fake.clipboardAtDispatch,
            (std::vector<std::string>{"(empty)", kMarker + " ", "(empty)"}));
  EXPECT_EQ(fake.queue.size(), 1u);
  EXPECT_TRUE(fake.quits.empty());
  EXPECT_EQ(fake.opens, fake.closes);
}

// The wait takes WM_QUIT out of the queue, so it must post it again with the same code, here 7, or
// the program's own message loop would not learn of it. The quit message is not dispatched, and
// the one behind it is not fetched.
TEST_F(Processes, RunSlvPostsTheQuitMessageAgain) {
  Message quit = msg(0x12);
  quit.wparam = 7;
  fake.queue = {{msg(0x400), false, ""}, {quit, true, ""}, {msg(0x401), false, ""}};
  CallRecord r = call("RUNSLV", {text("prog.exe"), text(""), text("")});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(fake.dispatched, std::vector<uint32_t>{0x400});
  EXPECT_EQ(fake.quits, std::vector<int>{7});
}

TEST_F(Processes, RunSlvStartsNothingWithoutClipboardOrShell) {
  // The shell's answers up to 32 are failures: no wait.
  for (intptr_t answer : {0, 2, 31, 32}) {
    // Put back each round, because the call before has emptied the clipboard. The queue is empty
    // as well: if a failed start led to a wait, FGetMessage would fail the test.
    fake.putText("old");
    fake.shellAnswer = answer;
    fake.shells.clear();
    CallRecord r = call("RUNSLV", {text("missing.txt"), text(""), text("")});
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.result.set);
    EXPECT_EQ(fake.shells.size(), 1u);
    EXPECT_TRUE(fake.formats.empty()) << "emptied before the start";
  }
  // 33 is the lowest answer that means success, so what stops the start here is the clipboard
  // alone.
  fake.shellAnswer = 33;
  fake.clipboardOpens = false;
  fake.shells.clear();
  CallRecord r = call("RUNSLV", {text("prog.exe"), text(""), text("")});
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(fake.shells.empty());
  EXPECT_TRUE(fake.dispatched.empty());
}

// Every argument is fetched before anything else: a bad one leaves the clipboard alone.
TEST_F(Processes, RunSlvBadArguments) {
  fake.putText("keep me");
  for (int bad = 0; bad < 3; ++bad) {
    std::vector<SlvParameter> args = {text("a.exe"), text(""), text("")};
    // The middle argument is a number by value, the other two are a numeric variable by reference,
    // so both kinds of wrong argument are tried.
    args[bad] = bad == 1 ? SimHost::integer(5) : number();
    CallRecord r = call("RUNSLV", args);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << bad;
    EXPECT_EQ(r.errorText, "Shit Error!") << bad;
  }
  EXPECT_EQ(fake.opens, 0);
  EXPECT_EQ(fake.text(), "keep me");
  EXPECT_TRUE(fake.shells.empty());
}

// ---- ShellExec ----------------------------------------------------------------------------

TEST_F(Processes, ShellExecCases) {
  // The run.bat entry is relative because a bare program name is looked up in the directory
  // entered for the call, not by a full path.
  fakeProcs.files = {"D:\\data\\tool.exe", ".\\run.bat", "C:\\My Tools\\x.exe", "C:\\work\\w.cmd"};
  const struct {
    const char *program, *args, *dir;
    uint32_t exit;
    // True only when a program ran and ended with exit code 0: the third case starts tool.exe,
    // which ends with 1, and gives false.
    bool result;
    const char *application, *line, *ranIn;   // null: nothing started
  } cases[] = {
      {"D:\\data\\tool.exe", "a  \"b c\"  d", "D:\\data", 0, true, "D:\\data\\tool.exe",
       "D:\\data\\tool.exe a  \"b c\"  d", "D:\\data"},
      {"D:\\data\\tool", "", "D:\\data", 0, true, "D:\\data\\tool.exe", "D:\\data\\tool", "D:\\data"},
      {"D:\\data\\tool", "x", "", 1, false, "D:\\data\\tool.exe", "D:\\data\\tool x", "C:\\work"},
      {"run", "1", "D:\\data", 0, true, ".\\run.bat", "run 1", "D:\\data"},   // bare: current dir
      {"C:\\My Tools\\x.exe", "-q", "nowhere", 0, true, "C:\\My Tools\\x.exe",
       "\"C:\\My Tools\\x.exe\" -q", "C:\\work"},   // cannot be entered: stays
      {"missing", "", "D:\\data", 0, false, nullptr, nullptr, nullptr},
      {"", "", "", 0, false, nullptr, nullptr, nullptr},
  };
  // Application is the file found, with its extension; the command line keeps the program as it
  // was given. "D:\\data\\tool" thus runs tool.exe with the line "D:\\data\\tool". Quotes are
  // added for a path with blanks, inner blanks and quotes of the arguments stay, and empty
  // arguments add no trailing blank.
  for (const auto& c : cases) {
    fakeProcs.starts.clear();
    fakeProcs.chdirs.clear();
    fakeProcs.cwd = "C:\\work";
    fakeProcs.exitCode = c.exit;
    CallRecord r = call("ShellExec", {text(c.program), text(c.args), text(c.dir)});
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(r.result.type, 'L');
    EXPECT_EQ(r.result.logical, c.result) << c.program;
    if (c.application) {
      ASSERT_EQ(fakeProcs.starts.size(), 1u) << c.program;
      EXPECT_EQ(fakeProcs.starts[0].application, c.application);
      EXPECT_EQ(fakeProcs.starts[0].commandLine, c.line);
      EXPECT_EQ(fakeProcs.starts[0].cwd, c.ranIn);
    } else {
      EXPECT_TRUE(fakeProcs.starts.empty()) << c.program;
    }
    // Back on the noted drive, then in the noted directory: also when nothing started.
    ASSERT_GE(fakeProcs.chdirs.size(), 2u);
    // Only the last two changes are compared, as the number of changes on the way in depends on
    // the case.
    EXPECT_EQ(fakeProcs.chdirs[fakeProcs.chdirs.size() - 2], "C:");
    EXPECT_EQ(fakeProcs.chdirs.back(), "C:\\work");
    EXPECT_EQ(fakeProcs.cwd, "C:\\work");
  }
}

TEST_F(Processes, ShellExecBadArguments) {
  // The program exists, so an empty starts list below means that the arguments were refused, not
  // that nothing was found.
  fakeProcs.files = {".\\a.exe"};
  for (int bad = 0; bad < 3; ++bad) {
    std::vector<SlvParameter> args = {text("a.exe"), text(""), text("")};
    args[bad] = bad == 0 ? number() : SimHost::logical(true);
    CallRecord r = call("ShellExec", args);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER) << bad;
    EXPECT_EQ(r.errorNumber, 302) << bad;
  }
  EXPECT_TRUE(fakeProcs.starts.empty());
  // The arguments are checked before the directory is touched, so there is nothing to restore.
  EXPECT_TRUE(fakeProcs.chdirs.empty());
}

// ---- SCAN ----------------------------------------------------------------------------------

TEST_F(Processes, ScanCases) {
  const std::string scanner = processes::kScannerPath;
  fakeProcs.files = {scanner};
  // The target is put in quotes and followed by a blank, a 1 and the zero, 5 characters in all:
  // 507 + 5 fills 512, and 508 is one too many. A quote inside would end the quoted part early and
  // turn "-x" into an argument of its own; a zero inside would cut the line short. Bytes above
  // 0x7F are accepted.
  const struct {
    std::string target;
    bool started;
  } cases[] = {
      {"C:\\scan\\page1.bmp", true}, {"", true},
      {std::string(507, 'a'), true}, {std::string(508, 'a'), false},
      {std::string(1000, 'a'), false}, {"C:\\a\" -x \"b", false},
      {std::string("C:\\a\0b", 6), false}, {"\xE8\xEC\xFF.bmp", true},
  };
  for (const auto& c : cases) {
    fakeProcs.starts.clear();
    fakeProcs.chdirs.clear();
    CallRecord r = call("SCAN", {text(c.target)});
    if (c.started) {
      EXPECT_TRUE(r.ok()) << Describe(r);
      EXPECT_FALSE(r.result.set);
      ASSERT_EQ(fakeProcs.starts.size(), 1u) << c.target.size();
      EXPECT_EQ(fakeProcs.starts[0].application, scanner);
      EXPECT_EQ(fakeProcs.starts[0].commandLine, scanner + " \"" + c.target + "\" 1");
    } else {
      EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << c.target.size();
      EXPECT_EQ(r.errorText, kBadParameter);
      EXPECT_TRUE(fakeProcs.starts.empty()) << c.target.size();
    }
    EXPECT_TRUE(fakeProcs.chdirs.empty()) << "the directory is not changed";
  }
  // No scanner: nothing started, nothing reported; an exit code is not reported either.
  fakeProcs.files.clear();
  CallRecord r = call("SCAN", {text("x.bmp")});
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.result.set);
  r = call("SCAN", {number()});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, kBadParameter);
  for (const char* name : {"SCANINIT", "SCANCLOSE"}) {
    r = call(name, {});
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.result.set);
  }
  // One handler serves both names, so a change to it affects both.
  EXPECT_EQ(FindHandler("SCANINIT"), FindHandler("SCANCLOSE"));
}

TEST(ScanTail, FillsTheBufferExactly) {
  char tail[processes::kScanTailSize];
  // The pattern makes writes visible: a byte that is still 0x55 was not touched.
  std::memset(tail, 0x55, sizeof tail);
  const std::string target(507, 'z');
  ASSERT_TRUE(processes::scan_tail(target.c_str(), 507, tail));
  EXPECT_EQ(std::string(tail), "\"" + target + "\" 1");
  // 1 + 507 + 1 + 1 + 1 gives 511 characters, so the zero lands in the last byte of the buffer.
  EXPECT_EQ(tail[511], '\0');
  std::memset(tail, 0x55, sizeof tail);
  EXPECT_FALSE(processes::scan_tail(target.c_str(), 508, tail));
  EXPECT_EQ(tail[0], 0x55);   // untouched
}

// ---- windows -------------------------------------------------------------------------------

TEST_F(Processes, DestroyWinCases) {
  fakeProcs.window = reinterpret_cast<void*>(0x42);
  CallRecord r = call("DESTROYWIN", {text("Report")});
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.result.logical);
  EXPECT_EQ(fakeProcs.findCaptions, std::vector<std::string>{"Report"});
  EXPECT_EQ(fakeProcs.closedWindows, std::vector<void*>{fakeProcs.window});
  // The empty caption would find any untitled window: nothing is looked for or sent.
  r = call("DESTROYWIN", {text("")});
  EXPECT_EQ(r.result.type, 'L');
  EXPECT_FALSE(r.result.logical);
  // Still the one search from the first call.
  EXPECT_EQ(fakeProcs.findCaptions.size(), 1u);
  fakeProcs.window = nullptr;
  r = call("DESTROYWIN", {text("Nobody")});
  EXPECT_FALSE(r.result.logical);
  // No window was found, so no close was sent; the one entry is from the first call.
  EXPECT_EQ(fakeProcs.closedWindows.size(), 1u);
  r = call("DESTROYWIN", {number()});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, "Shit Error!");
}

TEST_F(Processes, ToParentX) {
  void* child = reinterpret_cast<void*>(0x10);
  void* top = reinterpret_cast<void*>(0x30);
  // Only child gets a parent; top has none in the map, which makes FParent answer null for it.
  fake.parents[child] = reinterpret_cast<void*>(0x20);
  host.nativeWindows[4] = child;
  host.nativeWindows[5] = top;
  // Selector 0 leads to the other window on purpose: using it by mistake would give 350 instead of
  // 105.
  host.windowBySelector[0] = 5;   // TOPARENTX asks for the current window, selector 1
  host.windowBySelector[1] = 4;
  CallRecord r = call("TOPARENTX", {SimHost::integer(5)});
  // 5 + 100, relative to the parent. Mapping the child to the screen would give 350 here.
  EXPECT_EQ(Describe(r), "I 105 (width 10)");
  host.windowBySelector[1] = 5;   // top-level: screen coordinates
  r = call("TOPARENTX", {SimHost::integer(5)});
  // 5 + 345: without a parent the screen takes its place. The next call shows that negative
  // results are kept: -400 + 345 = -55.
  EXPECT_EQ(Describe(r), "I 350 (width 10)");
  r = call("TOPARENTX", {SimHost::integer(-400)});
  EXPECT_EQ(Describe(r), "I -55 (width 10)");
}

TEST_F(Processes, SetTitle) {
  // The two selectors lead to different windows, so the check for window 2 proves that SETTITLE
  // uses selector 0, unlike TOPARENTX.
  host.windowBySelector[0] = 2;
  host.windowBySelector[1] = 3;
  CallRecord r = call("SETTITLE", {text("\xCA\xE0\xF0\xF2\xEE\xF7\xEA\xE0")});
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.result.set);
  ASSERT_EQ(host.titles.size(), 1u);
  EXPECT_EQ(host.titles[0].window, 2u);
  EXPECT_EQ(host.titles[0].text, "\xCA\xE0\xF0\xF2\xEE\xF7\xEA\xE0");
  EXPECT_EQ(host.titles[0].flag, 1);
  r = call("SETTITLE", {number()});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, kTitleError);
  // Still the one title from the first call: a bad argument sets none.
  EXPECT_EQ(host.titles.size(), 1u);
}

}  // namespace
}  // namespace selvat
