// The updater's rules over a fake file system and font table that record every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/process_start.h"
#include "updater_core.h"

using namespace selvat::launchers;

namespace {

// One path of the fake disk. The same record serves files and directories; only the directory bit
// in the attributes tells them apart. The default 0x20 has no READONLY bit, so tests that want a
// read-only file pass 0x21 or 0x1.
struct Entry {
  uint32_t attributes = 0x20;
  uint64_t size = 0;
  uint64_t write_time = 0;
  // Filled in by copy() and carried along by fake_move, whose "put" line names it. The tests can
  // thus check which server file ended up at a local path without naming the temporary file in
  // between.
  std::string origin;  // the server path a copy came from
};

// Write times count in 100-nanosecond ticks, so one second is 10,000,000 of them.
constexpr uint64_t kSecond = 10000000;
// A whole and even number of seconds (13222310400). So kT + kSecond - 1 is still in the same
// second, and kT lies on a 2-second step of FAT as well; the time cases depend on both.
constexpr uint64_t kT = 132223104000000000ull;

// One fake world at a time, reached by the table's plain functions.
struct World {
  std::map<std::string, Entry> files;  // full path; directories carry the directory attribute
  std::set<std::string> fail_copy_ex, fail_copy;  // source paths whose copy fails (cut at 1 byte)
  std::map<std::string, uint64_t> size_at_copy;   // a server file's size when it is copied
  std::string fs_name = "NTFS";                    // what the local volume answers ("": nothing)
  std::string fs_root;                             // the root it was asked for
  std::set<std::string> present_fonts;
  std::set<std::string> unreadable;  // folders (with their "\\") whose listing fails at once
  std::set<std::string> broken_off;  // folders whose listing fails after its entries
  bool listing_failed = false;       // what the last listing that ended answered
  std::vector<std::string> log;

  // Adding a path a second time replaces its entry, origin included. The parent folder is not
  // created along with it; tests add it with dir().
  void file(const std::string& path, uint64_t size, uint64_t time, uint32_t attributes = 0x20) {
    files[path] = Entry{attributes, size, time, {}};
  }
  void dir(const std::string& path) { files[path] = Entry{kAttributeDirectory, 0, 0, {}}; }
  // Picks log lines by how they begin, in call order. "copy" takes the lines of both copy kinds,
  // "copy " with the blank takes the plain copy alone, and "find" leaves out the "rfind" lines.
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
};
// The operations are plain function pointers without a context argument, so the fakes reach their
// world through this. A test that points it at a World of its own must set it back before that
// World goes out of scope.
World* g_world = nullptr;

struct Search {
  std::vector<FoundFile> entries;
  size_t next = 0;
  bool breaks = false;  // ends with a failure, not with "no more entries"
};

// Understands two forms of mask, "*.*" and a star followed by an extension. The extension is
// compared without regard to case, so "*.bat" finds "b.BAT".
bool matches(const std::string& name, const std::string& mask) {
  if (mask == "*.*") return true;
  const std::string ext = mask.substr(1);  // ".exe"
  // Without this, a name shorter than the extension would make the unsigned subtraction below wrap
  // round and read outside the string.
  if (name.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(name[name.size() - ext.size() + i]) != std::tolower(ext[i])) return false;
  return true;
}

void* fake_find_first(const char* pattern, FoundFile* entry) {
  g_world->log.push_back(std::string("find ") + pattern);
  const std::string p = pattern;
  const size_t cut = p.find_last_of('\\') + 1;
  const std::string dir = p.substr(0, cut), mask = p.substr(cut);
  g_world->listing_failed = g_world->unreadable.count(dir) > 0;
  if (g_world->listing_failed) return nullptr;
  auto* s = new Search;
  s->breaks = g_world->broken_off.count(dir) > 0;
  const bool dir_exists = dir.empty() || g_world->files.count(dir.substr(0, dir.size() - 1));
  if (dir_exists && mask == "*.*") {
    for (const char* dot : {".", ".."}) {
      FoundFile f{};
      std::strcpy(f.name, dot);
      f.attributes = kAttributeDirectory;
      s->entries.push_back(f);
    }
  }
  for (const auto& [path, e] : g_world->files) {
    if (path.compare(0, dir.size(), dir) != 0) continue;
    const std::string name = path.substr(dir.size());
    if (name.find('\\') != std::string::npos || !matches(name, mask)) continue;
    FoundFile f{};
    std::strncpy(f.name, name.c_str(), sizeof f.name - 1);
    f.attributes = e.attributes;
    f.size = e.size;
    f.write_time = e.write_time;
    s->entries.push_back(f);
  }
  if (s->entries.empty()) {
    delete s;
    return nullptr;
  }
  *entry = s->entries[s->next++];
  return s;
}

bool fake_find_next(void* search, FoundFile* entry) {
  auto* s = static_cast<Search*>(search);
  if (s->next >= s->entries.size()) {
    g_world->listing_failed = s->breaks;
    return false;
  }
  *entry = s->entries[s->next++];
  return true;
}

void fake_find_close(void* search) {
  g_world->log.push_back("close");
  delete static_cast<Search*>(search);
}

// Logged before the lookup, so a question about a missing file shows up too. PathLimits counts
// these lines to prove that a path that is too long is not even looked up.
bool fake_file_info(const char* path, FileInfo* info) {
  g_world->log.push_back(std::string("info ") + path);
  auto it = g_world->files.find(path);
  if (it == g_world->files.end()) return false;
  *info = FileInfo{it->second.attributes, it->second.size, it->second.write_time};
  return true;
}

// Used by both tables. The call is logged, with the attributes in decimal, before the path is
// looked up: CopyRule therefore finds "attr L\missing.dll 32" although there is no such local file
// and the call returns false.
bool fake_set_attributes(const char* path, uint32_t attributes) {
  g_world->log.push_back(std::string("attr ") + path + " " + std::to_string(attributes));
  auto it = g_world->files.find(path);
  if (it == g_world->files.end()) return false;
  it->second.attributes = attributes;
  return true;
}

// The safe replacement's calls over the same world.
bool fake_replace_info(const char* path, selvat::common::ReplaceFileInfo* info) {
  // The prefix differs from the "info" of fake_file_info, so the lookups of the replacement do not
  // count among those of the passes.
  g_world->log.push_back(std::string("rinfo ") + path);
  auto it = g_world->files.find(path);
  if (it == g_world->files.end()) return false;
  // For a file that changed, the new size is reported here, and copy() gives the copy that same
  // size. The two agree, so the change can be noticed just by comparing with the size from the
  // listing.
  auto changed = g_world->size_at_copy.find(path);
  *info = {it->second.attributes,
           changed != g_world->size_at_copy.end() ? changed->second : it->second.size,
           it->second.write_time};
  return true;
}
// A fixed seed makes the temporary name predictable: the tests expect "~slvcopy-00000000.slvpart"
// for one file after another, which works because the previous one has been moved or deleted by
// then.
uint32_t fake_seed() { return 0; }
// Refuses a path that exists, so a leftover of the same name cannot be taken over silently. A new
// file begins empty, with the default attributes.
bool fake_create_new(const char* path) {
  g_world->log.push_back(std::string("create ") + path);
  if (g_world->files.count(path)) return false;
  g_world->files[path] = Entry{};
  return true;
}
// The common part of both copy calls: kind becomes the first word of the log line, fail is the set
// of sources that this kind cannot copy. A missing source fails without touching the target; a
// source in the set leaves a target of 1 byte behind, so the tests can see whether it is cleaned
// up.
bool copy(const char* kind, const std::set<std::string>& fail, const char* from, const char* to) {
  g_world->log.push_back(std::string(kind) + " " + from + " > " + to);
  if (!g_world->files.count(from)) return false;
  if (fail.count(from)) {
    g_world->files[to].size = 1;  // cut where the disk filled
    return false;
  }
  // The whole entry is taken over, so time and attributes travel with the copy. A read-only server
  // file (0x21) gives a read-only temporary file and, after the move, a read-only local one.
  Entry e = g_world->files[from];
  auto changed = g_world->size_at_copy.find(from);
  if (changed != g_world->size_at_copy.end()) e.size = changed->second;
  e.origin = from;
  g_world->files[to] = e;
  return true;
}
bool fake_copy_file_ex(const char* from, const char* to) {
  return copy("copyex", g_world->fail_copy_ex, from, to);
}
bool fake_copy_file(const char* from, const char* to) {
  return copy("copy", g_world->fail_copy, from, to);
}
// Puts the temporary file in place by giving its entry the target path. A failed move returns
// before the log line, so a "put" line stands for a file that really was replaced.
bool fake_move(const char* from, const char* to, bool replace) {
  auto it = g_world->files.find(from);
  if (it == g_world->files.end() || (!replace && g_world->files.count(to))) return false;
  g_world->log.push_back("put " + it->second.origin + " > " + to);
  g_world->files[to] = it->second;
  g_world->files.erase(from);
  return true;
}
// The attempt is logged even when the path does not exist; the result tells whether something was
// removed.
bool fake_delete(const char* path) {
  g_world->log.push_back(std::string("delete ") + path);
  return g_world->files.erase(path) > 0;
}
// The same kind of snapshot as Search, for the replacement's own search calls, which return a name
// and its attributes instead of a FoundFile.
struct Listing {
  std::vector<std::pair<std::string, uint32_t>> entries;
  size_t next = 0;
};
// Gives out the current entry and moves on; it serves the first call and the following ones. name
// must have room for kPathCapacity characters, the bound used here, and is terminated within it.
bool next_name(Listing* l, char* name, uint32_t* attributes) {
  if (l->next >= l->entries.size()) return false;
  std::snprintf(name, kPathCapacity, "%s", l->entries[l->next].first.c_str());
  *attributes = l->entries[l->next++].second;
  return true;
}
// Every name directly in the pattern's folder (its wildcard part left to the caller).
void* fake_rfind_first(const char* pattern, char* name, uint32_t* attributes) {
  // Logged with the full pattern, since the tests check which folders are searched for leftovers
  // and in what order.
  g_world->log.push_back(std::string("rfind ") + pattern);
  const std::string p = pattern;
  const std::string dir = p.substr(0, p.find_last_of('\\') + 1);
  auto* l = new Listing;
  for (const auto& [path, e] : g_world->files) {
    if (path.compare(0, dir.size(), dir) != 0) continue;
    const std::string rest = path.substr(dir.size());
    if (!rest.empty() && rest.find('\\') == std::string::npos) l->entries.push_back({rest, e.attributes});
  }
  // An empty folder gives null and frees the listing at once, so the caller has no search to close
  // in that case.
  if (!next_name(l, name, attributes)) {
    delete l;
    return nullptr;
  }
  return l;
}
bool fake_rfind_next(void* search, char* name, uint32_t* attributes) {
  return next_name(static_cast<Listing*>(search), name, attributes);
}
void fake_rfind_close(void* search) { delete static_cast<Listing*>(search); }

// Initialized by position: the order must match the fields of ReplaceOps. Setting attributes goes
// to the same fake as in kFakeOps, so both sides leave the same "attr" lines.
const selvat::common::ReplaceOps kFakeReplace = {
    fake_replace_info, fake_seed,           fake_create_new,  fake_copy_file_ex,
    fake_copy_file,    fake_move,           fake_set_attributes, fake_delete,
    fake_rfind_first,  fake_rfind_next,     fake_rfind_close};

// The root is noted before the answer is decided, so a test can check what was asked for even when
// the volume gives no answer.
bool fake_file_system_name(const char* root, char* out, uint32_t capacity) {
  g_world->fs_root = root;
  if (g_world->fs_name.empty()) return false;
  std::snprintf(out, capacity, "%s", g_world->fs_name.c_str());
  return true;
}

// Succeeds also for a folder that exists, whose entry is simply written again; the files below it
// have keys of their own and stay.
bool fake_create_directory(const char* path) {
  g_world->log.push_back(std::string("mkdir ") + path);
  g_world->dir(path);
  return true;
}

int fake_count_font_family(const char* family) {
  g_world->log.push_back(std::string("count ") + family);
  return g_world->present_fonts.count(family) ? 1 : 0;  // one font of the family is enough
}
int fake_add_font_resource(const char* path) {
  g_world->log.push_back(std::string("add ") + path);
  return 0;  // refused: counts as added all the same
}
void fake_broadcast_font_change() { g_world->log.push_back("broadcast"); }

const UpdaterOps kFakeOps = {fake_find_first,        fake_find_next,
                             fake_find_close,        fake_file_info,
                             fake_set_attributes,    &kFakeReplace,
                             fake_create_directory,  fake_file_system_name,
                             fake_count_font_family, fake_add_font_resource,
                             fake_broadcast_font_change, [] { return g_world->listing_failed; }};

// A copy of one reported decision, kept as strings so that it can be examined after the run. The
// comparison leaves outcome out: two decisions with the same names and action are equal even if
// the replacement ended differently.
struct Seen {
  std::string name, server_path, local_path;
  FileAction action;
  selvat::common::ReplaceOutcome outcome;
  bool operator==(const Seen& o) const {
    return name == o.name && server_path == o.server_path && local_path == o.local_path &&
           action == o.action;
  }
};
// Has the form of the callback run_copy_passes takes; context is the vector given as its last
// argument, here the local one of UpdaterCore::run.
void record(void* context, const FileDecision& d) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      {d.name, d.server_path, d.local_path, d.action, d.outcome});
}

class UpdaterCore : public ::testing::Test {
 protected:
  void SetUp() override { g_world = &world; }
  void TearDown() override { g_world = nullptr; }
  std::vector<Seen> run(const std::string& server, const std::string& local, bool copy = true) {
    std::vector<Seen> seen;
    summary = run_copy_passes(server.c_str(), local.c_str(), kFakeOps, copy, record, &seen);
    return seen;
  }
  // Every file of the world whose name is one of our temporary copies.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& [path, e] : world.files) {
      const size_t cut = path.find_last_of('\\');
      const size_t folder = cut == std::string::npos ? 0 : cut + 1;
      if (selvat::common::is_temporary_name(path.c_str() + folder, folder))
        out.push_back(path);
    }
    return out;
  }
  PassSummary summary;
  World world;
};

using Lines = std::vector<std::string>;

}  // namespace

// The nine passes in order, the Reports folder made before its pass, STATION into the local
// folder itself, directories and dot entries passed over.
TEST_F(UpdaterCore, PassesInOrder) {
  world.dir("S");
  world.file("S\\a.exe", 1, kT);
  world.file("S\\b.BAT", 1, kT);
  world.file("S\\c.txt", 1, kT);
  // A directory whose name fits the "*.dll" mask: it has to be recognized by its attribute and
  // passed over, and its search still has to be closed.
  world.dir("S\\sub.dll");
  world.dir("S\\Reports");
  world.file("S\\Reports\\r.frx", 1, kT);
  // A folder below Reports. Neither it nor the d.frx in it may show up among the copies, since a
  // pass covers one level.
  world.dir("S\\Reports\\deep");
  world.file("S\\Reports\\deep\\d.frx", 1, kT);
  world.dir("S\\STATION");
  world.file("S\\STATION\\st.ini", 1, kT);
  world.dir("L");
  const auto seen = run("S\\", "L\\");
  EXPECT_EQ(world.calls("find"),
            (Lines{"find S\\*.exe", "find S\\*.dll", "find S\\*.fll", "find S\\*.ocx",
                   "find S\\*.tlb", "find S\\*.app", "find S\\*.bat", "find S\\Reports\\*.*",
                   "find S\\STATION\\*.*"}));
  // The folder is made right before its pass.
  const auto mk = std::find(world.log.begin(), world.log.end(), "mkdir L\\Reports");
  // Must hold before the next line reads the entry after mk; past the end of the log that would be
  // undefined.
  ASSERT_NE(mk, world.log.end());
  EXPECT_EQ(*(mk + 1), "find S\\Reports\\*.*");
  EXPECT_EQ(world.calls("put"),
            (Lines{"put S\\a.exe > L\\a.exe", "put S\\b.BAT > L\\b.BAT",
                   "put S\\Reports\\r.frx > L\\Reports\\r.frx",
                   "put S\\STATION\\st.ini > L\\st.ini"}));
  // Each through a temporary file in its own local folder.
  EXPECT_EQ(world.calls("copyex"),
            (Lines{"copyex S\\a.exe > L\\~slvcopy-00000000.slvpart",
                   "copyex S\\b.BAT > L\\~slvcopy-00000000.slvpart",
                   "copyex S\\Reports\\r.frx > L\\Reports\\~slvcopy-00000000.slvpart",
                   "copyex S\\STATION\\st.ini > L\\~slvcopy-00000000.slvpart"}));
  EXPECT_TRUE(temporaries().empty());
  // a.exe, b.BAT, r.frx and st.ini. c.txt fits none of the root masks and so is not even reported.
  EXPECT_EQ(summary.copied, 4u);
  EXPECT_EQ(summary.failed, 0u);
  EXPECT_EQ(seen.size(), 4u);  // no directory, no dot entry
  // Every search that found something (the directory sub.dll too) is closed.
  EXPECT_EQ(world.calls("close").size(), 5u);
}

// The copy rule for one file, with the calls it makes.
TEST_F(UpdaterCore, CopyRule) {
  struct Case {
    const char* name;
    uint64_t server_size, server_time;
    bool local;
    uint64_t local_size, local_time;
    FileAction action;
  };
  const Case cases[] = {
      {"same.dll", 10, kT, true, 10, kT, FileAction::up_to_date},
      {"frac.dll", 10, kT + 1, true, 10, kT + kSecond - 1, FileAction::up_to_date},
      {"nextsec.dll", 10, kT + kSecond - 1, true, 10, kT + kSecond, FileAction::copied},
      {"newer.dll", 10, kT, true, 10, kT + kSecond, FileAction::copied},
      {"size.dll", 10, kT, true, 11, kT, FileAction::copied},
      {"big.dll", 10, kT, true, 10 + (uint64_t(1) << 32), kT, FileAction::copied},  // 64 bits
      {"missing.dll", 10, kT, false, 0, 0, FileAction::copied},
      {"KOVALEM.EXE", 10, kT, false, 0, 0, FileAction::skipped_name},
      {"slvstart.exe", 10, kT, true, 9, kT, FileAction::skipped_name},
      {"Quendal.exe", 10, kT, true, 10, kT, FileAction::up_to_date},  // up to date comes first
  };
  world.dir("S");
  world.dir("L");
  for (const Case& c : cases) {
    world.file(std::string("S\\") + c.name, c.server_size, c.server_time, 0x21);
    if (c.local) world.file(std::string("L\\") + c.name, c.local_size, c.local_time, 0x1);
  }
  const auto seen = run("S\\", "L\\");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = std::string("S\\") + c.name, l = std::string("L\\") + c.name;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& x) { return x.name == c.name; });
    ASSERT_NE(it, seen.end());
    EXPECT_EQ(it->action, c.action);
    EXPECT_EQ(it->server_path, s);
    EXPECT_EQ(it->local_path, l);
    const auto attr = std::find(world.log.begin(), world.log.end(), "attr " + l + " 32");
    if (c.action == FileAction::copied) {
      // Attributes without READONLY first (a missing file has none to change), then the
      // complete copy put in place (the extended copy; the plain one not needed).
      auto from = attr;
      if (c.local) {
        ASSERT_NE(attr, world.log.end());
      } else {
        EXPECT_EQ(attr, world.log.end());
        from = std::find(world.log.begin(), world.log.end(), "info " + l);
        ASSERT_NE(from, world.log.end());
      }
      const auto put = std::find(from, world.log.end(), "put " + s + " > " + l);
      ASSERT_NE(put, world.log.end());
      EXPECT_EQ(std::count_if(from, put, [](const std::string& x) { return x.rfind("copyex", 0) == 0; }), 1);
      EXPECT_EQ(world.files[l].size, c.server_size);
      EXPECT_EQ(world.files[l].attributes, 0x21u);  // as the copy left it
    } else {
      EXPECT_EQ(attr, world.log.end());
    }
  }
  EXPECT_TRUE(world.calls("copy ").empty());
}

// Station.dbf in the subfolders is never copied, with or without a local one.
TEST_F(UpdaterCore, StationTableNeverCopied) {
  world.dir("S");
  world.dir("S\\Reports");
  world.dir("S\\STATION");
  world.file("S\\Reports\\Station.dbf", 5, kT);
  world.file("S\\STATION\\STATION.DBF", 5, kT);
  world.dir("L");
  // The local table differs in size from the server's (4 against 5), so the general rule would
  // copy it; the name alone holds it back. The one in Reports has no local counterpart and is held
  // back too.
  world.file("L\\STATION.DBF", 4, kT);
  const auto seen = run("S\\", "L\\");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].action, FileAction::skipped_name);
  EXPECT_EQ(seen[1].action, FileAction::skipped_name);
  // Without a blank the prefix covers the extended and the plain copy.
  EXPECT_TRUE(world.calls("copy").empty());
}

// The extended copy failing falls back to the plain copy; both failing keeps the old local
// file as it was, removes the cut temporary copy and goes on with the next.
TEST_F(UpdaterCore, CopyFallbacks) {
  world.dir("S");
  world.dir("L");
  world.file("S\\a.dll", 1, kT);
  world.file("S\\b.dll", 5, kT);
  world.file("S\\c.dll", 1, kT);
  world.file("L\\b.dll", 3, kT - kSecond, 0x21);  // the old one, read-only
  // a.dll fails once and is saved by the plain copy, b.dll fails both ways, c.dll works at the
  // first attempt and shows that the run went on after the failure.
  world.fail_copy_ex = {"S\\a.dll", "S\\b.dll"};
  world.fail_copy = {"S\\b.dll"};
  const std::string t = "L\\~slvcopy-00000000.slvpart";
  const auto seen = run("S\\", "L\\");
  EXPECT_EQ(world.calls("copy"),
            (Lines{"copyex S\\a.dll > " + t, "copy S\\a.dll > " + t, "copyex S\\b.dll > " + t,
                   "copy S\\b.dll > " + t, "copyex S\\c.dll > " + t}));
  EXPECT_EQ(world.calls("put"), (Lines{"put S\\a.dll > L\\a.dll", "put S\\c.dll > L\\c.dll"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].action, FileAction::copied);
  EXPECT_EQ(seen[1].action, FileAction::copy_failed);
  // The action says that the file was not brought, the outcome why: here the copying itself
  // failed, not the check after it.
  EXPECT_EQ(seen[1].outcome, selvat::common::ReplaceOutcome::copy_failed);
  EXPECT_EQ(seen[2].action, FileAction::copied);
  // The old b.dll: its size, time and attributes (READONLY back again).
  EXPECT_EQ(world.files["L\\b.dll"].size, 3u);
  // Size and time stay those of the old file, so the next run sees the difference again and
  // retries.
  EXPECT_EQ(world.files["L\\b.dll"].write_time, kT - kSecond);
  EXPECT_EQ(world.files["L\\b.dll"].attributes, 0x21u);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(summary.copied, 2u);
  EXPECT_EQ(summary.failed, 1u);
}

// A server file that changed size since the pass listed it is not put in place: the copy must
// have the size of the entry the decision was taken on.
TEST_F(UpdaterCore, SourceThatChangedIsNotPutInPlace) {
  world.dir("S");
  world.dir("L");
  world.file("S\\prog.exe", 3000, kT);
  world.file("L\\prog.exe", 2000, kT - kSecond);
  // The listing says 3000 and the copy has 2500 bytes. The copy call itself succeeds, so the
  // outcome expected below is check_failed.
  world.size_at_copy["S\\prog.exe"] = 2500;  // shrank while the pass went on
  const auto seen = run("S\\", "L\\");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].action, FileAction::copy_failed);
  EXPECT_EQ(seen[0].outcome, selvat::common::ReplaceOutcome::check_failed);
  EXPECT_EQ(world.files["L\\prog.exe"].size, 2000u);
  EXPECT_TRUE(world.calls("put").empty());
  EXPECT_TRUE(temporaries().empty());
}

// Names of our temporary copies are never taken by a pass; leftovers of ours in the two local
// folders the updater writes are removed before its first pass, and nothing else is: "~" and
// hexadecimal digits is the short form only in a folder too deep for the long one, elsewhere a
// file like any other.
TEST_F(UpdaterCore, TemporaryCopiesNeverTakenAndLeftoversRemoved) {
  world.dir("S");
  world.dir("S\\Reports");
  world.dir("S\\STATION");
  world.file("S\\Reports\\~slvcopy-0000abcd.slvpart", 4, kT);
  world.file("S\\STATION\\~SLVCOPY-12345678.SLVPART", 4, kT);
  world.file("S\\Reports\\~1f2e", 4, kT);  // not the short form: the long one fits here
  world.dir("L");
  world.dir("L\\Reports");
  world.dir("L\\Reports\\sub");
  world.file("L\\~slvcopy-00000001.slvpart", 7, kT, 0x21);  // cut off, read-only as copied
  world.file("L\\Reports\\~slvcopy-00000002.slvpart", 7, kT);
  world.file("L\\~slvcopy-abc.slvpart", 7, kT);              // not a name of ours
  world.file("L\\Reports\\sub\\~slvcopy-00000003.slvpart", 7, kT);  // not a folder we write
  world.file("L\\Reports\\~0a", 7, kT);  // somebody's
  const auto seen = run("S\\", "L\\");
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen)
    EXPECT_EQ(s.action, s.name == "~1f2e" ? FileAction::copied : FileAction::temporary_name) << s.name;
  EXPECT_EQ(world.calls("create").size(), 1u);  // the copy of ~1f2e
  EXPECT_EQ(world.files.count("L\\Reports\\~1f2e"), 1u);
  EXPECT_EQ(summary.leftovers_removed, 2u);
  EXPECT_EQ(world.files.count("L\\Reports\\~0a"), 1u);
  EXPECT_EQ(world.files.count("L\\~slvcopy-00000001.slvpart"), 0u);
  EXPECT_EQ(world.files.count("L\\Reports\\~slvcopy-00000002.slvpart"), 0u);
  EXPECT_EQ(world.files.count("L\\~slvcopy-abc.slvpart"), 1u);
  EXPECT_EQ(world.files.count("L\\Reports\\sub\\~slvcopy-00000003.slvpart"), 1u);
  // Before the first pass looks at the server.
  const auto first_delete = std::find_if(world.log.begin(), world.log.end(),
                                         [](const std::string& x) { return x.rfind("delete", 0) == 0; });
  const auto first_find = std::find_if(world.log.begin(), world.log.end(),
                                       [](const std::string& x) { return x.rfind("find", 0) == 0; });
  EXPECT_LT(first_delete, first_find);
  EXPECT_EQ(world.calls("rfind"),
            (Lines{"rfind L\\~*", "rfind L\\Reports\\~*"}));

  // A plan removes nothing.
  World w;
  g_world = &w;
  w.dir("S");
  w.dir("L");
  w.file("L\\~slvcopy-00000001.slvpart", 7, kT);
  run("S\\", "L\\", false);
  EXPECT_EQ(summary.leftovers_removed, 0u);
  EXPECT_EQ(w.files.count("L\\~slvcopy-00000001.slvpart"), 1u);
  EXPECT_TRUE(w.calls("rfind").empty());
  g_world = &world;
}

// FAT and FAT32 keep write times in 2-second steps: there, times less than 2 seconds apart
// are the same; every other volume (and one that does not answer) compares whole seconds.
TEST_F(UpdaterCore, TimeRuleFollowsTheLocalVolume) {
  // On FAT the distance counts, in both directions: 1 second or 2 seconds less one tick are the
  // same, exactly 2 seconds are different. The same pair of times, 1 second apart, is up to date
  // on "FAT32" and copied on "NTFS".
  struct Case {
    const char* fs;
    uint64_t server_time, local_time;
    FileAction action;
  } cases[] = {
      {"FAT32", kT + kSecond, kT + 2 * kSecond, FileAction::up_to_date},   // odd second rounded up
      {"NTFS", kT + kSecond, kT + 2 * kSecond, FileAction::copied},
      {"FAT", kT + kSecond + 3, kT, FileAction::up_to_date},               // rounded down
      {"fat32", kT, kT + 2 * kSecond - 1, FileAction::up_to_date},
      {"FAT32", kT, kT + 2 * kSecond, FileAction::copied},                 // 2 s apart differ
      {"FAT32", kT + 2 * kSecond, kT, FileAction::copied},
      {"exFAT", kT + kSecond, kT + 2 * kSecond, FileAction::copied},
      {"FAT16", kT + kSecond, kT + 2 * kSecond, FileAction::copied},       // not a name Windows gives
      {"", kT + kSecond, kT + 2 * kSecond, FileAction::copied},            // no answer
  };
  for (const Case& c : cases) {
    World w;
    g_world = &w;
    w.fs_name = c.fs;
    w.dir("S");
    // An absolute local path, unlike the "L\" of the other tests, so that there is a drive root to
    // ask the volume's name for.
    w.dir("C:\\L");
    w.file("S\\a.dll", 10, c.server_time);
    w.file("C:\\L\\a.dll", 10, c.local_time);
    const auto seen = run("S\\", "C:\\L\\", false);
    ASSERT_EQ(seen.size(), 1u);
    // On failure prints the two times as ticks after kT, which is easier to read than the full
    // values.
    EXPECT_EQ(seen[0].action, c.action) << c.fs << " " << c.server_time - kT << " " << c.local_time - kT;
    EXPECT_EQ(w.fs_root, "C:\\");
    // The names are compared without regard to case; "exFAT" and "FAT16" do not count as FAT.
    EXPECT_EQ(summary.rule, std::string(c.fs) == "FAT32" || std::string(c.fs) == "FAT" ||
                                    std::string(c.fs) == "fat32"
                                ? TimeRule::fat
                                : TimeRule::whole_seconds);
  }
  g_world = &world;
}

// The root is the drive with its backslash, or server and share with theirs; a share given without
// the last backslash gets one. A server without a share and a relative folder have no root.
TEST(VolumeRoot, DriveAndShare) {
  struct Case {
    const char* dir;
    const char* root;  // null: none
  } cases[] = {
      {"C:\\W\\", "C:\\"},
      {"d:\\", "d:\\"},
      {"\\\\srv\\share\\suite\\", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share\\"},
      {"\\\\srv\\", nullptr},
      {"\\\\srv", nullptr},
      {"W\\", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[kPathCapacity];
    EXPECT_EQ(volume_root(c.dir, out), c.root != nullptr) << c.dir;
    // When there is no root, out is the empty string, not what the buffer held before.
    EXPECT_STREQ(out, c.root ? c.root : "") << c.dir;
  }
}

// The first argument tells whether the files were all brought, the second whether the program was
// started. If both went wrong the two codes are added, so neither failure covers the other.
TEST(ExitStatus, ZeroOnlyWhenAllBroughtAndStarted) {
  EXPECT_EQ(exit_status(true, true), 0);
  EXPECT_EQ(exit_status(false, true), kExitCopyFailed);
  EXPECT_EQ(exit_status(true, false), kExitNotStarted);
  EXPECT_EQ(exit_status(false, false), kExitCopyFailed + kExitNotStarted);
}

// A file not brought for any reason sets the copy bit of the exit status: a failed copy, a path
// that does not fit, a folder whose search pattern does not fit, a folder whose listing failed
// (at once or half-way); a file that is not to be brought (up to date, a name of the program
// table, a name of ours) does not, nor a folder that is missing or holds no match.
TEST_F(UpdaterCore, WhatWasNotBroughtSetsTheCopyBit) {
  const std::string deep = std::string(248, 's') + "\\";  // 249: "Reports\*.*" passes 259
  enum Listing { read_whole, missing, unreadable, broken_off };
  struct Case {
    const char* what;
    std::string server_dir, name;
    bool local_same, copy_fails;
    Listing reports;  // the server's Reports folder
    bool all_brought;
    size_t failed, passed_over;
  };
  const Case cases[] = {
      {"copied", "S\\", "a.dll", false, false, read_whole, true, 0, 0},
      {"up to date", "S\\", "a.dll", true, false, read_whole, true, 0, 0},
      {"program name", "S\\", "Kovalem.exe", false, false, read_whole, true, 0, 0},
      {"name of ours", "S\\", "~slvcopy-00000001.exe", false, false, read_whole, true, 0, 0},
      {"copy failed", "S\\", "a.dll", false, true, read_whole, false, 1, 0},
      {"server path 260", "S\\", std::string(254, 'n') + ".dll", false, false, read_whole, false, 0, 1},
      {"pattern does not fit", deep, "a.dll", false, false, read_whole, false, 0, 2},
      {"no Reports folder", "S\\", "a.dll", false, false, missing, true, 0, 0},
      {"Reports unreadable", "S\\", "Reports\\r.frx", false, false, unreadable, false, 0, 1},
      {"Reports listing broken off", "S\\", "Reports\\r.frx", false, false, broken_off, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    g_world = &w;
    w.dir(c.server_dir.substr(0, c.server_dir.size() - 1));
    w.dir("L");
    if (c.reports != missing) w.dir(c.server_dir + "Reports");
    if (c.reports == unreadable) w.unreadable.insert(c.server_dir + "Reports\\");
    if (c.reports == broken_off) w.broken_off.insert(c.server_dir + "Reports\\");
    w.file(c.server_dir + c.name, 1, kT);
    if (c.local_same) w.file("L\\" + c.name, 1, kT);
    if (c.copy_fails) w.fail_copy_ex = w.fail_copy = {c.server_dir + c.name};
    const PassSummary s = run_copy_passes(c.server_dir.c_str(), "L\\", kFakeOps, true, nullptr, nullptr);
    g_world = &world;
    EXPECT_EQ(s.failed, c.failed);
    EXPECT_EQ(s.passed_over, c.passed_over);
    EXPECT_EQ(all_brought(s), c.all_brought);
    EXPECT_EQ(exit_status(all_brought(s), true), c.all_brought ? 0 : kExitCopyFailed);
  }
}

// A plan (copy false) decides the same and writes nothing.
TEST_F(UpdaterCore, PlanWritesNothing) {
  world.dir("S");
  world.dir("L");
  world.dir("S\\Reports");
  world.file("S\\a.dll", 1, kT);
  world.file("S\\Reports\\r.frx", 1, kT);
  world.file("S\\Kovalem.exe", 1, kT);
  const auto seen = run("S\\", "L\\", false);
  ASSERT_EQ(seen.size(), 3u);
  // Kovalem.exe comes first because the "*.exe" pass runs before the "*.dll" one, and Reports
  // comes later still.
  EXPECT_EQ(seen[0].action, FileAction::skipped_name);
  // In a plan, copied means that the file would be copied; the checks below show that nothing was.
  EXPECT_EQ(seen[1].action, FileAction::copied);
  EXPECT_EQ(seen[2].action, FileAction::copied);
  EXPECT_TRUE(world.calls("copy").empty());
  EXPECT_TRUE(world.calls("attr").empty());
  EXPECT_TRUE(world.calls("mkdir").empty());
  EXPECT_TRUE(world.calls("create").empty());
  EXPECT_TRUE(world.calls("delete").empty());
}

namespace {

// Every slot of the updater's table and of the replacement's, counted by name and then handed
// to the fakes above.
using Counts = std::map<std::string, int>;
Counts* g_counts = nullptr;
void tally(const char* slot) { ++(*g_counts)[slot]; }

// The system lists only the names that match a pattern (one "*"), the fake every name of the
// folder: the cleanup's listing is narrowed here, so that it costs what it costs on Windows.
std::string g_listed;  // the name part of the last cleanup pattern
bool listed(const char* name) {
  const size_t star = g_listed.find('*');
  const std::string n = name, head = g_listed.substr(0, star), tail = g_listed.substr(star + 1);
  return n.size() >= head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
         n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
}
void* counting_rfind_first(const char* pattern, char* name, uint32_t* attributes) {
  tally("replace.find_first");
  g_listed = std::string(pattern).substr(std::string(pattern).find_last_of('\\') + 1);
  void* search = kFakeReplace.find_first(pattern, name, attributes);
  while (search && !listed(name)) {
    if (!kFakeReplace.find_next(search, name, attributes)) {
      kFakeReplace.find_close(search);
      return nullptr;
    }
  }
  return search;
}
bool counting_rfind_next(void* search, char* name, uint32_t* attributes) {
  tally("replace.find_next");
  while (kFakeReplace.find_next(search, name, attributes))
    if (listed(name)) return true;
  return false;
}

const selvat::common::ReplaceOps kCountingReplace = {
    [](const char* p, selvat::common::ReplaceFileInfo* i) { tally("replace.file_info"); return kFakeReplace.file_info(p, i); },
    [] { tally("replace.unique_seed"); return kFakeReplace.unique_seed(); },
    [](const char* p) { tally("replace.create_new"); return kFakeReplace.create_new(p); },
    [](const char* f, const char* t) { tally("replace.copy_file_ex"); return kFakeReplace.copy_file_ex(f, t); },
    [](const char* f, const char* t) { tally("replace.copy_file"); return kFakeReplace.copy_file(f, t); },
    [](const char* f, const char* t, bool r) { tally("replace.move_file"); return kFakeReplace.move_file(f, t, r); },
    [](const char* p, uint32_t a) { tally("replace.set_attributes"); return kFakeReplace.set_attributes(p, a); },
    [](const char* p) { tally("replace.delete_file"); return kFakeReplace.delete_file(p); },
    counting_rfind_first,
    counting_rfind_next,
    [](void* s) { tally("replace.find_close"); kFakeReplace.find_close(s); },
};

UpdaterOps counting_ops() {
  UpdaterOps ops = kFakeOps;  // a slot added later and not named here still works, uncounted
  ops.find_first = [](const char* p, FoundFile* e) { tally("find_first"); return kFakeOps.find_first(p, e); };
  ops.find_next = [](void* s, FoundFile* e) { tally("find_next"); return kFakeOps.find_next(s, e); };
  ops.find_close = [](void* s) { tally("find_close"); kFakeOps.find_close(s); };
  ops.file_info = [](const char* p, FileInfo* i) { tally("file_info"); return kFakeOps.file_info(p, i); };
  ops.set_attributes = [](const char* p, uint32_t a) { tally("set_attributes"); return kFakeOps.set_attributes(p, a); };
  ops.replace = &kCountingReplace;
  ops.create_directory = [](const char* p) { tally("create_directory"); return kFakeOps.create_directory(p); };
  ops.file_system_name = [](const char* r, char* o, uint32_t c) { tally("file_system_name"); return kFakeOps.file_system_name(r, o, c); };
  ops.count_font_family = [](const char* f) { tally("count_font_family"); return kFakeOps.count_font_family(f); };
  ops.add_font_resource = [](const char* p) { tally("add_font_resource"); return kFakeOps.add_font_resource(p); };
  ops.broadcast_font_change = [] { tally("broadcast_font_change"); kFakeOps.broadcast_font_change(); };
  return ops;
}

}  // namespace

// What one file costs in system calls, through every slot of both tables: the difference
// between a run over one such file and a run over four, so that what a run pays once (the
// nine listings, the cleanup, the volume's kind) drops out. On Wine every lookup of a name that
// does not exist reads the whole local folder, and on a share every call is a round trip: a
// new file is looked up once, made under a temporary name, copied, checked (the copy's size
// and the source's) and moved once; an unchanged one costs its one lookup. The volume's kind
// is asked once, and only by a run that compares a time.
TEST_F(UpdaterCore, SystemCallsPerFile) {
  const Counts copied = {{"find_next", 1},
                         {"file_info", 1},
                         {"replace.unique_seed", 1},
                         {"replace.create_new", 1},
                         {"replace.copy_file_ex", 1},
                         {"replace.file_info", 2},
                         {"replace.move_file", 1}};
  Counts replaced = copied;
  replaced["set_attributes"] = 1;  // READONLY off before the copy; nothing to put back after
  struct Case {
    const char* what;
    bool local;
    uint64_t local_size, local_time;
    uint32_t local_attributes;
    FileAction action;
    Counts per_file;
    int volume_asked;  // in the whole run
  };
  const Case cases[] = {
      {"new", false, 0, 0, 0, FileAction::copied, copied, 0},
      {"unchanged", true, 10, kT, 0x20, FileAction::up_to_date, {{"find_next", 1}, {"file_info", 1}}, 1},
      {"other size", true, 11, kT, 0x20, FileAction::copied, replaced, 0},
      {"other second", true, 10, kT + kSecond, 0x20, FileAction::copied, replaced, 1},
      {"other size, read-only", true, 11, kT, 0x21, FileAction::copied, replaced, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counts counts[2];
    for (int n : {1, 4}) {
      World w;
      g_world = &w;
      Counts& count = counts[n == 4];
      g_counts = &count;
      w.dir("S");
      w.dir("C:\\L");
      w.dir("C:\\L\\Reports");
      for (int i = 0; i < n; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dll";
        w.file("S\\" + name, 10, kT);
        if (c.local) w.file("C:\\L\\" + name, c.local_size, c.local_time, c.local_attributes);
      }
      std::vector<Seen> seen;
      const UpdaterOps ops = counting_ops();
      const PassSummary s = run_copy_passes("S\\", "C:\\L\\", ops, true, record, &seen);
      g_counts = nullptr;
      g_world = &world;
      ASSERT_EQ(seen.size(), size_t(n));
      for (const Seen& x : seen) EXPECT_EQ(x.action, c.action) << x.name;
      EXPECT_EQ(s.failed, 0u);
      EXPECT_EQ(count["file_system_name"], c.volume_asked) << n << " files";
    }
    std::set<std::string> slots;
    for (const Counts& count : counts)
      for (const auto& [slot, k] : count) slots.insert(slot);
    for (const auto& [slot, k] : c.per_file) slots.insert(slot);
    for (const std::string& slot : slots) {
      const int per_file = c.per_file.count(slot) ? c.per_file.at(slot) : 0;
      EXPECT_EQ(counts[1][slot] - counts[0][slot], 3 * per_file) << slot;
    }
  }
}

// Paths hold 259 characters and the terminator: a file whose server or local path would be
// longer is passed over, never looked up or copied under a cut name; a search pattern that
// does not fit searches nothing.
TEST_F(UpdaterCore, PathLimits) {
  // Lengths in characters; both folder lengths include the trailing backslash, the name length its
  // ".dll". With 10 + 249 = 259 the path fits, with 10 + 250 = 260 it does not. The cases with 11
  // on one side push just the server path or just the local path over the limit.
  struct Case {
    size_t server_dir, local_dir, name;
    bool fits;
  };
  const Case cases[] = {
      {10, 10, 249, true},  {10, 10, 250, false}, {10, 11, 248, true},
      {10, 11, 249, false}, {11, 10, 249, false}, {11, 10, 248, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.server_dir << "+" << c.name << " / " << c.local_dir);
    World w;
    g_world = &w;
    const std::string s = std::string(c.server_dir - 1, 's') + "\\";
    const std::string l = std::string(c.local_dir - 1, 'l') + "\\";
    const std::string name = std::string(c.name - 4, 'n') + ".dll";
    w.dir(s.substr(0, s.size() - 1));
    w.file(s + name, 1, kT);
    std::vector<Seen> seen;
    run_copy_passes(s.c_str(), l.c_str(), kFakeOps, true, record, &seen);
    ASSERT_EQ(seen.size(), 1u);
    // A file whose path is too long is still reported, so it does not vanish from the run
    // unnoticed.
    EXPECT_EQ(seen[0].action, c.fits ? FileAction::copied : FileAction::path_too_long);
    EXPECT_EQ(w.calls("copyex").size(), c.fits ? 1u : 0u);
    EXPECT_EQ(w.calls("info").size(), c.fits ? 1u : 0u);
    g_world = &world;
  }
  // Pattern: server dir + "STATION\" + "*.*" of 260 characters is not searched; 259 is.
  for (size_t total : {259u, 260u}) {
    World w;
    g_world = &w;
    // "STATION\" and "*.*" make 11 characters, the folder's own backslash one more. For 259 the
    // folder is 247 letters and a backslash, and 248 + 11 = 259.
    const std::string s = std::string(total - 11 - 1, 's') + "\\";
    // This world has no files, so there are no decisions to report and no callback is given.
    run_copy_passes(s.c_str(), "L\\", kFakeOps, true, nullptr, nullptr);
    EXPECT_EQ(w.calls("find " + s + "STATION").size(), total == 259 ? 1u : 0u) << total;
    g_world = &world;
  }
}

// Pins the table row by row, since other code may use the row number, and then checks the lookup:
// it ignores case but needs the whole name, so a missing letter, a trailing blank or a missing
// extension gives -1.
TEST(ProgramTable, RowsAndLookup) {
  const char* const server[] = {"Kovalem.exe", "Slvstart.exe", "Pelvorin.exe", "Zandrix.exe",
                                "Gulmaret.exe", "Ilm.exe", "Fanolith.exe", "Vimbrel.exe",
                                "KQ.exe", "Telvano.exe", "ATelvano.exe", "Tessalin.exe",
                                "Drumvale.exe", "ZQ.exe", "Lumbrix.exe", "XJ.exe",
                                "XJPlus.exe", "Quendal.exe", "Station.dbf"};
  const char* const local[] = {"~Kvlm.exe", "~Slvst.exe", "~Plvrn.exe", "~Zndrx.exe",
                               "~Glmrt.exe", "~Ilm.exe", "~Fnlth.exe", "~Vmbrl.exe",
                               "~KQ.exe", "~Tlvno.exe", "~ATlvno.exe", "~Tsslin.exe",
                               "~Drmvl.exe", "~ZQ.exe", "~Lumbrix.exe", "~XJ.exe",
                               "~XJPlus.exe", "~Quendal.exe", nullptr};
  // 18 programs and, as the last row, Station.dbf, which has no local name.
  ASSERT_EQ(kProgramRows, 19u);
  for (size_t i = 0; i < kProgramRows; ++i) {
    EXPECT_STREQ(kProgramTable[i].server_name, server[i]);
    if (local[i]) {
      EXPECT_STREQ(kProgramTable[i].local_name, local[i]);
    } else {
      // EXPECT_STREQ above is kept for rows that have a name; this row must hold a null pointer,
      // not an empty string.
      EXPECT_EQ(kProgramTable[i].local_name, nullptr);
    }
    EXPECT_EQ(find_program_row(server[i]), int(i));
  }
  struct Case {
    const char* name;
    int row;
  };
  // The local name "~Kvlm.exe" is not found either: the lookup goes by server name. "XJPLUS.exe"
  // must give row 16 and not stop at the shorter "XJ.exe" in row 15.
  const Case cases[] = {{"kovalem.EXE", 0}, {"SLVSTART.EXE", 1}, {"station.DBF", 18},
                        {"Kovalem.ex", -1}, {"Kovalem.exe ", -1}, {"", -1},
                        {"~Kvlm.exe", -1},  {"Kovalem", -1},     {"XJPLUS.exe", 16}};
  for (const Case& c : cases) EXPECT_EQ(find_program_row(c.name), c.row) << c.name;
}

// A name from the table gives its local name. A name without a row, or with a row that has no
// local name such as Station.dbf, gets a "~" put before it, and an empty name leaves just the "~".
TEST(ProgramTable, ProgramToStart) {
  struct Case {
    const char* own;
    const char* program;
  };
  const Case cases[] = {{"Kovalem.exe", "C:\\W\\~Kvlm.exe"}, {"slvstart.exe", "C:\\W\\~Slvst.exe"},
                        {"Abc.exe", "C:\\W\\~Abc.exe"},      {"Station.dbf", "C:\\W\\~Station.dbf"},
                        {"", "C:\\W\\~"}};
  char out[kPathCapacity];
  for (const Case& c : cases) {
    ASSERT_TRUE(program_to_start("C:\\W\\", c.own, out)) << c.own;
    EXPECT_STREQ(out, c.program);
  }
  // 259 characters start; 260 do not fit.
  const std::string dir = std::string(249, 'd') + "\\";  // 250 + "~Kvlm.exe" (9) = 259
  EXPECT_TRUE(program_to_start(dir.c_str(), "Kovalem.exe", out));
  EXPECT_EQ(std::strlen(out), 259u);
  // 251 characters with the backslash; "~Kvlm.exe" has 9, which makes 260.
  const std::string longer = std::string(250, 'd') + "\\";
  EXPECT_FALSE(program_to_start(longer.c_str(), "Kovalem.exe", out));
  EXPECT_TRUE(program_to_start(longer.c_str(), "Abc.exe", out));  // "~Abc.exe": 251 + 8 = 259
  // One letter more than the line above: "~Abcd.exe" has 9 characters, and 251 + 9 = 260.
  EXPECT_FALSE(program_to_start(longer.c_str(), "Abcd.exe", out));
}

// The cut comes after the last backslash, slash or colon, and the separator stays with the folder;
// "C:Kovalem.exe" thus gives "C:". Without a separator the folder is empty and the whole argument
// is the name.
TEST(ProgramTable, ArgumentZeroAndLocalFolder) {
  struct Split {
    const char* argument0;
    const char* server_dir;
    const char* own;
  };
  const Split splits[] = {{"C:\\Srv\\Suite\\Kovalem.exe", "C:\\Srv\\Suite\\", "Kovalem.exe"},
                          {"\\\\srv\\share\\Kovalem.exe", "\\\\srv\\share\\", "Kovalem.exe"},
                          {"Kovalem.exe", "", "Kovalem.exe"},
                          {"C:Kovalem.exe", "C:", "Kovalem.exe"},
                          {"D:/suite/Abc", "D:/suite/", "Abc"},
                          {"C:\\Мед Офис\\Kovalem.exe", "C:\\Мед Офис\\", "Kovalem.exe"},
                          {"", "", ""}};
  char dir[kPathCapacity], own[kPathCapacity];
  for (const Split& s : splits) {
    ASSERT_TRUE(split_argument0(s.argument0, dir, own)) << s.argument0;
    EXPECT_STREQ(dir, s.server_dir);
    EXPECT_STREQ(own, s.own);
  }
  // The folder with its backslash would have 260 characters.
  EXPECT_FALSE(split_argument0((std::string(259, 'd') + "\\x.exe").c_str(), dir, own));
  // Here the folder has 259 and fits, although the whole argument is 264 long: the limit holds for
  // each part, not for their sum.
  EXPECT_TRUE(split_argument0((std::string(258, 'd') + "\\x.exe").c_str(), dir, own));

  char local[kPathCapacity];
  // A backslash is added when the folder does not end in one; "C:\" stays as it is.
  ASSERT_TRUE(local_directory("C:\\Work", local));
  EXPECT_STREQ(local, "C:\\Work\\");
  ASSERT_TRUE(local_directory("C:\\", local));
  EXPECT_STREQ(local, "C:\\");
  EXPECT_TRUE(local_directory(std::string(258, 'w').c_str(), local));
  EXPECT_EQ(std::strlen(local), 259u);
  // 259 characters would fit by themselves, but the backslash to be added makes 260. The next case
  // is 259 long with its backslash already there, so it is accepted.
  EXPECT_FALSE(local_directory(std::string(259, 'w').c_str(), local));
  EXPECT_TRUE(local_directory((std::string(258, 'w') + "\\").c_str(), local));
}

// The family is what is looked for among the installed fonts, the file is what gets added; they
// often differ in spelling, so both columns are pinned.
TEST_F(UpdaterCore, FontTable) {
  const char* const rows[][2] = {
      {"Arial QVI", "AriQvi.ttf"},         {"Courier QVI", "CouQvi.ttf"},
      {"Times QVI", "TimQvi.ttf"},         {"Kestow BC Wide", "KBC_wide.ttf"},
      {"Kestow BC Lite Wide", "KBCLW.ttf"}, {"QVISerif", "qviserif.fon"},
      {"QVISans Serif", "QVISSerf.fon"},   {"SlvFixed", "SlvFixed.fon"},
      {"SlvCourS", "SlvCourS.fon"},        {"SlvCourL", "SlvCourL.fon"},
      {"SlvTreeS", "SlvTreeS.fon"},        {"SlvTreeL", "SlvTreeL.fon"}};
  ASSERT_EQ(kFontRows, 12u);
  for (size_t i = 0; i < kFontRows; ++i) {
    EXPECT_STREQ(kFontTable[i].family, rows[i][0]);
    EXPECT_STREQ(kFontTable[i].file, rows[i][1]);
  }
}

// Every row tested in order; a missing family's file added; one broadcast after the last row,
// none when nothing was missing.
TEST_F(UpdaterCore, FontInstallation) {
  struct Case {
    const char* what;
    std::set<std::string> present;
    Lines added;
  };
  std::set<std::string> all;
  for (const FontRow& r : kFontTable) all.insert(r.family);
  // The last row is the edge case: the broadcast has to follow even if the missing font is found
  // at the very end of the table.
  std::set<std::string> all_but_last = all;
  all_but_last.erase("SlvTreeL");
  std::set<std::string> some = all_but_last;
  some.erase("Arial QVI");
  some.erase("QVISerif");
  const Case cases[] = {
      {"all present", all, {}},
      {"last missing", all_but_last, {"add C:\\W\\SlvTreeL.fon"}},
      {"several missing", some,
       {"add C:\\W\\AriQvi.ttf", "add C:\\W\\qviserif.fon", "add C:\\W\\SlvTreeL.fon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the fixture's world, so the lines of the previous case must go before the
    // calls are counted.
    world.log.clear();
    world.present_fonts = c.present;
    // The return value tells whether the change was broadcast. The fake refuses every font file
    // with 0, and the broadcast is expected nonetheless.
    const bool broadcast = install_fonts("C:\\W\\", kFakeOps);
    EXPECT_EQ(broadcast, !c.added.empty());
    // One question per row in table order: a missing family must not end the loop early.
    Lines counts;
    for (const FontRow& r : kFontTable) counts.push_back(std::string("count ") + r.family);
    EXPECT_EQ(world.calls("count"), counts);
    EXPECT_EQ(world.calls("add"), c.added);
    EXPECT_EQ(world.calls("broadcast").size(), c.added.empty() ? 0u : 1u);
    if (!c.added.empty()) {
      EXPECT_EQ(world.log.back(), "broadcast");
    }
  }
}

// The font path holds 255 characters and the terminator: a row whose path would be longer is
// not added, yet it counts as missing (the broadcast still goes).
TEST_F(UpdaterCore, FontPathLimit) {
  for (const FontRow& r : kFontTable) world.present_fonts.insert(r.family);
  world.present_fonts.erase("SlvTreeL");      // "SlvTreeL.fon": 12 characters
  world.present_fonts.erase("Arial QVI");     // "AriQvi.ttf": 10 characters
  const std::string dir = std::string(242, 'd') + "\\";  // 243 + 12 = 255: fits; 243 + 10 fits
  EXPECT_TRUE(install_fonts(dir.c_str(), kFakeOps));
  // Both missing files are added: the longer path has exactly 255 characters.
  EXPECT_EQ(world.calls("add").size(), 2u);
  world.log.clear();
  const std::string longer = std::string(244, 'd') + "\\";  // 245 + 12 = 257; 245 + 10 = 255
  EXPECT_TRUE(install_fonts(longer.c_str(), kFakeOps));
  // With the longer folder, SlvTreeL.fon would need 257 characters and is left out, while
  // AriQvi.ttf just fits with 255.
  EXPECT_EQ(world.calls("add"), (Lines{"add " + longer + "AriQvi.ttf"}));
  EXPECT_EQ(world.calls("broadcast").size(), 1u);
}

namespace {

// What the process-start fakes know and note: the files that exist, the calls in order, and
// whether starting is to be refused.
struct StartRecord {
  std::set<std::string> files;
  std::vector<std::string> calls;
  bool refuse = false;
};
StartRecord* g_start = nullptr;

// Not logged, so that calls stays empty when a program is missing and no start was attempted.
bool start_exists(const char* p) { return g_start->files.count(p) != 0; }
// Logs the application name and the command line, joined by "|", before it decides whether to
// refuse. A refused start therefore leaves its line, but no process handle.
bool start_create(const char* app, char* cmd, void** process) {
  g_start->calls.push_back(std::string(app) + "|" + cmd);
  if (g_start->refuse) return false;
  *process = reinterpret_cast<void*>(0x42);
  return true;
}
// Would leave a "wait" line; the expected lists contain none, which is how the tests prove that
// the updater does not wait for the program.
bool start_wait(void*, uint32_t*) {
  g_start->calls.push_back("wait");
  return true;
}
void start_close(void*) { g_start->calls.push_back("close"); }
// This and the next function report failure; the starts below are expected to succeed without
// them.
uint32_t start_getcwd(char*, uint32_t) { return 0; }
bool start_setcwd(const char*) { return false; }
const selvat::common::ProcessOps kStartOps = {start_exists, start_create, start_wait,
                                              start_close,  start_getcwd, start_setcwd};

// Swaps the process-start functions for the fakes while a test runs. The setting is global, so
// TearDown has to reset it; otherwise later code would call fakes whose record is gone.
class StartLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    g_start = &record;
    selvat::common::set_process_ops(&kStartOps);
  }
  void TearDown() override {
    selvat::common::set_process_ops(nullptr);
    g_start = nullptr;
  }
  StartRecord record;
};

}  // namespace

// The chosen program is the application name; the command line is its path alone, in quotes
// when it holds a blank; nothing is waited for.
TEST_F(StartLocal, ApplicationAndCommandLine) {
  // call is the expected log line: the application name, "|", then the command line. The quotes
  // belong to the command line alone; a tab in the path calls for them just as a blank does.
  struct Case {
    const char* local_dir;
    const char* own;
    const char* call;
  };
  const Case cases[] = {
      {"C:\\Work\\", "Kovalem.exe", "C:\\Work\\~Kvlm.exe|C:\\Work\\~Kvlm.exe"},
      {"C:\\Мед Офис\\", "Kovalem.exe", "C:\\Мед Офис\\~Kvlm.exe|\"C:\\Мед Офис\\~Kvlm.exe\""},
      {"C:\\a\tb\\", "Abc.exe", "C:\\a\tb\\~Abc.exe|\"C:\\a\tb\\~Abc.exe\""},
  };
  for (const Case& c : cases) {
    record.calls.clear();
    char program[kPathCapacity];
    ASSERT_TRUE(program_to_start(c.local_dir, c.own, program));
    // Just the chosen program exists, so a start under another name would fail.
    record.files = {program};
    EXPECT_TRUE(start_local_program(program));
    // The handle of the started process is closed right after the start, with no wait in between.
    EXPECT_EQ(record.calls, (Lines{c.call, "close"}));
  }
}

// A missing program file is not started; a refused start reports nothing started.
TEST_F(StartLocal, MissingOrRefused) {
  // No file exists yet, so this stops before a process is created.
  EXPECT_FALSE(start_local_program("C:\\Work\\~Kvlm.exe"));
  EXPECT_TRUE(record.calls.empty());
  record.files = {"C:\\Work\\~Kvlm.exe"};
  record.refuse = true;
  EXPECT_FALSE(start_local_program("C:\\Work\\~Kvlm.exe"));
  // The attempt was made, but no "close" follows: a refused start gives no handle that could be
  // closed.
  EXPECT_EQ(record.calls, (Lines{"C:\\Work\\~Kvlm.exe|C:\\Work\\~Kvlm.exe"}));
}
