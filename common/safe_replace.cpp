#include "safe_replace.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::common {
namespace {

#ifdef _WIN32
uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool sys_file_info(const char* path, ReplaceFileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return false;
  info->attributes = d.dwFileAttributes;
  info->size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info->write_time = ticks(d.ftLastWriteTime);
  return true;
}

uint32_t sys_unique_seed() {
  // The process id goes into the upper half, so two processes asking at the same tick usually
  // start from different numbers.
  return GetTickCount() ^ (static_cast<uint32_t>(GetCurrentProcessId()) << 16);
}

bool sys_create_new(const char* path) {
  // CREATE_NEW makes the existence test and the creation one step, so two callers cannot both get
  // the same name. The handle is closed at once because the copy opens the file again by name.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool sys_copy_file_ex(const char* from, const char* to) {
  return CopyFileExA(from, to, nullptr, nullptr, nullptr, 0) != 0;
}

bool sys_copy_file(const char* from, const char* to) { return CopyFileA(from, to, FALSE) != 0; }

bool sys_move_file(const char* from, const char* to, bool replace) {
  // Without the replace flag the move fails when the destination exists. Copying to another volume
  // is not allowed either, so the move stays a rename.
  return MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

bool sys_set_attributes(const char* path, uint32_t attributes) {
  return SetFileAttributesA(path, attributes) != 0;
}

bool sys_delete_file(const char* path) { return DeleteFileA(path) != 0; }

void take(const WIN32_FIND_DATAA& d, char* name, uint32_t* attributes) {
  static_assert(sizeof d.cFileName == kReplacePathCapacity, "a found name fits");
  std::memcpy(name, d.cFileName, kReplacePathCapacity);
  name[kReplacePathCapacity - 1] = '\0';
  *attributes = d.dwFileAttributes;
}

void* sys_find_first(const char* pattern, char* name, uint32_t* attributes) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  take(d, name, attributes);
  // "Nothing found" is null in this table, so the system's INVALID_HANDLE_VALUE is translated
  // above and does not reach the callers.
  return h;
}

bool sys_find_next(void* search, char* name, uint32_t* attributes) {
  WIN32_FIND_DATAA d;
  if (!FindNextFileA(static_cast<HANDLE>(search), &d)) return false;
  take(d, name, attributes);
  return true;
}

void sys_find_close(void* search) { FindClose(static_cast<HANDLE>(search)); }
#else
// Outside Windows nothing is replaced; the rules are tested through a table of fakes.
bool sys_file_info(const char*, ReplaceFileInfo*) { return false; }
uint32_t sys_unique_seed() { return 0; }
bool sys_create_new(const char*) { return false; }
bool sys_copy_file_ex(const char*, const char*) { return false; }
bool sys_copy_file(const char*, const char*) { return false; }
bool sys_move_file(const char*, const char*, bool) { return false; }
bool sys_set_attributes(const char*, uint32_t) { return false; }
bool sys_delete_file(const char*) { return false; }
void* sys_find_first(const char*, char*, uint32_t*) { return nullptr; }
bool sys_find_next(void*, char*, uint32_t*) { return false; }
void sys_find_close(void*) {}
#endif

// The entries are matched to the fields of ReplaceOps by position. Several have the same
// signature, such as the two copy calls, so a swapped pair would still compile.
const ReplaceOps kSystemOps = {
    sys_file_info,  sys_unique_seed,    sys_create_new,  sys_copy_file_ex,
    sys_copy_file,  sys_move_file,      sys_set_attributes, sys_delete_file,
    sys_find_first, sys_find_next,      sys_find_close,
};

constexpr uint32_t kAttributeReadOnly = 0x1;
// The same values as the Windows FILE_ATTRIBUTE constants, defined here because the rules below
// are also built where windows.h is absent.
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr int kNameTries = 16;  // temporary names tried when one is taken

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must be given in lower case, as only s is folded. A shorter s ends the loop at its
// terminator, which matches no prefix character.
bool starts_folded(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (fold(*s) != *prefix) return false;
  return true;
}

bool is_hex(char c) {
  c = fold(c);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The length of the folder part of path: up to and with its last "\", "/" or ":".
size_t folder_length(const char* path) {
  // "C:\a\b.txt" gives 5, the length of "C:\a\". A bare name gives 0, which puts the temporary
  // file in the current directory.
  size_t last = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') last = i + 1;
  return last;
}

// A folder (its path's length, the last separator included) too deep for the long form.
bool needs_short_form(size_t folder) {
  return folder + kTemporaryNameLength + 1 > kReplacePathCapacity;
}

// A name of the short form: "~" and up to kShortTemporaryDigits hexadecimal digits.
bool is_short_temporary_name(const char* name, size_t length) {
  if (length < 1 || length > 1 + kShortTemporaryDigits || name[0] != '~') return false;
  for (size_t i = 1; i < length; ++i)
    if (!is_hex(name[i])) return false;
  return true;
}

}  // namespace

bool temporary_path(const char* destination, uint32_t number, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  if (!destination) return false;
  const size_t folder = folder_length(destination);
  const size_t name = std::strlen(destination + folder);
  if (name == 0 || folder + name + 1 > kReplacePathCapacity) return false;
  char* p = out + folder;
  if (!needs_short_form(folder)) {
    std::memcpy(out, destination, folder);
    std::memcpy(p, kTemporaryPrefix, 9);
    p += 9;
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kDigits[(number >> shift) & 0xF];
    std::memcpy(p, kTemporaryExtension, 9);  // with the terminator
    return true;
  }
  // Near the limit: the short form, never longer than the destination's own name, so that
  // every destination whose path fits has a temporary path that fits as well.
  const size_t digits = name - 1 < kShortTemporaryDigits ? name - 1 : kShortTemporaryDigits;
  std::memcpy(out, destination, folder);
  *p++ = '~';
  for (size_t i = digits; i-- > 0;) *p++ = kDigits[(number >> (4 * i)) & 0xF];
  *p = '\0';
  return true;
}

namespace {

// Takes a temporary file away: its attributes cleared first (the copy may have made it
// read-only), then deleted; true when it is gone.
bool remove_temporary(const char* path, const ReplaceOps& ops) {
  ops.set_attributes(path, kAttributeNormal);
  if (ops.delete_file(path)) return true;
  ReplaceFileInfo info;
  return !ops.file_info(path, &info);
}

// Steps 1 to 4: the checks, a temporary file of ours beside destination, the complete copy
// into it, checked. On success the outcome is `replaced` and `temporary` names the copy; on
// any failure the copy is gone (temporary_left when it could not be removed).
ReplaceResult prepare(const char* source, const char* destination, uint64_t expected_size,
                      bool replace, const ReplaceSeen* seen, char (&temporary)[kReplacePathCapacity],
                      const ReplaceOps& ops) {
  ReplaceResult r;
  temporary[0] = '\0';
  if (!source || !destination || !*destination) return r;  // source_missing: nothing done
  ReplaceFileInfo before;
  ReplaceFileInfo info;
  if (seen) {
    // Each lookup of a name that does not exist yet costs a read of the whole folder on some
    // file systems and a round trip on a share: what the caller has just seen is not asked again.
    before.size = seen->source_size;
    info.attributes = seen->destination_attributes;
  } else if (!ops.file_info(source, &before) || (before.attributes & kAttributeDirectory)) {
    return r;
  }
  if (seen ? seen->destination_exists : ops.file_info(destination, &info)) {
    if (!replace) {
      r.outcome = ReplaceOutcome::destination_exists;
      return r;
    }
    // Windows refuses to move anything over a read-only file; Wine, as root, would not: the
    // same answer everywhere, before anything is copied.
    if (info.attributes & kAttributeReadOnly) {
      r.outcome = ReplaceOutcome::destination_read_only;
      return r;
    }
  }

  const uint32_t seed = ops.unique_seed();
  bool made = false;
  for (int i = 0; i < kNameTries && !made; ++i) {
    if (!temporary_path(destination, seed + static_cast<uint32_t>(i), temporary)) {
      temporary[0] = '\0';
      r.outcome = ReplaceOutcome::name_too_long;
      return r;
    }
    made = ops.create_new(temporary);
    // A name that is free and still cannot be made: the folder refuses (full, read-only,
    // missing); no other name would do better.
    if (!made && !ops.file_info(temporary, &info)) break;
  }
  if (!made) {
    temporary[0] = '\0';
    r.outcome = ReplaceOutcome::temporary_failed;
    return r;
  }

  if (!ops.copy_file_ex(source, temporary) && !ops.copy_file(source, temporary)) {
    r.outcome = ReplaceOutcome::copy_failed;
  } else {
    ReplaceFileInfo copy, after;
    const bool whole = ops.file_info(temporary, &copy) && copy.size == before.size &&
                       (expected_size == kNoExpectedSize || copy.size == expected_size) &&
                       ops.file_info(source, &after) && after.size == before.size;
    r.outcome = whole ? ReplaceOutcome::replaced : ReplaceOutcome::check_failed;
  }
  if (r.outcome != ReplaceOutcome::replaced) {
    r.temporary_left = !remove_temporary(temporary, ops);
    temporary[0] = '\0';
  }
  return r;
}

// The whole replacement: prepared, then step 5, the one move.
ReplaceResult put_in_place(const char* source, const char* destination, uint64_t expected_size,
                           bool replace, const ReplaceOps& ops, const ReplaceSeen* seen = nullptr) {
  char temporary[kReplacePathCapacity];
  ReplaceResult r = prepare(source, destination, expected_size, replace, seen, temporary, ops);
  if (r.outcome != ReplaceOutcome::replaced) return r;
  if (!ops.move_file(temporary, destination, replace)) {
    r.outcome = ReplaceOutcome::move_failed;
    r.temporary_left = !remove_temporary(temporary, ops);
  }
  return r;
}

}  // namespace

const ReplaceOps& system_replace_ops() { return kSystemOps; }

ReplaceResult replace_file(const char* source, const char* destination, uint64_t expected_size,
                           const ReplaceOps& ops) {
  return put_in_place(source, destination, expected_size, true, ops);
}

ReplaceResult replace_file(const char* source, const char* destination, const ReplaceSeen& seen,
                           const ReplaceOps& ops) {
  return put_in_place(source, destination, seen.source_size, true, ops, &seen);
}

ReplaceResult copy_new_file(const char* source, const char* destination, uint64_t expected_size,
                            const ReplaceOps& ops) {
  return put_in_place(source, destination, expected_size, false, ops);
}

bool is_temporary_name(const char* name, size_t folder_length) {
  if (!name) return false;
  const size_t length = std::strlen(name);
  if (needs_short_form(folder_length) && is_short_temporary_name(name, length)) return true;
  if (length != kTemporaryNameLength) return false;
  if (!starts_folded(name, kTemporaryPrefix)) return false;
  for (size_t i = 9; i < 17; ++i)
    if (!is_hex(name[i])) return false;
  return starts_folded(name + 17, kTemporaryExtension);
}

size_t remove_temporary_files(const char* folder, const ReplaceOps& ops) {
  if (!folder) return 0;
  const size_t n = std::strlen(folder);
  const bool ends = n > 0 && (folder[n - 1] == '\\' || folder[n - 1] == '/' || folder[n - 1] == ':');
  // folder + "\" + "~*" must fit: every name of ours starts with "~" (each found name is
  // checked to fit before it is removed).
  const size_t prefix = n + (ends || n == 0 ? 0 : 1);
  if (prefix + 3 > kReplacePathCapacity) return 0;
  char path[kReplacePathCapacity];
  std::memcpy(path, folder, n);
  if (prefix > n) path[n] = '\\';
  path[prefix] = '~';
  path[prefix + 1] = '*';
  path[prefix + 2] = '\0';

  size_t removed = 0;
  char name[kReplacePathCapacity];
  uint32_t attributes = 0;
  void* search = ops.find_first(path, name, &attributes);
  if (!search) return 0;
  // Deleting while listing is allowed; the names are taken one by one.
  do {
    if ((attributes & kAttributeDirectory) || !is_temporary_name(name, prefix)) continue;
    const size_t length = std::strlen(name);
    if (prefix + length + 1 > kReplacePathCapacity) continue;
    std::memcpy(path + prefix, name, length + 1);
    if (remove_temporary(path, ops)) ++removed;
  } while (ops.find_next(search, name, &attributes));
  ops.find_close(search);
  return removed;
}

const char* outcome_text(ReplaceOutcome outcome) {
  switch (outcome) {
    case ReplaceOutcome::replaced: return "replaced";
    case ReplaceOutcome::source_missing: return "source missing";
    case ReplaceOutcome::destination_exists: return "destination exists";
    case ReplaceOutcome::name_too_long: return "temporary name too long";
    case ReplaceOutcome::temporary_failed: return "temporary file not made";
    case ReplaceOutcome::copy_failed: return "copy failed";
    case ReplaceOutcome::check_failed: return "copy incomplete";
    case ReplaceOutcome::move_failed: return "final move refused";
    case ReplaceOutcome::destination_read_only: return "destination read-only";
  }
  return "unknown";
}

}  // namespace selvat::common

namespace selvat::common {

ReplaceResult prepare_replacement(const char* source, const char* destination,
                                  uint64_t expected_size, bool replace, char* temporary,
                                  const ReplaceOps& ops) {
  if (!temporary) return ReplaceResult{};
  char path[kReplacePathCapacity];
  const ReplaceResult r = prepare(source, destination, expected_size, replace, nullptr, path, ops);
  std::memcpy(temporary, path, kReplacePathCapacity);
  return r;
}

ReplaceOutcome commit_replacement(const char* temporary, const char* destination, bool replace,
                                  const ReplaceOps& ops) {
  if (!temporary || !*temporary || !destination || !*destination)
    return ReplaceOutcome::source_missing;
  return ops.move_file(temporary, destination, replace) ? ReplaceOutcome::replaced
                                                        : ReplaceOutcome::move_failed;
}

bool discard_replacement(const char* temporary, const ReplaceOps& ops) {
  return !temporary || !*temporary || remove_temporary(temporary, ops);
}

}  // namespace selvat::common
