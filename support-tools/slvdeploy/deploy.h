// slvdeploy's work on a server folder, apart from its command line: the release checked, the
// plan of what goes where, the backup, the replacement and the way back.
//
// A release (RELEASE_ROOT) holds server\ with the five deliverables, SHA256SUMS and
// MANIFEST.txt. Deploying it into a server folder:
//   1. Every file SHA256SUMS lists must be there with its sum, the five deliverables among
//      them, and MANIFEST.txt must agree with it; otherwise nothing is touched.
//   2. Targets: the five deliverables, and the updater (server\slvstart.exe) under the server
//      name of every row of the updater's program table whose local (tilde) name is a file of
//      the server folder. A server name equal to a deliverable's (row 2, "Slvstart.exe") is
//      that deliverable. A target that already holds the very bytes is left alone.
//   3. Every file that is about to change is first copied into a new backup subfolder,
//      SERVER\SelvatBackup\NNNN_OLD-to-NEW (NNNN counts up from 0001; OLD the version resource
//      of the files kept, "unversioned" without one, "empty" when every file is new; NEW the
//      release's version), with its attributes, and a list, slvdeploy.txt, of what was kept
//      (its SHA-256 and attributes) and added, and of what the deploy wrote (its SHA-256). The
//      updater's copy passes read only the server folder's own files, Reports\ and STATION\,
//      so it never sees this folder.
//   4. Each target gets a complete copy under a temporary name in the server folder (the
//      first half of common/safe_replace.h), its sum checked, its last-write time set to the
//      moment of the deploy, so that every workstation's updater (which compares size and time
//      only) copies it even when a build gave a file of the same size and the archive the same
//      time, and the old file's attributes given to it (read-only aside: a read-only old file
//      has it cleared for the run and the new file gets it right after the moves); each file
//      kept in step 3 gets its copy under a temporary name beside it too. Only when all are
//      ready are the replacing moves made, one right after the other (the second half): the
//      server folder holds two releases only for those milliseconds. A round whose targets
//      are seen in use just before is not begun.
//   5. A move that is refused (a file in use) puts back at once the moves made before it, from
//      the prepared kept copies; the deploy waits and tries the whole set of moves again
//      (kTries rounds), then gives up with the folder as it was. A failure before the moves
//      changes nothing; either way the new backup subfolder and every temporary copy go.
// The whole run holds the server folder's lock (common/server_lock.h), taken by slvdeploy.
// Rolling back takes the backup subfolder with the highest number: its files go back the same
// way with their attributes (steps 4 and 5, the files of the backup for the release's), the
// files its list names as added are removed, and then what slvdeploy wrote into the subfolder
// is removed, so that the next rollback goes one further back, and the one after the oldest
// says that there is none. Whatever else the subfolder holds (an administrator's note) stays,
// the subfolder renamed returned-NNNN_... so that it is no longer taken for a backup. A file
// whose SHA-256 is no longer what the deploy wrote (changed by hand since) is not replaced
// unless asked (replace_changed); then its bytes are kept in SelvatBackup\changed-NNNN. A
// rollback that fails puts back what it replaced, and keeps the backup. A removal is a move
// into the rollback's own subfolder (same volume: no room needed), made among the moves of the
// set and put back by the move back. SelvatBackup\ itself stays once the lock file is in it.
//
// The system calls go through a table, so that tests can put failing ones in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/server_lock.h"

namespace selvat::deploy {

constexpr const char* kBackupFolder = "SelvatBackup";
constexpr const char* kBackupList = "slvdeploy.txt";
constexpr const char* kSums = "SHA256SUMS";
constexpr const char* kManifest = "MANIFEST.txt";
// The five deliverables, as server\ of the release holds them.
constexpr const char* kDeliverables[] = {"slvstart.exe", "SlvSwitch.exe", "selvat.fll", "Selvat.dll",
                                         "slvscrd.dll"};
constexpr size_t kDeliverableCount = 5;
constexpr size_t kPathLimit = 260;  // every path, terminator included
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;  // as GetFileAttributes says "none"
constexpr uint32_t kReadOnly = 0x1, kHidden = 0x2, kSystem = 0x4;
// The attributes a deploy keeps and a rollback puts back (archive is the system's own).
constexpr uint32_t kKeptAttributes = kReadOnly | kHidden | kSystem;

// Why a safe replacement failed.
struct PutResult {
  std::string why;              // Windows-1251, for the message
  bool busy = false;            // the final move was refused (the file in use): worth a try again
  bool no_room = false;         // the copy could not be written (the disk full)
  bool read_only = false;       // the destination is read-only
  bool temporary_left = false;  // the temporary copy could not be removed
};

struct Ops {
  bool (*is_file)(const char* path);
  bool (*is_dir)(const char* path);
  // SHA-256 of a whole file; false when it cannot be read.
  bool (*sha256)(const char* path, std::string* hex);
  // The safe replacement: a complete copy of source under a temporary name beside
  // destination, moved over it (must_be_new: only when destination does not exist). On false
  // the destination is as it was and *result says why.
  bool (*put_file)(const char* source, const char* destination, bool must_be_new, PutResult* result);
  // The two halves of the safe replacement, for a set of files that change together: a
  // checked complete copy of source under a temporary name beside destination (*temporary its
  // path; on false nothing is left and *result says why), then one move of it over destination
  // (replace) or to a destination that must not exist; the move refused, the copy stays. A
  // prepared copy not used is discarded.
  bool (*prepare)(const char* source, const char* destination, std::string* temporary,
                  PutResult* result);
  bool (*commit)(const char* temporary, const char* destination, bool replace);
  bool (*discard)(const char* temporary);
  // True when a move over path would be refused now: another program holds it open without
  // letting it be deleted (the file is opened for deleting and closed again at once).
  bool (*in_use)(const char* path);
  // A round of replacing moves begins (begin) or ends, marked in the server folder's lock for
  // the workstations' updaters (common/server_lock.h); false when it cannot be marked (no
  // move is made then).
  bool (*mark_moves)(bool begin);
  bool (*remove_file)(const char* path);
  bool (*make_dir)(const char* path);
  bool (*remove_dir)(const char* path);
  // Names of the subfolders of dir ("." and ".." left out).
  std::vector<std::string> (*subfolders)(const char* dir);
  // Names of the files of dir.
  std::vector<std::string> (*files)(const char* dir);
  // A new file with text as its content (fails when it exists).
  bool (*write_new)(const char* path, const std::string& text);
  bool (*read_text)(const char* path, std::string* text);
  // Last-write time set to ticks (FILETIME, 100 ns).
  bool (*set_write_time)(const char* path, uint64_t ticks);
  // Last-write time (FILETIME, 100 ns); 0 when the file cannot be looked at.
  uint64_t (*write_time)(const char* path);
  uint64_t (*now)();
  std::string (*file_version)(const char* path);
  // Removes the temporary files of the safe replacement left in dir (only ever names of its
  // own); the number removed.
  size_t (*remove_temporaries)(const char* dir);
  // Waits between tries of a file in use.
  void (*pause)(unsigned milliseconds);
  // Attributes of a file (kNoAttributes when it cannot be looked at), and setting them.
  uint32_t (*attributes)(const char* path);
  bool (*set_attributes)(const char* path, uint32_t attributes);
  // Renames a file or folder within its volume; fails when to exists.
  bool (*move)(const char* from, const char* to);
  // Size of a file (0 when it cannot be looked at); room left on the volume of dir (false when
  // it cannot be asked).
  uint64_t (*file_size)(const char* path);
  bool (*free_space)(const char* dir, uint64_t* bytes);
};

const Ops& system_ops();

// The lock the system table's mark_moves marks (null: none, every mark succeeds).
void set_server_lock(selvat::common::ServerLock* lock);

// How often a file that is refused is tried (a kept copy read, the whole set of moves made),
// and the wait between tries: a workstation's updater may be copying that file right now, or
// running from it (Windows, and Wine too, refuse to replace the file of a running program).
// About nine seconds in all; then the deploy gives up with the folder as it was.
constexpr int kTries = 10;
// A file put in is stamped with the deploy's time, but never with one less than this much after
// the time of the file it replaces: a workstation's updater compares size and whole seconds (2 s
// on a FAT disk), and two builds of a file often have the same size, so a new file stamped
// within the old one's second would be taken for it.
constexpr uint64_t kStampStep = 2 * 10000000ull;
constexpr unsigned kTryPause = 1000;

// Paths are joined with '\'.
std::string join(const std::string& dir, const std::string& name);
// The folder given on the command line without its trailing separators (a drive root keeps
// its own).
std::string clean_folder(const std::string& dir);
// The release root of a program path: the folder above the program's own folder
// ("X\tools\slvdeploy.exe" -> "X"); "" when there is none.
std::string release_root_of(const std::string& program);

// The checked release.
struct Release {
  std::string root;
  std::string version;  // of server/slvstart.exe in MANIFEST.txt
  struct File {
    std::string name;  // as server\ holds it
    std::string path;  // full path
    std::string sha256;
  };
  std::vector<File> server;  // the five deliverables, in kDeliverables order
};

// Checks the release: false with one problem per line in *problems (Windows-1251 Russian
// texts naming the files).
bool check_release(const std::string& root, const Ops& ops, Release* release,
                   std::vector<std::string>* problems);

enum class Change { unchanged, replace, add, remove };

struct Step {
  std::string name;     // in the server folder
  std::string source;   // full path of the new content; "" for remove
  std::string sha256;   // of source
  std::string program;  // the tilde program for a server name of the table, else ""
  Change change = Change::unchanged;
  // Attributes the file gets (kKeptAttributes of them); kNoAttributes: those of the file it
  // replaces.
  uint32_t attributes = kNoAttributes;
  bool changed_by_hand = false;  // rollback: not what the deploy wrote
  bool unreadable = false;       // rollback: there but cannot be read (held by another program)
};

// Versions "1.0.1.0" compared part by part as numbers: <0, 0, >0; 0 also when either is not
// such a version.
int compare_versions(const std::string& a, const std::string& b);

// The longest path a deploy of these steps and its rollback need (the files, their temporary
// names, the backup subfolder named backup and the rollback's own subfolders), and so the next
// deploy of the same shape (a backup of this release's files, for a release of a version as
// long; none for a rollback, release_version ""): "" when every one fits kPathLimit, else that
// path.
std::string longest_unfit_path(const std::vector<Step>& steps, const std::string& server_dir,
                               const std::string& backup, const std::string& release_version);
// Bytes a deploy or rollback of these steps may need at most on the server folder's volume, all
// at once before its moves: the copies kept, every new file and a second copy of every kept
// one under temporary names beside the old files, the list; 0 when it only removes.
uint64_t room_needed(const std::vector<Step>& steps, const std::string& server_dir, const Ops& ops);

// The targets of a deploy and whether each changes.
std::vector<Step> plan_deploy(const Release& release, const std::string& server_dir, const Ops& ops);

// One backup subfolder, as found.
struct Backup {
  std::string folder;  // NNNN_VERSION
  int number = 0;
  struct Entry {
    std::string name;
    bool kept = false;  // false: added by the deploy (a rollback removes it)
    std::string sha256;  // of the kept file
    std::string deployed;  // SHA-256 of what the deploy wrote ("" in a list of an older slvdeploy)
    uint32_t attributes = kNoAttributes;  // of the kept file
  };
  std::vector<Entry> entries;
};

// Every subfolder of SERVER\SelvatBackup whose name is four digits and "_"; sorted by number.
// (A used one kept for what else it holds is named returned-..., a rollback's keeping of
// changed files changed-NNNN: neither is a backup.)
std::vector<std::string> backup_folders(const std::string& server_dir, const Ops& ops);
// The list of a backup subfolder; false with *problem when it is missing or damaged.
bool read_backup(const std::string& server_dir, const std::string& folder, const Ops& ops,
                 Backup* backup, std::string* problem);

// Result of applying steps.
struct Outcome {
  bool done = false;
  std::string backup;                 // the subfolder made (deploy): SelvatBackup\NNNN_VERSION
  std::vector<std::string> messages;  // what went wrong (on success: what to know), Windows-1251
  std::vector<std::string> not_restored;  // files that could not be put back after a failure
  int changed = 0;
  // What went wrong, for the advice on what to do next.
  bool busy = false, no_room = false, read_only = false;
  bool backup_gone = false;  // rollback: the backup used is no longer among the backups
};

// The name of the backup subfolder a deploy of these steps makes (NNNN_OLD-to-NEW).
std::string next_backup(const std::vector<Step>& steps, const std::string& server_dir,
                        const std::string& release_version, const Ops& ops);

// Applies the changing steps of a deploy: backup, replacement, put back on failure.
Outcome deploy(const std::vector<Step>& steps, const std::string& server_dir,
               const std::string& release_version, const Ops& ops);

// Plan of a rollback of the backup: its kept files go back, its added ones are removed; a file
// that is not what the deploy wrote is marked changed_by_hand.
std::vector<Step> plan_rollback(const Backup& backup, const std::string& server_dir, const Ops& ops);
// The subfolder a rollback of this backup keeps the files changed by hand in:
// changed-NNNN, or changed-NNNN-2 and so on when that is there.
std::string changed_folder(const Backup& backup, const std::string& server_dir, const Ops& ops);
// The subfolder a rollback of this backup works in (what it replaces or removes, kept until
// it is done): undo-NNNN, or undo-NNNN-2 and so on when a rollback cut off or one that could
// not put everything back left that one (it is left alone: it may hold the only copy of a
// file that rollback had moved away).
std::string undo_folder(const Backup& backup, const std::string& server_dir, const Ops& ops);
// Applies it and, when done, removes what slvdeploy wrote into the backup subfolder. A step
// changed by hand is done only with replace_changed (otherwise nothing is done, and the
// message names the files); its bytes stay in changed_folder().
Outcome rollback(const Backup& backup, const std::vector<Step>& steps, const std::string& server_dir,
                 const Ops& ops, bool replace_changed = false);

}  // namespace selvat::deploy
