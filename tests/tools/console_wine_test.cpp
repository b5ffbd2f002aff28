// Russian text in a real console of code page 866, as on a Russian workstation: this program
// makes a console of its own (AllocConsole), starts the tools with their stdout and stderr on
// it, and reads back what the console shows (ReadConsoleOutputCharacterW). With stdout on a
// file the same tools write UTF-8. The card is the virtual one of the PC/SC test stack.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_out.h"
#include "vcard_client.h"

namespace {

constexpr SHORT kWidth = 200, kHeight = 60;

HANDLE g_console = INVALID_HANDLE_VALUE;

std::string program_dir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\') + 1);
}

std::wstring wide(const char* utf8) {
  const std::u16string u = selvat::console::utf8_to_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}

void clear_screen() {
  const COORD origin = {0, 0};
  DWORD n = 0;
  FillConsoleOutputCharacterW(g_console, L' ', DWORD(kWidth) * kHeight, origin, &n);
  SetConsoleCursorPosition(g_console, origin);
}

// The console's rows, blanks at the end cut, up to the last row that holds anything.
std::vector<std::wstring> screen() {
  std::vector<std::wstring> rows;
  for (SHORT y = 0; y < kHeight; ++y) {
    std::wstring row(size_t(kWidth), L' ');
    DWORD n = 0;
    ReadConsoleOutputCharacterW(g_console, &row[0], kWidth, COORD{0, y}, &n);
    row.resize(n);
    row.erase(row.find_last_not_of(L' ') + 1);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Runs a tool of this folder with its stdout and stderr on the given handles; its exit code.
DWORD run(const std::string& tool_and_args, HANDLE out, HANDLE err) {
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi;
  std::string line = "\"" + program_dir() + tool_and_args;
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << line << ": error " << GetLastError();
    return 999;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 999;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// The tool on the console: its exit code and the rows it left.
DWORD on_console(const std::string& tool_and_args, std::vector<std::wstring>* rows) {
  clear_screen();
  const DWORD code = run(tool_and_args, g_console, g_console);
  *rows = screen();
  return code;
}

// The tool with stdout on a file (stderr on the console): its exit code and the file's bytes.
DWORD to_file(const std::string& tool_and_args, std::string* bytes) {
  char path[MAX_PATH];
  GetTempFileNameA(".", "out", 0, path);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  clear_screen();
  const DWORD code = run(tool_and_args, f, g_console);
  CloseHandle(f);
  const HANDLE r = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buf[65536];
  DWORD n = 0;
  ReadFile(r, buf, sizeof buf, &n, nullptr);
  CloseHandle(r);
  DeleteFileA(path);
  bytes->assign(buf, n);
  return code;
}

class RealConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    g_console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(g_console, INVALID_HANDLE_VALUE);
    // A Russian workstation's console.
    ASSERT_TRUE(SetConsoleOutputCP(866));
    ASSERT_TRUE(SetConsoleScreenBufferSize(g_console, COORD{kWidth, kHeight})) << GetLastError();
    ASSERT_TRUE(selvat_test::insertCard(0, "sample.card"));
  }
};

// What the tools must not do: UTF-8 bytes written to this console come out as other
// characters. (This is what makes the tests below able to fail.)
TEST_F(RealConsole, Utf8BytesComeOutGarbled) {
  ASSERT_EQ(GetConsoleOutputCP(), 866u);
  clear_screen();
  const char utf8[] = "\xD0\xA4\xD0\xB0\xD0\xBC";  // "Фам"
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(g_console, utf8, sizeof utf8 - 1, &n, nullptr));
  const std::vector<std::wstring> rows = screen();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], L"\u2568\u0434\u2568\u2591\u2568\u255D");  // ╨д╨░╨╝: the bytes read as code page 866
}

// The library in this process, on the system's own calls.
TEST_F(RealConsole, TheLibraryWritesCharacters) {
  const HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, g_console);
  clear_screen();
  EXPECT_TRUE(selvat::console::is_console(selvat::console::Stream::kOut));
  EXPECT_TRUE(selvat::console::out("\xD0\xA4\xD0\xB0\xD0\xBC\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x8F\n\xE2\x84\x96 1\n"));
  SetStdHandle(STD_OUTPUT_HANDLE, old);
  EXPECT_EQ(screen(), (std::vector<std::wstring>{L"Фамилия", L"№ 1"}));
}

struct ToolCase {
  const char* command;     // the tool of this folder and its arguments
  DWORD status;
  const char* rows_utf8;   // the console's rows, '\n' between them ("" none)
};

// Each tool on the console, stdout and stderr both there.
TEST_F(RealConsole, ToolsShowRussianOnTheConsole) {
  const std::string missing = program_dir() + "Нет такого файла.dbf";
  const ToolCase cases[] = {
      {"slvcard.exe\" field 1", 0, "\xD0\xA1\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0"},
      {"slvcard.exe\" field 7", 0,
       "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD0\xB9\xD1\x81\xD0\xBA\xD0\xB0\xD1\x8F "
       "\xD0\xA4\xD0\xB5\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F"},
      // stderr: the tool's own message with the argument echoed, in Russian on this Russian system
      {"slvcard.exe\" Чтение", 2,
       "slvcard: \xD0\xBD\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xB0\xD1\x8F \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB4\xD0\xB0 \xD0\xA7\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5\n"
       "\xD0\x98\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5: slvcard list | check | read | field N | line [-s \xD0\xA0\xD0\x90\xD0\x97\xD0\x94] | log | report  [-r \xD0\xA1\xD0\xA7\xD0\x98\xD0\xA2\xD0\xAB\xD0\x92\xD0\x90\xD0\xA2\xD0\x95\xD0\x9B\xD0\xAC] [-d \xD0\x9F\xD0\x90\xD0\x9F\xD0\x9A\xD0\x90]\n"
       "\xD0\x9A\xD0\xBE\xD0\xB4\xD1\x8B \xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F: 0 \xE2\x80\x94 \xD1\x81\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0\xD0\xBD\xD0\xBE, 1 \xE2\x80\x94 \xD0\xBD\xD0\xB5 \xD1\x81\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0\xD0\xBD\xD0\xBE (\xD0\xBF\xD1\x80\xD0\xB8\xD1\x87\xD0\xB8\xD0\xBD\xD0\xB0 \xD0\xB2 stderr), 2 \xE2\x80\x94 \xD0\xBD\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0\xD1\x8F \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB4\xD0\xBD\xD0\xB0\xD1\x8F \xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0\n"
       "slvcard --help \xD0\xBE\xD0\xB1\xD1\x8A\xD1\x8F\xD1\x81\xD0\xBD\xD1\x8F\xD0\xB5\xD1\x82 \xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD1\x83\xD1\x8E \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB4\xD1\x83"},
      {"slvutil.exe\" close \"Нет такого окна\"", 1,
       "0\nno window\n"
       "slvutil: no top-level window has the caption \"\xD0\x9D\xD0\xB5\xD1\x82 \xD1\x82\xD0\xB0\xD0\xBA\xD0\xBE"
       "\xD0\xB3\xD0\xBE \xD0\xBE\xD0\xBA\xD0\xBD\xD0\xB0\""},
      {"host-harness.exe\" --builtin FirstUp \"\\\"иван иванович\\\"\"", 0,
       "bound (built in): 88 functions\n"
       "FirstUp(\"\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD \xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x87\") = "
       "C 13 \"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x87\" "
       "[C8 E2 E0 ED 20 C8 E2 E0 ED EE E2 E8 F7]"},
  };
  for (const ToolCase& c : cases) {
    std::vector<std::wstring> rows;
    EXPECT_EQ(on_console(c.command, &rows), c.status) << c.command;
    std::vector<std::wstring> want;
    std::wstring all = wide(c.rows_utf8);
    for (size_t at = 0; !all.empty();) {
      const size_t nl = all.find(L'\n', at);
      want.push_back(all.substr(at, nl == std::wstring::npos ? std::wstring::npos : nl - at));
      if (nl == std::wstring::npos) break;
      at = nl + 1;
    }
    EXPECT_EQ(rows, want) << c.command;
  }

  // The system's message on stderr, Russian from the ANSI code page.
  std::vector<std::wstring> rows;
  EXPECT_EQ(on_console("slvutil.exe\" short \"" + missing + "\"", &rows), 1u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], L"0");
  EXPECT_NE(rows[1].find(L"Нет такого файла.dbf"), std::wstring::npos);
  EXPECT_EQ(rows[2].find(L"slvutil: GetShortPathNameA: error 2: Файл не найден."), 0u);
}

// The same tools with stdout on a file: UTF-8 bytes, as in a pipe.
TEST_F(RealConsole, ToAFileTheToolsWriteUtf8) {
  const ToolCase cases[] = {
      // the C run time's text mode: lines end in CR LF, as the tools always wrote them
      {"slvcard.exe\" field 1", 0, "\xD0\xA1\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0\r\n"},
      {"slvcard.exe\" read", 0, nullptr},
      {"slvutil.exe\" close \"Нет такого окна\"", 1, "0\r\nno window\r\n"},
      // in a UTF-8 environment (the test machine's); the escaped form elsewhere
      {"host-harness.exe\" --builtin FirstUp \"\\\"иван\\\"\"", 0,
       "bound (built in): 88 functions\r\n"
       "FirstUp(\"\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\") = C 4 \"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\" [C8 E2 E0 ED]\r\n"},
  };
  for (const ToolCase& c : cases) {
    std::string bytes;
    EXPECT_EQ(to_file(c.command, &bytes), c.status) << c.command;
    if (c.rows_utf8) {
      EXPECT_EQ(bytes, c.rows_utf8) << c.command;
    }
    // On the console only what went to stderr: slvutil's reason.
    const std::vector<std::wstring> rows = screen();
    if (std::string(c.command).find("slvutil") == 0)
      EXPECT_EQ(rows, std::vector<std::wstring>{L"slvutil: no top-level window has the caption \"Нет такого окна\""});
    else
      EXPECT_TRUE(rows.empty()) << c.command;
  }
  std::string bytes;
  to_file("slvcard.exe\" read", &bytes);
  EXPECT_NE(bytes.find(" 1 \xD0\xA4\xD0\xB0\xD0\xBC\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x8F           : "
                       "\xD0\xA1\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0\r\n"),
            std::string::npos)
      << bytes;
}

}  // namespace
