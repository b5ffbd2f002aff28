// The updater's reading of the server folder's lock around its copy passes, over fakes: the
// lock follows a script (moves under way for so many readings, a deploy's moves during a round
// of passes), the passes only record when they ran and what the lock was then.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "updater_core.h"

using namespace selvat::launchers;
using selvat::common::LockError;
using selvat::common::LockOpen;
using selvat::common::LockOps;

namespace {

// The lock as the updater finds it.
struct Script {
  bool exists = false;
  uint32_t sequence = 0;
  bool held = false;        // a run holds it (what a look sees)
  int moving_reads = 0;     // readings still to find the moves under way (odd); then even
  bool unreadable = false;  // held without sharing: every reading refused
  // Per round of passes (from 1): what a deploy does while the round runs.
  struct During {
    int round;
    int moves;         // whole rounds of moves made meanwhile
    int still_moving;  // readings after the round that find moves under way
  };
  std::vector<During> during;
  bool foreign = false;     // its text is not a lock's (empty, cut short, another program's)
  int opens = 0, waits = 0, rounds = 0;
  std::vector<bool> moving_at_round;  // whether moves were under way when each round began
};
Script* g = nullptr;

void* fake_open(const char*, LockOpen mode, LockError* error) {
  EXPECT_NE(mode, LockOpen::take);  // the updater never takes the lock
  ++g->opens;
  *error = LockError::none;
  if (!g->exists) {
    *error = LockError::not_found;
    return nullptr;
  }
  if ((mode == LockOpen::look && g->held) || (mode == LockOpen::read_holder && g->unreadable)) {
    *error = LockError::in_use;
    return nullptr;
  }
  return g;
}
bool fake_read(void*, char* out, size_t capacity, size_t* got) {
  const std::string n = std::to_string(g->sequence);
  const std::string text = g->foreign ? std::string() : "slvdeploy lock\r\nsequence\t" + n + "\r\nend\t" + n + "\r\n";
  *got = std::min(capacity, text.size());
  std::memcpy(out, text.data(), *got);
  if (g->moving_reads > 0 && --g->moving_reads == 0) ++g->sequence;  // the moves end
  return true;
}
bool no_write(void*, const char*, size_t) { return false; }
void fake_close(void*) {}
bool no_folder(const char*) { return false; }
void no_text(char* out, size_t) { out[0] = '\0'; }
void no_pause(unsigned) {}
const LockOps kLock = {fake_open, fake_read, no_write, fake_close, no_folder, no_text, no_text, no_pause};

// The first pass of a round marks it; nothing is found on the server.
void* fake_find_first(const char* pattern, FoundFile*) {
  if (std::strstr(pattern, "*.exe")) {
    ++g->rounds;
    g->moving_at_round.push_back(g->unreadable || (g->exists && (g->sequence & 1)));
    for (const Script::During& d : g->during) {
      if (d.round != g->rounds) continue;
      g->exists = true;
      g->held = true;
      g->sequence += 2 * d.moves;
      if (d.still_moving) {
        ++g->sequence;
        g->moving_reads = d.still_moving;
      }
    }
  }
  return nullptr;
}
bool fake_find_next(void*, FoundFile*) { return false; }
void fake_find_close(void*) {}
bool fake_file_info(const char*, FileInfo*) { return false; }
bool fake_set_attributes(const char*, uint32_t) { return true; }
bool fake_create_directory(const char*) { return true; }
bool fake_rinfo(const char*, selvat::common::ReplaceFileInfo*) { return false; }
uint32_t fake_seed() { return 0; }
bool fake_path(const char*) { return false; }
bool fake_copy(const char*, const char*) { return false; }
bool fake_move(const char*, const char*, bool) { return false; }
void* fake_rfind(const char*, char*, uint32_t*) { return nullptr; }
bool fake_rnext(void*, char*, uint32_t*) { return false; }
const selvat::common::ReplaceOps kReplace = {fake_rinfo, fake_seed,          fake_path, fake_copy,
                                             fake_copy,  fake_move,          fake_set_attributes,
                                             fake_path,  fake_rfind,         fake_rnext,
                                             fake_find_close};
const UpdaterOps kOps = {fake_find_first, fake_find_next, fake_find_close, fake_file_info,
                         fake_set_attributes, &kReplace, fake_create_directory, nullptr,
                         nullptr, nullptr, nullptr};

void count_wait(void* context, unsigned ms) {
  EXPECT_EQ(ms, kLockWaitStep);
  EXPECT_EQ(context, g);
  ++g->waits;
}

constexpr int kAllWaits = static_cast<int>(kLockWaitLimit / kLockWaitStep);

TEST(UpdaterLock, WaitsForMovesAndRunsThePassesAgainAfterThem) {
  constexpr int kAny = -1;
  struct Case {
    const char* what;
    Script script;
    int rounds, waits, opens;
    bool not_current;
  } cases[] = {
      // A site that never used the lock: one failing open before the passes, one after.
      {"no lock file", {}, 1, 0, 2, false},
      {"a lock nobody holds", {true, 4}, 1, 0, 2, false},
      // A deploy that checks, copies or waits for a file: the server is whole, no wait.
      {"a deploy holding it, not moving", {true, 4, true}, 1, 0, 2, false},
      // Moves under way at the start for three readings: three waits, a look each time.
      {"moves under way at the start", {true, 5, true, 3}, 1, 3, 8, false},
      {"a round of moves during the passes", {true, 4, true, 0, false, {{1, 1, 0}}}, 2, 0, 3, false},
      {"the first deploy ever during the passes", {false, 0, false, 0, false, {{1, 1, 0}}}, 2, 0, 3, false},
      {"moves still under way after the passes", {true, 4, true, 0, false, {{1, 0, 2}}}, 2, 2, kAny, false},
      {"moves that never end", {true, 5, true, 100000}, 1, kAllWaits, kAny, true},
      {"a run killed in its moves", {true, 5, false}, 1, 0, 2, true},
      {"a lock held without sharing", {true, 4, true, 0, true}, 1, kAllWaits, kAllWaits + 1, true},
      // Left by a run killed before it wrote its text, or not ours: nobody holds it, so no
      // moves are under way that waiting would see end.
      {"a lock file nobody holds, not read", {true, 4, false, 0, false, {}, true}, 1, 0, 2, true},
      {"moves in every round", {true, 4, true, 0, false, {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}}, kPassRounds, 0, kAny, true},
      {"moves in the first two rounds", {true, 4, true, 0, false, {{1, 1, 0}, {2, 1, 0}}}, 3, 0, kAny, false},
      {"the wait used up over two readings", {true, 5, true, kAllWaits - 9, false, {{1, 0, 100}}}, 1, kAllWaits, kAny, true},
  };
  for (Case& c : cases) {
    g = &c.script;
    const GuardedPasses r = run_guarded_passes("S:\\srv\\", "C:\\ws\\", kOps, kLock, count_wait, g);
    EXPECT_EQ(r.rounds, c.rounds) << c.what;
    EXPECT_EQ(c.script.rounds, c.rounds) << c.what;
    EXPECT_EQ(c.script.waits, c.waits) << c.what;
    if (c.opens != kAny) EXPECT_EQ(c.script.opens, c.opens) << c.what;
    EXPECT_EQ(r.not_current, c.not_current) << c.what;
    // The passes ran while moves were under way only when the updater then says so.
    for (size_t i = 0; i < c.script.moving_at_round.size(); ++i)
      if (c.script.moving_at_round[i]) EXPECT_TRUE(r.not_current) << c.what << " round " << i + 1;
    // The exit status carries the copy bit when the workstation may not be current.
    EXPECT_EQ(exit_status(r.passes.failed == 0 && !r.not_current, true), c.not_current ? kExitCopyFailed : 0)
        << c.what;
    g = nullptr;
  }
}

}  // namespace
