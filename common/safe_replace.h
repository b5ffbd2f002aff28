// Putting a file in place only as a complete copy. The new content is copied under a temporary
// name in the destination's own folder (so that the last step is a rename on one volume),
// checked, and only then moved over the destination in one step. On any failure the
// destination is left exactly as it was and the temporary file is removed again.
//
//   1. The source is looked at: its size now is the size the copy must have. A caller that
//      took its decision from an earlier look (a directory entry) passes that size as well:
//      the copy must have both, so a source that changed since is not put in place. A caller
//      that has just listed the source and looked at the destination hands both over
//      (ReplaceSeen): neither is looked at again here.
//   2. A temporary file is made in the destination's folder under a name of ours
//      (kTemporaryPrefix, 8 hexadecimal digits, kTemporaryExtension; near the path limit the
//      short form, see temporary_path), created new so that no other file is ever taken for it.
//   3. The source is copied over the temporary file with the extended copy call, then with the
//      plain one when that fails. The copy carries the source's attributes and last-write time
//      as the system's copy call does.
//   4. The temporary file's size is checked against the size of step 1 (and the caller's), and
//      the source's size must still be that size.
//   5. The temporary file is moved over the destination in one step (MoveFileExA with
//      MOVEFILE_REPLACE_EXISTING), or, for copy_new_file, moved to a destination that must
//      not exist (the move fails rather than replace).
//
// Every call is one that Windows XP has. The system calls go through a table so that tests
// can put failing or recording ones in their place. Nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::common {

constexpr size_t kReplacePathCapacity = 260;  // every path, terminator included
constexpr uint64_t kNoExpectedSize = ~static_cast<uint64_t>(0);

// "~slvcopy-0123abcd.slvpart": recognisable in a folder listing, never one of the suite's
// masks (*.exe, *.dll, ...), and its 8.3 form (~SLVCO~1.SLV) matches none of them either.
constexpr const char* kTemporaryPrefix = "~slvcopy-";
constexpr const char* kTemporaryExtension = ".slvpart";
constexpr size_t kTemporaryNameLength = 9 + 8 + 8;  // prefix, digits, extension
// The short form, only for a folder too long for the name above: "~" and as many hexadecimal
// digits (up to this many) as keep it no longer than the destination's own name ("a.dll" in
// a folder of 254 characters: "~abcd"). It matches none of the suite's masks either.
constexpr size_t kShortTemporaryDigits = 8;

struct ReplaceFileInfo {
  uint32_t attributes;
  uint64_t size;
  uint64_t write_time;  // FILETIME ticks (100 ns)
};

struct ReplaceOps {
  // GetFileAttributesExA: false when the file does not exist.
  bool (*file_info)(const char* path, ReplaceFileInfo* info);
  // A number to start the temporary names from (GetTickCount and the process id mixed).
  uint32_t (*unique_seed)();
  // CreateFileA(CREATE_NEW) of an empty file, closed at once: false when the name exists or
  // the file cannot be made.
  bool (*create_new)(const char* path);
  // CopyFileExA(from, to, no routine, no data, no cancel flag, flags 0): overwrites to.
  bool (*copy_file_ex)(const char* from, const char* to);
  // CopyFileA(from, to, FALSE).
  bool (*copy_file)(const char* from, const char* to);
  // MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0).
  bool (*move_file)(const char* from, const char* to, bool replace);
  bool (*set_attributes)(const char* path, uint32_t attributes);  // SetFileAttributesA
  bool (*delete_file)(const char* path);                          // DeleteFileA
  // FindFirstFileA / FindNextFileA / FindClose: the entry's name (kReplacePathCapacity bytes)
  // and attributes; find_first gives null when nothing matches.
  void* (*find_first)(const char* pattern, char* name, uint32_t* attributes);
  bool (*find_next)(void* search, char* name, uint32_t* attributes);
  void (*find_close)(void* search);
};

const ReplaceOps& system_replace_ops();

// Which step ended the replacement; only replaced changed the destination.
enum class ReplaceOutcome {
  replaced,            // the destination is the complete copy
  source_missing,      // the source could not be looked at: nothing done
  destination_exists,  // copy_new_file: the destination exists: nothing done
  name_too_long,       // the temporary file's path would not fit kReplacePathCapacity bytes
  temporary_failed,    // no temporary file could be made in the destination's folder
  copy_failed,         // both copy calls failed (a full disk, an unreadable source)
  check_failed,        // the copy's size is not the source's (or the caller's), or the source
                       // changed size while it was copied
  move_failed,         // the final move was refused (the destination in use or read-only,
                       // or for copy_new_file the name taken meanwhile)
  destination_read_only,  // the destination is read-only: refused before anything is copied,
                          // as the system's replacing move would refuse it at the end
};

struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::source_missing;
  // After a failure: the temporary file could not be removed (it is left under a name of
  // ours, which remove_temporary_files takes away later).
  bool temporary_left = false;
};

// Replaces (or creates) destination with a complete copy of source. expected_size is the size
// the caller saw when it decided to copy, or kNoExpectedSize. A read-only destination is
// refused at once (a caller that means to replace it clears READONLY first).
ReplaceResult replace_file(const char* source, const char* destination, uint64_t expected_size,
                           const ReplaceOps& ops);

// What a caller saw of both files a moment before, from its own listing and lookup: the source
// is a file of source_size bytes (the size the copy must have), and the destination exists or
// not, with those attributes. The replacement then looks at neither again before it copies; its
// checks stay (the copy's size and the source's after the copy, a read-only destination
// refused, one move).
struct ReplaceSeen {
  uint64_t source_size;
  bool destination_exists;
  uint32_t destination_attributes;
};
ReplaceResult replace_file(const char* source, const char* destination, const ReplaceSeen& seen,
                           const ReplaceOps& ops);

// The same for a destination that must not exist: when it does, nothing is done; the final
// move never replaces a file that appeared meanwhile.
ReplaceResult copy_new_file(const char* source, const char* destination, uint64_t expected_size,
                            const ReplaceOps& ops);

// out (kReplacePathCapacity bytes) := the destination's folder and the temporary name for
// number: the long form where it fits, else the short form. False, out untouched, when the
// destination's own path does not fit kReplacePathCapacity bytes or names no file; whenever
// it fits, the temporary path fits too.
bool temporary_path(const char* destination, uint32_t number, char* out);

// True when name (a file name without folder) is one of our temporary names in a folder whose
// path, its last separator included, has folder_length characters: the prefix, eight
// hexadecimal digits and the extension, letter case ignored; or, only in a folder too deep for
// that form (the only folders temporary_path gives it in), the short form, "~" and up to
// kShortTemporaryDigits hexadecimal digits. Elsewhere "~1" or "~cafe" is somebody's file.
bool is_temporary_name(const char* name, size_t folder_length);

// Removes every file of folder (with or without a trailing "\") whose name is one of ours
// (read-only cleared first); subfolders and other files are never touched. The number removed.
size_t remove_temporary_files(const char* folder, const ReplaceOps& ops);

// A short English word for each outcome ("replaced", "copy failed", ...), for reports.
const char* outcome_text(ReplaceOutcome outcome);

}  // namespace selvat::common

namespace selvat::common {

// The replacement in two halves, for a caller that brings several files complete before it
// moves any of them (a set of files that must change together).
//
// The first half: steps 1 to 4 above. On replaced, temporary (kReplacePathCapacity bytes)
// holds the path of the checked copy in destination's folder, which the caller then commits or
// discards; on any other outcome nothing is left (temporary_left aside) and temporary is empty.
// replace false: a destination that exists is refused (destination_exists).
ReplaceResult prepare_replacement(const char* source, const char* destination,
                                  uint64_t expected_size, bool replace, char* temporary,
                                  const ReplaceOps& ops);

// The second half: step 5, one move of the prepared copy over destination (replace) or to a
// destination that must not exist. On move_failed the copy stays where it is, to be committed
// again or discarded.
ReplaceOutcome commit_replacement(const char* temporary, const char* destination, bool replace,
                                  const ReplaceOps& ops);

// Takes a prepared copy away (read-only cleared first); true when it is gone.
bool discard_replacement(const char* temporary, const ReplaceOps& ops);

}  // namespace selvat::common
