// SlvSwitch.exe started as a program starts it: the program of argument 1, with argument 2,
// by the process-start rules; the probe records how it was started.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "launcher_support.h"

using namespace launcher_test;

namespace {

struct SwitchRun {
  RunResult result;
  std::map<std::string, std::string> record;
};

// SlvSwitch.exe with the command-line tail, in cwd; the probe's record (waited for only when
// expected).
SwitchRun run_switch(const std::string& tail, const std::string& cwd, bool expect_start = true) {
  ProbeRecord probe;
  SwitchRun s;
  const std::string exe = slvswitch_exe();
  s.result = run(exe, "\"" + exe + "\"" + (tail.empty() ? "" : " " + tail), cwd);
  s.record = probe.wait(expect_start ? 10000 : 500);
  return s;
}

}  // namespace

TEST(Switch, NoArgumentStartsNothing) {
  Scratch dir("swn");
  ASSERT_TRUE(copy_file(probe_exe(), dir / "prog.exe"));
  const SwitchRun s = run_switch("", dir.root(), false);
  ASSERT_TRUE(s.result.ended);
  EXPECT_EQ(s.result.exit_code, 0u);
  EXPECT_TRUE(s.record.empty());
}

// What the started program receives, for command-line tails of SlvSwitch.exe.
TEST(Switch, HandsOnOneArgument) {
  Scratch dir("swa");
  const std::string prog = dir / "prog.exe";
  ASSERT_TRUE(copy_file(probe_exe(), prog));
  struct Case {
    std::string tail;
    std::string cmdline;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {prog, prog, {prog}},
      {prog + " one", prog + " one", {prog, "one"}},
      {prog + " one two three", prog + " one", {prog, "one"}},
      {prog + " \"a b  c\" d", prog + " a b  c", {prog, "a", "b", "c"}},
      {"\"" + prog + "\" \"\"", prog, {prog}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const SwitchRun s = run_switch(c.tail, dir.root());
    ASSERT_TRUE(s.result.ended);
    EXPECT_EQ(s.result.exit_code, 0u);
    ASSERT_FALSE(s.record.empty());
    EXPECT_EQ(s.record.at("module"), prog);
    EXPECT_EQ(s.record.at("cmdline"), c.cmdline);
    EXPECT_EQ(s.record.at("cwd"), dir.root());
    ASSERT_EQ(s.record.at("argc"), std::to_string(c.argv.size()));
    for (size_t i = 0; i < c.argv.size(); ++i)
      EXPECT_EQ(s.record.at("argv" + std::to_string(i)), c.argv[i]);
  }
}

// The switch ends while the program it started still runs.
TEST(Switch, DoesNotWait) {
  Scratch dir("sww");
  const std::string prog = dir / "prog.exe";
  ASSERT_TRUE(copy_file(probe_exe(), prog));
  SetEnvironmentVariableA("SELVAT_PROBE_STAY_MS", "8000");
  const SwitchRun s = run_switch(prog, dir.root());
  SetEnvironmentVariableA("SELVAT_PROBE_STAY_MS", nullptr);
  ASSERT_TRUE(s.result.ended);
  EXPECT_LT(s.result.elapsed_ms, 5000u);
  EXPECT_FALSE(s.record.empty());
}

// A bare name is looked for in the current folder only, with ".com" tried before ".exe"; a
// program only on the search path is not started.
TEST(Switch, BareNamesAndExtensions) {
  Scratch dir("swb");
  Scratch elsewhere("swp");
  ASSERT_TRUE(copy_file(probe_exe(), dir / "both.com"));
  ASSERT_TRUE(copy_file(probe_exe(), dir / "both.exe"));
  ASSERT_TRUE(copy_file(probe_exe(), dir / "only.exe"));
  ASSERT_TRUE(copy_file(probe_exe(), elsewhere / "onpath.exe"));
  ASSERT_TRUE(copy_file(probe_exe(), elsewhere / "onpath2.com"));

  SwitchRun s = run_switch("both", dir.root());
  ASSERT_FALSE(s.record.empty());
  EXPECT_EQ(s.record.at("module"), dir / "both.com");
  EXPECT_EQ(s.record.at("cmdline"), "both");

  s = run_switch("only x", dir.root());
  ASSERT_FALSE(s.record.empty());
  EXPECT_EQ(s.record.at("module"), dir / "only.exe");
  EXPECT_EQ(s.record.at("cmdline"), "only x");

  char old_path[32768];
  const DWORD n = GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  SetEnvironmentVariableA("PATH", (elsewhere.root() + ";" + std::string(old_path, n)).c_str());
  const SwitchRun on_path = run_switch("onpath.exe", dir.root(), false);
  const SwitchRun on_path2 = run_switch("onpath2", dir.root(), false);
  SetEnvironmentVariableA("PATH", std::string(old_path, n).c_str());
  EXPECT_EQ(on_path.result.exit_code, 0u);
  EXPECT_TRUE(on_path.record.empty());
  EXPECT_TRUE(on_path2.record.empty());

  const SwitchRun missing = run_switch(dir / "none.exe", dir.root(), false);
  ASSERT_TRUE(missing.result.ended);
  EXPECT_EQ(missing.result.exit_code, 0u);
  EXPECT_TRUE(missing.record.empty());
}

// A program path with blanks starts that program with its whole path as argument 0; the
// argument text stays unquoted.
TEST(Switch, ProgramPathWithBlanks) {
  Scratch dir("sws");
  const std::string folder = dir / "Мед Офис";
  make_dir(folder);
  const std::string prog = folder + "\\~Kvlm.exe";
  ASSERT_TRUE(copy_file(probe_exe(), prog));
  ASSERT_TRUE(copy_file(probe_exe(), dir / "Мед.exe"));  // what an unquoted line runs
  const SwitchRun s = run_switch("\"" + prog + "\" \"x y\"", dir.root());
  ASSERT_FALSE(s.record.empty());
  EXPECT_EQ(s.record.at("module"), prog);
  EXPECT_EQ(s.record.at("cmdline"), "\"" + prog + "\" x y");
  ASSERT_EQ(s.record.at("argc"), "3");
  EXPECT_EQ(s.record.at("argv0"), prog);
  EXPECT_EQ(s.record.at("argv1"), "x");
}

// Its window, caught while the switch starts a program: "SelvatClass", no caption, at (10, 10),
// 10 by 10, never visible.
TEST(Switch, HiddenWindow) {
  Scratch dir("swh");
  const std::string prog = dir / "prog.exe";
  ASSERT_TRUE(copy_file(probe_exe(), prog));
  ProbeRecord probe;
  const std::string exe = slvswitch_exe();
  std::string line = "\"" + exe + "\" " + prog;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // Started suspended, so that the watcher is looking before the window is made.
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, dir.root().c_str(), &si, &pi));
  HWND seen = nullptr;
  RECT r = {};
  char text[16] = "?";
  bool ever_visible = false;
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    for (HWND w = FindWindowExA(nullptr, nullptr, "SelvatClass", nullptr); w;
         w = FindWindowExA(nullptr, w, "SelvatClass", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != pi.dwProcessId) continue;
      if (!seen) {
        seen = w;
        GetWindowRect(w, &r);
        GetWindowTextA(w, text, sizeof text);
      }
      ever_visible = ever_visible || IsWindowVisible(w);
    }
  }
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(probe.wait().empty());
  if (!seen) GTEST_SKIP() << "the switch ended before its window could be seen";
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  // An overlapped window is never smaller than the minimum tracking size: the system raises the
  // 10 by 10 asked for to it (Wine: 112 by 27).
  EXPECT_EQ(r.right - r.left, std::max(10, GetSystemMetrics(SM_CXMINTRACK)));
  EXPECT_EQ(r.bottom - r.top, std::max(10, GetSystemMetrics(SM_CYMINTRACK)));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(ever_visible);
}
