/*
 * Keeps a server folder's lock as an open file handle and publishes in the file's text who holds
 * it and whether files are being moved. take_lock opens the file, carries the previous run's
 * sequence on and leaves the handle in ServerLock; mark_moves rewrites the text through that
 * handle and release_lock closes it. Readers need no ServerLock: look_lock, read_holder and
 * read_sequence open and close the file within one call. System access goes through the LockOps
 * table passed in, whose standard entries are the sys_ functions here.
 */
#include "server_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::common {
namespace {

#ifdef _WIN32
void* sys_open(const char* path, LockOpen mode, LockError* error) {
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
  if (mode == LockOpen::take) {
    access = GENERIC_READ | GENERIC_WRITE;
    // OPEN_ALWAYS makes a missing file but leaves an existing one's content alone, so take_lock
    // can still read the last sequence from it.
    disposition = OPEN_ALWAYS;
  } else if (mode == LockOpen::read_holder) {
    // The sharing must allow what handles already open may do; without FILE_SHARE_WRITE this open
    // would fail while a holder has the file.
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *error = LockError::none;
    return h;
  }
  const DWORD e = GetLastError();
  *error = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? LockError::not_found
           : (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) ? LockError::in_use
                                                                          : LockError::other;
  return nullptr;
}

bool sys_read(void* file, char* out, size_t capacity, size_t* got) {
  *got = 0;
  if (SetFilePointer(static_cast<HANDLE>(file), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return false;
  DWORD n = 0;
  if (!ReadFile(static_cast<HANDLE>(file), out, static_cast<DWORD>(capacity), &n, nullptr)) return false;
  *got = n;
  return true;
}

// Rewinds, writes, then cuts the file at the pointer, which stands just after the new text: 80
// bytes written over 90 leave 80, with no tail of the old text.
bool sys_write(void* file, const char* text, size_t length) {
  HANDLE h = static_cast<HANDLE>(file);
  DWORD n = 0;
  return SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(h, text, static_cast<DWORD>(length), &n, nullptr) && n == length &&
         SetEndOfFile(h) && FlushFileBuffers(h);
}

void sys_close(void* file) { CloseHandle(static_cast<HANDLE>(file)); }

bool sys_make_folder(const char* path) {
  // Only one level is made, so the server folder itself must exist; the attribute test accepts an
  // existing folder but not a file of that name.
  if (CreateDirectoryA(path, nullptr)) return true;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void sys_computer_name(char* out, size_t capacity) {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = sizeof name;
  if (!GetComputerNameA(name, &n) || n == 0) std::strcpy(name, "?");
  std::snprintf(out, capacity, "%s", name);
}

void sys_now_text(char* out, size_t capacity) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::snprintf(out, capacity, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
}

void sys_pause(unsigned ms) { Sleep(ms); }
#else
// Outside Windows there is no server folder; the rules are tested through a table of fakes.
void* sys_open(const char*, LockOpen, LockError* error) {
  *error = LockError::not_found;
  return nullptr;
}
bool sys_read(void*, char*, size_t, size_t* got) {
  *got = 0;
  return false;
}
bool sys_write(void*, const char*, size_t) { return false; }
void sys_close(void*) {}
bool sys_make_folder(const char*) { return false; }
void sys_computer_name(char* out, size_t capacity) { std::snprintf(out, capacity, "?"); }
void sys_now_text(char* out, size_t capacity) { std::snprintf(out, capacity, "?"); }
void sys_pause(unsigned) {}
#endif

// Filled by position, so the order must follow LockOps. computer_name and now_text have the same
// signature, so swapping them would still compile.
const LockOps kSystemOps = {sys_open,          sys_read,     sys_write,    sys_close,
                            sys_make_folder,   sys_computer_name, sys_now_text, sys_pause};

// An array rather than a pointer, since parse_lock_text takes its length with sizeof.
constexpr const char kMagic[] = "slvdeploy lock";

bool server_join(const char* server_dir, bool with_file, char* out) {
  out[0] = '\0';
  if (!server_dir) return false;
  const size_t n = std::strlen(server_dir);
  const bool ends = n > 0 && (server_dir[n - 1] == '\\' || server_dir[n - 1] == '/' ||
                              server_dir[n - 1] == ':');
  const int written = std::snprintf(out, kLockPathCapacity, "%s%s%s%s%s", server_dir,
                                    ends || n == 0 ? "" : "\\", kLockFolder, with_file ? "\\" : "",
                                    with_file ? kLockFile : "");
  if (written < 0 || static_cast<size_t>(written) >= kLockPathCapacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// value := the text after "key\t" on a line of its own, cut to capacity bytes.
bool field(const char* text, size_t length, const char* key, char* value, size_t capacity) {
  value[0] = '\0';
  const size_t k = std::strlen(key);
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    // The length test comes first so that text[start + k] lies inside the line, and the tab keeps
    // a key from matching a longer word. For "sequence", a tab and "12", stop - start is 11 and k
    // is 8, which leaves n = 2.
    if (stop - start > k && std::memcmp(text + start, key, k) == 0 && text[start + k] == '\t') {
      size_t n = stop - start - k - 1;
      if (n >= capacity) n = capacity - 1;
      std::memcpy(value, text + start + k + 1, n);
      value[n] = '\0';
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool number_field(const char* text, size_t length, const char* key, uint32_t* value) {
  char number[16];
  if (!field(text, length, key, number, sizeof number)) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(number, &end, 10);
  if (end == number || *end != '\0') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const LockOps& system_lock_ops() { return kSystemOps; }

bool format_lock_text(const LockHolder& holder, char* out, size_t capacity) {
  const unsigned long sequence = holder.sequence;
  const int n = std::snprintf(out, capacity, "%s\r\nsequence\t%lu\r\ncomputer\t%s\r\nsince\t%s\r\nend\t%lu\r\n",
                              kMagic, sequence, holder.computer, holder.since, sequence);
  return n >= 0 && static_cast<size_t>(n) < capacity;
}

bool parse_lock_text(const char* text, size_t length, LockHolder* holder) {
  *holder = LockHolder{};
  const size_t m = sizeof kMagic - 1;
  if (length < m || std::memcmp(text, kMagic, m) != 0) return false;
  field(text, length, "computer", holder->computer, sizeof holder->computer);
  field(text, length, "since", holder->since, sizeof holder->since);
  uint32_t first = 0, last = 0;
  const bool have_first = number_field(text, length, "sequence", &first);
  const bool have_last = number_field(text, length, "end", &last);
  holder->sequence = first;
  // A read that catches a rewrite may see 5 first and 4 last; the holder's fields are still
  // filled, but complete stays false.
  holder->complete = have_first && have_last && first == last;
  return true;
}

bool lock_path(const char* server_dir, char* out) { return server_join(server_dir, true, out); }
bool lock_folder_path(const char* server_dir, char* out) { return server_join(server_dir, false, out); }

bool read_holder(const char* server_dir, const LockOps& ops, LockHolder* holder) {
  *holder = LockHolder{};
  char path[kLockPathCapacity];
  if (!lock_path(server_dir, path)) return false;
  LockError error;
  void* f = ops.open(path, LockOpen::read_holder, &error);
  if (!f) return false;
  char text[kLockTextCapacity];
  size_t got = 0;
  const bool ok = ops.read(f, text, sizeof text, &got) && parse_lock_text(text, got, holder);
  ops.close(f);
  return ok;
}

TakeOutcome take_lock(const char* server_dir, const LockOps& ops, ServerLock* lock,
                      LockHolder* other) {
  // Cleared first, so release_lock does nothing after a failed take; a handle still in lock would
  // be lost here, so release it before taking again.
  lock->file = nullptr;
  *other = LockHolder{};
  char folder[kLockPathCapacity], path[kLockPathCapacity];
  if (!lock_folder_path(server_dir, folder) || !lock_path(server_dir, path)) return TakeOutcome::failed;
  if (!ops.make_folder(folder)) return TakeOutcome::failed;
  void* f = nullptr;
  LockError error = LockError::none;
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    // Only in_use is retried: ten tries with nine pauses of 100 ms, so a lasting holder is
    // reported after about 0.9 seconds.
    if (attempt) ops.pause(kTakePause);
    f = ops.open(path, LockOpen::take, &error);
    if (f || error != LockError::in_use) break;
  }
  if (!f) {
    if (error != LockError::in_use) return TakeOutcome::failed;
    read_holder(server_dir, ops, other);
    return TakeOutcome::held;
  }
  // The sequence of the run before (a file that is not ours, or empty, counts as 0; an odd one,
  // of a run killed in its moves, stays odd until this run's moves end).
  char text[kLockTextCapacity];
  size_t got = 0;
  LockHolder previous;
  if (ops.read(f, text, sizeof text, &got)) parse_lock_text(text, got, &previous);
  LockHolder& me = lock->holder;
  me = LockHolder{};
  ops.computer_name(me.computer, sizeof me.computer);
  me.computer[sizeof me.computer - 1] = '\0';
  ops.now_text(me.since, sizeof me.since);
  me.since[sizeof me.since - 1] = '\0';
  // Taken over unchanged: taking the lock moves no files, so readers comparing sequences must not
  // see a difference.
  me.sequence = previous.sequence;
  if (!format_lock_text(me, text, sizeof text) || !ops.write(f, text, std::strlen(text))) {
    ops.close(f);
    return TakeOutcome::failed;
  }
  lock->file = f;
  return TakeOutcome::taken;
}

void release_lock(ServerLock* lock, const LockOps& ops) {
  if (lock->file) ops.close(lock->file);
  // Nulled so that a second release closes nothing; the file and its sequence stay for the next
  // run.
  lock->file = nullptr;
}

// Call with begin before the first replacing move and without it after the last. Beginning turns 4
// into 5 and a left-over 5 into 7; ending turns 5 into 6 and leaves an even value as it is.
// Wrapping at 32 bits keeps this parity. If the write fails, the value in memory has already moved
// on.
bool mark_moves(ServerLock* lock, bool begin, const LockOps& ops) {
  if (!lock->file) return false;
  uint32_t& s = lock->holder.sequence;
  if (begin)
    s += (s & 1u) ? 2u : 1u;  // odd, and not the odd value a killed run may have left
  else if (s & 1u)
    ++s;
  char text[kLockTextCapacity];
  return format_lock_text(lock->holder, text, sizeof text) && ops.write(lock->file, text, std::strlen(text));
}

LockState look_lock(const char* server_dir, const LockOps& ops) {
  char path[kLockPathCapacity];
  if (!lock_path(server_dir, path)) return LockState::absent;
  LockError error;
  void* f = ops.open(path, LockOpen::look, &error);
  if (!f) return error == LockError::in_use ? LockState::held : LockState::absent;
  ops.close(f);
  return LockState::free;
}

MoveSequence read_sequence(const char* server_dir, const LockOps& ops) {
  MoveSequence s;
  char path[kLockPathCapacity];
  if (!lock_path(server_dir, path)) return s;
  LockError error;
  void* f = ops.open(path, LockOpen::read_holder, &error);
  if (!f) {
    // Held without sharing: a lock that cannot be read now. Missing, or refused otherwise (a
    // folder the workstation may not read): no lock, the updater behaves as before.
    s.exists = error == LockError::in_use;
    return s;
  }
  s.exists = true;
  s.opened = true;
  char text[kLockTextCapacity];
  size_t got = 0;
  LockHolder h;
  // A torn text leaves exists and opened true but readable false, so settled refuses it.
  if (ops.read(f, text, sizeof text, &got) && parse_lock_text(text, got, &h) && h.complete) {
    s.readable = true;
    s.value = h.sequence;
  }
  ops.close(f);
  return s;
}

bool settled(const MoveSequence& s) { return !s.exists || (s.readable && (s.value & 1u) == 0); }

// 4 and 4 match, 4 and 6 do not. Comparing exists tells a missing lock, whose value is 0, from a
// lock file with sequence 0.
bool same_sequence(const MoveSequence& a, const MoveSequence& b) {
  return settled(a) && settled(b) && a.exists == b.exists && a.value == b.value;
}

}  // namespace selvat::common
