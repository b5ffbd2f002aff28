// The file, directory and system functions through the real selvat.fll (loaded and bound as
// the host does), on the system itself. Boxes are answered by a second thread, which also
// reads their texts and the process error mode while they are up.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "checksum_library.h"

using checksum_test::Library;
using checksum_test::write_file;
using checksum_test::read_file;
using checksum_test::run_unix;
using checksum_test::unix_name;
using checksum_test::with_pid;
using selvat::CallRecord;

namespace {

Library& lib() {
  static Library* l = new Library();
  return *l;
}

std::string described(const std::string& name, std::vector<SlvParameter> args) {
  return selvat::Describe(lib().call(name, std::move(args)));
}
SlvParameter text(const std::string& s) { return lib().text(s); }
SlvParameter integer(int32_t v) { return Library::integer(v); }

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool is_dir(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned error_mode() {
  using Get = UINT(WINAPI*)();
  static Get get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetErrorMode")));
  return get ? get() : 0xFFFFFFFFu;
}

// A scratch folder of this process, in the current directory.
const std::string& scratch() {
  static const std::string dir = [] {
    std::string d = with_pid("files-scratch");
    CreateDirectoryA(d.c_str(), nullptr);
    return d;
  }();
  return dir;
}
std::string in_scratch(const std::string& name) { return scratch() + "\\" + name; }
std::string full_path(const std::string& name) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  return std::string(full, n);
}

// What the box thread saw.
struct BoxSeen {
  bool found = false;
  bool has_button = false;
  HWND owner = nullptr;
  std::string text;
  unsigned mode = 0;
};

// Waits for a message box with the caption, notes its text and the error mode, runs while_up
// (if given) with the box still up, and presses the button.
class BoxAnswer {
 public:
  BoxAnswer(const std::string& caption, int button, int wait_ms = 10000,
            std::function<void()> while_up = nullptr)
      : while_up_(std::move(while_up)),
        thread_([this, caption, button, wait_ms] { run(caption, button, wait_ms); }) {}
  ~BoxAnswer() {
    if (thread_.joinable()) thread_.join();
  }
  BoxSeen seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void run(const std::string& caption, int button, int wait_ms) {
    HWND box = nullptr;
    for (int waited = 0; waited < wait_ms && !box; waited += 5) {
      // Only a box of this process: another test on the desktop may show one of that caption.
      for (HWND b = FindWindowExA(nullptr, nullptr, "#32770", caption.c_str()); b && !box;
           b = FindWindowExA(nullptr, b, "#32770", caption.c_str())) {
        DWORD pid = 0;
        GetWindowThreadProcessId(b, &pid);
        if (pid == GetCurrentProcessId()) box = b;
      }
      if (!box) Sleep(5);
    }
    if (!box) return;
    seen_.found = true;
    seen_.mode = error_mode();
    seen_.owner = GetWindow(box, GW_OWNER);
    char buf[1024] = {};
    GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);
    seen_.text = buf;
    HWND b = GetDlgItem(box, button);
    seen_.has_button = b != nullptr;
    if (while_up_) while_up_();
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(b));
  }
  BoxSeen seen_;
  std::function<void()> while_up_;
  std::thread thread_;
};

const char kCopyCaption[] = "Копирование";
const std::string kCopyFailed = "Ошибка при копировании файла\n";

TEST(Files, LibraryBinds) { ASSERT_TRUE(lib().ok()) << lib().why(); }

TEST(Files, ExistenceDirectoriesAndTrailingBackslash) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string d = in_scratch("tree");
  ASSERT_TRUE(CreateDirectoryA(d.c_str(), nullptr));
  write_file(d + "\\f.txt", "x");
  struct Case {
    const char* name;
    std::string arg;
    const char* result;
  } cases[] = {
      {"ISFILE", d + "\\f.txt", "L .T."},
      {"ISFILE", d, "L .T."},   // a directory may be read too
      {"ISFILE", d + "\\missing", "L .F."},
      {"CHECKPATH", d + "\\", "L .T."},
      {"CHECKPATH", d + "\\f.txt\\", "L .T."},
      {"CHECKPATH", d + "\\missing\\", "L .F."},
      {"CHECKPATH", "\\", "L .F."},   // tests the empty path
      {"CHECKPATH", "", "L .F."},
      {"MAKEDIR", d + "\\new\\", "L .T."},
      {"MAKEDIR", d + "\\new", "L .F."},          // already there
      {"MAKEDIR", d + "\\a\\b", "L .F."},         // one level only
      {"DELETEDIR", d + "\\new\\", "L .T."},
      {"DELETEDIR", d, "L .F."},                  // holds a file
      {"DELETEDIR", d + "\\new", "L .F."},        // gone
      {"DELETEDIR", "\\", "L .F."},
      {"REMOVEFILE", d + "\\missing", "L .F."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(described(c.name, {text(c.arg)}), c.result) << c.name << "(" << c.arg << ")";
  EXPECT_FALSE(exists(d + "\\new"));
  EXPECT_FALSE(exists(d + "\\a"));
  EXPECT_TRUE(is_dir(d));

  // REMOVEFILE of a file, and of a name with a zero byte inside, which must not remove the file
  // its first part names.
  write_file(d + "\\z.dbf", "keep");
  EXPECT_EQ(described("REMOVEFILE", {text(d + "\\z.dbf" + std::string("\0x", 2))}), "L .F.");
  EXPECT_EQ(read_file(d + "\\z.dbf"), "keep");
  EXPECT_EQ(described("MAKEDIR", {text(d + "\\nd" + std::string("\0x", 2))}), "L .F.");
  EXPECT_FALSE(exists(d + "\\nd"));
  EXPECT_EQ(described("REMOVEFILE", {text(d + "\\z.dbf")}), "L .T.");
  EXPECT_FALSE(exists(d + "\\z.dbf"));
  // "?" parameters that are not text.
  EXPECT_EQ(described("REMOVEFILE", {integer(5)}), "error 302");
  EXPECT_EQ(described("DELETEDIR", {Library::logical(true)}), "error 302");

  EXPECT_EQ(described("REMOVEFILE", {text(d + "\\f.txt")}), "L .T.");
  EXPECT_EQ(described("DELETEDIR", {text(d)}), "L .T.");
  EXPECT_FALSE(exists(d));
}

TEST(Files, RenameAndCopySetNoResult) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string a = in_scratch("a.txt"), b = in_scratch("b.txt"), c = in_scratch("c.txt");
  write_file(a, "alpha");
  EXPECT_EQ(described("RENAMEFILE", {text(a), text(b)}), "no result");
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(read_file(b), "alpha");

  // Onto an existing name: both stay as they were.
  write_file(a, "other");
  EXPECT_EQ(described("RENAMEFILE", {text(a), text(b)}), "no result");
  EXPECT_EQ(read_file(a), "other");
  EXPECT_EQ(read_file(b), "alpha");

  // COPYFILE overwrites.
  write_file(c, "old contents, longer");
  EXPECT_EQ(described("COPYFILE", {text(b), text(c)}), "no result");
  EXPECT_EQ(read_file(c), "alpha");
  EXPECT_EQ(read_file(b), "alpha");
  EXPECT_EQ(described("COPYFILE", {text(in_scratch("missing")), text(c)}), "no result");
  EXPECT_EQ(read_file(c), "alpha");

  // A name cut by a zero byte reaches nothing.
  const std::string d = in_scratch("d.txt");
  EXPECT_EQ(described("RENAMEFILE", {text(a), text(d + std::string("\0x", 2))}), "no result");
  EXPECT_EQ(described("COPYFILE", {text(a), text(d + std::string("\0x", 2))}), "no result");
  EXPECT_FALSE(exists(d));
  EXPECT_EQ(read_file(a), "other");
  EXPECT_EQ(described("COPYFILE", {text(a), integer(1)}), "error 11");   // the host's check
  for (const std::string& f : {a, b, c}) DeleteFileA(f.c_str());
}

// Every member leaves the process error mode as it found it, also when it raised 302;
// SETSEMAPHORE sets it and gives the previous one.
TEST(Files, ErrorModeAfterEveryMember) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const unsigned start = SEM_NOOPENFILEERRORBOX;
  SetErrorMode(start);
  ASSERT_EQ(error_mode(), start);
  const std::string f = in_scratch("mode.txt"), g = in_scratch("mode2.txt");
  write_file(f, "m");
  const std::string dir = in_scratch("mode-dir");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"ISFILE", {f}},           {"CHECKPATH", {f}},       {"CHECKDRIVE", {f}},
      {"MAKEDIR", {dir}},        {"DELETEDIR", {dir}},     {"COPYFILE", {f, g}},
      {"REMOVEFILE", {g}},       {"RENAMEFILE", {f, g}},   {"RENAMEFILE", {g, f}},
      {"LZEXPAND", {f, g}},      {"SHORTPATH", {f}},       {"GETPPS", {full_path(f), "s", "k"}},
      {"INSTFONT", {"missing.ttf", "DejaVu Sans"}},
  };
  for (const Case& c : cases) {
    std::vector<SlvParameter> args;
    for (const std::string& a : c.args) args.push_back(text(a));
    CallRecord r = lib().call(c.name, args);
    EXPECT_TRUE(r.ok()) << c.name << ": " << selvat::Describe(r);
    EXPECT_EQ(error_mode(), start) << c.name;
  }
  EXPECT_EQ(read_file(g), "m");   // the LZEXPAND copy
  // The "?" members raise 302 themselves; the host refuses the others' non-text first.
  for (const char* name : {"REMOVEFILE", "DELETEDIR"}) {
    EXPECT_EQ(described(name, {integer(1)}), "error 302") << name;
    EXPECT_EQ(error_mode(), start) << name;
  }
  EXPECT_EQ(described("MSGBOX", {text("m"), text("c"), integer(-9999)}), "error 302");
  EXPECT_EQ(error_mode(), start);

  EXPECT_EQ(described("SETSEMAPHORE", {integer(1)}), "I 32768 (width 10)");
  EXPECT_EQ(error_mode(), 1u);
  EXPECT_EQ(described("SETSEMAPHORE", {integer(int32_t(start))}), "I 1 (width 10)");
  EXPECT_EQ(error_mode(), start);
  EXPECT_EQ(described("SETSEMAPHORE", {Library::logical(true)}), "error 11");   // the host's check
  DeleteFileA(f.c_str());
  DeleteFileA(g.c_str());
}

TEST(Files, CheckDriveLeavesNoProbeAndKeepsAFileOfItsName) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  const std::string drive(1, cwd[0]);
  const std::string probe = std::string(cwd) + "\\QWERTYUI.OPA";
  DeleteFileA(probe.c_str());
  EXPECT_EQ(described("CHECKDRIVE", {text(drive)}), "L .T.");
  EXPECT_FALSE(exists(probe));
  EXPECT_EQ(described("CHECKDRIVE", {text(drive + ":\\anything")}), "L .T.");

  // A file of the probe's name stays as it was; the drive is still found writable.
  write_file(probe, "precious");
  EXPECT_EQ(described("CHECKDRIVE", {text(drive)}), "L .T.");
  EXPECT_EQ(read_file(probe), "precious");
  EXPECT_FALSE(exists(std::string(cwd) + "\\QWERTY00.OPA"));
  DeleteFileA(probe.c_str());

  EXPECT_EQ(described("CHECKDRIVE", {text("")}), "L .F.");
  // A letter no drive is mapped to.
  for (char l = 'Q'; l <= 'Y'; ++l) {
    const std::string root = std::string(1, l) + ":\\";
    if (GetDriveTypeA(root.c_str()) != DRIVE_NO_ROOT_DIR) continue;
    EXPECT_EQ(described("CHECKDRIVE", {text(std::string(1, l))}), "L .F.") << l;
    break;
  }
}

TEST(Files, ShortPath) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string long_name = in_scratch("A Long File Name For Short.text");
  write_file(long_name, "s");
  CallRecord r = lib().call("SHORTPATH", {text(long_name)});
  ASSERT_TRUE(r.ok()) << selvat::Describe(r);
  ASSERT_EQ(r.result.type, 'C');
  const std::string s = r.result.bytes;
  EXPECT_NE(s, long_name);
  EXPECT_EQ(s.find(' '), std::string::npos) << s;
  char back[MAX_PATH] = {};
  ASSERT_NE(GetLongPathNameA(s.c_str(), back, sizeof back), 0u) << s;
  EXPECT_EQ(full_path(back), full_path(long_name));
  DeleteFileA(long_name.c_str());

  EXPECT_EQ(described("SHORTPATH", {text(in_scratch("no such file.txt"))}), "C 0 \"\" []");
  EXPECT_EQ(described("SHORTPATH", {text(std::string(300, 'p'))}), "C 0 \"\" []");
  EXPECT_EQ(described("SHORTPATH", {integer(1)}), "error 11");   // the host refuses it first
}

TEST(Files, TempFileNameInTheCurrentDirectory) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  for (const char* prefix : {"slv", ""}) {
    CallRecord r = lib().call("GETTFN", {text(prefix)});
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    const std::string name = r.result.bytes;
    ASSERT_FALSE(name.empty()) << prefix;
    EXPECT_TRUE(exists(name)) << name;   // the system made the file
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    const std::string full = full_path(name);
    EXPECT_EQ(full.substr(0, full.find_last_of('\\')), cwd);
    DeleteFileA(name.c_str());
  }
}

TEST(Files, ProfileValues) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string ini = full_path(in_scratch("values.ini"));
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  write_file(ini, "[main]\r\nlong=" + hundred + "\r\nempty=\r\nname=Иванов\r\n");
  struct Case {
    std::string file, section, key, value;
  } cases[] = {
      {ini, "main", "long", hundred.substr(0, 63)},
      {ini, "main", "empty", ""},
      {ini, "main", "name", "Иванов"},
      {ini, "main", "missing", "Undefined"},
      {ini, "other", "long", "Undefined"},
      {full_path(in_scratch("missing.ini")), "main", "long", "Undefined"},
  };
  for (const Case& c : cases) {
    CallRecord r = lib().call("GETPPS", {text(c.file), text(c.section), text(c.key)});
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_EQ(r.result.bytes, c.value) << c.section << "." << c.key;
  }
  DeleteFileA(ini.c_str());
}

// An SZDD file made by hand: "abc" as literals, then a match of 6 bytes from the window
// position where they went (0xFF0), so the file expands to "abcabcabc".
std::string szdd_abc3() {
  std::string s = "SZDD\x88\xF0\x27\x33";
  s += 'A';
  s += '\0';
  s += std::string("\x09\x00\x00\x00", 4);
  s += std::string("\x07" "abc" "\xF0\xF3", 6);
  return s;
}

TEST(Files, LzExpandCopiesExpandsAndKeepsTheDestination) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string plain = in_scratch("plain.bin"), packed = in_scratch("packed.bi_"),
                    empty = in_scratch("empty.bin"), out = in_scratch("out.bin");
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += char(i * 7);
  write_file(plain, bytes);
  write_file(packed, szdd_abc3());
  write_file(empty, "");
  struct Case {
    std::string source, expanded;
  } cases[] = {{plain, bytes}, {packed, "abcabcabc"}, {empty, ""}};
  for (const Case& c : cases) {
    write_file(out, "previous contents");
    EXPECT_EQ(described("LZEXPAND", {text(c.source), text(out)}), "L .T.") << c.source;
    EXPECT_EQ(read_file(out), c.expanded) << c.source;
  }

  // A file compressed by mscompress (SZDD, as COMPRESS.EXE makes it).
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i % 37) + " of the suite\r\n";
  const std::string original = in_scratch("text.txt");
  write_file(original, lines);
  run_unix("mscompress '" + unix_name(original) + "'");
  const std::string compressed = original + "_";
  ASSERT_TRUE(exists(compressed)) << "mscompress (scripts/setup.sh installs it)";
  const std::string packed_bytes = read_file(compressed);
  EXPECT_EQ(packed_bytes.compare(0, 4, "SZDD"), 0);
  EXPECT_LT(packed_bytes.size(), lines.size() / 2);
  EXPECT_EQ(described("LZEXPAND", {text(compressed), text(out)}), "L .T.");
  EXPECT_EQ(read_file(out), lines);

  // A missing source: the box, false, and the destination untouched.
  write_file(out, "keep me");
  {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(in_scratch("missing.bin")), text(out)}), "L .F.");
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, kCopyFailed + out);
    EXPECT_EQ(seen.mode, 3u);
  }
  EXPECT_EQ(read_file(out), "keep me");

  // A compressed source whose expansion is not the length its header names: the system expands
  // a cut one as far as its bytes go and says so, and one whose header names less past that
  // length. False and the box, and the destination keeps its bytes.
  const std::string cut = in_scratch("cut.tx_"), cut_abc = in_scratch("cut-abc.bi_"),
                    short_header = in_scratch("six.bi_");
  write_file(cut, packed_bytes.substr(0, packed_bytes.size() / 3));
  write_file(cut_abc, szdd_abc3().substr(0, 18));   // "abc" of the 9 bytes named
  std::string six = szdd_abc3();
  six[10] = 6;                                      // names 6 of its 9 bytes
  write_file(short_header, six);
  for (const std::string& source : {cut, cut_abc, short_header}) {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(source), text(out)}), "L .F.") << source;
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found) << source;
    EXPECT_EQ(seen.text, kCopyFailed + out);
    EXPECT_EQ(read_file(out), "keep me") << source;
  }
  for (const std::string& f : {cut, cut_abc, short_header, compressed, original})
    EXPECT_TRUE(DeleteFileA(f.c_str())) << f;

  // A compressed header of an unknown method (the magic right, the rest garbage): false and
  // the box, and the destination keeps its bytes; nothing of ours is left beside it.
  const std::string bad = in_scratch("bad.bi_");
  std::string bad_bytes = szdd_abc3();
  bad_bytes[8] = 'B';
  const std::string garbage = std::string("SZDD\x88\xF0\x27\x33") + "garbage, no header";
  const std::string garbled = in_scratch("garbled.bi_");
  write_file(bad, bad_bytes);
  write_file(garbled, garbage);
  for (const std::string& source : {bad, garbled}) {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(source), text(out)}), "L .F.") << source;
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, kCopyFailed + out);
    EXPECT_EQ(read_file(out), "keep me") << source;
  }
  EXPECT_TRUE(DeleteFileA(bad.c_str()));
  EXPECT_TRUE(DeleteFileA(garbled.c_str()));

  // A read-only destination is refused (the system refuses to create over one; Wine as root
  // would not): the box, and its bytes stay.
  SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY);
  {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(plain), text(out)}), "L .F.");
    EXPECT_TRUE(answer.seen().found);
  }
  SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_file(out), "keep me");
  // Only the files the test made are in the scratch folder: no temporary file of ours.
  {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(in_scratch("~*").c_str(), &d);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << d.cFileName;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }

  // A destination that cannot be made, its name longer than the old message buffer held.
  const std::string deep = in_scratch("no-such-dir\\" + std::string(150, 'n') + ".bin");
  {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(plain), text(deep)}), "L .F.");
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, kCopyFailed + deep);
  }
  // No handle of either file is left open: both can be removed.
  for (const std::string& f : {plain, packed, empty, out}) EXPECT_TRUE(DeleteFileA(f.c_str())) << f;
}

TEST(Files, MsgBoxButtonCodes) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  SetErrorMode(SEM_NOOPENFILEERRORBOX);
  struct Case {
    int style, button, code;
  } cases[] = {
      {MB_OK, IDOK, 1},
      {MB_OKCANCEL, IDCANCEL, 2},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK, 1},
      {MB_ABORTRETRYIGNORE, IDABORT, 3},
      {MB_ABORTRETRYIGNORE, IDRETRY, 4},
      {MB_ABORTRETRYIGNORE, IDIGNORE, 5},
      {MB_YESNOCANCEL, IDYES, 6},
      {MB_YESNOCANCEL, IDNO, 7},
      {MB_YESNO | MB_ICONSTOP, IDNO, 7},
      {MB_RETRYCANCEL, IDRETRY, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string caption = "Вопрос " + std::to_string(n++);
    const std::string message = "Сохранить изменения?\nДа или нет";
    BoxAnswer answer(caption, c.button);
    EXPECT_EQ(described("MSGBOX", {text(message), text(caption), integer(c.style)}),
              "I " + std::to_string(c.code) + " (width 10)")
        << c.style;
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found) << c.style;
    EXPECT_TRUE(seen.has_button) << c.style;
    EXPECT_EQ(seen.text, message);
    EXPECT_EQ(seen.mode, unsigned(SEM_NOOPENFILEERRORBOX));
  }

  // The no-value marker as the style: 302 and no box.
  {
    BoxAnswer answer("Не показывать", IDOK, 400);
    EXPECT_EQ(described("MSGBOX", {text("x"), text("Не показывать"), integer(-9999)}),
              "error 302");
    EXPECT_FALSE(answer.seen().found);
  }
  EXPECT_EQ(described("MSGBOX", {integer(1), text("c"), integer(0)}), "error 11");
  EXPECT_EQ(described("MSGBEEP", {integer(0)}), "L .T.");
  EXPECT_EQ(described("MSGBEEP", {integer(-1)}), "L .T.");
  EXPECT_EQ(described("MSGBEEP", {integer(-9999)}), "error 302");
}

// The boxes of MSGBOX and LZEXPAND belong to the active window.
TEST(Files, BoxesBelongToTheActiveWindow) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  HWND w = CreateWindowA("STATIC", "files test window", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  // Made active again before each call: a program of another test on the same desktop may
  // take the activation while a box is up.
  const auto activate = [w] {
    SetForegroundWindow(w);
    SetActiveWindow(w);
    return GetActiveWindow() == w;
  };
  ASSERT_TRUE(activate());
  {
    BoxAnswer answer("Владелец", IDOK);
    EXPECT_EQ(described("MSGBOX", {text("m"), text("Владелец"), integer(MB_OK)}),
              "I 1 (width 10)");
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, w);
  }
  ASSERT_TRUE(activate());
  {
    BoxAnswer answer(kCopyCaption, IDOK);
    EXPECT_EQ(described("LZEXPAND", {text(in_scratch("none")), text(in_scratch("x"))}), "L .F.");
    const BoxSeen seen = answer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, w);
  }
  DestroyWindow(w);
}

// A family name of six letters no other run uses.
std::string unique_family_word() {
  DWORD v = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  std::string w = "Q";
  for (int i = 0; i < 5; ++i, v /= 26) w += char('a' + v % 26);
  return w;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(Files, InstFontPresentAddedAndFailing) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string dejavu = read_file("Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
  ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core";
  // Present: 0, and the (missing) file is never looked at.
  EXPECT_EQ(described("INSTFONT", {text("Z:\\no\\such.ttf"), text("DejaVu Sans")}),
            "I 0 (width 2)");

  const std::string word = unique_family_word();
  auto wide = [](const std::string& a) {
    std::string w;
    for (char c : a) {
      w += '\0';
      w += c;
    }
    return w;
  };
  std::string copy = replace_all(dejavu, "DejaVu", word);
  copy = replace_all(copy, wide("DejaVu"), wide(word));
  const std::string file = full_path(in_scratch(word + ".ttf"));
  write_file(file, copy);
  const std::string family = word + " Sans";
  EXPECT_EQ(described("INSTFONT", {text(file), text(family)}), "I 1 (width 2)") << family;
  EXPECT_EQ(described("INSTFONT", {text("Z:\\no\\such.ttf"), text(family)}), "I 0 (width 2)");
  RemoveFontResourceA(file.c_str());

  EXPECT_EQ(described("INSTFONT", {text("Z:\\no\\such.ttf"), text(unique_family_word() + "x")}),
            "I -1 (width 2)");
  EXPECT_EQ(described("INSTFONT", {text("a.ttf"), integer(3)}), "error 11");
  DeleteFileA(file.c_str());
}

// WinHelpA hands its request to the window of class MS_WINHELP: this test's own.
struct HelpRequest {
  bool seen = false;
  ULONG_PTR tag = 0;
  unsigned command = 0;
  std::string file, data;
};
HelpRequest g_help;

LRESULT CALLBACK HelpWindow(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COPYDATA) {
    const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const char* p = static_cast<const char*>(cds->lpData);
    g_help.seen = true;
    g_help.tag = cds->dwData;
    WORD command, file, data;
    std::memcpy(&command, p + 2, 2);
    std::memcpy(&file, p + 12, 2);
    std::memcpy(&data, p + 14, 2);
    g_help.command = command;
    g_help.file = file ? p + file : "";
    g_help.data = data ? p + data : "";
    return 1;
  }
  return DefWindowProcA(w, m, wp, lp);
}

TEST(Files, WinHelpKeywordOrContents) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = HelpWindow;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "MS_WINHELP";
  RegisterClassA(&wc);
  HWND w = CreateWindowA("MS_WINHELP", "help", 0, 0, 0, 10, 10, nullptr, nullptr,
                         wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  struct Case {
    std::string key;
    unsigned command;
  } cases[] = {{"Полис", 257}, {"", 3}};
  for (const Case& c : cases) {
    g_help = HelpRequest();
    EXPECT_EQ(described("WINHELP", {text("C:\\suite\\help.hlp"), text(c.key)}), "L .T.");
    ASSERT_TRUE(g_help.seen);
    EXPECT_EQ(g_help.tag, 0x0A1DE505u);
    EXPECT_EQ(g_help.command, c.command);
    EXPECT_EQ(g_help.file, "C:\\suite\\help.hlp");
    EXPECT_EQ(g_help.data, c.key);
  }
  DestroyWindow(w);
  EXPECT_EQ(described("WINHELP", {text("a.hlp"), integer(1)}), "error 11");
}

}  // namespace
