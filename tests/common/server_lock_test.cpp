// The server folder's lock at its seam: an in-memory folder behind the table that keeps the
// system's sharing rule (a holder for writing refuses every other writer and every reader that
// does not share writing; a reader that shares reading only refuses writers).
#include "common/server_lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace selvat::common;

struct Handle {
  std::string path;
  LockOpen mode;
};

struct Folder {
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::vector<Handle*> open;
  std::vector<std::string> log;
  bool fail_folder = false, fail_write = false, fail_open = false;
  int looks_in_the_way = 0;  // takes refused as if a workstation looked at that moment
  int pauses = 0;
};
Folder* g = nullptr;

void* fake_open(const char* path, LockOpen mode, LockError* error) {
  g->log.push_back(std::string(mode == LockOpen::take ? "take " : mode == LockOpen::look ? "look " : "read ") + path);
  *error = LockError::none;
  if (g->fail_open) {
    *error = LockError::other;
    return nullptr;
  }
  const std::string p = path;
  const std::string folder = p.substr(0, p.find_last_of('\\'));
  if (!g->files.count(p) && (mode != LockOpen::take || !g->folders.count(folder))) {
    *error = LockError::not_found;
    return nullptr;
  }
  bool refused = false;
  for (const Handle* h : g->open) {
    if (h->path != p) continue;
    if (mode == LockOpen::take) refused = true;  // every opener denies writers but a reader sharing writing
    if (mode == LockOpen::take && h->mode == LockOpen::read_holder) refused = false;
    if (mode == LockOpen::look && h->mode == LockOpen::take) refused = true;
  }
  if (mode == LockOpen::take && g->looks_in_the_way > 0) {
    --g->looks_in_the_way;
    refused = true;
  }
  if (refused) {
    *error = LockError::in_use;
    return nullptr;
  }
  g->files[p];  // OPEN_ALWAYS makes it
  auto* h = new Handle{p, mode};
  g->open.push_back(h);
  return h;
}
bool fake_read(void* file, char* out, size_t capacity, size_t* got) {
  const std::string& text = g->files[static_cast<Handle*>(file)->path];
  *got = std::min(capacity, text.size());
  std::memcpy(out, text.data(), *got);
  return true;
}
bool fake_write(void* file, const char* text, size_t length) {
  auto* h = static_cast<Handle*>(file);
  if (g->fail_write || h->mode != LockOpen::take) return false;
  g->files[h->path].assign(text, length);
  return true;
}
void fake_close(void* file) {
  auto* h = static_cast<Handle*>(file);
  g->log.push_back("close " + h->path);
  for (size_t i = 0; i < g->open.size(); ++i)
    if (g->open[i] == h) g->open.erase(g->open.begin() + static_cast<long>(i));
  delete h;
}
bool fake_make_folder(const char* path) {
  if (g->fail_folder) return false;
  g->folders.insert(path);
  return true;
}
void fake_computer(char* out, size_t capacity) { std::snprintf(out, capacity, "REGISTRY-2"); }
void fake_now(char* out, size_t capacity) { std::snprintf(out, capacity, "2027-01-03 12:30:05"); }
void fake_pause(unsigned) { ++g->pauses; }

const LockOps kFake = {fake_open, fake_read, fake_write, fake_close, fake_make_folder,
                       fake_computer, fake_now, fake_pause};

class ServerLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &folder;
    folder.folders.insert("S:");
    folder.folders.insert("S:\\srv");
  }
  void TearDown() override {
    for (Handle* h : folder.open) delete h;
    g = nullptr;
  }
  Folder folder;
};

const char kLock[] = "S:\\srv\\SelvatBackup\\slvdeploy.lock";

TEST(LockText, RoundTripAndForeignFiles) {
  LockHolder h;
  std::strcpy(h.computer, "RECEPTION");
  std::strcpy(h.since, "2027-01-03 09:15:00");
  h.sequence = 41;
  char text[kLockTextCapacity];
  ASSERT_TRUE(format_lock_text(h, text, sizeof text));
  EXPECT_STREQ(text,
               "slvdeploy lock\r\nsequence\t41\r\ncomputer\tRECEPTION\r\nsince\t2027-01-03 09:15:00\r\nend\t41\r\n");
  LockHolder back;
  ASSERT_TRUE(parse_lock_text(text, std::strlen(text), &back));
  EXPECT_STREQ(back.computer, "RECEPTION");
  EXPECT_STREQ(back.since, "2027-01-03 09:15:00");
  EXPECT_EQ(back.sequence, 41u);
  EXPECT_TRUE(back.complete);
  EXPECT_FALSE(format_lock_text(h, text, 20));  // cut: refused, never written past

  struct Case {
    std::string text;
    bool ok;
    std::string computer;
    uint32_t sequence;
    bool complete;
  } cases[] = {
      {"", false, "", 0, false},
      {"not a lock", false, "", 0, false},
      {"slvdeploy lock\nsequence\t7\ncomputer\tA\nend\t7\n", true, "A", 7, true},  // LF only
      // Read while the holder rewrote it: the two ends differ, or the end is missing.
      {"slvdeploy lock\r\nsequence\t8\r\ncomputer\tA\r\nend\t7\r\n", true, "A", 8, false},
      {"slvdeploy lock\r\nsequence\t8\r\ncomp", true, "", 8, false},
      {"slvdeploy lock\r\nsequence\tx7\r\nend\tx7\r\n", true, "", 0, false},  // not a number
      {"slvdeploy lock\r\ncomputer\t" + std::string(200, 'N') + "\r\n", true,
       std::string(kLockFieldCapacity - 1, 'N'), 0, false},
      {"slvdeploy lock\r\ncomputerX\tA\r\n", true, "", 0, false},
  };
  for (const Case& c : cases) {
    LockHolder got;
    EXPECT_EQ(parse_lock_text(c.text.data(), c.text.size(), &got), c.ok) << c.text;
    EXPECT_EQ(got.computer, c.computer) << c.text;
    EXPECT_EQ(got.sequence, c.sequence) << c.text;
    EXPECT_EQ(got.complete, c.complete) << c.text;
  }
}

TEST(LockText, PathFitsOrIsRefused) {
  char out[kLockPathCapacity];
  ASSERT_TRUE(lock_path("Z:\\srv\\", out));
  EXPECT_STREQ(out, "Z:\\srv\\SelvatBackup\\slvdeploy.lock");
  ASSERT_TRUE(lock_folder_path("\\\\nas\\med", out));
  EXPECT_STREQ(out, "\\\\nas\\med\\SelvatBackup");
  const std::string room(kLockPathCapacity - 1 - std::strlen("\\SelvatBackup\\slvdeploy.lock"), 'd');
  EXPECT_TRUE(lock_path(room.c_str(), out));
  EXPECT_FALSE(lock_path((room + "d").c_str(), out));
  EXPECT_STREQ(out, "");
}

// One holder: the second taker is refused after its tries and told who holds it. The holder's
// moves make the sequence odd and even again; the next holder goes on from it, and from the
// odd value a run killed in its moves left, to a new odd one.
TEST_F(ServerLockTest, OneHolderAtATime) {
  ServerLock first, second;
  LockHolder other;
  ASSERT_EQ(take_lock("S:\\srv", kFake, &first, &other), TakeOutcome::taken);
  EXPECT_TRUE(folder.folders.count("S:\\srv\\SelvatBackup"));
  EXPECT_EQ(folder.files[kLock],
            "slvdeploy lock\r\nsequence\t0\r\ncomputer\tREGISTRY-2\r\nsince\t2027-01-03 12:30:05\r\nend\t0\r\n");
  EXPECT_EQ(look_lock("S:\\srv", kFake), LockState::held);

  folder.pauses = 0;
  ASSERT_EQ(take_lock("S:\\srv", kFake, &second, &other), TakeOutcome::held);
  EXPECT_EQ(folder.pauses, kTakeTries - 1);
  EXPECT_STREQ(other.computer, "REGISTRY-2");
  EXPECT_STREQ(other.since, "2027-01-03 12:30:05");
  EXPECT_EQ(second.file, nullptr);

  struct Mark {
    bool begin;
    uint32_t sequence;
  } marks[] = {{true, 1}, {false, 2}, {false, 2}, {true, 3}, {false, 4}};
  for (const Mark& m : marks) {
    ASSERT_TRUE(mark_moves(&first, m.begin, kFake));
    const MoveSequence s = read_sequence("S:\\srv", kFake);  // while held
    EXPECT_TRUE(s.exists && s.readable);
    EXPECT_EQ(s.value, m.sequence);
    EXPECT_EQ(settled(s), !m.begin);
  }
  ASSERT_TRUE(mark_moves(&first, true, kFake));  // 5: killed in its moves
  release_lock(&first, kFake);
  EXPECT_TRUE(folder.open.empty());
  EXPECT_FALSE(mark_moves(&first, false, kFake));  // no longer held: nothing written
  EXPECT_EQ(look_lock("S:\\srv", kFake), LockState::free);
  EXPECT_FALSE(settled(read_sequence("S:\\srv", kFake)));
  ASSERT_EQ(take_lock("S:\\srv", kFake, &second, &other), TakeOutcome::taken);
  EXPECT_EQ(second.holder.sequence, 5u);
  ASSERT_TRUE(mark_moves(&second, true, kFake));
  EXPECT_EQ(read_sequence("S:\\srv", kFake).value, 7u);
  ASSERT_TRUE(mark_moves(&second, false, kFake));
  EXPECT_EQ(read_sequence("S:\\srv", kFake).value, 8u);
  release_lock(&second, kFake);
  // A file that is not ours (or empty) is taken over from 0.
  folder.files[kLock] = "garbage";
  ASSERT_EQ(take_lock("S:\\srv", kFake, &second, &other), TakeOutcome::taken);
  EXPECT_EQ(second.holder.sequence, 0u);
  release_lock(&second, kFake);
}

// A workstation's look in the way of a taker for a moment is no holder; a lock that cannot be
// made or written is a failure, and leaves nothing open.
TEST_F(ServerLockTest, LooksInTheWayAndFailures) {
  ServerLock lock;
  LockHolder other;
  folder.looks_in_the_way = kTakeTries - 1;
  ASSERT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::taken);
  release_lock(&lock, kFake);
  folder.looks_in_the_way = kTakeTries;
  EXPECT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::held);
  EXPECT_STREQ(other.computer, "REGISTRY-2");  // what the file says (a look holds no text of its own)

  folder.fail_folder = true;
  EXPECT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::failed);
  folder.fail_folder = false;
  folder.fail_write = true;
  EXPECT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::failed);
  folder.fail_write = false;
  folder.fail_open = true;
  EXPECT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::failed);
  EXPECT_EQ(look_lock("S:\\srv", kFake), LockState::absent);  // an open that fails otherwise
  EXPECT_FALSE(read_sequence("S:\\srv", kFake).exists);
  EXPECT_TRUE(folder.open.empty());
  EXPECT_EQ(take_lock(std::string(300, 'x').c_str(), kFake, &lock, &other), TakeOutcome::failed);
}

// What a look and a reading cost: one call without a lock file; a look one more (its close)
// otherwise, a reading two more (its read and close). Two readings agree only when both are
// settled and the same.
TEST_F(ServerLockTest, CostAndAgreement) {
  folder.log.clear();
  EXPECT_EQ(look_lock("S:\\srv", kFake), LockState::absent);
  const MoveSequence none = read_sequence("S:\\srv", kFake);
  EXPECT_FALSE(none.exists);
  EXPECT_TRUE(settled(none));
  EXPECT_EQ(folder.log, (std::vector<std::string>{std::string("look ") + kLock, std::string("read ") + kLock}));
  ServerLock lock;
  LockHolder other;
  ASSERT_EQ(take_lock("S:\\srv", kFake, &lock, &other), TakeOutcome::taken);
  folder.log.clear();
  EXPECT_EQ(look_lock("S:\\srv", kFake), LockState::held);
  EXPECT_EQ(folder.log.size(), 1u);
  folder.log.clear();
  EXPECT_TRUE(read_sequence("S:\\srv", kFake).readable);  // a holder never stands in its way
  EXPECT_EQ(folder.log.size(), 2u);  // open and close (the read is not logged)
  release_lock(&lock, kFake);
  // A text read half-written is not settled.
  folder.files[kLock] = "slvdeploy lock\r\nsequence\t4\r\ncomputer\tA\r\nend\t3\r\n";
  const MoveSequence torn = read_sequence("S:\\srv", kFake);
  EXPECT_TRUE(torn.exists);
  EXPECT_FALSE(torn.readable);
  EXPECT_FALSE(settled(torn));

  const MoveSequence absent{}, even2{true, true, 2}, even4{true, true, 4}, odd3{true, true, 3},
      unreadable{true, false, 0}, absent_but_value{false, false, 2};
  EXPECT_TRUE(same_sequence(absent, absent));
  EXPECT_TRUE(same_sequence(even2, even2));
  EXPECT_FALSE(same_sequence(even2, even4));
  EXPECT_FALSE(same_sequence(absent, even2));  // the first deploy ever in between
  EXPECT_FALSE(same_sequence(absent_but_value, even2));
  EXPECT_FALSE(same_sequence(odd3, odd3));
  EXPECT_FALSE(same_sequence(unreadable, unreadable));
}

}  // namespace
