// slvstart.exe as a workstation runs it: copied under a server name into a server folder,
// started with argument 0 the server path and the local folder as working directory. The
// local copy it starts is the probe, which records how it was started.
#include <gtest/gtest.h>

// A test program, not a deliverable: it may use what Windows Vista added (RegDeleteTreeA).
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

#include <cstring>

#include "launcher_support.h"

using namespace launcher_test;

namespace {

const char kCaption[] = "Обновление программы";

// A server folder S and a local folder L under one scratch folder.
struct Workstation {
  explicit Workstation(const std::string& server_name = "S", const std::string& local_name = "L")
      : scratch("lnch"), server(scratch / server_name), local(scratch / local_name) {
    make_dir(server);
    make_dir(local);
  }
  // The updater on the server under name.
  std::string updater(const std::string& name) {
    const std::string p = server + "\\" + name;
    EXPECT_TRUE(copy_file(slvstart_exe(), p)) << p;
    return p;
  }
  // The probe on the server under name (copied like any program file).
  void probe(const std::string& name, const std::string& dir = "") {
    EXPECT_TRUE(copy_file(probe_exe(), (dir.empty() ? server : dir) + "\\" + name));
  }
  Scratch scratch;
  std::string server, local;
};

using Names = std::vector<std::string>;

// Wine keeps a TrueType family that a process added for later processes (its font cache);
// forgotten at the end of the test.
struct ForgetAddedFonts {
  ~ForgetAddedFonts() { RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\Fonts\\Cache"); }
};

}  // namespace

// The copy passes, the skip list, the program found by the own name, arguments dropped.
TEST(Updater, CopiesThePassesSkipsServerNamesAndStartsTheLocalProgram) {
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  ws.updater("Slvstart.exe");
  ws.updater("ZQ.EXE");  // a server name in other case: never copied
  ws.probe("~Kvlm.exe");
  const char* const masks[] = {"a.dll", "b.fll", "c.ocx", "d.tlb", "e.app", "f.bat"};
  uint64_t t = kBaseTime;
  for (const char* m : masks) ASSERT_TRUE(write_file(ws.server + "\\" + m, m, t += kSecond));
  ASSERT_TRUE(write_file(ws.server + "\\g.txt", "not a mask", kBaseTime));
  ASSERT_TRUE(write_file(ws.server + "\\Station.dbf", "root table", kBaseTime));
  make_dir(ws.server + "\\dir.exe");  // a directory the mask matches
  make_dir(ws.server + "\\Reports");
  make_dir(ws.server + "\\Reports\\deep");
  ASSERT_TRUE(write_file(ws.server + "\\Reports\\r1.frx", "report", kBaseTime));
  ASSERT_TRUE(write_file(ws.server + "\\Reports\\Station.dbf", "table", kBaseTime));
  ASSERT_TRUE(write_file(ws.server + "\\Reports\\deep\\x.frx", "deep", kBaseTime));
  make_dir(ws.server + "\\STATION");
  make_dir(ws.server + "\\STATION\\deep");
  ASSERT_TRUE(write_file(ws.server + "\\STATION\\s1.ini", "station", kBaseTime + 7 * kSecond));
  ASSERT_TRUE(write_file(ws.server + "\\STATION\\Station.dbf", "table", kBaseTime));
  ASSERT_TRUE(write_file(ws.server + "\\STATION\\deep\\y.ini", "deep", kBaseTime));
  // A font file of the table reaches the local folder only by the STATION pass; the updater
  // adds it from there.
  ASSERT_TRUE(copy_file(program_dir() + "test-fonts\\AriQvi.ttf", ws.server + "\\STATION\\AriQvi.ttf"));
  ForgetAddedFonts forget;

  FontChangeCounter fonts;
  fonts.hold(1500);  // within the time the updater gives a window that answers
  ProbeRecord probe;
  const RunResult r = run_updater(exe, ws.local, "one \"two three\"");
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0u);

  EXPECT_EQ(list_dir(ws.local), (Names{"AriQvi.ttf", "Reports\\", "a.dll", "b.fll", "c.ocx",
                                       "d.tlb", "e.app", "f.bat", "s1.ini", "~Kvlm.exe"}));
  EXPECT_EQ(list_dir(ws.local + "\\Reports"), (Names{"r1.frx"}));
  for (const char* m : masks) {
    EXPECT_EQ(read_file(ws.local + "\\" + m), m);
    EXPECT_EQ(write_time(ws.local + "\\" + m), write_time(ws.server + "\\" + m)) << m;
  }
  EXPECT_EQ(read_file(ws.local + "\\s1.ini"), "station");
  EXPECT_EQ(write_time(ws.local + "\\s1.ini"), kBaseTime + 7 * kSecond);

  const auto rec = probe.wait();
  ASSERT_FALSE(rec.empty()) << "the local program was not started";
  const std::string program = ws.local + "\\~Kvlm.exe";
  EXPECT_EQ(rec.at("module"), program);
  EXPECT_EQ(rec.at("cmdline"), program);
  EXPECT_EQ(rec.at("argc"), "1");
  EXPECT_EQ(rec.at("cwd"), ws.local);
  EXPECT_EQ(rec.at("startup_window"), "0");
  // The family was added from the local folder before the program started.
  EXPECT_NE(rec.at("fonts_arial_qvi"), "0");
  // Every family of the table is missing on the test machine: one broadcast after the rows,
  // the start-up window already gone.
  EXPECT_EQ(fonts.count(), 1);
  EXPECT_EQ(fonts.with_startup_window(), 0);
  // Sent, not posted: the program started only after the broadcast was answered.
  EXPECT_EQ(fonts.with_program_started(), 0);
}

// Under a name outside the table the updater copies itself like any file and starts "~" + name;
// its deliverable name in lower case is row 2.
TEST(Updater, ProgramChosenByTheOwnName) {
  struct Case {
    const char* own_name;
    const char* started;  // local name of the program started
    Names local;          // the local folder afterwards
  };
  const Case cases[] = {
      {"Abc.exe", "~Abc.exe", {"Abc.exe", "~Abc.exe", "Reports\\"}},
      {"slvstart.exe", "~Slvst.exe", {"~Slvst.exe", "Reports\\"}},
      {"Quendal.exe", "~Quendal.exe", {"~Quendal.exe", "Reports\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_name);
    Workstation ws;
    const std::string exe = ws.updater(c.own_name);
    ws.probe(c.started);
    ProbeRecord probe;
    const RunResult r = run_updater(exe, ws.local);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exit_code, 0u);
    Names want = c.local;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(ws.local), want);
    const auto rec = probe.wait();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.at("module"), ws.local + "\\" + c.started);
  }
}

// Up to date means the same size and the same last-write second; anything else is replaced,
// also a newer or read-only local file. No program is on this server: every file brought,
// nothing started, exit status kExitNotStarted.
TEST(Updater, UpToDateBySizeAndSecond) {
  struct Case {
    const char* name;
    uint64_t server_time, local_time;
    const char* local_content;  // null: no local file
    bool read_only;
    bool kept;
  };
  const uint64_t t = kBaseTime + 100 * kSecond;
  const Case cases[] = {
      {"same.dll", t, t, "LOCAL1", false, true},
      {"fraction.dll", t + 3000000, t + 9999999, "LOCAL2", false, true},  // same second
      {"older.dll", t, t - kSecond, "LOCAL3", false, false},
      {"newer.dll", t, t + kSecond, "LOCAL4", false, false},
      {"nextsec.dll", t + 9999999, t + kSecond, "LOCAL5", false, false},  // 0.1 us apart
      {"size.dll", t, t, "LOCAL66", false, false},
      {"readonly.dll", t, t + 5 * kSecond, "LOCAL7", true, false},
      {"missing.dll", t, 0, nullptr, false, false},
  };
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(ws.server + "\\" + c.name, "SERVER", c.server_time));
    if (c.local_content) {
      const std::string l = ws.local + "\\" + c.name;
      ASSERT_TRUE(write_file(l, c.local_content, c.local_time));
      if (c.read_only) SetFileAttributesA(l.c_str(), FILE_ATTRIBUTE_READONLY);
    }
  }
  const RunResult r = run_updater(exe, ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 2u);
  for (const Case& c : cases) {
    const std::string l = ws.local + "\\" + c.name;
    if (c.kept) {
      EXPECT_EQ(read_file(l), c.local_content) << c.name;
      EXPECT_EQ(write_time(l), c.local_time) << c.name;
    } else {
      EXPECT_EQ(read_file(l), "SERVER") << c.name;
      EXPECT_EQ(write_time(l), c.server_time) << c.name;
    }
  }
}

// Argument 0 without a folder: the server is the local folder itself; only its STATION folder
// brings anything.
TEST(Updater, StartedFromTheLocalFolder) {
  Workstation ws;
  const std::string exe = ws.local + "\\Kovalem.exe";
  ASSERT_TRUE(copy_file(slvstart_exe(), exe));
  ws.probe("~Kvlm.exe", ws.local);
  ASSERT_TRUE(write_file(ws.local + "\\a.dll", "A", kBaseTime));
  make_dir(ws.local + "\\STATION");
  ASSERT_TRUE(write_file(ws.local + "\\STATION\\st.ini", "ST", kBaseTime + kSecond));
  ProbeRecord probe;
  const RunResult r = run(exe, "Kovalem.exe", ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(list_dir(ws.local),
            (Names{"Kovalem.exe", "Reports\\", "STATION\\", "a.dll", "st.ini", "~Kvlm.exe"}));
  EXPECT_EQ(read_file(ws.local + "\\st.ini"), "ST");
  const auto rec = probe.wait();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.at("module"), ws.local + "\\~Kvlm.exe");
}

// No local program: the copying is done, nothing is started, the exit status says so (2).
TEST(Updater, MissingProgramStartsNothing) {
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  ASSERT_TRUE(write_file(ws.server + "\\a.dll", "A", kBaseTime));
  FontChangeCounter fonts;
  ProbeRecord probe;
  const RunResult r = run_updater(exe, ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(list_dir(ws.local), (Names{"Reports\\", "a.dll"}));
  EXPECT_TRUE(probe.wait(500).empty());
  EXPECT_EQ(fonts.count(), 1);  // the font check still ran
}

// A local path of 259 characters is copied; one of 260 is passed over, and no file appears
// under a cut name. The exit status says both: a file not brought (1) and no program there (2).
TEST(Updater, PathLimitPassesOverWhatDoesNotFit) {
  Workstation ws("S", "SS");  // the local folder one character longer than the server's
  const std::string exe = ws.updater("Kovalem.exe");
  const size_t local_dir = ws.local.size() + 1;
  ASSERT_LE(260 - local_dir, 255u);  // a name of one component
  const auto name = [](char c, size_t length) { return std::string(length - 4, c) + ".dll"; };
  const std::string fits = name('a', 259 - local_dir);    // local path 259
  const std::string too_long = name('b', 260 - local_dir);  // local path 260, server path 259
  ASSERT_TRUE(write_file(ws.server + "\\" + fits, "fits", kBaseTime));
  ASSERT_TRUE(write_file(ws.server + "\\" + too_long, "too long", kBaseTime));
  ASSERT_EQ((ws.server + "\\" + too_long).size(), 259u);
  const RunResult r = run_updater(exe, ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(list_dir(ws.local), (Names{"Reports\\", fits}));
  EXPECT_EQ(read_file(ws.local + "\\" + fits), "fits");
}

// A program path with blanks (and Cyrillic) starts that very program, with its whole path as
// argument 0; a program named by the path's first word is not started.
TEST(Updater, ProgramPathWithBlanks) {
  Workstation ws("Сервер А", "Мед Офис");
  const std::string exe = ws.updater("Kovalem.exe");
  ws.probe("~Kvlm.exe");
  ASSERT_TRUE(copy_file(probe_exe(), ws.scratch / "Мед.exe"));  // what an unquoted line runs
  ProbeRecord probe;
  const RunResult r = run_updater(exe, ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0u);
  const auto rec = probe.wait();
  ASSERT_FALSE(rec.empty());
  const std::string program = ws.local + "\\~Kvlm.exe";
  EXPECT_EQ(rec.at("module"), program);
  EXPECT_EQ(rec.at("cmdline"), "\"" + program + "\"");
  EXPECT_EQ(rec.at("argc"), "1");
  EXPECT_EQ(rec.at("argv0"), program);
}

// A top-level window whose thread does not pump holds the font-change broadcast only for a
// limited time: the program still starts.
TEST(Updater, HungWindowDoesNotHoldTheStart) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread hung([&] {
    HWND w = CreateWindowExA(0, "STATIC", "hung window", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             nullptr, nullptr);
    SetEvent(ready);
    WaitForSingleObject(stop, 60000);  // no message is taken meanwhile
    DestroyWindow(w);
  });
  WaitForSingleObject(ready, 10000);
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  ws.probe("~Kvlm.exe");
  ProbeRecord probe;
  const RunResult r = run(exe, "\"" + exe + "\"", ws.local, 20000);
  SetEvent(stop);
  hung.join();
  CloseHandle(ready);
  CloseHandle(stop);
  ASSERT_TRUE(r.ended) << "the updater waited for the hung window";
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_LT(r.elapsed_ms, 10000u);
  EXPECT_FALSE(probe.wait().empty());
}

// The server folder and the own name come from argument 0, not from the program file: one that
// does not fit a path buffer copies and starts nothing (exit status 2).
TEST(Updater, ArgumentZeroThatDoesNotFit) {
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  ws.probe("~Kvlm.exe");
  ws.probe("~Kvlm.exe", ws.local);
  ASSERT_TRUE(write_file(ws.server + "\\a.dll", "A", kBaseTime));
  struct Case {
    std::string argument0;
    Names local;
    DWORD exit_code;
  };
  const Case cases[] = {
      // A server folder longer than 259 characters.
      {ws.server + "\\" + std::string(259 - ws.server.size(), 'd') + "\\Kovalem.exe", {"~Kvlm.exe"}, 2},
      // The real server folder named by argument 0 alone.
      {ws.server + "\\Kovalem.exe", {"Reports\\", "a.dll", "~Kvlm.exe"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument0.size());
    ProbeRecord probe;
    const RunResult r = run(exe, "\"" + c.argument0 + "\"", ws.local);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(list_dir(ws.local), c.local);
    EXPECT_EQ(probe.wait(c.local.size() > 1 ? 10000 : 500).empty(), c.local.size() == 1);
  }
}

// A local program file that the system cannot start: exit status 2, nothing shown.
TEST(Updater, ProgramThatCannotStart) {
  Workstation ws;
  const std::string exe = ws.updater("Kovalem.exe");
  ASSERT_TRUE(write_file(ws.server + "\\~Kvlm.exe", "not a program", kBaseTime));
  // A message box would hold the updater until the time limit.
  const RunResult r = run_updater(exe, ws.local);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(read_file(ws.local + "\\~Kvlm.exe"), "not a program");
}
