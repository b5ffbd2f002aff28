// The lock of a server folder: whoever changes the suite's files in it (slvdeploy's deploy and
// rollback) holds it for the whole run; a workstation's updater looks at it around its copy
// passes and never takes it.
//
// The lock is a file, SERVER\SelvatBackup\slvdeploy.lock (beside the backups, where no copy
// pass reads), but what locks is an open handle, not the file's existence:
//   - the holder opens it for reading and writing, sharing it for reading only, and keeps that
//     handle open until it ends; the system (on a share the server) refuses every other
//     writer meanwhile, and closes the handle of a run that crashed or was killed, so that a
//     lock file left behind blocks nothing;
//   - having it, the holder writes into it who holds it (the computer's name, the start time)
//     and a generation, one more than the one it found;
//   - a look (the updater's, or a dry run's) opens it for reading only, sharing it for
//     reading only: the system refuses that while a holder has it open for writing, so the
//     refusal itself says "held". Otherwise the look reads the generation and closes the file
//     at once. Two looks that find the same generation saw no change in between.
// A look holds the file for a moment; a taker that is refused tries again for a little while
// before it counts the lock as held, so that a workstation's look is never taken for a deploy.
//
// File content (Windows-1251 text, CRLF):
//   slvdeploy lock
//   computer<TAB>NAME
//   since<TAB>YYYY-MM-DD HH:MM:SS
//   generation<TAB>N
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
  read_holder,  // read only, shared for reading and writing: the holder's text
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
  uint32_t generation = 0;
};

// The text of a holder; false when it does not fit capacity bytes.
bool format_lock_text(const LockHolder& holder, char* out, size_t capacity);
// Reads a lock file's text (length bytes, not terminated); false when it is not one (fields
// missing are left empty or 0, fields too long are cut).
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
  free,    // a lock file nobody holds; generation is what it says
  held,    // a run holds it
};
struct LockLook {
  LockState state = LockState::absent;
  uint32_t generation = 0;
};

// One look: one open, and when it succeeds one read and one close.
LockLook look_lock(const char* server_dir, const LockOps& ops);
// The holder's text while it holds the lock; false when it cannot be read.
bool read_holder(const char* server_dir, const LockOps& ops, LockHolder* holder);

// True when nothing changed between two looks, neither of them held.
bool same_look(const LockLook& a, const LockLook& b);

}  // namespace selvat::common
