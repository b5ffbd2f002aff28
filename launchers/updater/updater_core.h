// The updater's rules, apart from its window: which server files reach the workstation, which
// program it starts, which fonts it adds. Everything that decides is here, so that a second
// program (a dry run that only reports) decides with the very same code.
//
// Copy rule, for every file a pass finds on the server:
//   1. Its server path (server dir + pass subdir + name) and its local path (local dir + pass
//      subdir + name) must each fit a 260-byte buffer; a file whose path would not fit is
//      passed over (never copied under a cut name).
//   2. A name of our temporary copies (common/safe_replace.h) is never taken.
//   3. Up to date: a local file exists with the same size (64 bits) and the same last-write
//      time in whole seconds (FILETIME / 10^7). On a FAT or FAT32 local volume, which keeps
//      write times in 2-second steps, times less than 2 seconds apart count as the same (the
//      volume's file-system name is asked once, by the first comparison of a time).
//      Nothing more happens.
//   4. Else a server name of the program table (ASCII case folded) is never copied.
//   5. Else an existing local file's attributes become the server file's without READONLY (so
//      that a read-only one can be replaced), then the file is replaced only by a complete copy
//      (common/safe_replace.h: temporary name in the local folder, the extended copy and the
//      plain one, the size checked against the server entry's, one replacing move). When that
//      fails the local file keeps its bytes and gets its attributes back; the pass goes on
//      with the next file.
//
// What a file costs: an unchanged one its lookup; a new one its lookup, the temporary file
// made, the copy, the two size checks and the move: nothing the updater already knows is asked
// again (tests/launchers/updater_core_test.cpp counts the calls per file).
//
// Before its passes the updater removes the leftovers of its own temporary copies (a power cut
// during a copy) from the local folder and its Reports folder, the two folders it writes.
//
// The system calls go through a table, so tests can put failing or recording ones in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/safe_replace.h"

namespace selvat::launchers {

constexpr size_t kPathCapacity = 260;      // server and local paths, terminator included
constexpr size_t kFontPathCapacity = 256;  // local dir + font file, terminator included

constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;

// One directory entry as the server's enumeration reports it.
struct FoundFile {
  char name[kPathCapacity];
  uint32_t attributes;
  uint64_t size;
  uint64_t write_time;  // FILETIME ticks (100 ns)
};

// What a local file's lookup reports.
struct FileInfo {
  uint32_t attributes;
  uint64_t size;
  uint64_t write_time;
};

struct UpdaterOps {
  // FindFirstFileA: a search handle and the first entry, or null when nothing matches.
  void* (*find_first)(const char* pattern, FoundFile* entry);
  // FindNextFileA: false when there are no more entries.
  bool (*find_next)(void* search, FoundFile* entry);
  void (*find_close)(void* search);
  // GetFileAttributesExA: false when the file does not exist.
  bool (*file_info)(const char* path, FileInfo* info);
  bool (*set_attributes)(const char* path, uint32_t attributes);
  // The calls of the safe replacement (temporary file, copies, check, move, cleanup).
  const selvat::common::ReplaceOps* replace;
  bool (*create_directory)(const char* path);
  // GetVolumeInformationA of a root ("C:\", "\\server\share\"): the file-system name
  // ("NTFS", "FAT32", ...) into out (capacity bytes); false when the volume does not answer.
  bool (*file_system_name)(const char* root, char* out, uint32_t capacity);
  // Presence test of a font family: the screen's device context, EnumFontFamiliesA of the
  // family with a counting callback, the context released; the count.
  int (*count_font_family)(const char* family);
  // AddFontResourceA.
  int (*add_font_resource)(const char* path);
  // WM_FONTCHANGE (0, 0) to every top-level window, a window that does not answer given up
  // after a limited time.
  void (*broadcast_font_change)();
  // After find_first answered null or find_next false: true when the folder could not be read
  // (access denied, a share gone: anything but "no such name or folder" and "no more entries"),
  // so that what it holds was not brought. Null: a listing never fails.
  bool (*listing_failed)();
};

const UpdaterOps& system_updater_ops();

// The program table: 19 rows; the last has no local name (the workstation's own table file,
// only ever kept from being copied).
struct ProgramRow {
  const char* server_name;
  const char* local_name;  // null: none
};
constexpr size_t kProgramRows = 19;
extern const ProgramRow kProgramTable[kProgramRows];

// The first row whose server name equals name without regard to ASCII case; -1 when none.
int find_program_row(const char* name);

// The copy passes, in order. Each copies server dir + server_subdir + mask into local dir +
// local_subdir; make_local is the local subdirectory made (result ignored) before the pass, or
// null.
struct CopyPass {
  const char* server_subdir;
  const char* local_subdir;
  const char* mask;
  const char* make_local;
};
constexpr size_t kCopyPassCount = 9;
extern const CopyPass kCopyPasses[kCopyPassCount];

enum class FileAction {
  up_to_date,      // same size and second: left alone
  skipped_name,    // a server name of the program table
  path_too_long,   // server or local path would not fit
  copied,          // copied (or would be, in a plan)
  copy_failed,     // no complete copy could be put in place: the local file is as it was
  temporary_name,  // a name of our temporary copies: never taken
};

struct FileDecision {
  const CopyPass* pass;
  const char* name;          // as the server reports it
  const char* server_path;   // empty when it did not fit
  const char* local_path;    // empty when it did not fit
  FileAction action;
  // copied and copy_failed after a real copy: the replacement's outcome (which step failed).
  selvat::common::ReplaceOutcome outcome;
};

// How write times are compared on the local volume.
enum class TimeRule {
  whole_seconds,  // equal last-write second
  fat,            // FAT and FAT32 keep 2-second steps: less than 2 seconds apart is the same
};

// The root of the volume that holds dir: "C:\" for "C:\...", "\\server\share\" for a
// UNC path; false (out empty) for anything else or when it does not fit kPathCapacity bytes.
bool volume_root(const char* dir, char* out);

// The rule for the local folder's volume: fat when its file-system name is "FAT" or "FAT32"
// (case ignored), whole_seconds for every other name and when the volume does not answer.
TimeRule local_time_rule(const char* local_dir, const UpdaterOps& ops);

// Up to date: equal size and equal time by the rule.
bool same_file(const FoundFile& server, const FileInfo& local,
               TimeRule rule = TimeRule::whole_seconds);

// The decision for one server entry, before any copying (copied stands for "to be copied").
// server_path and local_path (kPathCapacity bytes each) receive the composed paths; local,
// when not null, what the local file's lookup found (attributes 0xFFFFFFFF when none).
FileAction decide_file(const char* server_dir, const char* local_dir, const CopyPass& pass,
                       const FoundFile& entry, const UpdaterOps& ops, char* server_path,
                       char* local_path, TimeRule rule = TimeRule::whole_seconds,
                       FileInfo* local = nullptr);

// What the passes did.
struct PassSummary {
  size_t copied = 0;        // copied (or to be copied, in a plan)
  size_t failed = 0;        // could not be brought whole
  size_t passed_over = 0;   // not brought: a path too long, a pass whose pattern does not fit,
                            // or a listing that failed
  size_t leftovers_removed = 0;  // temporary files of ours taken away before the passes
  TimeRule rule = TimeRule::whole_seconds;  // the local volume's; whole_seconds when no
                                            // comparison of a time needed it
};

// Runs every pass in order. With copy true it first removes the leftovers of our temporary
// copies from the local folder and its Reports folder. With copy false nothing is written (no
// leftover removed, no directory made, nothing copied): each decision is only reported. visit
// (may be null) sees every file that is not a directory, with its final action.
using FileVisitor = void (*)(void* context, const FileDecision& decision);
PassSummary run_copy_passes(const char* server_dir, const char* local_dir, const UpdaterOps& ops,
                            bool copy, FileVisitor visit, void* context);

// The folders the updater writes and cleans: local dir, then local dir + "Reports\".
constexpr size_t kWrittenFolders = 2;
extern const char* const kWrittenSubfolders[kWrittenFolders];

// True when the passes brought every file they were to bring: none failed, none passed over.
bool all_brought(const PassSummary& summary);

// slvstart.exe's exit status: 0 when every file was brought and the program started; else the
// sum of the reasons.
constexpr int kExitCopyFailed = 1;   // a file was not brought (a failed copy, its old copy
                                     // kept, or a path too long)
constexpr int kExitNotStarted = 2;   // no program was started
int exit_status(bool all_copied, bool started);

// Argument 0 split: the server directory (drive and directory parts, with the separator that
// ends them; empty without one) and the own name (the rest). False when either does not fit
// its buffer of kPathCapacity bytes.
bool split_argument0(const char* argument0, char* server_dir, char* own_name);

// The local directory from the current one: a backslash appended unless it ends in one.
// False when it does not fit kPathCapacity bytes.
bool local_directory(const char* current, char* out);

// The program to start: local dir + the row's local name when own_name matches a row that has
// one, else local dir + "~" + own_name. False when that does not fit kPathCapacity bytes.
bool program_to_start(const char* local_dir, const char* own_name, char* out);

// Starts the program that program_to_start chose by the process-start rules
// (common/process_start.h): no argument, environment and current directory inherited, no wait.
// False when nothing was started.
bool start_local_program(const char* program);

// The font table: 12 rows, tested in order.
struct FontRow {
  const char* family;
  const char* file;
};
constexpr size_t kFontRows = 12;
extern const FontRow kFontTable[kFontRows];

// The file of a font row in the local directory, into out (kFontPathCapacity bytes); false
// when it does not fit (out is then empty).
bool font_file_path(const char* local_dir, const FontRow& row, char* out);

// Adds the file of every family that is not present (local dir + file; a path that does not
// fit kFontPathCapacity bytes is not added, but counts as a family added), then broadcasts the
// font change once when any family was missing. True when it broadcast.
bool install_fonts(const char* local_dir, const UpdaterOps& ops);

}  // namespace selvat::launchers

#include "common/server_lock.h"

namespace selvat::launchers {

// The server folder's lock (common/server_lock.h), read around the copy passes, never taken:
// before them, while a deploy's or rollback's replacing moves are under way (the lock's move
// sequence odd, or its text not readable), the updater waits (kLockWaitLimit in all, in steps
// of kLockWaitStep, the start-up window taking its messages meanwhile); after them it reads
// the sequence again, and when moves happened in between it waits for them to end and runs
// the passes again, up to kPassRounds times in all. A deploy that only holds the lock (that
// checks, copies or waits for a file in use) is not waited for: the server folder is whole
// then, and the updater's own program file on the server, which such a deploy may have to
// replace, is not kept open longer than it takes to start. A server folder without the lock
// costs one failing open before the passes and one after. When the wait runs out, when a run
// that died in its moves left them marked or a lock file nobody holds cannot be read as one
// (not waited for), or when the folder still changed after the last
// round, the passes' result stands and not_current says that the workstation may hold a
// mixed set.
constexpr unsigned kLockWaitLimit = 30000;  // milliseconds
constexpr unsigned kLockWaitStep = 250;
constexpr int kPassRounds = 3;

struct GuardedPasses {
  PassSummary passes;       // of the last round
  int rounds = 0;           // rounds of passes run
  bool not_current = false;  // the wait ran out, or the folder kept changing
};

// Waits milliseconds (the start-up window's messages taken meanwhile).
using LockWait = void (*)(void* context, unsigned milliseconds);

GuardedPasses run_guarded_passes(const char* server_dir, const char* local_dir,
                                 const UpdaterOps& ops, const selvat::common::LockOps& lock_ops,
                                 LockWait wait, void* context);

}  // namespace selvat::launchers
