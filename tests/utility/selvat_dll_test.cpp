// Selvat.dll itself, loaded and bound by name as the host does, on Windows: the templates among
// its resources, the dialogs driven from a second thread (with the library's calls of the
// system's dialogs recorded on their way), the table-type write against a second process,
// process starts with real children, window close, adapter addresses and GUIDs.

#include <gtest/gtest.h>
#include <windows.h>
#include <commdlg.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "import_slot.h"

namespace {

// ---- the library ---------------------------------------------------------------------------

struct Selvat {
  // The function pointers below get their values from bind. Their parameter lists and the __cdecl
  // convention must match the exports exactly, because a lookup by name checks neither.
  HMODULE module = nullptr;
  int(__cdecl* ToShortName)(char*);
  int(__cdecl* ToLongName)(const char*, char*);
  int(__cdecl* VF2FPW)(const char*);
  int(__cdecl* ShellExec)(const char*, const char*, const char*);
  int(__cdecl* DestroyWin)(const char*);
  int(__cdecl* GetMACAddress)(unsigned char*, int);
  int(__cdecl* GetGUID)(unsigned char*);
  int(__cdecl* SlvGetOpenFile)(const char*, const char*, const char*, char*);
  int(__cdecl* SlvGetSaveFile)(const char*, const char*, const char*, char*);
  int(__cdecl* SlvGetDir)(const char*, const char*, char*);
};
Selvat g_lib;

template <typename F>
void bind(F& f, const char* name) {
  // The cast goes by way of void* because GetProcAddress returns a generic function type; F is
  // deduced from the member passed in, so the pointer takes the type declared in Selvat.
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_lib.module, name)));
  // A fatal assertion leaves just the function it stands in. SetUp therefore goes on to the next
  // name, and one run reports all the exports that are absent.
  ASSERT_NE(reinterpret_cast<void*>(f), nullptr) << name;
}

class Library : public ::testing::Environment {
 public:
  // Runs once before the first test. A fatal failure here makes googletest skip the tests, so they
  // can call the bound pointers without checking them.
  void SetUp() override {
    g_lib.module = LoadLibraryA("Selvat.dll");
    ASSERT_NE(g_lib.module, nullptr);
    bind(g_lib.ToShortName, "ToShortName");
    bind(g_lib.ToLongName, "ToLongName");
    bind(g_lib.VF2FPW, "VF2FPW");
    bind(g_lib.ShellExec, "ShellExec");
    bind(g_lib.DestroyWin, "DestroyWin");
    bind(g_lib.GetMACAddress, "GetMACAddress");
    bind(g_lib.GetGUID, "GetGUID");
    bind(g_lib.SlvGetOpenFile, "SlvGetOpenFile");
    bind(g_lib.SlvGetSaveFile, "SlvGetSaveFile");
    bind(g_lib.SlvGetDir, "SlvGetDir");
  }
  void TearDown() override;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Library);

// ---- files and folders ---------------------------------------------------------------------

std::string program_dir() {
  char p[MAX_PATH];
  GetModuleFileNameA(nullptr, p, sizeof p);
  std::string s = p;
  // Keeps the trailing backslash, so that callers can append a file name directly.
  return s.substr(0, s.rfind('\\') + 1);
}

// This run's folder: made new at the start, removed at the end.
std::string run_root() {
  // Computed once and then reused, because the tick count would give a different name on the next
  // call. The process id and the tick count keep parallel and earlier runs apart. This makes the
  // name; scratch creates the folder.
  static std::string root;
  if (root.empty()) {
    char t[MAX_PATH];
    GetTempPathA(sizeof t, t);
    root = std::string(t) + "selvat-utility-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount()) + "\\";
  }
  return root;
}

void remove_tree(const std::string& dir) {  // dir with its trailing backslash
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Both entries lead back to this folder or its parent; following them would make the
      // recursion endless or take it outside the tree.
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(dir + name + "\\");
      else
        DeleteFileA((dir + name).c_str());
    } while (FindNextFileA(h, &fd));
    // The search handle is closed before the folder is removed, since an open one can keep the
    // directory in use.
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A folder of this run, with a trailing backslash.
std::string scratch(const std::string& name) {
  // Root and subfolder are created one after the other because CreateDirectoryA makes a single
  // level. An existing folder is no error here: a second call with the same name returns the same
  // folder with its contents still in it.
  const std::string root = run_root();
  CreateDirectoryA(root.c_str(), nullptr);
  const std::string dir = root + name + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

void write_file(const std::string& path, const std::string& data) {
  // Binary mode keeps the bytes as given; in text mode every "\n" would become "\r\n", and table
  // headers and batch files would change.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}
std::string read_file(const std::string& path) {
  // A file that does not exist reads as an empty string, which child_runs relies on when no child
  // has written a log.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
std::string current_dir() {
  char c[MAX_PATH];
  GetCurrentDirectoryA(sizeof c, c);
  return c;
}

void Library::TearDown() {
  // Windows does not remove a directory that is the current one of a process, and some tests leave
  // the current directory inside the run's folder.
  SetCurrentDirectoryA(program_dir().c_str());  // out of the folders about to go
  remove_tree(run_root());
}

// ---- names ---------------------------------------------------------------------------------

TEST(Names, ShortAndBackAndMissing) {
  const std::string dir = scratch("names");
  // The name is long and holds blanks, so it cannot be an 8.3 name itself. The test needs a volume
  // that creates short names.
  const std::string path = dir + "LongFileName Of A Table.dbf";
  write_file(path, "x");
  char buf[260];
  std::strcpy(buf, path.c_str());
  ASSERT_EQ(g_lib.ToShortName(buf), 1);
  // Three properties stand in for the exact short name, which the file system picks: it differs
  // from the long one, has no blank and leads to an existing file. The way back must then give the
  // original text.
  EXPECT_NE(std::string(buf), path);
  EXPECT_EQ(std::strchr(buf, ' '), nullptr);
  EXPECT_TRUE(exists(buf));
  char out[260];
  ASSERT_EQ(g_lib.ToLongName(buf, out), 1);
  EXPECT_EQ(std::string(out), path);

  const std::string missing = dir + "No Such File.dbf";
  std::strcpy(buf, missing.c_str());
  EXPECT_EQ(g_lib.ToShortName(buf), 0);
  // ToShortName works in place, so after a failure the caller still has the path that was passed
  // in. ToLongName empties its separate output instead.
  EXPECT_EQ(std::string(buf), missing);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(g_lib.ToLongName(missing.c_str(), out), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(g_lib.ToShortName(nullptr), 0);
  EXPECT_EQ(g_lib.ToLongName(nullptr, out), 0);
  EXPECT_EQ(g_lib.ToLongName(path.c_str(), nullptr), 0);
}

// ---- table type against a second process ---------------------------------------------------

struct Holder {
  // A child process that keeps a file open or locked for as long as this object lives; start must
  // return true before the file can be taken as held.
  PROCESS_INFORMATION pi = {};
  HANDLE ready = nullptr, release = nullptr;
  bool start(const std::string& mode, const std::string& file) {
    static int n = 0;
    // Process id and counter make the event names unique, within this run and against another run
    // on the same machine.
    const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
    const std::string r = "selvat-ready-" + tag, d = "selvat-release-" + tag;
    // Both events are created before the child starts, because the child opens them by name and
    // ends with an error if one is missing. They are manual-reset, so a signal set before anyone
    // waits is not lost.
    ready = CreateEventA(nullptr, TRUE, FALSE, r.c_str());
    release = CreateEventA(nullptr, TRUE, FALSE, d.c_str());
    // The child takes this form only with exactly five arguments after its name. The paths are
    // quoted so that a blank in them does not split one into two.
    std::string line = "\"" + program_dir() + "utility_child.exe\" hold " + mode + " \"" + file + "\" " + r + " " + d;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // CreateProcessA may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    HANDLE both[2] = {ready, pi.hProcess};
    // Waits for the ready event or the end of the child, whichever comes first. A child that could
    // not open or lock the file exits with 10 or 11 without signalling; index 1 is then returned
    // and the start counts as failed, without the full 10 seconds passing.
    return WaitForMultipleObjects(2, both, FALSE, 10000) == WAIT_OBJECT_0;
  }
  // The order matters: release the child, wait until it has ended and its hold on the file is
  // gone, then close the handles. As a destructor it also runs when an assertion leaves the test
  // early.
  ~Holder() {
    if (release) SetEvent(release);
    if (pi.hProcess) {
      WaitForSingleObject(pi.hProcess, 10000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    if (ready) CloseHandle(ready);
    if (release) CloseHandle(release);
  }
};

TEST(TableType, AgainstASecondProcess) {
  const std::string dir = scratch("vf2fpw");
  // The length is given explicitly because the header contains zeros, at which a plain literal
  // would be cut. Each row puts its own first byte in front of the other seven.
  const std::string header("\x30\x7A\x0C\x12\x05\x00\x00\x00", 8);
  // A holder that shares the file does not hinder the write. "denywrite" and "exclusive" make
  // opening for writing fail, while with "lock" the file can be opened but its first byte is
  // taken.
  const struct {
    const char* holder;  // nullptr: none
    const char* start;   // the first byte before
    int result;
  } cases[] = {
      {nullptr, "\x30", 1},
      {nullptr, "\x03", 1},  // already of that type: written again
      {"share", "\x30", 1},
      {"denywrite", "\x30", 0},
      {"exclusive", "\x30", 0},
      {"lock", "\x30", 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder ? c.holder : "alone");
    const std::string path = dir + "t" + std::to_string(++i) + ".dbf";
    const std::string before = std::string(c.start, 1) + header.substr(1);
    write_file(path, before);
    {
      // The inner block ends the holder before the file is read back; an exclusive holder would
      // otherwise keep this test out as well.
      Holder h;
      if (c.holder) {
        ASSERT_TRUE(h.start(c.holder, path));
      }
      EXPECT_EQ(g_lib.VF2FPW(path.c_str()), c.result);
    }  // the holder gone, the file can be read
    const std::string after = read_file(path);
    // On success one byte changes, 0x30 to 0x03, and the seven behind it must be the same. After a
    // failure the file must equal what was written.
    EXPECT_EQ(after, c.result ? "\x03" + header.substr(1) : before);
  }
  const std::string missing = dir + "missing.dbf";
  EXPECT_EQ(g_lib.VF2FPW(missing.c_str()), 0);
  // Opening for the type change must not create a file that was missing.
  EXPECT_FALSE(exists(missing));
  EXPECT_EQ(g_lib.VF2FPW(nullptr), 0);
}

// slvutil.exe of this folder with the arguments, its stdout and stderr on files: its exit code.
DWORD run_slvutil(const std::string& args, std::string* out, std::string* err) {
  const std::string dir = scratch("slvutil-run");
  const std::string out_path = dir + "out.txt", err_path = dir + "err.txt";
  // The TRUE makes the two file handles inheritable. Together with the inherit argument of
  // CreateProcessA this is what lets the child write to them. CREATE_ALWAYS empties the files, as
  // every run uses the same folder.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE o = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  const HANDLE e = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi = {};
  std::string line = "\"" + program_dir() + "slvutil.exe\" " + args;
  // Remains in place when the tool cannot be started at all; it matches neither 0 nor 1, the codes
  // the tests expect.
  DWORD code = 999;
  if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(o);
  CloseHandle(e);
  *out = read_file(out_path);
  *err = read_file(err_path);
  return code;
}

// slvutil.exe's account of the same calls: byte 0 before and after, and why a 0.
TEST(TableType, TheToolSaysWhy) {
  const std::string dir = scratch("vf2fpw-tool");
  // The first line of stdout is the result of the export, and the second tells what became of the
  // byte. Line ends are "\r\n" because the files are read back in binary mode. Error 32 is the
  // sharing violation; with "exclusive" it also stops the tool's own reading, so that row has no
  // value for byte 0.
  const struct {
    const char* holder;
    const char* out;   // stdout
    const char* why;   // the start of stderr ("" nothing)
  } cases[] = {
      {"share", "1\r\nbyte 0: 30 -> 03\r\n", ""},
      {"denywrite", "0\r\nbyte 0: 30, unchanged\r\n", " cannot be opened for writing: error 32: "},
      // Wine's byte locks do not keep a reader out (on Windows the read fails too, error 33)
      {"lock", "0\r\nbyte 0: 30, unchanged\r\n", ": byte 0 is locked by another process"},
      {"exclusive", "0\r\nbyte 0: unreadable\r\n", ": error 32: "},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    const std::string path = dir + "t" + std::to_string(++i) + ".dbf";
    write_file(path, std::string("\x30\x7A\x0C\x12", 4));
    std::string out, why;
    {
      Holder h;
      ASSERT_TRUE(h.start(c.holder, path));
      // The exit code runs opposite to the printed result: 0 when the type was written, 1 when
      // there is a reason on stderr.
      EXPECT_EQ(run_slvutil("vf2fpw \"" + path + "\"", &out, &why), *c.why ? 1u : 0u);
    }
    EXPECT_EQ(out, c.out);
    // The comparison covers the beginning of the message, because the text after the error number
    // comes from the system and can depend on its language.
    if (*c.why)
      EXPECT_EQ(why.find("slvutil: " + path + c.why), 0u) << why;
    else
      EXPECT_EQ(why, "");
  }
}

// ---- process start with real children ------------------------------------------------------

struct ChildRun {
  // One start of utility_child.exe as the child saw it: the file it was loaded from, its raw
  // command line and its current directory.
  std::string module, line, cwd;
};

std::vector<ChildRun> child_runs(const std::string& log) {
  // The child appends three lines per run, so the lines are read in threes and an incomplete last
  // group is dropped. A log that does not exist gives an empty result.
  std::vector<ChildRun> runs;
  std::istringstream in(read_file(log));
  ChildRun r;
  while (std::getline(in, r.module) && std::getline(in, r.line) && std::getline(in, r.cwd)) runs.push_back(r);
  return runs;
}

void copy_child(const std::string& to) {
  // FALSE allows an existing copy to be overwritten.
  ASSERT_TRUE(CopyFileA((program_dir() + "utility_child.exe").c_str(), to.c_str(), FALSE)) << to;
}

TEST(Process, ExitCodesNamesAndCommandLine) {
  const std::string dir = scratch("exec");
  const std::string blank = dir + "with blank\\";
  CreateDirectoryA(blank.c_str(), nullptr);
  copy_child(dir + "kid.com");  // a PE under .com is run like any program
  copy_child(dir + "kid.exe");
  copy_child(dir + "only.exe");
  copy_child(blank + "kid.exe");
  write_file(dir + "four.bat", "@exit 4\r\n");
  write_file(dir + "zero.cmd", "@exit 0\r\n");
  const std::string log = dir + "runs.log";
  // Children inherit the environment, so the variable reaches them through the library without
  // appearing among the arguments.
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", log.c_str());
  const std::string start = current_dir();

  // "kid" exists as .com and .exe, and the .com wins; with the extension written out, the .exe is
  // taken. Any exit code other than 0 gives result 0. The batch rows have no module because a
  // batch file does not write to the log, so their exit codes are the sole evidence that they ran.
  const struct {
    const char *program, *args;
    int result;
    const char* module;  // under dir; nullptr: nothing ran
    const char* line;
  } cases[] = {
      {"kid", "exit=0 a  b \"c d\"", 1, "kid.com", "kid exit=0 a  b \"c d\""},
      {"kid.exe", "exit=0", 1, "kid.exe", "kid.exe exit=0"},
      {"kid", "", 1, "kid.com", "kid"},
      {"kid", nullptr, 1, "kid.com", "kid"},
      {"kid.exe", "exit=1", 0, "kid.exe", "kid.exe exit=1"},
      {"kid.exe", "exit=3", 0, "kid.exe", "kid.exe exit=3"},
      // The program text holds a blank: its quotes keep the child's argv[0] whole.
      {"with blank\\kid", "exit=0 x", 1, "with blank\\kid.exe", "\"with blank\\kid\" exit=0 x"},
      {"four", "", 0, nullptr, nullptr},
      {"zero", "", 1, nullptr, nullptr},
      {"nothing", "exit=0", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args ? c.args : "(null)"));
    // The log is appended to, so it is removed before each call; otherwise the runs of earlier
    // rows would be counted.
    DeleteFileA(log.c_str());
    EXPECT_EQ(g_lib.ShellExec(c.program, c.args, dir.c_str()), c.result);
    // The child is started in another directory, but for the host the current one must be the same
    // after the call as before, whether or not something ran.
    EXPECT_EQ(current_dir(), start);
    const auto runs = child_runs(log);
    if (!c.module) {
      EXPECT_TRUE(runs.empty());
      continue;
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].module, dir + c.module);
    // The child reports its command line unparsed, so doubled blanks and inner quotes are checked
    // exactly as they were passed.
    EXPECT_EQ(runs[0].line, c.line);
    // The reported directory comes without a trailing backslash, while dir has one.
    EXPECT_EQ(runs[0].cwd + "\\", dir);
  }
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", nullptr);
}

TEST(Process, BareNameNeverFromTheSearchPath) {
  // utility_child.exe lies beside this program and in a folder on the search path, where
  // the system's own search would find it; the directory argument has none.
  const std::string dir = scratch("bare");
  const std::string on_path = scratch("on-path");
  copy_child(on_path + "utility_child.exe");
  // 32768 characters is room for the longest value an environment variable can have, so the old
  // path can be restored in full.
  char old_path[32768];
  GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  // The folder is put first, so the system's own search would come upon this copy early.
  SetEnvironmentVariableA("PATH", (on_path + ";" + old_path).c_str());
  const std::string log = dir + "runs.log";
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", log.c_str());
  EXPECT_EQ(g_lib.ShellExec("utility_child", "exit=0", dir.c_str()), 0);
  EXPECT_EQ(g_lib.ShellExec("utility_child.exe", "exit=0", dir.c_str()), 0);
  // Results of 0 alone could also mean that the child ran and failed; the missing log shows that
  // nothing was started.
  EXPECT_FALSE(exists(log));
  // In the directory argument it is found.
  copy_child(dir + "utility_child.exe");
  EXPECT_EQ(g_lib.ShellExec("utility_child", "exit=0", dir.c_str()), 1);
  ASSERT_EQ(child_runs(log).size(), 1u);
  EXPECT_EQ(child_runs(log)[0].module, dir + "utility_child.exe");
  SetEnvironmentVariableA("PATH", old_path);
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", nullptr);
}

TEST(Process, DriveAndDirectoryRestored) {
  const std::string home = scratch("home");
  const std::string log = home + "runs.log";
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", log.c_str());
  // A full path, so the program is found whatever directory is passed and the rows differ in the
  // directory alone.
  const std::string kid = home + "kid.exe";
  copy_child(kid);
  ASSERT_TRUE(SetCurrentDirectoryA(home.c_str()));
  // Read back from the system rather than taken from home, which ends in a backslash; the
  // comparisons below need the system's spelling.
  const std::string start = current_dir();
  // Another drive (Wine maps the Unix root to Z:), a folder that cannot be entered.
  const struct {
    const char* dir;
    const char* child_cwd;
  } cases[] = {{"Z:\\tmp", "Z:\\tmp"}, {"C:\\no\\such\\folder", start.c_str()}, {"", start.c_str()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    DeleteFileA(log.c_str());
    // A directory that cannot be entered is no reason to fail: the child runs in the directory
    // that was current, as the second and third rows expect.
    EXPECT_EQ(g_lib.ShellExec(kid.c_str(), "exit=0", c.dir), 1);
    EXPECT_EQ(current_dir(), start);
    const auto runs = child_runs(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cwd, c.child_cwd);
    // Not started: restored all the same.
    EXPECT_EQ(g_lib.ShellExec("nothing-here", "", c.dir), 0);
    EXPECT_EQ(current_dir(), start);
  }
  EXPECT_EQ(g_lib.ShellExec(nullptr, "", "Z:\\tmp"), 0);
  EXPECT_EQ(current_dir(), start);
  SetEnvironmentVariableA("SELVAT_CHILD_LOG", nullptr);
}

// ---- windows -------------------------------------------------------------------------------

struct WindowThread {
  // Shared by the test and the window's thread. The thread fills in window and thread_id before it
  // sets ready, so the test must wait for that event before reading them.
  const char* caption;
  HWND window = nullptr;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD thread_id = 0;
  volatile LONG closes = 0;
  volatile DWORD close_thread = 0;
};
// The window procedure finds its record through this pointer. It is set before the thread starts
// and cleared after the thread has ended, which allows one test window at a time.
WindowThread* g_wt = nullptr;

LRESULT CALLBACK window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) {
    InterlockedIncrement(&g_wt->closes);
    // Records who handled the message; the test compares it with the id of the thread that owns
    // the window.
    g_wt->close_thread = GetCurrentThreadId();
    Sleep(50);  // the sender waits for this
    DestroyWindow(w);
    return 0;
  }
  // Destroying the window posts the quit message, on which the loop in window_thread ends and the
  // thread returns. The tests wait for that thread end to know that the window is gone.
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(w, m, wp, lp);
}

DWORD WINAPI window_thread(void* p) {
  auto* t = static_cast<WindowThread*>(p);
  t->thread_id = GetCurrentThreadId();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "SelvatTestWindow";
  // The result is not checked: the class stays registered for the life of the process, so in later
  // tests this call fails and the existing registration is used.
  RegisterClassA(&wc);
  t->window = CreateWindowA("SelvatTestWindow", t->caption, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                            nullptr, wc.hInstance, nullptr);
  // Set even when no window could be created, so that the test does not sit out its timeout; tests
  // check the window handle themselves.
  SetEvent(t->ready);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

TEST(Windows, CloseIsSentToAnotherThreadsWindow) {
  WindowThread t;
  t.caption = "Окно проверки закрытия";
  g_wt = &t;
  // The thread works on t, which lives on this test's stack. It must have ended before the test
  // returns, which is what the later wait on the thread handle is for.
  HANDLE th = CreateThread(nullptr, 0, window_thread, &t, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t.ready, 5000), WAIT_OBJECT_0);
  ASSERT_NE(t.window, nullptr);
  EXPECT_EQ(g_lib.DestroyWin("Окно проверки никакое"), 0);
  EXPECT_EQ(t.closes, 0);
  EXPECT_EQ(g_lib.DestroyWin(t.caption), 1);
  // Sent, not posted: handled on the window's thread before the call returned.
  EXPECT_EQ(t.closes, 1);
  EXPECT_EQ(t.close_thread, t.thread_id);
  EXPECT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
  // The same caption again, now that the window is destroyed: nothing is found, so the result is
  // 0.
  EXPECT_EQ(g_lib.DestroyWin(t.caption), 0);
  EXPECT_EQ(g_lib.DestroyWin(nullptr), 0);
  CloseHandle(th);
  CloseHandle(t.ready);
  g_wt = nullptr;
}

// slvutil.exe close, as the host's call from another process: the window is sent WM_CLOSE and
// the tool says so.
TEST(Windows, TheToolSaysItSentClose) {
  WindowThread t;
  t.caption = "Окно для slvutil";
  g_wt = &t;
  HANDLE th = CreateThread(nullptr, 0, window_thread, &t, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t.ready, 5000), WAIT_OBJECT_0);
  std::string out, why;
  // The caption goes to the tool on its command line and the window belongs to this process, so
  // the close crosses a process boundary, unlike in the test before.
  EXPECT_EQ(run_slvutil("close \"Окно для slvutil\"", &out, &why), 0u);
  EXPECT_EQ(out, "1\r\nWM_CLOSE sent\r\n");
  EXPECT_EQ(why, "");
  EXPECT_EQ(t.closes, 1);
  EXPECT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
  CloseHandle(th);
  CloseHandle(t.ready);
  g_wt = nullptr;
}

// The system would take "" for any untitled window, of any process: an untitled window of this
// process is there, and nothing is sent to it or to any other.
TEST(Windows, EmptyCaptionFindsNothing) {
  WindowThread t;
  t.caption = "";
  g_wt = &t;
  HANDLE th = CreateThread(nullptr, 0, window_thread, &t, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t.ready, 5000), WAIT_OBJECT_0);
  ASSERT_NE(t.window, nullptr);
  ASSERT_NE(FindWindowA(nullptr, ""), nullptr);   // what the system's search alone would find
  EXPECT_EQ(g_lib.DestroyWin(""), 0);
  EXPECT_EQ(g_lib.DestroyWin(nullptr), 0);
  EXPECT_EQ(t.closes, 0);
  // The test's own message, needed to end the window thread. It comes after the check of closes,
  // because the window procedure counts it like any other.
  PostMessageA(t.window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
  CloseHandle(th);
  CloseHandle(t.ready);
  g_wt = nullptr;
}

// ---- adapters and GUIDs --------------------------------------------------------------------

TEST(Adapters, AsTheSystemListsThem) {
  // The list as this test reads it.
  std::vector<std::vector<unsigned char>> list;
  ULONG size = 0;
  // The usual two calls: without a buffer the function reports the size it needs, and the second
  // call fills a buffer of that size. When it names no size, the list stays empty and the test
  // expects no address.
  GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (size && GetAdaptersInfo(info, &size) == ERROR_SUCCESS)
    for (const IP_ADAPTER_INFO* a = info; a; a = a->Next)
      list.emplace_back(a->Address, a->Address + (a->AddressLength < 8 ? a->AddressLength : 8));
  std::printf("adapters listed: %u\n", unsigned(list.size()));
  auto nonzero = [](const std::vector<unsigned char>& v) {
    for (unsigned char b : v)
      if (b) return true;
    return false;
  };
  // Counts from 1, like the number argument of GetMACAddress, which leaves 0 free to mean that no
  // adapter has a nonzero address.
  int first = 0;
  for (size_t i = 0; i < list.size() && !first; ++i)
    if (nonzero(list[i])) first = int(i) + 1;

  unsigned char buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(g_lib.GetMACAddress(buf, 0), first ? 1 : 0);
  // Without a usable adapter just the result is checked, since there is no address to compare
  // with.
  if (first) {
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + list[first - 1].size()), list[first - 1]);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(g_lib.GetMACAddress(buf, int(i) + 1), nonzero(list[i]) ? 1 : 0);
    if (!list[i].empty()) {
      EXPECT_EQ(std::vector<unsigned char>(buf, buf + list[i].size()), list[i]);
    }
  }
  // One past the last adapter and a negative number are both out of range. The export then clears
  // the first byte and leaves the next one as it was.
  for (int n : {int(list.size()) + 1, -1}) {
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(g_lib.GetMACAddress(buf, n), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xEE);
  }
  EXPECT_EQ(g_lib.GetMACAddress(nullptr, 0), 0);
}

TEST(Guids, NewOnEveryCall) {
  unsigned char a[16], b[16];
  ASSERT_EQ(g_lib.GetGUID(a), 1);
  ASSERT_EQ(g_lib.GetGUID(b), 1);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // The first two fields take bytes 0 to 5, and the third is stored low byte first in bytes 6 and
  // 7, so its version digit is the upper half of byte 7.
  EXPECT_EQ(a[7] >> 4, 4);  // version 4: the high half of the third field's upper byte
  EXPECT_EQ(g_lib.GetGUID(nullptr), 0);
}

// ---- dialog templates ----------------------------------------------------------------------

struct Control {
  int32_t id;
  const char* cls;  // as stored ("STATIC") or by its ordinal
  const wchar_t* text;
  short x, y, cx, cy;
  // Given without WS_CHILD, which every control has and which the comparison adds.
  DWORD style;
};

struct Template {
  int id;
  const wchar_t* caption;
  short cx, cy;
  // In the order of the resource: the controls are read one after another and compared by
  // position, not looked up by id.
  std::vector<Control> controls;
};

// Visibility is left out of this and the next constant, because the folder template contains
// hidden lists with the same style. Visible controls add kV.
const DWORD kList = WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT | LBS_OWNERDRAWFIXED |
                    LBS_HASSTRINGS | LBS_DISABLENOSCROLL;
const DWORD kDrives = WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_AUTOHSCROLL |
                      CBS_SORT | CBS_HASSTRINGS;
const DWORD kV = WS_VISIBLE;

// In the folder template the entries without kV are present but hidden: the file name, the file
// list, the file types, the help button and the read-only box. They are part of the expected count
// just like the visible ones.
const Template kTemplates[] = {
    {1536, L"Выбор папки", 198, 203,
     {{-1, "STATIC", L"&Папки:", 6, 3, 96, 9, kV | WS_GROUP | SS_LEFT},
      {1088, "STATIC", L"", 6, 14, 186, 13, kV | WS_GROUP | SS_NOPREFIX},
      {1121, "LISTBOX", L"", 6, 30, 186, 129, kV | kList},
      {1091, "STATIC", L"&Диски:", 6, 162, 96, 9, kV | WS_GROUP | SS_LEFT},
      {1137, "COMBOBOX", L"", 6, 171, 186, 68, kV | kDrives},
      {1, "BUTTON", L"ОК", 90, 186, 48, 14, kV | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {2, "BUTTON", L"Отмена", 144, 186, 48, 14, kV | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON},
      {1090, "STATIC", L"&Имя файла:", 37, 24, 76, 9, WS_GROUP | SS_LEFT},
      {1152, "EDIT", L"", 37, 34, 90, 12, WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_OEMCONVERT},
      {1120, "LISTBOX", L"", 37, 50, 90, 50, WS_DISABLED | kList},
      {1089, "STATIC", L"&Типы файлов:", 37, 121, 90, 9, WS_GROUP | SS_LEFT},
      {1136, "COMBOBOX", L"", 37, 132, 90, 96, WS_DISABLED | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL},
      {1038, "BUTTON", L"&Справка", 0, 151, 50, 14, WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON},
      {1040, "BUTTON", L"Только &чтение", 38, 113, 63, 12, WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX}}},
    {1537, L"Открытие файла", 379, 188,
     {{1090, "STATIC", L"&Имя файла:", 6, 6, 87, 9, kV | WS_GROUP | SS_LEFT},
      {1152, "EDIT", L"", 6, 16, 168, 12, kV | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_OEMCONVERT},
      {1120, "LISTBOX", L"", 6, 33, 168, 102, kV | kList},
      {-1, "STATIC", L"Пап&ки:", 180, 6, 105, 9, kV | WS_GROUP | SS_LEFT},
      {1088, "STATIC", L"", 180, 18, 192, 9, kV | WS_GROUP | SS_NOPREFIX},
      {1121, "LISTBOX", L"", 180, 33, 192, 99, kV | kList},
      {1089, "STATIC", L"&Тип файлов:", 6, 138, 103, 9, kV | WS_GROUP | SS_LEFT},
      {1136, "COMBOBOX", L"", 6, 150, 168, 36, kV | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL},
      {1091, "STATIC", L"&Диски:", 180, 138, 106, 9, kV | WS_GROUP | SS_LEFT},
      {1137, "COMBOBOX", L"", 180, 150, 192, 68, kV | WS_BORDER | kDrives},
      {1, "BUTTON", L"ОК", 246, 168, 60, 14, kV | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {2, "BUTTON", L"Отмена", 312, 168, 60, 14, kV | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON},
      {1038, "BUTTON", L"&Справка", 180, 168, 60, 14, kV | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON},
      {1040, "BUTTON", L"Только &чтение", 6, 171, 66, 11, kV | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX}}},
};

// Reads a resource from front to back. A read beyond the end clears ok, returns zero and does not
// advance, so a parse of damaged data comes to an end and a single check of ok afterwards is
// enough.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if (p + sizeof v > end) {
      ok = false;
      return v;
    }
    // Copied rather than read through a cast pointer, because fields that follow a text or a
    // single byte need not be aligned.
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  std::wstring text() {
    std::wstring s;
    // The terminating zero is consumed but not added. The test of ok comes first, so a text
    // without an end stops at the border of the resource.
    for (wchar_t c; ok && (c = get<wchar_t>()) != 0;) s += c;
    return s;
  }
  // A name or an ordinal (0xFFFF and a number); the ordinal comes back as "#n".
  std::wstring name_or_ordinal() {
    // The first word decides. For 0xFFFF 0x0080 the result is "#128"; for anything else the
    // position goes back, because that word is already the first letter of the name.
    const unsigned char* at = p;
    if (get<WORD>() == 0xFFFF) return L"#" + std::to_wstring(get<WORD>());
    p = at;
    return text();
  }
  // Counts from the start of the resource, not from the address in memory: from offset 58 it moves
  // on to 60. In an extended template each control begins on such a border.
  void align4(const unsigned char* base) {
    while ((p - base) % 4) ++p;
  }
};

bool class_matches(const std::wstring& got, const char* want) {
  static const struct { const char* name; int ordinal; } kOrdinals[] = {
      {"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82}, {"LISTBOX", 0x83}, {"COMBOBOX", 0x85}};
  // A resource may store a standard class as a number. "BUTTON" is therefore accepted as "#128",
  // which is 0x80, or by its name in any case.
  for (const auto& o : kOrdinals)
    if (std::strcmp(o.name, want) == 0 && got == L"#" + std::to_wstring(o.ordinal)) return true;
  std::wstring w(want, want + std::strlen(want));
  return _wcsicmp(got.c_str(), w.c_str()) == 0;
}

TEST(Templates, RussianExtendedTemplatesAsTheTables) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.id);
    // Asks for the Russian entry by language, so a template stored under another language alone
    // would not satisfy the test.
    HRSRC res = FindResourceExA(g_lib.module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(t.id),
                                MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    ASSERT_NE(res, nullptr);
    const auto* base = static_cast<const unsigned char*>(LockResource(LoadResource(g_lib.module, res)));
    ASSERT_NE(base, nullptr);
    Reader r{base, base + SizeofResource(g_lib.module, res)};
    // The reads below advance through the header, so their order is the format's own; leaving one
    // out would shift everything after it.
    EXPECT_EQ(r.get<WORD>(), 1);       // dlgVer
    EXPECT_EQ(r.get<WORD>(), 0xFFFF);  // extended
    EXPECT_EQ(r.get<DWORD>(), 0u);     // help id
    EXPECT_EQ(r.get<DWORD>(), 0u);     // extended style
    EXPECT_EQ(r.get<DWORD>(), 0x80C808C8u);
    // Kept for later: the count comes early in the header but is compared after the font, before
    // the walk over the controls.
    const WORD count = r.get<WORD>();
    EXPECT_EQ(r.get<short>(), 0);
    EXPECT_EQ(r.get<short>(), 0);
    EXPECT_EQ(r.get<short>(), t.cx);
    EXPECT_EQ(r.get<short>(), t.cy);
    EXPECT_EQ(r.name_or_ordinal(), L"");  // no menu
    EXPECT_EQ(r.name_or_ordinal(), L"");  // the system's dialog class
    EXPECT_EQ(r.text(), t.caption);
    EXPECT_EQ(r.get<WORD>(), 8);    // points
    EXPECT_EQ(r.get<WORD>(), 400);  // weight
    EXPECT_EQ(r.get<BYTE>(), 0);    // not italic
    EXPECT_EQ(r.get<BYTE>(), 1);    // DEFAULT_CHARSET
    EXPECT_EQ(r.text(), L"MS Shell Dlg");
    ASSERT_EQ(count, t.controls.size());
    for (const Control& c : t.controls) {
      SCOPED_TRACE(c.id);
      r.align4(base);
      EXPECT_EQ(r.get<DWORD>(), 0u);  // help id
      EXPECT_EQ(r.get<DWORD>(), 0u);  // extended style
      EXPECT_EQ(r.get<DWORD>(), WS_CHILD | c.style);
      EXPECT_EQ(r.get<short>(), c.x);
      EXPECT_EQ(r.get<short>(), c.y);
      EXPECT_EQ(r.get<short>(), c.cx);
      EXPECT_EQ(r.get<short>(), c.cy);
      EXPECT_EQ(r.get<int32_t>(), c.id);
      EXPECT_TRUE(class_matches(r.name_or_ordinal(), c.cls)) << c.cls;
      EXPECT_EQ(r.name_or_ordinal(), c.text);
      // Each control may carry extra creation data, whose length stands here; it must be skipped
      // for the next control to be found.
      const WORD extra = r.get<WORD>();
      r.p += extra;
    }
    // Confirms that none of the reads above went past the resource, in which case the zeros they
    // returned would have been compared as if they were data.
    ASSERT_TRUE(r.ok);
  }
  // "ОК" in Cyrillic letters.
  EXPECT_EQ(std::wstring(L"ОК"), std::wstring(L"\x041E\x041A"));
}

// ---- the dialogs, driven ---------------------------------------------------------------------

// The library's calls of the system's dialogs, recorded on their way: the import slots of
// Selvat.dll for GetOpenFileNameA and GetSaveFileNameA point at recorders that note the
// request and call the system's function.
struct Request {
  std::string call;
  DWORD size = 0;
  HWND owner = nullptr;
  HINSTANCE instance = nullptr;
  std::string filter;
  bool has_initial = false, has_title = false, has_ext = false;
  std::string initial, title, ext;
  DWORD flags = 0;
  bool hook = false;
  ULONG_PTR template_id = 0;
  char* file = nullptr;
  DWORD max_file = 0;
  BOOL answer = FALSE;
  WORD offset = 0;
  // Both are taken on the thread that called the library, since the display count is raised and
  // lowered there.
  int cursor_before = 0, cursor_during = 0;  // the cursor's display count
  // The library's hook, as the system called it: WM_INITDIALOG seen, the focus on the dialog
  // right after it, every answer 0.
  bool hook_init = false, hook_focus = false, focus_before = false;
  int hook_messages = 0, hook_nonzero = 0;
};
LPOFNHOOKPROC g_library_hook = nullptr;
// Points at the request inside record while its dialog is open and is null otherwise; watch_hook
// runs within that time and writes straight into it.
Request* g_hooked = nullptr;
UINT_PTR CALLBACK watch_hook(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    // Taken before the library's hook sees the message, so a later difference in focus can be
    // attributed to that hook.
    g_hooked->focus_before = GetFocus() == dialog || IsChild(dialog, GetFocus());
  }
  // The real hook gets the message unchanged and its answer is passed on, so watching does not
  // alter how the dialog behaves.
  const UINT_PTR answer = g_library_hook(dialog, message, wp, lp);
  ++g_hooked->hook_messages;
  if (answer) ++g_hooked->hook_nonzero;
  if (message == WM_INITDIALOG) {
    g_hooked->hook_init = true;
    // The dialog passes a focus it gets on to one of its controls.
    g_hooked->hook_focus = GetFocus() == dialog || IsChild(dialog, GetFocus());
  }
  return answer;
}
int cursor_count() {
  // ShowCursor returns the count after its change, and there is no call that merely reads it.
  // Raising and lowering once gives the old value: from 0 it goes to 1 and back to 0, and 0 is
  // returned.
  ShowCursor(TRUE);
  return ShowCursor(FALSE);
}
std::vector<Request> g_requests;
bool g_file_accepted = false;
using DialogCall = BOOL(WINAPI*)(LPOPENFILENAMEA);
DialogCall g_real_open = nullptr, g_real_save = nullptr;

// Copies the whole request before the system's dialog runs, because that call writes into the file
// buffer and the structure, and the texts belong to the library.
BOOL record(const char* call, DialogCall real, LPOPENFILENAMEA o) {
  Request r;
  r.call = call;
  r.size = o->lStructSize;
  r.owner = o->hwndOwner;
  r.instance = o->hInstance;
  for (const char* p = o->lpstrFilter; p && *p; p += std::strlen(p) + 1) r.filter.append(p, std::strlen(p) + 1);
  r.filter += '\0';
  r.has_initial = o->lpstrInitialDir != nullptr;
  if (o->lpstrInitialDir) r.initial = o->lpstrInitialDir;
  r.has_title = o->lpstrTitle != nullptr;
  if (o->lpstrTitle) r.title = o->lpstrTitle;
  r.has_ext = o->lpstrDefExt != nullptr;
  if (o->lpstrDefExt) r.ext = o->lpstrDefExt;
  r.flags = o->Flags;
  r.hook = o->lpfnHook != nullptr;
  r.template_id = reinterpret_cast<ULONG_PTR>(o->lpTemplateName);
  r.file = o->lpstrFile;
  r.max_file = o->nMaxFile;
  r.cursor_during = cursor_count();
  g_library_hook = o->lpfnHook;
  g_hooked = &r;
  // Replaced only where the library supplied a hook, so a request without one reaches the system
  // as it was. The original is put back after the call, and the library sees its own structure
  // again.
  if (o->lpfnHook) o->lpfnHook = watch_hook;
  r.answer = real(o);
  o->lpfnHook = g_library_hook;
  g_hooked = nullptr;
  r.offset = o->nFileOffset;
  // 1537 is the template of the open and save dialogs. An accepted folder dialog does not count,
  // because its directory is remembered separately.
  if (r.answer && r.template_id == 1537) g_file_accepted = true;
  // Added after the dialog has closed, when the answer and the file offset are known.
  g_requests.push_back(r);
  return r.answer;
}
BOOL WINAPI record_open(LPOPENFILENAMEA o) { return record("open", g_real_open, o); }
BOOL WINAPI record_save(LPOPENFILENAMEA o) { return record("save", g_real_save, o); }

using slvutil::import_slot;


void redirect(void** slot, void* to) {
  DWORD old;
  // The page that holds the import slots may be read-only, so it is made writable for the one
  // store and then given its former protection back.
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = to;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// Wine shows the Unix root as drive Z:, so "/tmp/a.bmp" becomes "Z:\tmp\a.bmp".
std::string windows_path(const char* unix_path) {
  std::string s = std::string("Z:") + unix_path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

class Dialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void** open = import_slot(g_lib.module, "comdlg32.dll", "GetOpenFileNameA");
    void** save = import_slot(g_lib.module, "comdlg32.dll", "GetSaveFileNameA");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(save, nullptr);
    // The system's addresses are saved before the slots are redirected; the recorders call through
    // them and need them from the first dialog on.
    g_real_open = reinterpret_cast<DialogCall>(*open);
    g_real_save = reinterpret_cast<DialogCall>(*save);
    redirect(open, reinterpret_cast<void*>(record_open));
    redirect(save, reinterpret_cast<void*>(record_save));
  }
  void SetUp() override {
    g_requests.clear();
    dir = scratch("dialogs");
    sub = dir + "sub\\";
    CreateDirectoryA(sub.c_str(), nullptr);
    // The open dialog insists on an existing file, so the name the driver enters must be there.
    write_file(dir + "A.DBF", "\x30");
    // The host's window, active on this thread: the owner of the dialogs.
    host = CreateWindowA("STATIC", "Окно хоста", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                         nullptr, nullptr, nullptr);
    // The tests expect this window as the owner in the request, so it has to be the active one of
    // this thread when the library is called.
    SetForegroundWindow(host);
    SetActiveWindow(host);
  }
  void TearDown() override { DestroyWindow(host); }

  // One dialog: the driver plays the user; the export's result and the buffer.
  int drive(const char* caption, const std::string& answer, bool cancel, const std::string& shot,
            const std::function<int(char*)>& call) {
    // The export blocks until its dialog closes, so the driver has to be started before the call
    // and joined after it.
    slvutil::DialogDriver d;
    d.answer = answer;
    d.cancel = cancel;
    d.shot = shot;
    EXPECT_TRUE(d.start());
    std::memset(result, '#', sizeof result);
    const int cursor = cursor_count();
    const size_t calls = g_requests.size();
    const int r = call(result);
    d.join();
    // Raised for the dialog, lowered again after it.
    EXPECT_EQ(cursor_count(), cursor);
    // A new entry means that the library did reach the system. The count seen at that moment must
    // be exactly one above the count outside.
    if (g_requests.size() > calls) {
      EXPECT_EQ(g_requests.back().cursor_during, cursor + 1);
    }
    // The driver is local to this function, so what it saw is copied into the fixture for the test
    // to examine.
    folder = d.folder;
    focus_id = d.focus_id;
    found_ms = d.found_ms;
    name_box = d.name_box;
    seen_caption = d.caption;
    shot_saved = d.shot_saved;
    EXPECT_TRUE(d.found) << caption;
    // An empty caption means that the test makes no claim about the title, as when the system's
    // own is shown.
    if (*caption) {
      EXPECT_EQ(seen_caption, caption);
    }
    return r;
  }

  std::string dir, sub;
  HWND host = nullptr;
  char result[260];
  DWORD found_ms = 0;
  std::string name_box, seen_caption, folder;
  int focus_id = -2;
  bool shot_saved = false;
};

const char kFilter[] = "Таблицы|*.dbf|Все файлы|*.*";

TEST_F(Dialogs, FirstWithoutADirectoryOpensInTheCurrentOne) {
  // Only while no file dialog was accepted in this process (tests run in their order).
  if (g_file_accepted) GTEST_SKIP() << "a file dialog was accepted before";
  // The current directory is the one thing that points to sub here, so finding the dialog there
  // shows where it opens when neither an argument nor a remembered directory exists.
  ASSERT_TRUE(SetCurrentDirectoryA(sub.c_str()));
  drive("", "", true, "", [&](char* out) { return g_lib.SlvGetOpenFile(kFilter, "", "Первый выбор", out); });
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_FALSE(g_requests[0].has_initial);
  EXPECT_EQ(_stricmp((folder + "\\").c_str(), sub.c_str()), 0) << folder;
}

TEST_F(Dialogs, OpenAcceptedAndTheRequestAsPassed) {
  // SELVAT_SHOT_DIR has to be a string literal set by the build, as it is joined to the file name
  // at compile time.
  const std::string shot = windows_path(SELVAT_SHOT_DIR "/open-dialog.bmp");
  const int r = drive("Выбор таблицы", "A.DBF", false, shot, [&](char* out) {
    return g_lib.SlvGetOpenFile(kFilter, dir.c_str(), "Выбор таблицы", out);
  });
  std::printf("open dialog found after %lu ms, focus %d\n", found_ms, focus_id);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::string(result), dir + "A.DBF");
  // The library proposes no name; what stands in the box is the first pattern of the filter, put
  // there by the dialog.
  EXPECT_EQ(name_box, "*.dbf");
  EXPECT_TRUE(shot_saved);
  ASSERT_EQ(g_requests.size(), 1u);
  const Request& q = g_requests[0];
  EXPECT_EQ(q.call, "open");
  EXPECT_EQ(q.size, 76u);
  EXPECT_EQ(q.owner, host);
  EXPECT_EQ(q.instance, g_lib.module);
  // 29 bytes: 7 + 1 for the first description, 5 + 1 for its pattern, 9 + 1 and 3 + 1 for the
  // second pair, and one zero to end the list.
  EXPECT_EQ(q.filter, std::string("Таблицы\0*.dbf\0Все файлы\0*.*\0\0", 29));
  EXPECT_EQ(q.initial, dir);
  EXPECT_EQ(q.title, "Выбор таблицы");
  EXPECT_EQ(q.ext, "dbf");
  EXPECT_EQ(q.flags, DWORD(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE));
  EXPECT_EQ(q.flags, 0x1064u);
  EXPECT_TRUE(q.hook);
  EXPECT_TRUE(q.hook_init);
  EXPECT_FALSE(q.focus_before);  // the hook is what moves it
  EXPECT_TRUE(q.hook_focus);
  EXPECT_GT(q.hook_messages, 1);
  EXPECT_EQ(q.hook_nonzero, 0);
  EXPECT_EQ(q.template_id, 1537u);
  EXPECT_EQ(q.file, result);
  EXPECT_EQ(q.max_file, 260u);
  // The name begins right behind the directory, so the offset equals the directory's length with
  // its backslash.
  EXPECT_EQ(q.offset, dir.size());
}

TEST_F(Dialogs, RememberedDirectoriesKeptApart) {
  // An open accepted in dir: the next save without a directory opens there.
  ASSERT_EQ(drive("Выбор таблицы", "A.DBF", false, "", [&](char* out) {
              return g_lib.SlvGetOpenFile(kFilter, dir.c_str(), "Выбор таблицы", out);
            }), 1);
  int r = drive("Сохранение", "B.DBF", false, "", [&](char* out) {
    return g_lib.SlvGetSaveFile("Таблицы|*.dbf", "", "Сохранение", out);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::string(result), dir + "B.DBF");
  ASSERT_EQ(g_requests.size(), 2u);
  EXPECT_EQ(g_requests[1].call, "save");
  EXPECT_EQ(g_requests[1].initial, dir);
  EXPECT_EQ(g_requests[1].flags, 0x864u);
  EXPECT_EQ(g_requests[1].template_id, 1537u);
  EXPECT_FALSE(exists(dir + "B.DBF"));  // a name is chosen, nothing made

  // The folder dialog has its own.
  r = drive("Выбор папки", "", false, windows_path(SELVAT_SHOT_DIR "/folder-dialog.bmp"),
            [&](char* out) { return g_lib.SlvGetDir(sub.c_str(), "Выбор папки", out); });
  std::printf("folder dialog found after %lu ms\n", found_ms);
  EXPECT_TRUE(shot_saved);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(name_box, "1.1");
  // The dialog itself returned sub followed by a file name. The export gives back the part before
  // the offset, which the check of f.offset further down confirms to be all of sub.
  EXPECT_EQ(std::string(result), sub);
  // A reference into g_requests, valid until the next dialog adds an entry; the later checks
  // therefore call back() again.
  const Request& f = g_requests.back();
  EXPECT_EQ(f.call, "save");
  EXPECT_EQ(f.flags, 0x864u);
  EXPECT_EQ(f.template_id, 1536u);
  EXPECT_EQ(f.filter, std::string("1.1\0001.1\0\0", 9));
  EXPECT_EQ(f.ext, "1");
  EXPECT_EQ(f.offset, sub.size());

  // Each kind opens in its own; no title goes as none (the system's caption then).
  drive("", "", true, "", [&](char* out) { return g_lib.SlvGetDir("", nullptr, out); });
  std::printf("folder dialog without a title: \"%s\"\n", seen_caption.c_str());
  // Open was last accepted in dir and the folder dialog in sub. Asking both again without a
  // directory shows that neither has overwritten the other's memory.
  EXPECT_EQ(g_requests.back().initial, sub);
  EXPECT_FALSE(g_requests.back().has_title);
  drive("", "", true, "", [&](char* out) { return g_lib.SlvGetOpenFile(kFilter, "", "", out); });
  std::printf("open dialog without a title: \"%s\"\n", seen_caption.c_str());
  EXPECT_EQ(g_requests.back().initial, dir);
  EXPECT_FALSE(g_requests.back().has_title);
}

TEST_F(Dialogs, CancelAndAGivenDirectoryUsedOnce) {
  ASSERT_EQ(drive("Выбор таблицы", "A.DBF", false, "", [&](char* out) {
              return g_lib.SlvGetOpenFile(kFilter, dir.c_str(), "Выбор таблицы", out);
            }), 1);
  // Cancelled in sub: 0, an empty buffer, nothing remembered.
  const int r = drive("Выбор таблицы", "", true, "", [&](char* out) {
    return g_lib.SlvGetOpenFile(kFilter, sub.c_str(), "Выбор таблицы", out);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(result[0], '\0');
  EXPECT_EQ(g_requests.back().initial, sub);
  EXPECT_FALSE(g_requests.back().answer);
  // A save with a null directory, to see what the cancelled open left behind: it starts in dir, so
  // sub was used for that one call alone.
  drive("Выбор таблицы", "", true, "", [&](char* out) {
    return g_lib.SlvGetSaveFile(kFilter, nullptr, "Выбор таблицы", out);
  });
  EXPECT_EQ(g_requests.back().initial, dir);
}

TEST_F(Dialogs, FilterOverTheLimitShowsNothing) {
  // The letter, the bar and 257 more characters make 259, one above the longest filter that is
  // accepted.
  const std::string over = "Т|" + std::string(257, 'x');
  ASSERT_EQ(over.size(), 259u);
  // The exports are called without drive, whose driver would expect a dialog to turn up. If one
  // did appear here it would wait for a user, and the time limit would notice.
  const DWORD before = GetTickCount();
  std::memset(result, '#', sizeof result);
  EXPECT_EQ(g_lib.SlvGetOpenFile(over.c_str(), dir.c_str(), "Выбор таблицы", result), 0);
  EXPECT_EQ(result[0], '\0');
  EXPECT_EQ(g_lib.SlvGetSaveFile(over.c_str(), dir.c_str(), "Выбор таблицы", result), 0);
  EXPECT_TRUE(g_requests.empty());
  EXPECT_LT(GetTickCount() - before, 1000u);
  // The filter is valid this time, so the missing result buffer is what makes the call return 0
  // without a dialog.
  EXPECT_EQ(g_lib.SlvGetOpenFile(kFilter, dir.c_str(), "", nullptr), 0);
  EXPECT_TRUE(g_requests.empty());
}

}  // namespace
