// The file, directory and system functions with the system calls replaced by a recording
// table: the order of the calls, what each is given, and the paths where the system fails in
// ways a test machine cannot be made to (a drive that refuses the probe, LZCopy errors, a
// short name that does not fit).

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/simhost.h"
#include "common/path_names.h"
#include "files/file_system.h"

namespace {

using selvat::CallRecord;
using selvat::SimHost;
using selvat::files::FileOps;

// What the fake system saw, one line a call, and what it answers.
struct Fake {
  std::vector<std::string> log;
  unsigned mode = 0x8000;            // the process error mode
  std::vector<std::string> existing; // names create_new finds taken
  int create_answer = selvat::files::kCreated;
  int service_answer = 0;            // access/remove/rmdir/mkdir
  int32_t lopen_answer = 7, lcreat_answer = 8, lz_answer = 0;
  int32_t lz_init_answer = 7;   // the file itself: not compressed
  long lz_written = -1;         // the bytes LZCopy leaves in its destination; -1: its answer
  int32_t lz_length = 0;        // LZSeek to the end: the length the header names
  int32_t lz_rewind_answer = 0; // LZSeek back to the start
  std::string lcreated;         // the name lcreat was last given
  int box_answer = 1;
  bool font_present = false;
  int add_font_answer = 1;
  uint32_t temp_answer = 1;
  std::string box_text, box_caption;
  unsigned box_style = 0;
  unsigned help_command = 0;
  std::string help_key;
  unsigned mode_at_service = 0;
  // RENAMEFILE's rename and the safe replacement behind COPYFILE and a move across volumes.
  int move_answer = 1;
  uint32_t last_error = 0;
  std::map<std::string, uint64_t> files;  // what the replacement's calls see: name, size
  bool copy_answer = true;
  std::string undeletable;  // a name the replacement's delete refuses
};
Fake* g = nullptr;

void Log(const std::string& s) { g->log.push_back(s); }
int Service(const std::string& what, const char* name) {
  g->mode_at_service = g->mode;
  Log(what + " " + name);
  return g->service_answer;
}

bool ReplaceCopy(const char* kind, const char* a, const char* b) {
  Log(std::string(kind) + a + " " + b);
  if (!g->copy_answer || !g->files.count(a)) return false;
  g->files[b] = g->files[a];
  return true;
}
const selvat::common::ReplaceOps kFakeReplace = {
    [](const char* path, selvat::common::ReplaceFileInfo* info) {
      g->mode_at_service = g->mode;
      auto it = g->files.find(path);
      if (it == g->files.end()) return false;
      *info = {0x20, it->second, 0};
      return true;
    },
    []() { return 0u; },
    [](const char* path) {
      Log(std::string("r.create ") + path);
      g->files[path] = 0;
      return true;
    },
    [](const char* a, const char* b) { return ReplaceCopy("r.copyex ", a, b); },
    [](const char* a, const char* b) { return ReplaceCopy("r.copy ", a, b); },
    [](const char* a, const char* b, bool replace) {
      Log(std::string(replace ? "r.replace " : "r.move ") + a + " " + b);
      if (!replace && g->files.count(b)) return false;
      g->files[b] = g->files[a];
      g->files.erase(a);
      return true;
    },
    [](const char* path, uint32_t attributes) {
      Log(std::string("r.attr ") + path + " " + std::to_string(attributes));
      return true;
    },
    [](const char* path) {
      Log(std::string("r.delete ") + path);
      if (g->undeletable == path) return false;
      g->files.erase(path);
      return true;
    },
    [](const char*, char*, uint32_t*) -> void* { return nullptr; },
    [](void*, char*, uint32_t*) { return false; },
    [](void*) {},
};

const FileOps kFake = {
    [](const char* n, int m) { return Service("access" + std::to_string(m), n); },
    [](const char* n) { return Service("remove", n); },
    [](const char* n) { return Service("rmdir", n); },
    [](const char* n) { return Service("mkdir", n); },
    [](const char* n, intptr_t* f) {
      g->mode_at_service = g->mode;
      Log(std::string("create ") + n);
      for (const std::string& e : g->existing)
        if (e == n) return int(selvat::files::kNameExists);
      *f = 42;
      return g->create_answer;
    },
    [](intptr_t f) { Log("close " + std::to_string(f)); },
    [](const char* a, const char* b) {
      g->mode_at_service = g->mode;
      Log(std::string("move ") + a + " " + b);
      return g->move_answer;
    },
    [](const char* dir, const char* prefix, unsigned unique, char* out) {
      Log(std::string("tempname ") + dir + " " + prefix + " " + std::to_string(unique));
      if (g->temp_answer) std::strcpy(out, "Z:\\X\\ABC1.TMP");
      return g->temp_answer;
    },
    [](const char* s, const char* k, const char* d, char* out, uint32_t size, const char* f) {
      Log(std::string("profile ") + f + " " + s + " " + k + " " + d + " " + std::to_string(size));
      std::strcpy(out, d);
      return uint32_t(std::strlen(d));
    },
    [](const char* n) {
      g->mode_at_service = g->mode;
      Log(std::string("lopen ") + n);
      return g->lopen_answer;
    },
    [](const char* n) {
      Log(std::string("lcreat ") + n);
      g->lcreated = n;
      return g->lcreat_answer;
    },
    [](int32_t f) { Log("lclose " + std::to_string(f)); },
    [](int32_t f) {
      Log("lzinit " + std::to_string(f));
      return g->lz_init_answer;
    },
    [](int32_t f, int32_t offset, int32_t origin) {
      Log("lzseek " + std::to_string(f) + " " + std::to_string(offset) + " " +
          std::to_string(origin));
      return origin == 2 ? g->lz_length : g->lz_rewind_answer;
    },
    [](int32_t a, int32_t b) {
      Log("lzcopy " + std::to_string(a) + " " + std::to_string(b));
      const long written = g->lz_written >= 0 ? g->lz_written : g->lz_answer;
      if (written >= 0 && g->files.count(g->lcreated)) g->files[g->lcreated] = uint64_t(written);
      return g->lz_answer;
    },
    [](int32_t f) { Log("lzclose " + std::to_string(f)); },
    []() -> void* {
      Log("active");
      return reinterpret_cast<void*>(0x55);
    },
    [](void* owner, const char* text, const char* caption, unsigned style) {
      Log("box mode " + std::to_string(g->mode) + " owner " +
          std::to_string(reinterpret_cast<uintptr_t>(owner)));
      g->box_text = text;
      g->box_caption = caption;
      g->box_style = style;
      return g->box_answer;
    },
    [](int show) {
      Log("cursor " + std::to_string(show));
      return 0;
    },
    [](unsigned type) {
      Log("beep " + std::to_string(type));
      return 1;
    },
    [](void*, const char* file, unsigned command, uintptr_t data) {
      Log(std::string("help ") + file + " " + std::to_string(command));
      g->help_command = command;
      g->help_key = data ? reinterpret_cast<const char*>(data) : "(none)";
      return 1;
    },
    [](unsigned m) {
      const unsigned previous = g->mode;
      g->mode = m;
      return previous;
    },
    []() -> void* {
      Log("getdc");
      return reinterpret_cast<void*>(0x77);
    },
    [](void*) { Log("releasedc"); },
    [](void*, const char* family, selvat::files::FontFound found) {
      Log(std::string("enumfonts ") + family);
      if (g->font_present) {
        found();
        found();
      }
    },
    [](const char* file) {
      Log(std::string("addfont ") + file);
      return g->add_font_answer;
    },
    []() { return g->last_error; },
    &kFakeReplace,
};

class FilesSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &fake_;
    selvat::files::set_file_ops(&kFake);
  }
  void TearDown() override {
    selvat::files::set_file_ops(nullptr);
    selvat::common::set_path_name_ops(nullptr);
    host_.releaseArguments();
    EXPECT_EQ(host_.liveHandles(), 0u);
    g = nullptr;
  }
  CallRecord call(const char* name, std::vector<SlvParameter> args) {
    selvat::FunctionHandler h = selvat::FindHandler(name);
    EXPECT_NE(h, nullptr) << name;
    CallRecord r = bridge_.call(h, SimHost::block(args));
    EXPECT_TRUE(r.faults.empty()) << selvat::Describe(r);
    return r;
  }
  SlvParameter text(const std::string& s) { return host_.text(s); }
  std::string described(const char* name, std::vector<SlvParameter> args) {
    return selvat::Describe(call(name, std::move(args)));
  }

  Fake fake_;
  SimHost host_;
  selvat::StandaloneBridge bridge_{host_};
};

// Each member that touches files runs its system call under its own error mode and puts the
// previous one back; the rest leave the mode alone.
TEST_F(FilesSeam, ErrorModeAroundEachMember) {
  struct Case {
    const char* name;
    int args;
    unsigned mode;   // during the call; 0x8000 (the starting mode): not changed
  } cases[] = {
      {"CHECKDRIVE", 1, 1}, {"DELETEDIR", 1, 1},  {"REMOVEFILE", 1, 1}, {"MAKEDIR", 1, 1},
      {"RENAMEFILE", 2, 3}, {"COPYFILE", 2, 3},   {"LZEXPAND", 2, 3},   {"ISFILE", 1, 0x8000},
      {"CHECKPATH", 1, 0x8000},
  };
  for (const Case& c : cases) {
    fake_.mode = 0x8000;
    fake_.mode_at_service = 0;
    std::vector<SlvParameter> args = {text("C:\\a")};
    if (c.args == 2) args.push_back(text("C:\\b"));
    CallRecord r = call(c.name, args);
    EXPECT_TRUE(r.ok()) << c.name << ": " << selvat::Describe(r);
    EXPECT_EQ(fake_.mode_at_service, c.mode) << c.name;
    EXPECT_EQ(fake_.mode, 0x8000u) << c.name;
  }
  // The failure box of LZEXPAND is shown under mode 3 too.
  fake_.lopen_answer = -1;
  fake_.log.clear();
  call("LZEXPAND", {text("src"), text("dst")});
  EXPECT_EQ(fake_.log.back(), "cursor 0");
  EXPECT_EQ(fake_.log[fake_.log.size() - 2], "box mode 3 owner 85");
  EXPECT_EQ(fake_.mode, 0x8000u);
}

// A name that holds a zero byte would reach the system cut at it: it names no file, and every
// member that takes a name gives its failure result and calls nothing at all with it.
TEST_F(FilesSeam, NameWithZeroInsideCallsNothing) {
  const std::string cut("a.dbf\0x", 7);
  struct Case {
    const char* name;
    int bad;      // which argument holds the zero
    int args;
    const char* result;
  } cases[] = {
      {"REMOVEFILE", 0, 1, "L .F."}, {"DELETEDIR", 0, 1, "L .F."}, {"MAKEDIR", 0, 1, "L .F."},
      {"RENAMEFILE", 0, 2, "no result"}, {"RENAMEFILE", 1, 2, "no result"},
      {"COPYFILE", 0, 2, "no result"},   {"COPYFILE", 1, 2, "no result"},
      {"LZEXPAND", 0, 2, "L .F."},       {"LZEXPAND", 1, 2, "L .F."},
      {"GETTFN", 0, 1, "C 0 \"\" []"},
      // The members that only look: ISFILE and CHECKPATH said "f4.bin" was there.
      {"ISFILE", 0, 1, "L .F."},         {"CHECKPATH", 0, 1, "L .F."},
      {"SHORTPATH", 0, 1, "C 0 \"\" []"},
      {"GETPPS", 0, 3, "C 9 \"Undefined\" [55 6E 64 65 66 69 6E 65 64]"},
      {"GETPPS", 1, 3, "C 9 \"Undefined\" [55 6E 64 65 66 69 6E 65 64]"},
      {"GETPPS", 2, 3, "C 9 \"Undefined\" [55 6E 64 65 66 69 6E 65 64]"},
      {"WINHELP", 0, 2, "L .T."},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    fake_.mode = 0x8000;
    std::vector<SlvParameter> args;
    for (int i = 0; i < c.args; ++i) args.push_back(text(i == c.bad ? cut : "b.dbf"));
    EXPECT_EQ(described(c.name, args), c.result) << c.name << " argument " << c.bad;
    EXPECT_TRUE(fake_.log.empty()) << c.name << ": " << fake_.log.front();
    EXPECT_EQ(fake_.mode, 0x8000u);
  }
  // The same names without the zero do reach the system.
  fake_.log.clear();
  EXPECT_EQ(described("REMOVEFILE", {text("a.dbf")}), "L .T.");
  EXPECT_EQ(fake_.log, std::vector<std::string>{"remove a.dbf"});
  fake_.log.clear();
  EXPECT_EQ(described("ISFILE", {text("a.dbf")}), "L .T.");
  EXPECT_EQ(fake_.log, std::vector<std::string>{"access4 a.dbf"});

  // INSTFONT: a font file so named is never added; a family so named is never present, so
  // the file is added as for any missing family.
  fake_.log.clear();
  EXPECT_EQ(described("INSTFONT", {text(cut), text("Family")}), "I -1 (width 2)");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"getdc", "enumfonts Family", "releasedc"}));
  fake_.log.clear();
  fake_.font_present = true;
  EXPECT_EQ(described("INSTFONT", {text("f.ttf"), text(cut)}), "I 1 (width 2)");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"getdc", "addfont f.ttf", "releasedc"}));
}

// A missing argument: error 302 before anything reaches the system, and the mode untouched.
TEST_F(FilesSeam, MissingArgumentsRaise302AndCallNothing) {
  struct Case {
    const char* name;
    std::vector<SlvParameter> args;
  };
  std::vector<Case> cases = {
      {"REMOVEFILE", {SimHost::integer(5)}},
      {"DELETEDIR", {SimHost::logical(true)}},
      {"RENAMEFILE", {text("a"), SimHost::integer(1)}},
      {"LZEXPAND", {text("a"), SimHost::number(1.5)}},
      {"INSTFONT", {text("a.ttf"), SimHost::integer(1)}},
      {"MSGBOX", {text("t"), text("c"), SimHost::logical(true)}},
      {"MSGBOX", {text("t"), text("c"), SimHost::integer(-9999)}},
      {"MSGBEEP", {SimHost::integer(-9999)}},
      {"SETSEMAPHORE", {SimHost::logical(false)}},
      {"GETPPS", {text("f"), text("s"), SimHost::integer(0)}},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    CallRecord r = call(c.name, c.args);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER) << c.name;
    EXPECT_EQ(r.errorNumber, 302) << c.name;
    EXPECT_TRUE(fake_.log.empty()) << c.name << ": " << fake_.log.front();
    EXPECT_EQ(fake_.mode, 0x8000u) << c.name;
  }
  CallRecord r = call("SHORTPATH", {SimHost::integer(1)});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, "Shit Error!");
}

// The probe never empties or deletes a file it did not make: a taken name makes it try the next.
TEST_F(FilesSeam, CheckDriveProbesWithANewName) {
  EXPECT_EQ(described("CHECKDRIVE", {text("d:\\whatever")}), "L .T.");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"create d:QWERTYUI.OPA", "close 42",
                                                 "remove d:QWERTYUI.OPA"}));

  fake_.log.clear();
  fake_.existing = {"D:QWERTYUI.OPA", "D:QWERTY00.OPA"};
  EXPECT_EQ(described("CHECKDRIVE", {text("D")}), "L .T.");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"create D:QWERTYUI.OPA", "create D:QWERTY00.OPA",
                                                 "create D:QWERTY01.OPA", "close 42",
                                                 "remove D:QWERTY01.OPA"}));

  // Every name taken: false after the last alternative, nothing removed.
  fake_.log.clear();
  fake_.existing.clear();
  fake_.existing.push_back("E:QWERTYUI.OPA");
  for (int k = 0; k < 100; ++k) {
    char n[16];
    std::snprintf(n, sizeof n, "E:QWERTY%02d.OPA", k);
    fake_.existing.push_back(n);
  }
  EXPECT_EQ(described("CHECKDRIVE", {text("E")}), "L .F.");
  EXPECT_EQ(fake_.log.size(), 101u);
  for (const std::string& l : fake_.log) EXPECT_EQ(l.compare(0, 7, "create "), 0) << l;

  // A drive that refuses the file: false, nothing closed or removed.
  fake_.log.clear();
  fake_.create_answer = selvat::files::kCreateFailed;
  EXPECT_EQ(described("CHECKDRIVE", {text("F")}), "L .F.");
  EXPECT_EQ(fake_.log, std::vector<std::string>{"create F:QWERTYUI.OPA"});

  // The empty text: no probe at all.
  fake_.log.clear();
  EXPECT_EQ(described("CHECKDRIVE", {text("")}), "L .F.");
  EXPECT_TRUE(fake_.log.empty());
}

TEST_F(FilesSeam, TrailingBackslashIsCutOnce) {
  struct Case {
    const char* name;
    const char* given;
    const char* seen;
  } cases[] = {
      {"CHECKPATH", "C:\\TEMP\\", "access0 C:\\TEMP"}, {"CHECKPATH", "\\", "access0 "},
      {"CHECKPATH", "C:\\TEMP\\\\", "access0 C:\\TEMP\\"}, {"CHECKPATH", "", "access0 "},
      {"MAKEDIR", "a\\b\\", "mkdir a\\b"},            {"DELETEDIR", "a\\", "rmdir a"},
      {"DELETEDIR", "\\", "rmdir "},                  {"ISFILE", "a\\", "access4 a\\"},
      {"REMOVEFILE", "a\\", "remove a\\"},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    call(c.name, {text(c.given)});
    EXPECT_EQ(fake_.log, std::vector<std::string>{c.seen}) << c.name << " " << c.given;
  }
}

// LZEXPAND opens the source, reads its header and takes the length it names (LZSeek to the end
// and back) first; a source that cannot be opened, has a bad header or no length leaves the
// destination alone. The expansion goes into a temporary file of ours beside the destination
// and is moved over it only when LZCopy answered that length and that many bytes are there;
// otherwise the temporary goes and the destination keeps its bytes. The box shows the whole
// destination name and comes up before the source is closed.
TEST_F(FilesSeam, LzExpandOrderResultsAndBox) {
  const std::string box_prefix = "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xEA\xEE\xEF\xE8\xF0\xEE"
                                 "\xE2\xE0\xED\xE8\xE8 \xF4\xE0\xE9\xEB\xE0\n";
  const std::string caption = "\xCA\xEE\xEF\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5";

  fake_.lopen_answer = -1;
  fake_.files = {{"D:\\dst", 3}};
  EXPECT_EQ(described("LZEXPAND", {text("missing"), text("D:\\dst")}), "L .F.");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"lopen missing", "cursor 1", "active",
                                                 "box mode 3 owner 85", "cursor 0"}));
  EXPECT_EQ(fake_.box_text, box_prefix + "D:\\dst");
  EXPECT_EQ(fake_.box_caption, caption);
  EXPECT_EQ(fake_.box_style, 0x10u);

  const std::string temp = "D:\\~slvcopy-00000000.slvpart";
  const std::vector<std::string> box = {"cursor 1", "active", "box mode 3 owner 85", "cursor 0"};
  const std::vector<std::string> made = {"r.create " + temp, "lcreat " + temp};
  const std::vector<std::string> opened = {"lopen src", "lzinit 7"};
  const auto sized = [](int32_t f) {
    return std::vector<std::string>{"lzseek " + std::to_string(f) + " 0 2",
                                    "lzseek " + std::to_string(f) + " 0 0"};
  };
  const std::vector<std::string> removed = {"r.attr " + temp + " 128", "r.delete " + temp};
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    int32_t init, lz;
    long written;       // -1: what LZCopy answered
    int32_t lcreat;
    int32_t length, rewind;  // LZSeek's answers: to the end (the header's length), to the start
    uint64_t after;     // the destination's size afterwards (3: the old one)
    std::vector<std::string> log;
  } cases[] = {
      {"an empty source", 7, 0, -1, 8, 0, 0, 0,
       join({opened, sized(7), made, {"lzcopy 7 8", "lclose 8",
             "r.replace " + temp + " D:\\dst", "lzclose 7"}})},
      {"a plain source", 7, 1234, -1, 8, 1234, 0, 1234,
       join({opened, sized(7), made, {"lzcopy 7 8", "lclose 8",
             "r.replace " + temp + " D:\\dst", "lzclose 7"}})},
      // A compressed source: sized and copied through its LZ handle, which alone is closed (it
      // closes the file with it).
      {"a compressed source", 1400, 9, -1, 8, 9, 0, 9,
       join({opened, sized(1400), made, {"lzcopy 1400 8", "lclose 8",
             "r.replace " + temp + " D:\\dst", "lzclose 1400"}})},
      // A compressed source cut short: LZCopy answers what it expanded, fewer bytes than the
      // header names; and one that expands past what its header names.
      {"a compressed source cut short", 1400, 21744, -1, 8, 2616036, 0, 3,
       join({opened, sized(1400), made, {"lzcopy 1400 8", "lclose 8"}, removed, box,
             {"lzclose 1400"}})},
      {"more bytes than the header names", 1400, 9, -1, 8, 6, 0, 3,
       join({opened, sized(1400), made, {"lzcopy 1400 8", "lclose 8"}, removed, box,
             {"lzclose 1400"}})},
      // No length (LZERROR_BADVALUE), or no way back to the start: nothing made.
      {"no length", 1400, 9, -1, 8, -7, 0, 3,
       join({opened, {"lzseek 1400 0 2"}, box, {"lzclose 1400"}})},
      {"no way back to the start", 1400, 9, -1, 8, 9, -7, 3,
       join({opened, sized(1400), box, {"lzclose 1400"}})},
      // A full disk half-way: LZCopy's write error; the old destination stays.
      {"a write error", 7, -4, -1, 8, 1234, 0, 3,
       join({opened, sized(7), made, {"lzcopy 7 8", "lclose 8"}, removed, box,
             {"lzclose 7"}})},
      {"fewer bytes there than LZCopy said", 7, 1234, 1000, 8, 1234, 0, 3,
       join({opened, sized(7), made, {"lzcopy 7 8", "lclose 8"}, removed, box,
             {"lzclose 7"}})},
      // A bad compressed header: nothing made, the file closed as it is.
      {"a bad header", -5, 0, -1, 8, 0, 0, 3, join({opened, box, {"lclose 7"}})},
      {"the temporary cannot be opened", 7, 0, -1, -1, 0, 0, 3,
       join({opened, sized(7), made, removed, box, {"lzclose 7"}})},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    fake_.files = {{"D:\\dst", 3}};
    fake_.lopen_answer = 7;
    fake_.lz_init_answer = c.init;
    fake_.lz_answer = c.lz;
    fake_.lz_written = c.written;
    fake_.lcreat_answer = c.lcreat;
    fake_.lz_length = c.length;
    fake_.lz_rewind_answer = c.rewind;
    const bool ok = c.after != 3;
    EXPECT_EQ(described("LZEXPAND", {text("src"), text("D:\\dst")}), ok ? "L .T." : "L .F.")
        << c.what;
    EXPECT_EQ(fake_.log, c.log) << c.what;
    EXPECT_EQ(fake_.files, (std::map<std::string, uint64_t>{{"D:\\dst", c.after}})) << c.what;
  }

  // A new destination is made the same way; a destination too long for any temporary name
  // (260 characters) is never created, and the box names all of it.
  fake_.log.clear();
  fake_.files.clear();
  fake_.lz_init_answer = 7;
  fake_.lz_answer = 5;
  fake_.lz_written = -1;
  fake_.lz_length = 5;
  fake_.lz_rewind_answer = 0;
  fake_.lcreat_answer = 8;
  EXPECT_EQ(described("LZEXPAND", {text("src"), text("new.txt")}), "L .T.");
  EXPECT_EQ(fake_.files, (std::map<std::string, uint64_t>{{"new.txt", 5}}));
  fake_.log.clear();
  const std::string long_name = "C:\\" + std::string(253, 'd') + ".dat";
  ASSERT_EQ(long_name.size(), 260u);
  EXPECT_EQ(described("LZEXPAND", {text("src"), text(long_name)}), "L .F.");
  EXPECT_EQ(fake_.log, join({opened, sized(7), box, {"lzclose 7"}}));
  EXPECT_EQ(fake_.box_text, box_prefix + long_name);
}

// INSTFONT fetches before it takes the screen's DC, and gives the DC back on every path.
TEST_F(FilesSeam, InstFontReleasesTheScreenDc) {
  struct Case {
    bool present;
    int add;
    const char* result;
    std::vector<std::string> log;
  } cases[] = {
      {true, 1, "I 0 (width 2)", {"getdc", "enumfonts Fam", "releasedc"}},
      {false, 1, "I 1 (width 2)", {"getdc", "enumfonts Fam", "addfont f.ttf", "releasedc"}},
      {false, 5, "I 1 (width 2)", {"getdc", "enumfonts Fam", "addfont f.ttf", "releasedc"}},
      {false, 0, "I -1 (width 2)", {"getdc", "enumfonts Fam", "addfont f.ttf", "releasedc"}},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    fake_.font_present = c.present;
    fake_.add_font_answer = c.add;
    EXPECT_EQ(described("INSTFONT", {text("f.ttf"), text("Fam")}), c.result);
    EXPECT_EQ(fake_.log, c.log);
  }
  // The found flag does not outlive the call that set it.
  fake_.log.clear();
  fake_.font_present = false;
  fake_.add_font_answer = 0;
  EXPECT_EQ(described("INSTFONT", {text("f.ttf"), text("Fam")}), "I -1 (width 2)");
}

TEST_F(FilesSeam, WinHelpKeywordOrContents) {
  EXPECT_EQ(described("WINHELP", {text("a.hlp"), text("key word")}), "L .T.");
  EXPECT_EQ(fake_.help_command, 257u);
  EXPECT_EQ(fake_.help_key, "key word");
  EXPECT_EQ(described("WINHELP", {text("a.hlp"), text("")}), "L .T.");
  EXPECT_EQ(fake_.help_command, 3u);
  EXPECT_EQ(fake_.help_key, "(none)");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"active", "help a.hlp 257", "active",
                                                 "help a.hlp 3"}));
}

// The cursor is shown (count + 1) while the box is up; the style goes through as given.
TEST_F(FilesSeam, MsgBoxCursorAndStyle) {
  fake_.box_answer = 6;
  EXPECT_EQ(described("MSGBOX", {text("msg"), text("cap"), SimHost::number(36.9)}),
            "I 6 (width 10)");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"cursor 1", "active",
                                                 "box mode 32768 owner 85", "cursor 0"}));
  EXPECT_EQ(fake_.box_style, 36u);
  EXPECT_EQ(fake_.box_text, "msg");
  EXPECT_EQ(fake_.box_caption, "cap");
  fake_.box_answer = 0;   // no box shown
  EXPECT_EQ(described("MSGBOX", {text("m"), text("c"), SimHost::integer(-1)}), "I 0 (width 10)");
  EXPECT_EQ(fake_.box_style, 0xFFFFFFFFu);
}

TEST_F(FilesSeam, SetSemaphoreAndBeep) {
  EXPECT_EQ(described("SETSEMAPHORE", {SimHost::integer(1)}), "I 32768 (width 10)");
  EXPECT_EQ(fake_.mode, 1u);
  EXPECT_EQ(described("SETSEMAPHORE", {SimHost::integer(3)}), "I 1 (width 10)");
  EXPECT_EQ(fake_.mode, 3u);
  EXPECT_EQ(described("MSGBEEP", {SimHost::integer(48)}), "L .T.");
  EXPECT_EQ(fake_.log.back(), "beep 48");
}

TEST_F(FilesSeam, TempNameAndProfile) {
  EXPECT_EQ(described("GETTFN", {text("abc")}), "C 13 \"Z:\\\\X\\\\ABC1.TMP\" "
                                                "[5A 3A 5C 58 5C 41 42 43 31 2E 54 4D 50]");
  EXPECT_EQ(fake_.log.back(), "tempname . abc 0");
  fake_.temp_answer = 0;
  EXPECT_EQ(described("GETTFN", {text("abc")}), "C 0 \"\" []");

  EXPECT_EQ(described("GETPPS", {text("Z:\\a.ini"), text("sec"), text("key")}),
            "C 9 \"Undefined\" [55 6E 64 65 66 69 6E 65 64]");
  EXPECT_EQ(fake_.log.back(), "profile Z:\\a.ini sec key Undefined 64");
}

// SHORTPATH: its own 261-byte answer buffer; no answer, or one that does not fit, is "".
uint32_t g_short_answer = 0;
TEST_F(FilesSeam, ShortPathFitsOrIsEmpty) {
  static const selvat::common::PathNameOps ops = {
      [](const char* path, char* out, uint32_t capacity) -> uint32_t {
        EXPECT_EQ(capacity, 261u);
        if (g_short_answer == 0 || g_short_answer >= capacity) return g_short_answer;
        std::memset(out, 'S', g_short_answer);
        out[g_short_answer] = '\0';
        (void)path;
        return g_short_answer;
      },
      nullptr};
  selvat::common::set_path_name_ops(&ops);
  const std::string long_path(300, 'p');   // longer than the buffer: read, never copied into it
  struct Case {
    uint32_t answer;
    size_t length;
  } cases[] = {{0, 0}, {12, 12}, {260, 260}, {261, 0}, {4000, 0}};
  for (const Case& c : cases) {
    g_short_answer = c.answer;
    CallRecord r = call("SHORTPATH", {text(long_path)});
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_EQ(r.result.type, 'C');
    EXPECT_EQ(r.result.bytes, std::string(c.length, 'S')) << c.answer;
  }
}

// No value handle for the result: error 182, and the fetched copy is not left behind.
TEST_F(FilesSeam, ShortPathWithoutAResultHandleIs182) {
  const SlvParameter path = text("C:\\a.txt");
  host_.refuseHandlesAfter = 1;   // the fetched copy, then none
  CallRecord r = bridge_.call(selvat::FindHandler("SHORTPATH"), SimHost::block({path}));
  host_.refuseHandlesAfter = -1;
  EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER) << selvat::Describe(r);
  EXPECT_EQ(r.errorNumber, 182);
  EXPECT_TRUE(r.faults.empty()) << selvat::Describe(r);
}

}  // namespace

namespace {

// The "?" members take a character variable by reference too; any other variable is 302.
TEST_F(FilesSeam, QuestionMarkMembersTakeAVariable) {
  host_.setText("name", "C:\\old.dbf");
  host_.setInteger("number", 3);
  EXPECT_EQ(described("REMOVEFILE", {SimHost::reference(host_.variable("name"))}), "L .T.");
  EXPECT_EQ(described("DELETEDIR", {SimHost::reference(host_.variable("name"))}), "L .T.");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"remove C:\\old.dbf", "rmdir C:\\old.dbf"}));
  fake_.log.clear();
  EXPECT_EQ(described("REMOVEFILE", {SimHost::reference(host_.variable("number"))}), "error 302");
  EXPECT_TRUE(fake_.log.empty());
}

}  // namespace

namespace {

// COPYFILE puts only a complete copy in place: a temporary file in the destination's folder,
// the copy, one replacing move; a failed copy removes the temporary and leaves the old file.
TEST_F(FilesSeam, CopyFileReplacesOnlyWithACompleteCopy) {
  const std::string temp = "D:\\dst\\~slvcopy-00000000.slvpart";
  fake_.files = {{"C:\\src.dbf", 5}, {"D:\\dst\\old.dbf", 3}};
  EXPECT_EQ(described("COPYFILE", {text("C:\\src.dbf"), text("D:\\dst\\old.dbf")}), "no result");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"r.create " + temp,
                                                  "r.copyex C:\\src.dbf " + temp,
                                                  "r.replace " + temp + " D:\\dst\\old.dbf"}));
  EXPECT_EQ(fake_.files["D:\\dst\\old.dbf"], 5u);

  // A full disk: both copies fail, the temporary goes, the old file stays.
  fake_.log.clear();
  fake_.files = {{"C:\\src.dbf", 5}, {"D:\\dst\\old.dbf", 3}};
  fake_.copy_answer = false;
  EXPECT_EQ(described("COPYFILE", {text("C:\\src.dbf"), text("D:\\dst\\old.dbf")}), "no result");
  EXPECT_EQ(fake_.log.back(), "r.delete " + temp);
  EXPECT_EQ(fake_.files, (std::map<std::string, uint64_t>{{"C:\\src.dbf", 5}, {"D:\\dst\\old.dbf", 3}}));
}

// RENAMEFILE: a rename; only across volumes a complete copy under the new name (never over a
// file), then the source removed, or the copy taken away again when the source cannot be.
TEST_F(FilesSeam, RenameFileAcrossVolumes) {
  const std::string temp = "D:\\~slvcopy-00000000.slvpart";
  struct Case {
    const char* what;
    int move_answer;
    uint32_t error;
    bool copy_answer;
    const char* undeletable;
    std::vector<std::string> log;
    std::map<std::string, uint64_t> files;  // afterwards
  } cases[] = {
      {"a rename on one volume", 1, 0, true, "", {"move C:\\a D:\\b"}, {{"C:\\a", 4}}},
      {"the new name exists", 0, 183, true, "", {"move C:\\a D:\\b"}, {{"C:\\a", 4}}},
      {"across volumes", 0, 17, true, "",
       {"move C:\\a D:\\b", "r.create " + temp, "r.copyex C:\\a " + temp,
        "r.move " + temp + " D:\\b", "r.delete C:\\a"},
       {{"D:\\b", 4}}},
      {"across volumes, the disk full", 0, 17, false, "",
       {"move C:\\a D:\\b", "r.create " + temp, "r.copyex C:\\a " + temp, "r.copy C:\\a " + temp,
        "r.attr " + temp + " 128", "r.delete " + temp},
       {{"C:\\a", 4}}},
      {"across volumes, the source not removable", 0, 17, true, "C:\\a",
       {"move C:\\a D:\\b", "r.create " + temp, "r.copyex C:\\a " + temp,
        "r.move " + temp + " D:\\b", "r.delete C:\\a", "r.attr D:\\b 128", "r.delete D:\\b"},
       {{"C:\\a", 4}}},
  };
  for (const Case& c : cases) {
    fake_.log.clear();
    fake_.files = {{"C:\\a", 4}};
    fake_.move_answer = c.move_answer;
    fake_.last_error = c.error;
    fake_.copy_answer = c.copy_answer;
    fake_.undeletable = c.undeletable;
    EXPECT_EQ(described("RENAMEFILE", {text("C:\\a"), text("D:\\b")}), "no result") << c.what;
    EXPECT_EQ(fake_.log, c.log) << c.what;
    EXPECT_EQ(fake_.files, c.files) << c.what;
  }
  // A destination that exists is never touched, also across volumes.
  fake_.log.clear();
  fake_.files = {{"C:\\a", 4}, {"D:\\b", 9}};
  fake_.move_answer = 0;
  fake_.last_error = 17;
  EXPECT_EQ(described("RENAMEFILE", {text("C:\\a"), text("D:\\b")}), "no result");
  EXPECT_EQ(fake_.log, std::vector<std::string>{"move C:\\a D:\\b"});
  EXPECT_EQ(fake_.files, (std::map<std::string, uint64_t>{{"C:\\a", 4}, {"D:\\b", 9}}));
}

}  // namespace
