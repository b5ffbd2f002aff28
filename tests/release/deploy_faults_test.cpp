// slvdeploy's plan, its deploy and its rollback on Wine's real files, with one system call
// failing at every point in turn: the server folder is afterwards exactly as it was (names,
// bytes, times), with no backup subfolder and no temporary file left.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../launchers/launcher_support.h"
#include "deploy.h"
#include "sha256.h"

using namespace selvat::deploy;
using launcher_test::kBaseTime;
using launcher_test::kSecond;
using launcher_test::Scratch;

namespace {

// Every file under dir (recursively): relative name -> bytes, last-write time and the
// attributes a deploy keeps.
struct Entry {
  std::string bytes;
  uint64_t time;
  uint32_t attributes = 0;
  bool operator==(const Entry& o) const { return bytes == o.bytes && time == o.time && attributes == o.attributes; }
};
using Tree = std::map<std::string, Entry>;

void snapshot(const std::string& dir, const std::string& prefix, Tree* tree) {
  for (const std::string& n : launcher_test::list_dir(dir)) {
    if (n.back() == '\\') {
      (*tree)[prefix + n] = {"<dir>", 0};
      snapshot(dir + "\\" + n.substr(0, n.size() - 1), prefix + n, tree);
    } else {
      const std::string path = dir + "\\" + n;
      (*tree)[prefix + n] = {launcher_test::read_file(path), launcher_test::write_time(path),
                             GetFileAttributesA(path.c_str()) & kKeptAttributes};
    }
  }
}
Tree snapshot(const std::string& dir) {
  Tree t;
  snapshot(dir, "", &t);
  return t;
}

std::string describe(const Tree& t) {
  std::string s;
  for (const auto& e : t)
    s += e.first + "(" + std::to_string(e.second.bytes.size()) + "," + std::to_string(e.second.attributes) + ") ";
  return s;
}

std::string sum_of(const std::string& s) { return selvat::tools::sha256_hex(s.data(), s.size()); }

// A release's server folder with small stand-ins, and a server folder holding an older set,
// two suite programs and files of the suite.
struct Site {
  Site() : scratch("dply"), release(scratch / "R"), server(scratch / "S") {
    launcher_test::make_dir(release);
    launcher_test::make_dir(release + "\\server");
    launcher_test::make_dir(server);
    rel.root = release;
    rel.version = "1.0.0.0";
    uint64_t t = kBaseTime;
    for (const char* name : kDeliverables) {
      const std::string path = release + "\\server\\" + name;
      const std::string bytes = std::string("new ") + name;
      EXPECT_TRUE(launcher_test::write_file(path, bytes, t += kSecond));
      rel.server.push_back({name, path, sum_of(bytes)});
    }
    // Older deliverables (two of five, Selvat.dll hidden), an older updater under one program's
    // name, the programs, the table and a file of the suite; Pelvorin.exe is not there yet.
    put("slvstart.exe", "old updater");
    put("Selvat.dll", "old utility");
    put("Kovalem.exe", "old updater");
    put("~Kvlm.exe", "program K");
    put("~Plvrn.exe", "program P");
    put("Station.dbf", "table");
    put("suite.app", "suite");
    launcher_test::make_dir(server + "\\Reports");
    put("Reports\\Station.dbf", "report table");
    // Hidden, as some sites keep it: every put-back must bring the attribute back too.
    EXPECT_TRUE(SetFileAttributesA((server + "\\Selvat.dll").c_str(), FILE_ATTRIBUTE_HIDDEN));
  }
  void put(const std::string& name, const std::string& bytes) {
    static uint64_t t = kBaseTime + 1000 * kSecond;
    EXPECT_TRUE(launcher_test::write_file(server + "\\" + name, bytes, t += kSecond));
  }
  Scratch scratch;
  std::string release, server;
  Release rel;
};

// The fault: the at-th call of one operation fails (with sticky, every later one too). A
// file that the failing put_file or commit was to write stays refused (as a file in use or
// read-only does): tries again fail for it, other files go in.
struct Fault {
  std::string op;
  int at = 0;
  bool sticky = false;
  Fault() = default;
  Fault(const std::string& o, int a, bool s = false) : op(o), at(a), sticky(s) {}
  int calls = 0;
  bool hit = false;
  std::string refused;
  bool fails(const char* name, const char* path = nullptr) {
    if (op != name) return false;
    if (path && !refused.empty() && refused == path) return true;
    ++calls;
    const bool now = calls == at || (sticky && calls > at);
    if (now && path && (op == "put_file" || op == "commit")) refused = path;
    hit = hit || now;
    return now;
  }
};
Fault g_fault;
std::vector<std::string> g_log;  // the operations called, in order

Ops faulty_ops() {
  Ops ops = system_ops();
  ops.put_file = [](const char* s, const char* d, bool n, PutResult* r) {
    g_log.push_back(std::string("put ") + d);
    if (g_fault.fails("put_file", d)) {
      r->why = "test fault";
      r->busy = true;  // refused as a file in use is: tried again
      return false;
    }
    return system_ops().put_file(s, d, n, r);
  };
  ops.prepare = [](const char* s, const char* d, std::string* t, PutResult* r) {
    g_log.push_back(std::string("prepare ") + d);
    if (g_fault.fails("prepare")) {
      r->why = "test fault";
      return false;
    }
    return system_ops().prepare(s, d, t, r);
  };
  // A refused move, as of a file in use: the same destination stays refused.
  ops.commit = [](const char* t, const char* d, bool replace) {
    g_log.push_back(std::string("commit ") + d);
    return !g_fault.fails("commit", d) && system_ops().commit(t, d, replace);
  };
  ops.remove_file = [](const char* p) {
    g_log.push_back(std::string("remove ") + p);
    return !g_fault.fails("remove_file") && system_ops().remove_file(p);
  };
  ops.set_write_time = [](const char* p, uint64_t t) {
    return !g_fault.fails("set_write_time") && system_ops().set_write_time(p, t);
  };
  ops.write_new = [](const char* p, const std::string& text) {
    return !g_fault.fails("write_new") && system_ops().write_new(p, text);
  };
  ops.make_dir = [](const char* p) { return !g_fault.fails("make_dir") && system_ops().make_dir(p); };
  ops.move = [](const char* f, const char* t) { return !g_fault.fails("move") && system_ops().move(f, t); };
  ops.set_attributes = [](const char* p, uint32_t a) {
    return !g_fault.fails("set_attributes") && system_ops().set_attributes(p, a);
  };
  // A digest that comes out wrong: the copy just written or kept is taken for a bad one.
  ops.sha256 = [](const char* p, std::string* hex) {
    if (!system_ops().sha256(p, hex)) return false;
    if (g_fault.fails("sha256")) (*hex)[0] = (*hex)[0] == '0' ? '1' : '0';
    return true;
  };
  ops.pause = [](unsigned) {};
  return ops;
}

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : launcher_test::list_dir(dir))
    if (n.find("~slvcopy-") == 0) found.push_back(n);
  return found;
}

// The plan: the deliverables, the updater under the name of each program that is there and of
// no other; a server name equal to a deliverable's is that deliverable; the suite's files and
// the table are never a target.
TEST(DeployPlan, TargetsFollowTheProgramsPresent) {
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> want_extra;  // targets after the five deliverables
  } cases[] = {
      {{}, {}},
      {{"~Kvlm.exe"}, {"Kovalem.exe"}},
      {{"~Kvlm.exe", "~Plvrn.exe", "~Quendal.exe"}, {"Kovalem.exe", "Pelvorin.exe", "Quendal.exe"}},
      {{"~KVLM.EXE", "~Slvst.exe"}, {"Kovalem.exe"}},  // letter case folded; row 2 is slvstart.exe
      {{"Kovalem.exe", "Station.dbf", "~Abc.exe"}, {}},  // a server name alone is no program
  };
  for (const Case& c : cases) {
    Site site;
    // Only the programs of the case.
    for (const char* n : {"~Kvlm.exe", "~Plvrn.exe"}) DeleteFileA((site.server + "\\" + n).c_str());
    for (const std::string& n : c.present) site.put(n, "program");
    const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
    std::vector<std::string> names;
    for (const Step& s : steps) names.push_back(s.name);
    std::vector<std::string> want(kDeliverables, kDeliverables + kDeliverableCount);
    want.insert(want.end(), c.want_extra.begin(), c.want_extra.end());
    EXPECT_EQ(names, want) << c.present.size();
  }
  // What changes: old files replaced, missing ones added, a file with the release's bytes left.
  Site site;
  launcher_test::write_file(site.server + "\\slvscrd.dll", "new slvscrd.dll");
  std::map<std::string, Change> got;
  for (const Step& s : plan_deploy(site.rel, site.server, system_ops())) got[s.name] = s.change;
  const std::map<std::string, Change> want = {
      {"slvstart.exe", Change::replace}, {"SlvSwitch.exe", Change::add}, {"selvat.fll", Change::add},
      {"Selvat.dll", Change::replace},   {"slvscrd.dll", Change::unchanged}, {"Kovalem.exe", Change::replace},
      {"Pelvorin.exe", Change::add}};
  EXPECT_EQ(got, want);
}

// A deploy that succeeds: the release's bytes in place with the deploy's time, what it
// replaced kept in SelvatBackup\0001_..., the suite's files untouched.
TEST(Deploy, ReplacesKeepsAndLeavesTheSuiteAlone) {
  Site site;
  const Tree before = snapshot(site.server);
  const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
  const Outcome out = deploy(steps, site.server, "1.0.0.0", system_ops());
  ASSERT_TRUE(out.done) << (out.messages.empty() ? "" : out.messages[0]);
  EXPECT_EQ(out.changed, 7);
  EXPECT_EQ(out.backup, "SelvatBackup\\0001_unversioned-to-1.0.0.0");  // the stand-ins have no version resource
  const Tree after = snapshot(site.server);
  for (const char* name : kDeliverables) EXPECT_EQ(after.at(name).bytes, std::string("new ") + name);
  EXPECT_EQ(after.at("Kovalem.exe").bytes, "new slvstart.exe");
  EXPECT_EQ(after.at("Pelvorin.exe").bytes, "new slvstart.exe");
  // The deploy's own time, not the release's: a workstation's updater sees every file changed.
  EXPECT_GT(after.at("Selvat.dll").time, kBaseTime + 100000 * kSecond);
  for (const char* kept : {"~Kvlm.exe", "~Plvrn.exe", "Station.dbf", "suite.app", "Reports\\Station.dbf"})
    EXPECT_TRUE(after.at(kept) == before.at(kept)) << kept;
  for (const char* kept : {"slvstart.exe", "Selvat.dll", "Kovalem.exe"})
    EXPECT_TRUE(after.at(std::string("SelvatBackup\\0001_unversioned-to-1.0.0.0\\") + kept) == before.at(kept)) << kept;
  const std::string list = after.at("SelvatBackup\\0001_unversioned-to-1.0.0.0\\slvdeploy.txt").bytes;
  // Kept: its sum, the sum of what replaced it, its attributes; added: the sum of what was.
  EXPECT_NE(list.find("kept\tSelvat.dll\t" + sum_of("old utility") + "\t" + sum_of("new Selvat.dll") + "\tH\r\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("added\tPelvorin.exe\t" + sum_of("new slvstart.exe") + "\r\n"), std::string::npos) << list;
  EXPECT_TRUE(temporaries(site.server).empty());

  // Rolled back: the folder as before, byte for byte and second for second; the backup gone,
  // and with the last one the folder of backups.
  const std::vector<std::string> folders = backup_folders(site.server, system_ops());
  ASSERT_EQ(folders, std::vector<std::string>{"0001_unversioned-to-1.0.0.0"});
  Backup b;
  std::string problem;
  ASSERT_TRUE(read_backup(site.server, folders[0], system_ops(), &b, &problem)) << problem;
  const Outcome back = rollback(b, plan_rollback(b, site.server, system_ops()), site.server, system_ops());
  ASSERT_TRUE(back.done);
  const Tree restored = snapshot(site.server);
  EXPECT_TRUE(restored == before) << describe(restored) << "\n" << describe(before);
}

// A deploy in the same second as the file it replaces (the deploy before it, a clock behind the
// server's): the new file is stamped at least 2 s after the old one, so that no workstation's
// updater takes a new file of the old size for the old one.
TEST(Deploy, StampsEveryReplacedFileAfterTheOldOne) {
  Site site;
  // The old Selvat.dll's time is the deploy's "now".
  const uint64_t old_time = kBaseTime + 5000 * kSecond + 1234567;
  ASSERT_TRUE(launcher_test::write_file(site.server + "\\Selvat.dll", "old utilit", old_time));
  static uint64_t s_now;
  s_now = old_time;
  Ops ops = system_ops();
  ops.now = [] { return s_now; };
  const Outcome out = deploy(plan_deploy(site.rel, site.server, ops), site.server, "1.0.0.0", ops);
  ASSERT_TRUE(out.done) << (out.messages.empty() ? "" : out.messages[0]);
  const Tree after = snapshot(site.server);
  EXPECT_EQ(after.at("Selvat.dll").bytes, "new Selvat.dll");
  EXPECT_EQ(after.at("Selvat.dll").time, old_time + 2 * kSecond);
  // An added file, and one whose old time lies well before, take the deploy's time.
  EXPECT_EQ(after.at("selvat.fll").time, old_time);
  EXPECT_EQ(after.at("slvstart.exe").time, old_time);
}

// Every call of each operation fails once, in turn: nothing of the folder changed.
TEST(Deploy, AFailureAnywherePutsTheFolderBack) {
  for (const char* op :
       {"make_dir", "put_file", "prepare", "commit", "sha256", "write_new", "set_write_time", "remove_file"}) {
    int failures = 0;
    for (int at = 1; at < 100; ++at) {
      Site site;
      const Tree before = snapshot(site.server);
      const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
      g_fault = Fault{op, at};
      g_log.clear();
      const Outcome out = deploy(steps, site.server, "1.0.0.0", faulty_ops());
      const bool hit = g_fault.hit;
      g_fault = Fault{};
      if (!hit) {
        EXPECT_TRUE(out.done) << op << " " << at;
        break;
      }
      // A removal that fails in the clean-up of a failed deploy changes nothing of the folder
      // but may leave the backup; any other fault ends the deploy.
      if (out.done) continue;
      ++failures;
      EXPECT_FALSE(out.messages.empty());
      EXPECT_TRUE(out.not_restored.empty()) << op << " " << at;
      const Tree after = snapshot(site.server);
      EXPECT_TRUE(after == before) << op << " at " << at << ":\n" << describe(after) << "\n" << describe(before);
      EXPECT_TRUE(temporaries(site.server).empty()) << op << " " << at;
    }
    // Each call of the deploy failed once: the folder made twice, the list written once, the
    // three kept copies, the seven new files and three kept ones prepared, the seven moves
    // (each refused for good) and the checks many times.
    const std::string name = op;
    if (name == "prepare") {
      EXPECT_GE(failures, 10) << op;
    } else if (name == "commit" || name == "set_write_time") {
      EXPECT_GE(failures, 7) << op;
    } else if (name == "put_file") {
      EXPECT_GE(failures, 3) << op;
    } else if (name != "remove_file") {
      EXPECT_GE(failures, 1) << op;
    }
  }
}

// A move refused once (a workstation opened the file at that moment): the moves made before it
// are put back at once, in reverse order, before anything is copied or waited for; then the
// whole set is prepared again and moved, and the deploy ends with every file the release's.
TEST(Deploy, ARefusedMovePutsBackAtOnceThenTriesTheWholeSet) {
  static int s_calls, s_at;
  for (s_at = 1; s_at <= 7; ++s_at) {
    Site site;
    s_calls = 0;
    g_log.clear();
    Ops ops = system_ops();
    ops.prepare = [](const char* s, const char* d, std::string* t, PutResult* r) {
      g_log.push_back(std::string("prepare ") + d);
      return system_ops().prepare(s, d, t, r);
    };
    ops.commit = [](const char* t, const char* d, bool replace) {
      g_log.push_back(std::string("commit ") + d);
      return ++s_calls != s_at && system_ops().commit(t, d, replace);
    };
    ops.remove_file = [](const char* p) {
      g_log.push_back(std::string("remove ") + p);
      return system_ops().remove_file(p);
    };
    ops.pause = [](unsigned) { g_log.push_back("pause"); };
    const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
    ops.in_use = [](const char*) { return false; };  // a refusal the look before cannot see
    const Outcome out = deploy(steps, site.server, "1.0.0.0", ops);
    ASSERT_TRUE(out.done) << s_at;
    const Tree after = snapshot(site.server);
    for (const char* name : kDeliverables) EXPECT_EQ(after.at(name).bytes, std::string("new ") + name) << s_at;
    EXPECT_EQ(after.at("Kovalem.exe").bytes, "new slvstart.exe");
    EXPECT_TRUE(temporaries(site.server).empty()) << s_at;
    // The commits of the first round, the refused one last.
    std::vector<std::string> made;
    size_t i = 0;
    for (; i < g_log.size(); ++i) {
      if (g_log[i].rfind("commit ", 0) != 0) continue;
      if (static_cast<int>(made.size()) + 1 == s_at) break;
      made.push_back(g_log[i].substr(7));
    }
    ASSERT_LT(i, g_log.size()) << s_at;
    // Right after it: each of them put back, last first, nothing else in between.
    for (size_t j = made.size(); j-- > 0;) {
      ASSERT_LT(++i, g_log.size()) << s_at;
      const std::string& e = g_log[i];
      EXPECT_EQ(e.substr(e.find(' ') + 1), made[j]) << s_at << ": " << e;
      EXPECT_TRUE(e.rfind("commit ", 0) == 0 || e.rfind("remove ", 0) == 0) << e;
    }
    ASSERT_LT(++i, g_log.size()) << s_at;
    EXPECT_TRUE(g_log[i].rfind("prepare ", 0) == 0 || g_log[i] == "pause") << s_at << ": " << g_log[i];
  }
}

// When putting back fails too, the files that could not be put back are named and their old
// content stays in the backup.
TEST(Deploy, WhatCannotBePutBackIsNamedAndKept) {
  Site site;
  const Tree before = snapshot(site.server);
  const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
  // slvstart.exe and SlvSwitch.exe go in, then every move is refused, those back too.
  g_fault = Fault{"commit", 3, true};
  const Outcome out = deploy(steps, site.server, "1.0.0.0", faulty_ops());
  g_fault = Fault{};
  ASSERT_FALSE(out.done);
  EXPECT_EQ(out.not_restored, std::vector<std::string>{"slvstart.exe"});
  EXPECT_EQ(launcher_test::read_file(site.server + "\\SelvatBackup\\0001_unversioned-to-1.0.0.0\\slvstart.exe"), "old updater");
  EXPECT_FALSE(launcher_test::exists(site.server + "\\SlvSwitch.exe"));  // an added file is removed
  // What the failure message advises, a rollback of that backup, puts everything back.
  Backup b;
  std::string problem;
  ASSERT_TRUE(read_backup(site.server, "0001_unversioned-to-1.0.0.0", system_ops(), &b, &problem)) << problem;
  const std::vector<Step> back = plan_rollback(b, site.server, system_ops());
  for (const Step& s : back) EXPECT_FALSE(s.changed_by_hand) << s.name;
  ASSERT_TRUE(rollback(b, back, site.server, system_ops()).done);
  const Tree restored = snapshot(site.server);
  EXPECT_TRUE(restored == before) << describe(restored);
}

// A rollback that fails anywhere leaves the folder as the deploy made it and keeps the backup:
// its copies kept (put_file), the files it brings back and the kept ones prepared beside them
// (prepare), the moves of the set (commit, and move for a removal).
TEST(Rollback, AFailureAnywhereLeavesTheDeployAndItsBackup) {
  int failures = 0;
  for (const char* op : {"make_dir", "put_file", "prepare", "commit", "sha256", "write_new", "remove_file", "move"}) {
    for (int at = 1; at < 100; ++at) {
      Site site;
      ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
      const Tree deployed = snapshot(site.server);
      Backup b;
      std::string problem;
      ASSERT_TRUE(read_backup(site.server, "0001_unversioned-to-1.0.0.0", system_ops(), &b, &problem)) << problem;
      const std::vector<Step> steps = plan_rollback(b, site.server, system_ops());
      g_fault = Fault{op, at};
      const Outcome out = rollback(b, steps, site.server, faulty_ops());
      const bool hit = g_fault.hit;
      g_fault = Fault{};
      if (!hit || out.done) break;
      ++failures;
      EXPECT_TRUE(out.not_restored.empty()) << op << " " << at;
      const Tree after = snapshot(site.server);
      EXPECT_TRUE(after == deployed) << op << " at " << at << ":\n" << describe(after) << "\n" << describe(deployed);
    }
  }
  EXPECT_GE(failures, 5);
}

// A file held open by another process: without sharing (nothing can read it), or shared for
// reading only, as a program that copies or runs it holds it (it can be read and kept, not
// replaced). Let go after a while, it is put in place on a later try; held throughout, the
// deploy gives up after its tries and the folder is as before: for the readable file after it
// had already replaced the files before it, which it puts back.
TEST(Deploy, AFileInUseIsTriedAgainThenGivenUp) {
  struct Case {
    DWORD share;
    bool let_go;
  } cases[] = {{0, true}, {0, false}, {FILE_SHARE_READ, true}, {FILE_SHARE_READ, false}};
  for (const Case& c : cases) {
    Site site;
    const Tree before = snapshot(site.server);
    HANDLE h = CreateFileA((site.server + "\\Selvat.dll").c_str(), GENERIC_READ, c.share, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread closer;
    if (c.let_go) closer = std::thread([h] {
        Sleep(1200);
        CloseHandle(h);
      });
    Ops ops = system_ops();
    static int pauses;
    pauses = 0;
    g_log.clear();
    ops.commit = [](const char* t, const char* d, bool replace) {
      g_log.push_back(d);
      return system_ops().commit(t, d, replace);
    };
    // While the deploy waits, the server folder is all of one set: the old one.
    static std::string s_server;
    static bool s_mixed;
    s_server = site.server;
    s_mixed = false;
    ops.pause = [](unsigned ms) {
      ++pauses;
      s_mixed = s_mixed || launcher_test::read_file(s_server + "\\slvstart.exe") != "old updater" ||
                launcher_test::exists(s_server + "\\SlvSwitch.exe");
      Sleep(ms / 4);
    };
    const Outcome out = deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", ops);
    size_t replaced_before = 0;  // slvstart.exe put in before Selvat.dll's turn
    for (const std::string& d : g_log) replaced_before += d == site.server + "\\slvstart.exe";
    const std::string what = "share " + std::to_string(c.share) + (c.let_go ? " let go" : " held");
    EXPECT_FALSE(s_mixed) << what;
    if (c.let_go) {
      closer.join();
      EXPECT_TRUE(out.done) << what;
      EXPECT_GE(pauses, 1) << what;
      EXPECT_EQ(launcher_test::read_file(site.server + "\\Selvat.dll"), "new Selvat.dll") << what;
    } else {
      CloseHandle(h);
      EXPECT_FALSE(out.done) << what;
      EXPECT_GE(pauses, kTries - 1) << what;
      ASSERT_FALSE(out.messages.empty()) << what;
      EXPECT_NE(out.messages[0].find("Selvat.dll"), std::string::npos) << out.messages[0];
      // Readable: kept and prepared, but seen in use before every round of moves: no move
      // was ever made.
      EXPECT_EQ(replaced_before, 0u) << what;
      EXPECT_TRUE(snapshot(site.server) == before) << what;
    }
    EXPECT_TRUE(temporaries(site.server).empty()) << what;
  }
}

Backup backup_of(const Site& site, const std::string& folder) {
  Backup b;
  std::string problem;
  EXPECT_TRUE(read_backup(site.server, folder, system_ops(), &b, &problem)) << problem;
  return b;
}

// Tree without the entries under prefix.
Tree without(Tree t, const std::string& prefix) {
  for (auto i = t.begin(); i != t.end();) i = i->first.compare(0, prefix.size(), prefix) == 0 ? t.erase(i) : std::next(i);
  return t;
}

// A file the deploy wrote and someone replaced since (a hot fix), an added one changed, a kept
// one deleted: the rollback replaces none of the changed files unless asked; asked, it keeps
// their bytes in SelvatBackup\changed-0001 and puts back the rest. A file deleted since loses
// nothing when it comes back.
TEST(Rollback, FilesChangedSinceTheDeployAreKept) {
  struct Case {
    const char* name;
    bool deleted;  // else new bytes
    bool by_hand;
  } cases[] = {{"Selvat.dll", false, true}, {"SlvSwitch.exe", false, true}, {"slvstart.exe", true, false}};
  for (const Case& c : cases) {
    Site site;
    const Tree before = snapshot(site.server);
    ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
    const std::string path = site.server + "\\" + c.name;
    if (c.deleted)
      ASSERT_TRUE(DeleteFileA(path.c_str()));
    else
      ASSERT_TRUE(launcher_test::write_file(path, "hot fix"));
    const Tree changed = snapshot(site.server);
    const Backup b = backup_of(site, "0001_unversioned-to-1.0.0.0");
    const std::vector<Step> steps = plan_rollback(b, site.server, system_ops());
    for (const Step& s : steps) EXPECT_EQ(s.changed_by_hand, c.by_hand && s.name == c.name) << c.name << " " << s.name;
    const Outcome refused = rollback(b, steps, site.server, system_ops());
    if (c.by_hand) {
      EXPECT_FALSE(refused.done) << c.name;
      ASSERT_FALSE(refused.messages.empty());
      EXPECT_NE(refused.messages[0].find(c.name), std::string::npos) << refused.messages[0];
      EXPECT_TRUE(snapshot(site.server) == changed) << c.name;
    } else {
      EXPECT_TRUE(refused.done) << c.name;
      EXPECT_TRUE(snapshot(site.server) == before) << c.name;
      continue;
    }
    const Outcome out = rollback(b, steps, site.server, system_ops(), true);
    ASSERT_TRUE(out.done) << c.name;
    EXPECT_TRUE(out.backup_gone);
    const Tree after = snapshot(site.server);
    EXPECT_TRUE(without(after, "SelvatBackup\\") == before) << describe(after);
    EXPECT_EQ(without(after, "SelvatBackup\\changed-0001\\" + std::string(c.name)).size(), before.size() + 2)
        << describe(after);  // SelvatBackup\, changed-0001\ and the one file
    EXPECT_EQ(after.at("SelvatBackup\\changed-0001\\" + std::string(c.name)).bytes, "hot fix");
    bool said = false;
    for (const std::string& m : out.messages) said = said || m.find("changed-0001\\" + std::string(c.name)) != std::string::npos;
    EXPECT_TRUE(said) << c.name;
  }
}

// A backup that holds what slvdeploy did not write (an administrator's note and folder): the
// rollback removes only its own files, keeps the rest under returned-..., and the next rollback
// no longer meets it.
TEST(Rollback, WhatElseABackupHoldsStays) {
  Site site;
  const Tree before = snapshot(site.server);
  ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
  const std::string dir = site.server + "\\SelvatBackup\\0001_unversioned-to-1.0.0.0";
  ASSERT_TRUE(launcher_test::write_file(dir + "\\note.txt", "admin's note"));
  launcher_test::make_dir(dir + "\\old");
  const Backup b = backup_of(site, "0001_unversioned-to-1.0.0.0");
  const Outcome out = rollback(b, plan_rollback(b, site.server, system_ops()), site.server, system_ops());
  ASSERT_TRUE(out.done);
  EXPECT_TRUE(out.backup_gone);
  EXPECT_TRUE(backup_folders(site.server, system_ops()).empty());
  const Tree after = snapshot(site.server);
  const std::string kept = "SelvatBackup\\returned-0001_unversioned-to-1.0.0.0\\";
  EXPECT_EQ(after.at(kept + "note.txt").bytes, "admin's note");
  EXPECT_EQ(after.count(kept + "old\\"), 1u);
  EXPECT_EQ(after.size(), before.size() + 4) << describe(after);  // SelvatBackup\, returned-...\, note, old\ 
  EXPECT_TRUE(without(after, "SelvatBackup\\") == before) << describe(after);
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_NE(out.messages[0].find("note.txt"), std::string::npos) << out.messages[0];
}

// A rollback cut off in its run (killed, the machine switched off) leaves its own subfolder
// with the copies it kept, the only ones of what it had moved away: the next rollback works
// beside it and leaves it alone.
TEST(Rollback, TheSubfolderOfACutOffRollbackStaysAndBlocksNothing) {
  Site site;
  const Tree before = snapshot(site.server);
  ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
  const std::string left = site.server + "\\SelvatBackup\\undo-0001";
  launcher_test::make_dir(left);
  ASSERT_TRUE(launcher_test::write_file(left + "\\SlvSwitch.exe", "moved away by the cut-off run"));
  const Backup b = backup_of(site, "0001_unversioned-to-1.0.0.0");
  const Outcome out = rollback(b, plan_rollback(b, site.server, system_ops()), site.server, system_ops());
  ASSERT_TRUE(out.done) << (out.messages.empty() ? "" : out.messages[0]);
  const Tree after = snapshot(site.server);
  EXPECT_EQ(after.at("SelvatBackup\\undo-0001\\SlvSwitch.exe").bytes, "moved away by the cut-off run");
  EXPECT_EQ(after.size(), before.size() + 3) << describe(after);  // SelvatBackup\, undo-0001\, its file
  EXPECT_TRUE(without(after, "SelvatBackup\\") == before) << describe(after);
}

// A backup that cannot be used says why; a list of an older slvdeploy (no sums of what was
// written, no attributes) is read and rolled back.
TEST(Rollback, ADamagedBackupIsNamedAndAnOlderListRead) {
  struct Case {
    const char* damage;
    const char* says;
  } cases[] = {{"list gone", "нет списка slvdeploy.txt"},
               {"copy gone", "нет файла Selvat.dll"},
               {"copy changed", "файл Selvat.dll в ней изменён"},
               {"line garbled", "испорчен (строка 2)"}};
  for (const Case& c : cases) {
    Site site;
    ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
    const std::string dir = site.server + "\\SelvatBackup\\0001_unversioned-to-1.0.0.0";
    const std::string name = c.damage;
    if (name == "list gone") DeleteFileA((dir + "\\slvdeploy.txt").c_str());
    if (name == "copy gone") DeleteFileA((dir + "\\Selvat.dll").c_str());
    if (name == "copy changed") launcher_test::write_file(dir + "\\Selvat.dll", "old utilitY");
    if (name == "line garbled") {
      std::string list = launcher_test::read_file(dir + "\\slvdeploy.txt");
      list.replace(list.find("\r\n") + 2, 4, "kopt");
      launcher_test::write_file(dir + "\\slvdeploy.txt", list);
    }
    Backup b;
    std::string problem;
    EXPECT_FALSE(read_backup(site.server, "0001_unversioned-to-1.0.0.0", system_ops(), &b, &problem)) << c.damage;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.damage << ": " << problem;
  }
  Site site;
  const Tree before = snapshot(site.server);
  ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
  const std::string list_path = site.server + "\\SelvatBackup\\0001_unversioned-to-1.0.0.0\\slvdeploy.txt";
  std::string old_list = "# slvdeploy\r\n";
  for (const char* n : {"slvstart.exe", "Selvat.dll", "Kovalem.exe"})
    old_list += std::string("kept\t") + n + "\t" + sum_of(launcher_test::read_file(site.server + "\\SelvatBackup\\0001_unversioned-to-1.0.0.0\\" + n)) + "\r\n";
  for (const char* n : {"SlvSwitch.exe", "selvat.fll", "slvscrd.dll", "Pelvorin.exe"}) old_list += std::string("added\t") + n + "\r\n";
  const uint64_t list_time = launcher_test::write_time(list_path);
  ASSERT_TRUE(launcher_test::write_file(list_path, old_list, list_time));
  const Backup b = backup_of(site, "0001_unversioned-to-1.0.0.0");
  ASSERT_EQ(b.entries.size(), 7u);
  ASSERT_TRUE(rollback(b, plan_rollback(b, site.server, system_ops()), site.server, system_ops()).done);
  EXPECT_TRUE(snapshot(site.server) == before) << describe(snapshot(site.server));
}

// Hidden and system files stay so through the deploy, their backup copies too, and the rollback
// puts back the folder as it was, attributes included.
TEST(Deploy, AttributesKeptAndPutBack) {
  Site site;
  ASSERT_TRUE(SetFileAttributesA((site.server + "\\Selvat.dll").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesA((site.server + "\\Kovalem.exe").c_str(), FILE_ATTRIBUTE_HIDDEN));
  const Tree before = snapshot(site.server);
  ASSERT_EQ(before.at("Selvat.dll").attributes, kHidden | kSystem);  // Wine keeps them
  ASSERT_TRUE(deploy(plan_deploy(site.rel, site.server, system_ops()), site.server, "1.0.0.0", system_ops()).done);
  const Tree after = snapshot(site.server);
  EXPECT_EQ(after.at("Selvat.dll").bytes, "new Selvat.dll");
  EXPECT_EQ(after.at("Selvat.dll").attributes, kHidden | kSystem);
  EXPECT_EQ(after.at("Kovalem.exe").attributes, kHidden);
  EXPECT_EQ(after.at("slvstart.exe").attributes, 0u);
  EXPECT_EQ(after.at("SelvatBackup\\0001_unversioned-to-1.0.0.0\\Selvat.dll").attributes, kHidden | kSystem);
  const Backup b = backup_of(site, "0001_unversioned-to-1.0.0.0");
  ASSERT_TRUE(rollback(b, plan_rollback(b, site.server, system_ops()), site.server, system_ops()).done);
  EXPECT_TRUE(snapshot(site.server) == before) << describe(snapshot(site.server)) << "\n" << describe(before);
}

// Read-only as the system reports it to a user it binds (root on Wine is not bound, so the
// attribute lives in the seam here): cleared for the move and set again, said; when it cannot
// be cleared (a read-only share), the deploy stops with the reason, the folder as it was.
std::map<std::string, uint32_t> g_read_only;  // path -> the read-only bit the seam reports
bool g_clear_refused = false;
Ops read_only_ops() {
  Ops ops = system_ops();
  ops.attributes = [](const char* p) {
    const uint32_t a = system_ops().attributes(p);
    return a == kNoAttributes ? a : a | (g_read_only.count(p) ? g_read_only[p] : 0);
  };
  ops.set_attributes = [](const char* p, uint32_t a) {
    if (g_read_only.count(p) && g_read_only[p] && !(a & kReadOnly) && g_clear_refused) return false;
    g_read_only[p] = a & kReadOnly;
    return system_ops().set_attributes(p, a & ~kReadOnly);
  };
  ops.pause = [](unsigned) {};
  return ops;
}

TEST(Deploy, ReadOnlyFileClearedAndSetAgain) {
  // Cleared and set again; the clearing refused; cleared, and then a move of another file
  // refused for good: the run fails, and the old file is read-only again.
  enum Case { cleared, clear_refused, move_refused };
  for (Case c : {cleared, clear_refused, move_refused}) {
    Site site;
    const std::string target = site.server + "\\selvat.fll";
    ASSERT_TRUE(launcher_test::write_file(target, "old library", kBaseTime));
    const Tree with_it = snapshot(site.server);
    g_read_only = {{target, kReadOnly}};
    g_clear_refused = c == clear_refused;
    Ops ops = read_only_ops();
    if (c == move_refused)
      ops.commit = [](const char* t, const char* d, bool replace) {
        return std::string(d).find("\\Selvat.dll") == std::string::npos && system_ops().commit(t, d, replace);
      };
    const Outcome out = deploy(plan_deploy(site.rel, site.server, ops), site.server, "1.0.0.0", ops);
    std::string said;
    for (const std::string& m : out.messages) said += m + "\n";
    if (c == cleared) {
      ASSERT_TRUE(out.done) << said;
      EXPECT_NE(said.find("только для чтения"), std::string::npos) << said;
      EXPECT_EQ(launcher_test::read_file(target), "new selvat.fll");
      EXPECT_EQ(g_read_only[target], kReadOnly);  // set again
    } else {
      EXPECT_FALSE(out.done);
      EXPECT_EQ(out.read_only, c == clear_refused) << said;
      EXPECT_EQ(out.busy, c == move_refused) << said;
      EXPECT_NE(said.find(c == clear_refused ? "только для чтения" : "Selvat.dll"), std::string::npos) << said;
      EXPECT_TRUE(snapshot(site.server) == with_it) << describe(snapshot(site.server));
      EXPECT_EQ(g_read_only[target], kReadOnly) << c;
      EXPECT_TRUE(temporaries(site.server).empty()) << c;
    }
  }
  g_read_only.clear();
}

// A rollback that only removes (of a deploy that only added) needs no room: its removals are
// moves into its own subfolder, and no copy is written, so that it works on a full disk.
TEST(Rollback, OnlyRemovingNeedsNoRoom) {
  Site site;
  for (const char* n : {"slvstart.exe", "Selvat.dll", "Kovalem.exe"}) DeleteFileA((site.server + "\\" + n).c_str());
  const Tree before = snapshot(site.server);
  const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
  EXPECT_GT(room_needed(steps, site.server, system_ops()), 0u);
  ASSERT_TRUE(deploy(steps, site.server, "1.0.0.0", system_ops()).done);
  const Backup b = backup_of(site, "0001_empty-to-1.0.0.0");
  const std::vector<Step> back = plan_rollback(b, site.server, system_ops());
  EXPECT_EQ(room_needed(back, site.server, system_ops()), 0u);
  g_fault = Fault{"put_file", 1, true};  // not one copy can be written
  const Outcome out = rollback(b, back, site.server, faulty_ops());
  g_fault = Fault{};
  ASSERT_TRUE(out.done) << (out.messages.empty() ? "" : out.messages[0]);
  EXPECT_TRUE(snapshot(site.server) == before) << describe(snapshot(site.server));
}

// The room a deploy holds at once before its first move: the three files it replaces kept in
// the backup, the seven new files and a second copy of each of the three beside its old file,
// and the list; every small stand-in a cluster of 4 KB.
TEST(DeployPlan, RoomForEverythingPreparedAtOnce) {
  Site site;
  const std::vector<Step> steps = plan_deploy(site.rel, site.server, system_ops());
  EXPECT_EQ(room_needed(steps, site.server, system_ops()), (3 + 7 + 3 + 1) * 4096u);
}

// An older release is told by its version; a longer server path finds the path a later
// deploy's backup needs.
TEST(DeployPlan, VersionsAndPaths) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"1.0.0.0", "1.0.1.0", -1}, {"1.0.10.0", "1.0.9.0", 1}, {"1.0", "1.0.0.0", 0},
               {"2.0.0.0", "10.0.0.0", -1}, {"1.0.0.0", "", 0},        {"1.0.0.0", "-", 0}};
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " " << c.b;
  const std::vector<Step> steps = {{"Pelvorin.exe", "", "", "", Change::add}};
  // The first deploy's backup is 0001_empty-to-1.0.0.0, the next one's of the same shape
  // 0002_unversioned-to-1.0.0.0 at the longest: SERVER\SelvatBackup\0002_unversioned-to-1.0.0.0\
  // ~slvcopy-XXXXXXXX.slvpart is 67 more than SERVER.
  const std::string fits(260 - 1 - 67, 'a'), too_long(260 - 67, 'a');
  EXPECT_EQ(longest_unfit_path(steps, fits, "0001_empty-to-1.0.0.0", "1.0.0.0"), "");
  EXPECT_EQ(longest_unfit_path(steps, too_long, "0001_empty-to-1.0.0.0", "1.0.0.0").size(), 260u);
  // A longer backup name of its own counts.
  EXPECT_EQ(longest_unfit_path(steps, fits, "0001_1.0.0.0-beta-build-to-1.0.0.0", "1.0.0.0").size(), 266u);
}

}  // namespace
