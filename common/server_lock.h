// The lock of a server folder: whoever changes the suite's files in it (slvdeploy's deploy and
// rollback) holds it for the whole run; a workstation's updater reads it around its copy passes
// and never takes it.
//
// The lock is a file, SERVER\SelvatBackup\slvdeploy.lock (beside the backups, where no copy
// pass reads), but what locks is an open handle, not the file's existence:
//   - the holder opens it for reading and writing, sharing it for reading only, and keeps that
//     handle open until it ends; the system (on a share the server) refuses every other
//     writer meanwhile, and closes the handle of a run that crashed or was killed, so that a
//     lock file left behind blocks nothing;
//   - having it, the holder writes into it who holds it (the computer's name, the start time)
//     and the move sequence it found;
//   - the move sequence tells readers when the suite's files change: the holder makes it odd
//     just before a round of replacing moves and even again right after them (done, or put
//     back), so it is odd only for those milliseconds. A reader that finds the same even
//     sequence before and after reading the server folder saw no move in between.
//   - a look (a dry run's) opens it for reading only, sharing it for reading only: the system
//     refuses that while a holder has it open for writing, so the refusal itself says "held".
//     A reader of the sequence (the updater) shares reading and writing and so never stands in
//     a taker's way.
// A look holds the file for a moment; a taker that is refused tries again for a little while
// before it counts the lock as held, so that a look is never taken for a deploy.
//
// File content (Windows-1251 text, CRLF); the sequence stands first and last, so that a text
// read while the holder rewrote it is known as such:
//   slvdeploy lock
//   sequence<TAB>N
//   computer<TAB>NAME
//   since<TAB>YYYY-MM-DD HH:MM:SS
//   end<TAB>N
//
// Every call is one that Windows XP has. The system calls go through a table so that tests
// can put failing or recording ones in their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::common {

constexpr const char* kLockFolder = "SelvatBackup";
constexpr const char* kLockFile = "slvdeploy.lock";
constexpr size_t kLockPathCapacity = 260;  // the lock file's path, terminator included
constexpr size_t kLockTextCapacity = 512;  // the lock file's content read at most
constexpr size_t kLockFieldCapacity = 64;  // a computer name or a time, terminator included

// How a file is opened.
enum class LockOpen {
  take,         // read and write, shared for reading only, made when missing
  look,         // read only, shared for reading only: refused while a holder has it
  read_holder,  // read only, shared for reading and writing: the text, held or not
};

enum class LockError { none, not_found, in_use, other };

struct LockOps {
  // CreateFileA with the mode's access and sharing; null with *error on failure (not_found:
  // the file or its folder is missing; in_use: a sharing violation).
  void* (*open)(const char* path, LockOpen mode, LockError* error);
  // ReadFile from the file's start: up to capacity bytes into out, *got the count.
  bool (*read)(void* file, char* out, size_t capacity, size_t* got);
  // The file's content becomes text (from its start, cut to its length), flushed.
  bool (*write)(void* file, const char* text, size_t length);
  void (*close)(void* file);
  // CreateDirectoryA; true also when the folder exists.
  bool (*make_folder)(const char* path);
  // GetComputerNameA, "?" when it gives none.
  void (*computer_name)(char* out, size_t capacity);
  // The local time now as "YYYY-MM-DD HH:MM:SS".
  void (*now_text)(char* out, size_t capacity);
  // Waits between tries.
  void (*pause)(unsigned milliseconds);
};

const LockOps& system_lock_ops();

// What the lock file says.
struct LockHolder {
  char computer[kLockFieldCapacity] = "";
  char since[kLockFieldCapacity] = "";
  uint32_t sequence = 0;
  bool complete = false;  // the sequence found first and last, the same
};

// The text of a holder; false when it does not fit capacity bytes.
bool format_lock_text(const LockHolder& holder, char* out, size_t capacity);
// Reads a lock file's text (length bytes, not terminated); false when it is not one (fields
// missing are left empty or 0, fields too long are cut; complete says whether the sequence
// stood first and last alike).
bool parse_lock_text(const char* text, size_t length, LockHolder* holder);

// SERVER\SelvatBackup\slvdeploy.lock (and the folder alone); false when it does not fit
// kLockPathCapacity bytes.
bool lock_path(const char* server_dir, char* out);
bool lock_folder_path(const char* server_dir, char* out);

// A held lock.
struct ServerLock {
  void* file = nullptr;
  LockHolder holder;  // what was written into it
};

// The holder's round of replacing moves begins (the sequence made odd, a new value) or ends
// (even again), written into the lock file; false when it cannot be written.
bool mark_moves(ServerLock* lock, bool begin, const LockOps& ops);

enum class TakeOutcome {
  taken,
  held,    // another run holds it: *other says who, as far as it could be read
  failed,  // the lock file could not be made or written (a read-only share, a long path)
};

// How long a taker that is refused tries again before it counts the lock as held: a look
// holds the file for a moment only.
constexpr int kTakeTries = 10;
constexpr unsigned kTakePause = 100;

TakeOutcome take_lock(const char* server_dir, const LockOps& ops, ServerLock* lock,
                      LockHolder* other);
void release_lock(ServerLock* lock, const LockOps& ops);

// A look at the lock.
enum class LockState {
  absent,  // no lock file: a site that never used the lock (or an unreachable folder)
  free,    // a lock file nobody holds
  held,    // a run holds it
};

// One look: one open, and when it succeeds one close.
LockState look_lock(const char* server_dir, const LockOps& ops);
// The holder's text (while it holds the lock, or the last one's); false when it cannot be read.
bool read_holder(const char* server_dir, const LockOps& ops, LockHolder* holder);

// The move sequence as a reader finds it.
struct MoveSequence {
  bool exists = false;    // a lock file is there
  bool readable = false;  // and its text was read whole
  uint32_t value = 0;
  bool opened = false;    // it could be opened for reading (readable or not)
};
// One open (a missing file ends there), one read, one close.
MoveSequence read_sequence(const char* server_dir, const LockOps& ops);
// No moves under way: no lock file, or an even sequence read whole.
bool settled(const MoveSequence& s);
// Two readings that show no move in between (both settled, the same).
bool same_sequence(const MoveSequence& a, const MoveSequence& b);

}  // namespace selvat::common
