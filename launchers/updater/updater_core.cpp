#include "updater_core.h"

#include <cstring>

#include "common/process_start.h"

namespace selvat::launchers {

// The left names are never copied, while a "~" name is not in the left column and so can arrive
// through the "*.exe" pass. Keep kProgramRows equal to the rows listed: a missing row would leave
// a null server name, which find_program_row would read.
const ProgramRow kProgramTable[kProgramRows] = {
    {"Kovalem.exe", "~Kvlm.exe"},    {"Slvstart.exe", "~Slvst.exe"},
    {"Pelvorin.exe", "~Plvrn.exe"},  {"Zandrix.exe", "~Zndrx.exe"},
    {"Gulmaret.exe", "~Glmrt.exe"},  {"Ilm.exe", "~Ilm.exe"},
    {"Fanolith.exe", "~Fnlth.exe"},  {"Vimbrel.exe", "~Vmbrl.exe"},
    {"KQ.exe", "~KQ.exe"},           {"Telvano.exe", "~Tlvno.exe"},
    {"ATelvano.exe", "~ATlvno.exe"}, {"Tessalin.exe", "~Tsslin.exe"},
    {"Drumvale.exe", "~Drmvl.exe"},  {"ZQ.exe", "~ZQ.exe"},
    {"Lumbrix.exe", "~Lumbrix.exe"}, {"XJ.exe", "~XJ.exe"},
    {"XJPlus.exe", "~XJPlus.exe"},   {"Quendal.exe", "~Quendal.exe"},
    {"Station.dbf", nullptr},
};

// Seven root passes, then Reports into Reports (made first), then the server's STATION into the
// local directory itself.
const CopyPass kCopyPasses[kCopyPassCount] = {
    {"", "", "*.exe", nullptr},
    {"", "", "*.dll", nullptr},
    {"", "", "*.fll", nullptr},
    {"", "", "*.ocx", nullptr},
    {"", "", "*.tlb", nullptr},
    {"", "", "*.app", nullptr},
    {"", "", "*.bat", nullptr},
    {"Reports\\", "Reports\\", "*.*", "Reports"},
    {"STATION\\", "", "*.*", nullptr},
};

// The family name is what gets tested for, the file is what gets added. kFontRows must match the
// rows here, or null names would reach the font calls.
const FontRow kFontTable[kFontRows] = {
    {"Arial QVI", "AriQvi.ttf"},
    {"Courier QVI", "CouQvi.ttf"},
    {"Times QVI", "TimQvi.ttf"},
    {"Kestow BC Wide", "KBC_wide.ttf"},
    {"Kestow BC Lite Wide", "KBCLW.ttf"},
    {"QVISerif", "qviserif.fon"},
    {"QVISans Serif", "QVISSerf.fon"},
    {"SlvFixed", "SlvFixed.fon"},
    {"SlvCourS", "SlvCourS.fon"},
    {"SlvCourL", "SlvCourL.fon"},
    {"SlvTreeS", "SlvTreeS.fon"},
    {"SlvTreeL", "SlvTreeL.fon"},
};

namespace {

// Bytes outside a to z stay as they are, whatever the locale.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  // The loop ends when either name does; they are equal only if both ended together.
  return *a == *b;
}

// out := a + b + c when it fits capacity bytes; else out is empty and the answer false.
bool join(char* out, size_t capacity, const char* a, const char* b, const char* c = "") {
  const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  // The 1 is the terminator: 259 characters fit a 260-byte buffer, 260 do not.
  if (la + lb + lc + 1 > capacity) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

// The colon counts too, so "C:Ilm.exe" splits into "C:" and "Ilm.exe".
bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool is_dot_entry(const char* name) {
  return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

}  // namespace

int find_program_row(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < kProgramRows; ++i)
    if (same_name(name, kProgramTable[i].server_name)) return static_cast<int>(i);
  return -1;
}

// These must cover each local_subdir in kCopyPasses; a pass into another folder would leave its
// temporary files uncleaned.
const char* const kWrittenSubfolders[kWrittenFolders] = {"", "Reports\\"};

// Finds the length n of the root part, then copies it and adds a backslash. "D:\work\" gives
// "D:\", and "\\srv\share\dir" gives "\\srv\share\".
bool volume_root(const char* dir, char* out) {
  out[0] = '\0';
  if (!dir) return false;
  size_t n = 0;
  if (((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) && dir[1] == ':') {
    n = 2;
  } else if ((dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/')) {
    // \\server\share: the server part and the share part, each at least one character.
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      const size_t start = i;
      while (dir[i] && dir[i] != '\\' && dir[i] != '/') ++i;
      if (i == start) return false;
      if (part == 0) {
        // A server name with no share after it has no root.
        if (!dir[i]) return false;
        ++i;
      }
    }
    n = i;
  } else {
    return false;
  }
  if (n + 2 > kPathCapacity) return false;
  std::memcpy(out, dir, n);
  out[n] = '\\';
  out[n + 1] = '\0';
  return true;
}

// Falls back to whole seconds when the root cannot be worked out or its file system cannot be
// read.
TimeRule local_time_rule(const char* local_dir, const UpdaterOps& ops) {
  char root[kPathCapacity];
  char name[32];
  if (!ops.file_system_name || !volume_root(local_dir, root) ||
      !ops.file_system_name(root, name, sizeof name))
    return TimeRule::whole_seconds;
  name[sizeof name - 1] = '\0';
  return same_name(name, "FAT") || same_name(name, "FAT32") ? TimeRule::fat
                                                           : TimeRule::whole_seconds;
}

bool same_file(const FoundFile& server, const FileInfo& local, TimeRule rule) {
  if (server.size != local.size) return false;
  if (rule == TimeRule::fat) {
    // The smaller time is taken from the larger because an unsigned difference would wrap. Times
    // 1.9 seconds apart match; exactly 2 seconds apart do not.
    const uint64_t d = server.write_time > local.write_time ? server.write_time - local.write_time
                                                            : local.write_time - server.write_time;
    return d < 2 * 10000000u;
  }
  // Division drops the fraction: 5.1 and 5.9 seconds match, but 5.9 and 6.0 do not.
  return server.write_time / 10000000u == local.write_time / 10000000u;
}

namespace {

// The rule of the local volume, asked of the system the first time a comparison needs it: a
// first run (no local files) and a run that finds only other sizes never ask.
struct RuleSource {
  const char* local_dir;
  const UpdaterOps* ops;  // null: rule is given
  TimeRule rule;
  bool asked = false;
  TimeRule get() {
    if (ops && !asked) {
      rule = local_time_rule(local_dir, *ops);
      asked = true;
    }
    return rule;
  }
};

FileAction decide(const char* server_dir, const char* local_dir, const CopyPass& pass,
                  const FoundFile& entry, const UpdaterOps& ops, char* server_path,
                  char* local_path, RuleSource& rule, FileInfo* local_seen) {
  if (local_seen) *local_seen = FileInfo{0xFFFFFFFFu, 0, 0};
  const bool server_fits = join(server_path, kPathCapacity, server_dir, pass.server_subdir, entry.name);
  const bool local_fits = join(local_path, kPathCapacity, local_dir, pass.local_subdir, entry.name);
  // A temporary copy of ours (on the server, or the local folder's own when both are one) is
  // never taken for a file of the suite.
  if (selvat::common::is_temporary_name(
          entry.name, std::strlen(server_dir) + std::strlen(pass.server_subdir)))
    return FileAction::temporary_name;
  if (!server_fits || !local_fits) return FileAction::path_too_long;
  FileInfo local;
  const bool exists = ops.file_info(local_path, &local);
  if (exists && local_seen) *local_seen = local;
  if (exists && entry.size == local.size && same_file(entry, local, rule.get()))
    return FileAction::up_to_date;
  if (find_program_row(entry.name) >= 0) return FileAction::skipped_name;
  return FileAction::copied;
}

}  // namespace

FileAction decide_file(const char* server_dir, const char* local_dir, const CopyPass& pass,
                       const FoundFile& entry, const UpdaterOps& ops, char* server_path,
                       char* local_path, TimeRule rule, FileInfo* local_seen) {
  RuleSource given = {local_dir, nullptr, rule};
  return decide(server_dir, local_dir, pass, entry, ops, server_path, local_path, given,
                local_seen);
}

PassSummary run_copy_passes(const char* server_dir, const char* local_dir, const UpdaterOps& ops,
                            bool copy, FileVisitor visit, void* context) {
  PassSummary summary;
  RuleSource rule = {local_dir, &ops, TimeRule::whole_seconds};
  char pattern[kPathCapacity];
  char server_path[kPathCapacity];
  char local_path[kPathCapacity];
  if (copy) {
    for (const char* sub : kWrittenSubfolders) {
      char dir[kPathCapacity];
      if (join(dir, sizeof dir, local_dir, sub))
        summary.leftovers_removed += selvat::common::remove_temporary_files(dir, *ops.replace);
    }
  }
  for (const CopyPass& pass : kCopyPasses) {
    if (pass.make_local && copy) {
      char dir[kPathCapacity];
      if (join(dir, sizeof dir, local_dir, pass.make_local)) ops.create_directory(dir);
    }
    // A pattern that does not fit would search a cut name: the pass finds nothing, and what
    // the server holds there is not brought.
    if (!join(pattern, sizeof pattern, server_dir, pass.server_subdir, pass.mask)) {
      ++summary.passed_over;
      continue;
    }
    FoundFile entry;
    // A folder that could not be read (not one that is missing or holds no match): what it
    // holds is not brought; so for a listing broken off half-way.
    const auto unread = [&ops] { return ops.listing_failed && ops.listing_failed(); };
    void* search = ops.find_first(pattern, &entry);
    if (!search) {
      if (unread()) ++summary.passed_over;
      continue;
    }
    do {
      if ((entry.attributes & kAttributeDirectory) || is_dot_entry(entry.name)) continue;
      FileInfo local;
      FileAction action = decide(server_dir, local_dir, pass, entry, ops, server_path,
                                 local_path, rule, &local);
      selvat::common::ReplaceOutcome outcome = selvat::common::ReplaceOutcome::replaced;
      if (action == FileAction::copied && copy) {
        // What the listing and the lookup have just shown is handed to the replacement, which
        // then asks neither again. A local file gets the server file's attributes without
        // READONLY first, so that a read-only one can be replaced; a missing one has none to
        // change, and its complete copy brings the server file's attributes with it.
        const bool existed = local.attributes != 0xFFFFFFFFu;
        selvat::common::ReplaceSeen seen = {entry.size, existed, local.attributes};
        if (existed) {
          const uint32_t writable = entry.attributes & ~kAttributeReadOnly;
          if (ops.set_attributes(local_path, writable)) seen.destination_attributes = writable;
        }
        outcome = selvat::common::replace_file(server_path, local_path, seen, *ops.replace).outcome;
        if (outcome != selvat::common::ReplaceOutcome::replaced) {
          action = FileAction::copy_failed;
          // The old file as it was, its attributes included.
          if (existed) ops.set_attributes(local_path, local.attributes);
        }
      }
      if (action == FileAction::copied) ++summary.copied;
      if (action == FileAction::copy_failed) ++summary.failed;
      if (action == FileAction::path_too_long) ++summary.passed_over;
      if (visit) {
        const FileDecision d = {&pass, entry.name, server_path, local_path, action, outcome};
        visit(context, d);
      }
    } while (ops.find_next(search, &entry));
    if (unread()) ++summary.passed_over;
    ops.find_close(search);
  }
  summary.rule = rule.rule;
  return summary;
}

bool all_brought(const PassSummary& summary) {
  return summary.failed == 0 && summary.passed_over == 0;
}

// The reasons are separate bits: a failed copy and a program not started give 3.
int exit_status(bool all_copied, bool started) {
  return (all_copied ? 0 : kExitCopyFailed) | (started ? 0 : kExitNotStarted);
}

// last ends up just past the final separator: "C:\srv\Ilm.exe" gives 7, so "C:\srv\" and
// "Ilm.exe". A null argument succeeds with both parts empty.
bool split_argument0(const char* argument0, char* server_dir, char* own_name) {
  server_dir[0] = own_name[0] = '\0';
  if (!argument0) return true;
  size_t last = 0;
  for (size_t i = 0; argument0[i]; ++i)
    if (is_separator(argument0[i])) last = i + 1;
  const size_t n = std::strlen(argument0);
  if (last + 1 > kPathCapacity || n - last + 1 > kPathCapacity) return false;
  std::memcpy(server_dir, argument0, last);
  server_dir[last] = '\0';
  std::memcpy(own_name, argument0 + last, n - last + 1);
  return true;
}

bool local_directory(const char* current, char* out) {
  const size_t n = std::strlen(current);
  const bool ends = n > 0 && current[n - 1] == '\\';
  return join(out, kPathCapacity, current, ends ? "" : "\\");
}

// "kovalem.exe" gives "~Kvlm.exe", while a name outside the table, such as "Other.exe", gives
// "~Other.exe".
bool program_to_start(const char* local_dir, const char* own_name, char* out) {
  const int row = find_program_row(own_name);
  if (row >= 0 && kProgramTable[row].local_name)
    return join(out, kPathCapacity, local_dir, kProgramTable[row].local_name);
  return join(out, kPathCapacity, local_dir, "~", own_name);
}

bool start_local_program(const char* program) {
  return selvat::common::start_program(program, "", false).started;
}

bool font_file_path(const char* local_dir, const FontRow& row, char* out) {
  return join(out, kFontPathCapacity, local_dir, row.file);
}

bool install_fonts(const char* local_dir, const UpdaterOps& ops) {
  bool added = false;
  char path[kFontPathCapacity];
  for (const FontRow& row : kFontTable) {
    if (ops.count_font_family(row.family) > 0) continue;
    // Set before the path is checked, so a missing family leads to the broadcast even if its file
    // could not be added.
    added = true;
    if (font_file_path(local_dir, row, path)) ops.add_font_resource(path);
  }
  // Sent once after the loop, so that other programs refresh their fonts once and not per file.
  if (added) ops.broadcast_font_change();
  return added;
}

}  // namespace selvat::launchers

namespace selvat::launchers {

GuardedPasses run_guarded_passes(const char* server_dir, const char* local_dir,
                                 const UpdaterOps& ops, const selvat::common::LockOps& lock_ops,
                                 LockWait wait, void* context) {
  using selvat::common::MoveSequence;
  GuardedPasses result;
  unsigned waited = 0;
  // Reads until no moves are under way or the wait is used up; false when it is, or when a
  // run that died in its moves left the sequence odd, or a lock file that is read is no lock's
  // text (left empty by a run killed as it took the lock, or another program's): nobody holds
  // the lock then, and waiting would not help. A text read while its holder rewrote it is
  // waited for (the holder has it).
  auto settle = [&](MoveSequence* s) {
    while (!selvat::common::settled(*s)) {
      if (s->opened && selvat::common::look_lock(server_dir, lock_ops) != selvat::common::LockState::held)
        return false;
      if (waited >= kLockWaitLimit) return false;
      wait(context, kLockWaitStep);
      waited += kLockWaitStep;
      *s = selvat::common::read_sequence(server_dir, lock_ops);
    }
    return true;
  };
  MoveSequence before = selvat::common::read_sequence(server_dir, lock_ops);
  result.not_current = !settle(&before);
  for (;;) {
    result.passes = run_copy_passes(server_dir, local_dir, ops, true, nullptr, nullptr);
    ++result.rounds;
    if (result.not_current) break;
    MoveSequence after = selvat::common::read_sequence(server_dir, lock_ops);
    if (!settle(&after)) {
      result.not_current = true;
      break;
    }
    if (selvat::common::same_sequence(before, after)) break;
    if (result.rounds >= kPassRounds) {
      result.not_current = true;
      break;
    }
    before = after;
  }
  return result;
}

}  // namespace selvat::launchers
