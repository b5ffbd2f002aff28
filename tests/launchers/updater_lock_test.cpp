// The updater's look at the server folder's lock around its copy passes, over fakes: the lock
// follows a script (held for so many looks, a deploy during a round of passes), the passes only
// record when they ran and what the lock was then.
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

// The lock as the looks see it.
struct Script {
  bool exists = false;
  uint32_t generation = 0;
  int held_looks = 0;  // looks still to be refused (a holder); then it is free, one generation on
  // Per round of passes (from 1): what a deploy does while the round runs.
  struct During {
    int round;
    bool take_and_finish;  // a whole deploy: the file made if need be, one generation on
    int still_held;        // held for that many looks after the round
  };
  std::vector<During> during;
  int opens = 0, waits = 0, rounds = 0;
  std::vector<bool> held_at_round;  // whether a holder had the lock when each round began
};
Script* g = nullptr;

void* fake_open(const char*, LockOpen mode, LockError* error) {
  EXPECT_EQ(mode, LockOpen::look);  // the updater never takes the lock nor reads the holder
  ++g->opens;
  if (!g->exists) {
    *error = LockError::not_found;
    return nullptr;
  }
  if (g->held_looks > 0) {
    if (--g->held_looks == 0) ++g->generation;
    *error = LockError::in_use;
    return nullptr;
  }
  *error = LockError::none;
  return g;
}
bool fake_read(void*, char* out, size_t capacity, size_t* got) {
  const std::string text = "slvdeploy lock\r\ngeneration\t" + std::to_string(g->generation) + "\r\n";
  *got = std::min(capacity, text.size());
  std::memcpy(out, text.data(), *got);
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
    g->held_at_round.push_back(g->held_looks > 0);
    for (const Script::During& d : g->during) {
      if (d.round != g->rounds) continue;
      g->exists = true;
      if (d.take_and_finish) ++g->generation;
      g->held_looks = d.still_held;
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

TEST(UpdaterLock, WaitsForADeployAndRunsThePassesAgainAfterOne) {
  struct Case {
    const char* what;
    Script script;
    int rounds, waits, opens;
    bool not_current;
  } cases[] = {
      // A site that never used the lock: one failing open before the passes, one after.
      {"no lock file", {}, 1, 0, 2, false},
      {"a free lock", {true, 5}, 1, 0, 2, false},
      {"held at the start for 4 looks", {true, 5, 4}, 1, 4, 6, false},
      {"a whole deploy during the passes", {true, 5, 0, {{1, true, 0}}}, 2, 0, 3, false},
      {"the first deploy ever during the passes", {false, 0, 0, {{1, true, 0}}}, 2, 0, 3, false},
      {"a deploy still holding it after the passes", {true, 5, 0, {{1, true, 3}}}, 2, 3, 6, false},
      {"held for good", {true, 5, 1000}, 1, kAllWaits, kAllWaits + 1, true},
      {"the wait used up over two looks", {true, 5, kAllWaits - 10, {{1, true, 20}}}, 1, kAllWaits, kAllWaits + 2, true},
      {"a deploy in every round", {true, 5, 0, {{1, true, 0}, {2, true, 0}, {3, true, 0}}}, kPassRounds, 0, 4, true},
      {"a deploy in the first two rounds", {true, 5, 0, {{1, true, 0}, {2, true, 0}}}, 3, 0, 4, false},
  };
  for (Case& c : cases) {
    g = &c.script;
    const GuardedPasses r = run_guarded_passes("S:\\srv\\", "C:\\ws\\", kOps, kLock, count_wait, g);
    EXPECT_EQ(r.rounds, c.rounds) << c.what;
    EXPECT_EQ(c.script.rounds, c.rounds) << c.what;
    EXPECT_EQ(c.script.waits, c.waits) << c.what;
    EXPECT_EQ(c.script.opens, c.opens) << c.what;
    EXPECT_EQ(r.not_current, c.not_current) << c.what;
    // The passes ran while a holder had the lock only when the wait had run out.
    for (size_t i = 0; i < c.script.held_at_round.size(); ++i)
      if (c.script.held_at_round[i]) EXPECT_TRUE(r.not_current) << c.what << " round " << i + 1;
    // The exit status carries the copy bit when the workstation may not be current.
    EXPECT_EQ(exit_status(r.passes.failed == 0 && !r.not_current, true), c.not_current ? kExitCopyFailed : 0)
        << c.what;
    g = nullptr;
  }
}

}  // namespace
