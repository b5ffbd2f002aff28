// The safe replacement at its seam: a small in-memory file system behind the table, each step
// made to fail in turn. After every failure the destination must hold its old bytes and no
// temporary file may be left.
#include "common/safe_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using selvat::common::copy_new_file;
using selvat::common::is_temporary_name;
using selvat::common::kNoExpectedSize;
using selvat::common::remove_temporary_files;
using selvat::common::replace_file;
using selvat::common::ReplaceFileInfo;
using selvat::common::ReplaceOps;
using selvat::common::ReplaceOutcome;

struct File {
  std::string bytes;
  uint32_t attributes = 0x20;
  uint64_t time = 1000;
};

struct Faults {
  bool create_fails = false;      // the folder refuses a new file (full, read-only)
  int names_taken = 0;            // the first N temporary names exist already
  bool copy_ex_fails = false;
  long copy_cut_at = -1;          // both copies stop after this many bytes and fail (full disk)
  long copy_short_by = 0;         // both copies report success with this many bytes missing
  long source_grows_by = 0;       // the source changes size while it is copied
  bool move_fails = false;
  bool delete_fails = false;
  bool appears_before_move = false;  // another file takes the destination name meanwhile
  bool copy_keeps_readonly = false;  // the copy carries READONLY (Windows does, Wine does not)
};

std::map<std::string, File> g_files;
Faults g_faults;
std::vector<std::string> g_calls;
std::string g_appearing;  // the name that appears_before_move makes

std::vector<std::string> g_looks;  // every file_info, by path

bool fake_info(const char* path, ReplaceFileInfo* info) {
  g_looks.push_back(path);
  auto it = g_files.find(path);
  if (it == g_files.end()) return false;
  info->attributes = it->second.attributes;
  info->size = it->second.bytes.size();
  info->write_time = it->second.time;
  return true;
}
uint32_t fake_seed() { return 0xABCD0000u; }
bool fake_create_new(const char* path) {
  g_calls.push_back(std::string("create ") + path);
  if (g_files.count(path) || g_faults.create_fails) return false;
  g_files[path] = File{};
  return true;
}
bool do_copy(const char* from, const char* to, bool ex) {
  g_calls.push_back(std::string(ex ? "copyex " : "copy ") + from + " -> " + to);
  if (ex && g_faults.copy_ex_fails) return false;
  auto src = g_files.find(from);
  if (src == g_files.end()) return false;
  File copy = src->second;
  if (g_faults.copy_keeps_readonly == false) copy.attributes &= ~1u;
  bool ok = true;
  if (g_faults.copy_cut_at >= 0) {
    copy.bytes.resize(static_cast<size_t>(g_faults.copy_cut_at));
    ok = false;
  } else if (g_faults.copy_short_by) {
    copy.bytes.resize(copy.bytes.size() - static_cast<size_t>(g_faults.copy_short_by));
  }
  g_files[to] = copy;
  if (g_faults.source_grows_by) src->second.bytes.append(static_cast<size_t>(g_faults.source_grows_by), 'g');
  if (g_faults.appears_before_move) g_files[g_appearing] = File{"someone else's"};
  return ok;
}
bool fake_copy_ex(const char* from, const char* to) { return do_copy(from, to, true); }
bool fake_copy(const char* from, const char* to) { return do_copy(from, to, false); }
bool fake_move(const char* from, const char* to, bool replace) {
  g_calls.push_back(std::string(replace ? "replace " : "move ") + from + " -> " + to);
  if (g_faults.move_fails || !g_files.count(from)) return false;
  if (!replace && g_files.count(to)) return false;
  g_files[to] = g_files[from];
  g_files.erase(from);
  return true;
}
bool fake_set_attributes(const char* path, uint32_t attributes) {
  auto it = g_files.find(path);
  if (it == g_files.end()) return false;
  it->second.attributes = attributes;
  return true;
}
bool fake_delete(const char* path) {
  g_calls.push_back(std::string("delete ") + path);
  auto it = g_files.find(path);
  if (it == g_files.end() || g_faults.delete_fails || (it->second.attributes & 1)) return false;
  g_files.erase(it);
  return true;
}

// The listing: every name directly in the pattern's folder (the pattern's wildcard part is
// ignored, so the predicate's own filtering is what is tested).
struct Search {
  std::vector<std::pair<std::string, uint32_t>> entries;
  size_t next = 0;
};
std::string g_pattern;
bool fill(Search* s, char* name, uint32_t* attributes) {
  if (s->next >= s->entries.size()) return false;
  std::snprintf(name, 260, "%s", s->entries[s->next].first.c_str());
  *attributes = s->entries[s->next].second;
  ++s->next;
  return true;
}
void* fake_find_first(const char* pattern, char* name, uint32_t* attributes) {
  g_pattern = pattern;
  const std::string p = pattern;
  const std::string folder = p.substr(0, p.find_last_of('\\') + 1);
  auto* s = new Search;
  for (const auto& [path, file] : g_files) {
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string rest = path.substr(folder.size());
    if (rest.find('\\') != std::string::npos) continue;
    s->entries.push_back({rest, file.attributes});
  }
  if (!fill(s, name, attributes)) {
    delete s;
    return nullptr;
  }
  return s;
}
bool fake_find_next(void* search, char* name, uint32_t* attributes) {
  return fill(static_cast<Search*>(search), name, attributes);
}
void fake_find_close(void* search) { delete static_cast<Search*>(search); }

const ReplaceOps kFake = {fake_info,           fake_seed,      fake_create_new, fake_copy_ex,
                          fake_copy,           fake_move,      fake_set_attributes, fake_delete,
                          fake_find_first,     fake_find_next, fake_find_close};

const std::string kSource = "S:\\suite\\prog.exe";
const std::string kDest = "C:\\local\\prog.exe";
const std::string kFirstTemp = "C:\\local\\~slvcopy-abcd0000.slvpart";
const std::string kNew(3000, 'n');
const std::string kOld(2000, 'o');

struct SafeReplace : ::testing::Test {
  void SetUp() override {
    g_files.clear();
    g_calls.clear();
    g_looks.clear();
    g_faults = Faults{};
    g_files[kSource] = File{kNew, 0x20, 5000};
    g_files[kDest] = File{kOld, 0x20, 1000};
    g_appearing = kDest;
  }
  // Every file but the source and destination (and what a case added on purpose).
  std::vector<std::string> others() const {
    std::vector<std::string> out;
    for (const auto& [path, file] : g_files)
      if (path != kSource && path != kDest) out.push_back(path);
    return out;
  }
};

TEST_F(SafeReplace, CompleteCopyReplacesInOneMove) {
  const auto r = replace_file(kSource.c_str(), kDest.c_str(), kNew.size(), kFake);
  EXPECT_EQ(r.outcome, ReplaceOutcome::replaced);
  EXPECT_FALSE(r.temporary_left);
  EXPECT_EQ(g_files[kDest].bytes, kNew);
  EXPECT_EQ(g_files[kDest].time, 5000u);  // as the copy call left it
  EXPECT_TRUE(others().empty());
  const std::vector<std::string> want = {
      "create " + kFirstTemp,
      "copyex " + kSource + " -> " + kFirstTemp,
      "replace " + kFirstTemp + " -> " + kDest,
  };
  EXPECT_EQ(g_calls, want);
}

TEST_F(SafeReplace, MissingDestinationIsCreated) {
  g_files.erase(kDest);
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(g_files[kDest].bytes, kNew);
  EXPECT_TRUE(others().empty());
}

// Each failing step: the outcome names it, the old bytes stay, nothing of ours is left.
TEST_F(SafeReplace, EveryFailingStepKeepsTheOldFile) {
  struct Case {
    const char* what;
    void (*fault)(Faults&);
    uint64_t expected;
    ReplaceOutcome want;
  } cases[] = {
      {"folder refuses a new file", [](Faults& f) { f.create_fails = true; }, kNoExpectedSize,
       ReplaceOutcome::temporary_failed},
      {"every name taken", [](Faults& f) { f.names_taken = 16; }, kNoExpectedSize,
       ReplaceOutcome::temporary_failed},
      {"disk full half-way", [](Faults& f) { f.copy_cut_at = 1234; }, kNoExpectedSize,
       ReplaceOutcome::copy_failed},
      {"disk full at once", [](Faults& f) { f.copy_cut_at = 0; }, kNoExpectedSize,
       ReplaceOutcome::copy_failed},
      {"copy short but reported whole", [](Faults& f) { f.copy_short_by = 1; }, kNoExpectedSize,
       ReplaceOutcome::check_failed},
      {"not the size the caller saw", [](Faults&) {}, kNew.size() + 7,
       ReplaceOutcome::check_failed},
      {"source changed while copied", [](Faults& f) { f.source_grows_by = 10; }, kNoExpectedSize,
       ReplaceOutcome::check_failed},
      {"final move refused", [](Faults& f) { f.move_fails = true; }, kNew.size(),
       ReplaceOutcome::move_failed},
      {"final move refused, read-only copy",
       [](Faults& f) { f.move_fails = f.copy_keeps_readonly = true; }, kNoExpectedSize,
       ReplaceOutcome::move_failed},
  };
  for (const Case& c : cases) {
    SetUp();
    c.fault(g_faults);
    if (g_faults.copy_keeps_readonly) g_files[kSource].attributes |= 1;
    std::vector<std::string> taken;
    for (int i = 0; i < g_faults.names_taken; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "C:\\local\\~slvcopy-%08x.slvpart", 0xABCD0000u + i);
      g_files[name] = File{"an older run's"};
      taken.push_back(name);
    }
    const auto r = replace_file(kSource.c_str(), kDest.c_str(), c.expected, kFake);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_FALSE(r.temporary_left) << c.what;
    EXPECT_EQ(g_files[kDest].bytes, kOld) << c.what;
    EXPECT_EQ(g_files[kDest].time, 1000u) << c.what;
    EXPECT_EQ(others(), taken) << c.what;  // only what was there before
    for (const std::string& t : taken) EXPECT_EQ(g_files[t].bytes, "an older run's") << c.what;
  }
}

TEST_F(SafeReplace, FallbacksAndTakenNames) {
  // The extended copy refused: the plain copy is tried and counts.
  g_faults.copy_ex_fails = true;
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNew.size(), kFake).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(g_files[kDest].bytes, kNew);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[2], "copy " + kSource + " -> " + kFirstTemp);

  // Two names taken by files that are not ours to touch: the third is used.
  SetUp();
  g_files[kFirstTemp] = File{"x"};
  g_files["C:\\local\\~slvcopy-abcd0001.slvpart"] = File{"y"};
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::replaced);
  ASSERT_EQ(g_calls.size(), 5u);  // three creates, the copy, the move
  EXPECT_EQ(g_calls[3], "copyex " + kSource + " -> C:\\local\\~slvcopy-abcd0002.slvpart");
  EXPECT_EQ(g_files[kFirstTemp].bytes, "x");
  EXPECT_EQ(others().size(), 2u);

  // A folder that refuses a free name refuses every name: one try only.
  SetUp();
  g_faults.create_fails = true;
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::temporary_failed);
  EXPECT_EQ(g_calls, std::vector<std::string>{"create " + kFirstTemp});
}

TEST_F(SafeReplace, CleanupThatFailsIsReported) {
  g_faults.copy_cut_at = 10;
  g_faults.delete_fails = true;
  const auto r = replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake);
  EXPECT_EQ(r.outcome, ReplaceOutcome::copy_failed);
  EXPECT_TRUE(r.temporary_left);
  EXPECT_EQ(g_files[kDest].bytes, kOld);
  ASSERT_EQ(others().size(), 1u);
  EXPECT_TRUE(is_temporary_name(others()[0].c_str() + 9, 9));  // left under a name of ours
}

TEST_F(SafeReplace, NothingDoneWithoutSourceOrRoom) {
  g_files.erase(kSource);
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::source_missing);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(replace_file(nullptr, kDest.c_str(), 1, kFake).outcome, ReplaceOutcome::source_missing);

  // A destination whose path does not fit 260 bytes: nothing is tried.
  SetUp();
  const std::string too_long = "C:\\" + std::string(251, 'd') + "\\a.exe";  // 260 characters
  ASSERT_EQ(too_long.size(), 260u);
  EXPECT_EQ(replace_file(kSource.c_str(), too_long.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::name_too_long);
  EXPECT_TRUE(g_calls.empty());
}

// Every destination whose path fits (259 characters at most) is replaced, however deep its
// folder: where the long temporary name would not fit, the short one, never longer than the
// destination's own name. At 260 characters nothing is tried.
TEST_F(SafeReplace, TemporaryNameFitsWheneverTheDestinationDoes) {
  struct Case {
    size_t path;       // the destination's length
    const char* name;  // its file name
    const char* temporary;  // the temporary file's name; "" when nothing is tried
  } cases[] = {
      {200, "a.exe", "~slvcopy-abcd0000.slvpart"},
      {239, "a.exe", "~slvcopy-abcd0000.slvpart"},  // the long name's path: 259
      {240, "a.exe", "~0000"},                      // one more: the short form
      {249, "a.dll", "~0000"},
      {258, "a.dll", "~0000"},
      {259, "a.dll", "~0000"},
      {259, "r.frx", "~0000"},
      {259, "report-of-the-day.frx", "~abcd0000"},
      {259, "ab", "~0"},
      {259, "a", "~"},
      {260, "a.dll", ""},
      {260, "a", ""},
  };
  for (const Case& c : cases) {
    SetUp();
    const size_t name = std::strlen(c.name);
    const std::string dest = "C:\\" + std::string(c.path - 4 - name, 'f') + "\\" + c.name;
    ASSERT_EQ(dest.size(), c.path);
    g_files[dest] = File{kOld};
    const ReplaceOutcome want = *c.temporary ? ReplaceOutcome::replaced : ReplaceOutcome::name_too_long;
    EXPECT_EQ(replace_file(kSource.c_str(), dest.c_str(), kNoExpectedSize, kFake).outcome, want)
        << c.path << " " << c.name;
    if (!*c.temporary) {
      EXPECT_TRUE(g_calls.empty()) << c.path;
      EXPECT_EQ(g_files[dest].bytes, kOld);
      continue;
    }
    const std::string temporary = dest.substr(0, dest.size() - name) + c.temporary;
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front(), "create " + temporary) << c.path << " " << c.name;
    EXPECT_LE(temporary.size(), 259u);
    EXPECT_TRUE(is_temporary_name(c.temporary, dest.size() - name)) << c.temporary;
    EXPECT_EQ(g_files[dest].bytes, kNew);
    EXPECT_EQ(others(), std::vector<std::string>{dest}) << c.path << " " << c.name;
  }
  // The short names taken one after another as the long ones are.
  SetUp();
  const std::string dest = "C:\\" + std::string(250, 'f') + "\\a.dll";
  const std::string folder = dest.substr(0, dest.size() - 5);
  g_files[dest] = File{kOld};
  g_files[folder + "~0000"] = File{"an older run's"};
  g_files[folder + "~0001"] = File{"an older run's"};
  EXPECT_EQ(replace_file(kSource.c_str(), dest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(g_calls[2], "create " + folder + "~0002");
  EXPECT_EQ(g_files[dest].bytes, kNew);
  EXPECT_EQ(g_files[folder + "~0000"].bytes, "an older run's");
}

TEST_F(SafeReplace, ReadOnlyDestinationRefusedBeforeCopying) {
  g_files[kDest].attributes = 0x21;
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::destination_read_only);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_files[kDest].bytes, kOld);
  // READONLY cleared by the caller: replaced.
  g_files[kDest].attributes = 0x20;
  EXPECT_EQ(replace_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::replaced);
}

TEST_F(SafeReplace, BareDestinationNameUsesTheCurrentFolder) {
  g_files["prog.exe"] = File{kOld};
  EXPECT_EQ(replace_file(kSource.c_str(), "prog.exe", kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(g_calls[0], "create ~slvcopy-abcd0000.slvpart");
  EXPECT_EQ(g_files["prog.exe"].bytes, kNew);
}

TEST_F(SafeReplace, NewFileNeverReplacesOne) {
  // The destination exists: nothing at all is done.
  EXPECT_EQ(copy_new_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::destination_exists);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_files[kDest].bytes, kOld);

  // Free: the copy is put there with a move that does not replace.
  g_files.erase(kDest);
  EXPECT_EQ(copy_new_file(kSource.c_str(), kDest.c_str(), kNew.size(), kFake).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(g_calls.back(), "move " + kFirstTemp + " -> " + kDest);
  EXPECT_EQ(g_files[kDest].bytes, kNew);
  EXPECT_TRUE(others().empty());

  // Another file takes the name while we copy: it is left alone, our copy removed.
  SetUp();
  g_files.erase(kDest);
  g_faults.appears_before_move = true;
  EXPECT_EQ(copy_new_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::move_failed);
  EXPECT_EQ(g_files[kDest].bytes, "someone else's");
  EXPECT_TRUE(others().empty());

  // A full disk: no partial destination.
  SetUp();
  g_files.erase(kDest);
  g_faults.copy_cut_at = 100;
  EXPECT_EQ(copy_new_file(kSource.c_str(), kDest.c_str(), kNoExpectedSize, kFake).outcome,
            ReplaceOutcome::copy_failed);
  EXPECT_EQ(g_files.count(kDest), 0u);
  EXPECT_TRUE(others().empty());
}

// A caller that has just listed the source and looked at the destination hands over what it
// saw: neither is looked at again before the copy; the checks after it stay.
TEST_F(SafeReplace, WhatTheCallerSawIsNotAskedAgain) {
  using selvat::common::ReplaceSeen;
  const std::string temp = kFirstTemp;
  struct Case {
    const char* what;
    ReplaceSeen seen;
    void (*fault)(Faults&);
    ReplaceOutcome want;
    std::vector<std::string> looks;  // after the copy: the temporary file, then the source
  } cases[] = {
      {"existing destination", {kNew.size(), true, 0x20}, [](Faults&) {},
       ReplaceOutcome::replaced, {temp, kSource}},
      {"new destination", {kNew.size(), false, 0}, [](Faults&) {}, ReplaceOutcome::replaced,
       {temp, kSource}},
      {"read-only destination", {kNew.size(), true, 0x21}, [](Faults&) {},
       ReplaceOutcome::destination_read_only, {}},
      {"not the size listed", {kNew.size() + 1, true, 0x20}, [](Faults&) {},
       ReplaceOutcome::check_failed, {temp}},
      {"copy short but reported whole", {kNew.size(), true, 0x20},
       [](Faults& f) { f.copy_short_by = 1; }, ReplaceOutcome::check_failed, {temp}},
      {"source changed while copied", {kNew.size(), true, 0x20},
       [](Faults& f) { f.source_grows_by = 10; }, ReplaceOutcome::check_failed, {temp, kSource}},
  };
  for (const Case& c : cases) {
    SetUp();
    c.fault(g_faults);
    if (!c.seen.destination_exists) g_files.erase(kDest);
    const auto r = selvat::common::replace_file(kSource.c_str(), kDest.c_str(), c.seen, kFake);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(g_looks, c.looks) << c.what;
    if (c.want == ReplaceOutcome::replaced) {
      EXPECT_EQ(g_files[kDest].bytes, kNew) << c.what;
      EXPECT_EQ(g_calls, (std::vector<std::string>{"create " + temp, "copyex " + kSource + " -> " + temp,
                                                  "replace " + temp + " -> " + kDest}))
          << c.what;
    } else if (c.seen.destination_exists) {
      EXPECT_EQ(g_files[kDest].bytes, kOld) << c.what;
    }
    EXPECT_TRUE(others().empty()) << c.what;
  }
}

TEST(TemporaryNames, Recognised) {
  struct Case {
    const char* name;
    bool want;       // in a folder too deep for the long form (235 characters)
    bool shallow;    // in one where it fits (234 characters): the short form is not ours there
  } cases[] = {
      {"~slvcopy-0123abcd.slvpart", true, true},
      {"~SLVCOPY-0123ABCD.SLVPART", true, true},  // case as a FAT listing may give it
      {"~slvcopy-0123abc.slvpart", false, false},  // seven digits
      {"~slvcopy-0123abcde.slvpart", false, false},
      {"~slvcopy-0123abcg.slvpart", false, false},  // not hexadecimal
      {"~slvcopy-0123abcd.slvpart.txt", false, false},
      {"~slvcopy-0123abcd.slvpar", false, false},
      {"slvcopy-0123abcd.slvpart", false, false},
      {"~Kvlm.exe", false, false},
      // The short form: "~" and up to eight hexadecimal digits, nothing else.
      {"~", true, false},
      {"~0", true, false},
      {"~abcd", true, false},
      {"~ABCD1234", true, false},
      {"~abcd12345", false, false},
      {"~abcg", false, false},
      {"~ab.frx", false, false},
      {"~~", false, false},
      {"a~12", false, false},
      {"", false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_temporary_name(c.name, 235), c.want) << (c.name ? c.name : "null");
    EXPECT_EQ(is_temporary_name(c.name, 234), c.shallow) << (c.name ? c.name : "null");
  }
}

TEST_F(SafeReplace, LeftoversOfOursAreRemoved) {
  g_files.clear();
  g_files["C:\\local\\~slvcopy-00000001.slvpart"] = File{"cut", 0x21};  // read-only too
  g_files["C:\\local\\~SLVCOPY-FFFFFFFF.SLVPART"] = File{"cut"};
  g_files["C:\\local\\~slvcopy-notours.slvpart"] = File{"keep"};
  g_files["C:\\local\\~slvcopy-00000002.slvpart.bak"] = File{"keep"};
  g_files["C:\\local\\~slvcopy-00000003.slvpart"] = File{"dir", 0x10};  // a folder so named
  g_files["C:\\local\\prog.exe"] = File{"keep"};
  g_files["C:\\local\\~1a2b"] = File{"keep"};  // the short form, in a folder that needs none
  g_files["C:\\local\\~Kvlm.exe"] = File{"keep"};
  g_files["C:\\local\\~abcdef012"] = File{"keep"};
  g_files["C:\\local\\Reports\\~slvcopy-00000004.slvpart"] = File{"other folder"};
  for (const char* folder : {"C:\\local", "C:\\local\\"}) {
    auto files = g_files;
    EXPECT_EQ(remove_temporary_files(folder, kFake), 2u) << folder;
    EXPECT_EQ(g_pattern, "C:\\local\\~*");
    EXPECT_EQ(g_files.size(), files.size() - 2) << folder;
    EXPECT_EQ(g_files.count("C:\\local\\~1a2b"), 1u);
    EXPECT_EQ(g_files.count("C:\\local\\~slvcopy-00000001.slvpart"), 0u);
    EXPECT_EQ(g_files.count("C:\\local\\~SLVCOPY-FFFFFFFF.SLVPART"), 0u);
    EXPECT_EQ(g_files.count("C:\\local\\~slvcopy-00000003.slvpart"), 1u);
    EXPECT_EQ(g_files.count("C:\\local\\Reports\\~slvcopy-00000004.slvpart"), 1u);
    g_files = files;
  }
  // One that cannot be removed is not counted; an empty folder finds nothing.
  g_faults.delete_fails = true;
  EXPECT_EQ(remove_temporary_files("C:\\local", kFake), 0u);
  EXPECT_EQ(remove_temporary_files("C:\\empty", kFake), 0u);
  // The short form is ours only in a folder too deep for the long one ("C:\\" and 231
  // characters and "\\": 235), where temporary_path gives it.
  g_faults = Faults{};
  const std::string shallow = "C:\\" + std::string(230, 's'), low = "C:\\" + std::string(231, 'l');
  for (const char* name : {"~1a2b", "~"}) {
    g_files[shallow + "\\" + name] = File{"somebody's"};
    g_files[low + "\\" + name] = File{"ours"};
  }
  g_files[shallow + "\\~slvcopy-00000005.slvpart"] = File{"ours"};
  EXPECT_EQ(remove_temporary_files(shallow.c_str(), kFake), 1u);
  EXPECT_EQ(g_files.count(shallow + "\\~1a2b") + g_files.count(shallow + "\\~"), 2u);
  EXPECT_EQ(remove_temporary_files((low + "\\").c_str(), kFake), 2u);
  EXPECT_EQ(g_files.count(low + "\\~1a2b") + g_files.count(low + "\\~"), 0u);
  // A folder too long for folder + "\\~*" is not listed at all.
  const std::string deep = "C:\\" + std::string(255, 'x');
  g_files[deep + "\\~1"] = File{"cut"};
  EXPECT_EQ(remove_temporary_files(deep.c_str(), kFake), 0u);
  EXPECT_EQ(g_files.count(deep + "\\~1"), 1u);
}

// The replacement in halves: the first leaves a checked copy and touches nothing else (its
// failures leave nothing); the second is the one move, refused without harm and made later; a
// copy not used is discarded.
TEST_F(SafeReplace, HalvesPrepareThenCommitOrDiscard) {
  char temporary[selvat::common::kReplacePathCapacity];
  auto r = selvat::common::prepare_replacement(kSource.c_str(), kDest.c_str(), kNew.size(), true,
                                               temporary, kFake);
  ASSERT_EQ(r.outcome, ReplaceOutcome::replaced);
  EXPECT_EQ(std::string(temporary), kFirstTemp);
  EXPECT_EQ(g_files[kDest].bytes, kOld);
  EXPECT_EQ(g_files[kFirstTemp].bytes, kNew);
  g_faults.move_fails = true;
  EXPECT_EQ(selvat::common::commit_replacement(temporary, kDest.c_str(), true, kFake), ReplaceOutcome::move_failed);
  EXPECT_EQ(g_files[kDest].bytes, kOld);
  EXPECT_EQ(g_files[kFirstTemp].bytes, kNew);  // still there for the next try
  g_faults.move_fails = false;
  EXPECT_EQ(selvat::common::commit_replacement(temporary, kDest.c_str(), true, kFake), ReplaceOutcome::replaced);
  EXPECT_EQ(g_files[kDest].bytes, kNew);
  EXPECT_TRUE(others().empty());

  // Not replacing: an existing destination refused before anything is made; a name taken
  // between the halves refuses the move.
  EXPECT_EQ(selvat::common::prepare_replacement(kSource.c_str(), kDest.c_str(), kNoExpectedSize, false,
                                                temporary, kFake).outcome,
            ReplaceOutcome::destination_exists);
  EXPECT_STREQ(temporary, "");
  const std::string fresh = "C:\\local\\fresh.exe";
  ASSERT_EQ(selvat::common::prepare_replacement(kSource.c_str(), fresh.c_str(), kNoExpectedSize, false,
                                                temporary, kFake).outcome,
            ReplaceOutcome::replaced);
  g_files[fresh] = File{"someone else's"};
  EXPECT_EQ(selvat::common::commit_replacement(temporary, fresh.c_str(), false, kFake), ReplaceOutcome::move_failed);
  EXPECT_EQ(g_files[fresh].bytes, "someone else's");
  g_files[temporary].attributes |= 1;  // the copy carried READONLY
  EXPECT_TRUE(selvat::common::discard_replacement(temporary, kFake));
  g_files.erase(fresh);
  EXPECT_TRUE(others().empty());

  // A copy that comes out short, and a read-only destination: nothing left, nothing changed.
  g_faults.copy_short_by = 1;
  r = selvat::common::prepare_replacement(kSource.c_str(), kDest.c_str(), kNoExpectedSize, true, temporary, kFake);
  EXPECT_EQ(r.outcome, ReplaceOutcome::check_failed);
  EXPECT_STREQ(temporary, "");
  g_faults.copy_short_by = 0;
  g_files[kDest].attributes |= 1;
  EXPECT_EQ(selvat::common::prepare_replacement(kSource.c_str(), kDest.c_str(), kNoExpectedSize, true,
                                                temporary, kFake).outcome,
            ReplaceOutcome::destination_read_only);
  EXPECT_TRUE(others().empty());
  EXPECT_EQ(g_files[kDest].bytes, kNew);
}

}  // namespace

#ifdef _WIN32
// The system's table on Wine: real files in a scratch folder. Full disks are tested through the
// deliverables (tests/launchers/full-disk.sh); here the calls themselves and their answers.
#include <windows.h>

#include <fstream>
#include <iterator>

namespace {

using selvat::common::system_replace_ops;

struct Scratch {
  Scratch() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%sslvrepl%lu", base, GetCurrentProcessId());
    dir = name;
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  ~Scratch() {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string p = dir + "\\" + d.cFileName;
        SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(p.c_str());
      } while (FindNextFileA(h, &d));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  std::string operator/(const std::string& name) const { return dir + "\\" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    } while (FindNextFileA(h, &d));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir;
};

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string got(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(SafeReplaceOnWindows, RealCalls) {
  Scratch s;
  const ReplaceOps& ops = system_replace_ops();
  put(s / "new.bin", kNew);
  put(s / "old.bin", kOld);
  EXPECT_EQ(replace_file((s / "new.bin").c_str(), (s / "old.bin").c_str(), kNew.size(), ops).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(got(s / "old.bin"), kNew);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"new.bin", "old.bin"}));

  // The size the caller saw is not the file's: nothing changes, nothing is left.
  put(s / "old.bin", kOld);
  EXPECT_EQ(replace_file((s / "new.bin").c_str(), (s / "old.bin").c_str(), 5, ops).outcome,
            ReplaceOutcome::check_failed);
  EXPECT_EQ(got(s / "old.bin"), kOld);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"new.bin", "old.bin"}));

  // A destination held open without sharing: the final move is refused (the system answers
  // as for a running program), the temporary goes.
  HANDLE held = CreateFileA((s / "old.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto r = replace_file((s / "new.bin").c_str(), (s / "old.bin").c_str(), kNoExpectedSize, ops);
  CloseHandle(held);
  EXPECT_EQ(r.outcome, ReplaceOutcome::move_failed);
  EXPECT_FALSE(r.temporary_left);
  EXPECT_EQ(got(s / "old.bin"), kOld);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"new.bin", "old.bin"}));

  // Read-only: refused before copying.
  SetFileAttributesA((s / "old.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(replace_file((s / "new.bin").c_str(), (s / "old.bin").c_str(), kNoExpectedSize, ops).outcome,
            ReplaceOutcome::destination_read_only);
  SetFileAttributesA((s / "old.bin").c_str(), FILE_ATTRIBUTE_NORMAL);

  // The new-file variant: onto an existing name nothing; onto a free one the copy.
  EXPECT_EQ(copy_new_file((s / "new.bin").c_str(), (s / "old.bin").c_str(), kNoExpectedSize, ops).outcome,
            ReplaceOutcome::destination_exists);
  EXPECT_EQ(got(s / "old.bin"), kOld);
  EXPECT_EQ(copy_new_file((s / "new.bin").c_str(), (s / "fresh.bin").c_str(), kNoExpectedSize, ops).outcome,
            ReplaceOutcome::replaced);
  EXPECT_EQ(got(s / "fresh.bin"), kNew);

  // The system's move without MOVEFILE_REPLACE_EXISTING really refuses an existing name.
  EXPECT_FALSE(ops.move_file((s / "fresh.bin").c_str(), (s / "old.bin").c_str(), false));
  EXPECT_EQ(got(s / "old.bin"), kOld);

  // Leftovers: ours go (a read-only one too), others stay.
  put(s / "~slvcopy-0000beef.slvpart", "cut");
  put(s / "~SLVCOPY-0000CAFE.SLVPART", "cut");
  SetFileAttributesA((s / "~SLVCOPY-0000CAFE.SLVPART").c_str(), FILE_ATTRIBUTE_READONLY);
  put(s / "~slvcopy-x.slvpart", "not ours");
  EXPECT_EQ(remove_temporary_files(s.dir.c_str(), ops), 2u);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"fresh.bin", "new.bin", "old.bin", "~slvcopy-x.slvpart"}));
}

}  // namespace
#endif
