// The registered functions of files, directories and the system: ISFILE, CHECKPATH, CHECKDRIVE,
// DELETEDIR, REMOVEFILE, MAKEDIR, RENAMEFILE, COPYFILE, SHORTPATH, GETTFN, GETPPS, LZEXPAND,
// INSTFONT, WINHELP, MSGBOX, MSGBEEP, SETSEMAPHORE.
//
// Every text argument is fetched in argument order (a missing one is error 302, for SHORTPATH
// the message "Shit Error!"); a name with a zero byte inside, which the system would see cut at
// that byte, names no file: the members give their failure result and call nothing with it.

#include <cstring>
#include <string>

#include "bridge/bridge.h"
#include "common/path_names.h"
#include "files/file_system.h"

namespace selvat::files {
namespace {

const char kNoText[] = "Shit Error!";
const char kCopyCaption[] = "Копирование";
const char kCopyFailed[] = "Ошибка при копировании файла\n";

constexpr unsigned kIconStop = 0x10;       // MB_ICONSTOP
constexpr unsigned kHelpContents = 3;      // HELP_CONTENTS
constexpr unsigned kHelpKey = 257;         // HELP_KEY
constexpr int kAccessExists = 0;
constexpr int kAccessRead = 4;

// SHORTPATH: paths of up to 260 characters and the terminating zero.
constexpr size_t kShortPathSize = 261;
// GETPPS: a value of at most 63 characters.
constexpr uint32_t kProfileValueSize = 64;
const char kProfileDefault[] = "Undefined";
// GETTFN: the most the system writes (MAX_PATH).
constexpr size_t kTempNameSize = 260;

// The probe file of CHECKDRIVE; the first character becomes the drive letter. When a file of
// that name is already there, the probe takes QWERTY00.OPA to QWERTY99.OPA instead, never
// touching a file it did not make.
const char kProbeTemplate[] = "C:QWERTYUI.OPA";
constexpr int kProbeAlternatives = 100;

// A fetched text argument. whole: no zero byte inside (the text the system sees is all of it).
struct Fetched {
  int32_t handle;
  bool whole;
};

Fetched FetchRequired(HostBridge& host, const ParameterBlock& block, int i) {
  const int32_t h = FetchText(host, block, i);
  if (h == 0) host.RaiseError(kErrorArgument);
  const int32_t length = lastTextLength;
  bool whole = false;
  {
    LockedHandle text(host, h);
    whole = text.data() != nullptr &&
            std::strlen(reinterpret_cast<const char*>(text.data())) == size_t(length);
  }
  return {h, whole};
}

const char* Chars(const LockedHandle& locked) {
  return reinterpret_cast<const char*>(locked.data());
}

// One trailing backslash off the fetched copy; the empty path stays as it is.
void CutTrailingBackslash(const LockedHandle& locked) {
  char* p = reinterpret_cast<char*>(locked.data());
  const size_t n = std::strlen(p);
  if (n > 0 && p[n - 1] == '\\') p[n - 1] = '\0';
}

// The error mode for the scope; the previous one comes back however the scope is left.
class ErrorModeScope {
 public:
  explicit ErrorModeScope(unsigned mode) : previous_(file_ops().set_error_mode(mode)) {}
  ~ErrorModeScope() { file_ops().set_error_mode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  unsigned previous_;
};

// ---- existence and access -----------------------------------------------------------------

void IsFile(HostBridge& host, const ParameterBlock& block) {
  const Fetched name = FetchRequired(host, block, 0);
  bool ok = false;
  if (name.whole) {
    LockedHandle text(host, name.handle);
    ok = file_ops().access(Chars(text), kAccessRead) == 0;
  }
  host.ReturnLogical(ok);
  host.FreeHandle(name.handle);
}

void CheckPath(HostBridge& host, const ParameterBlock& block) {
  const Fetched path = FetchRequired(host, block, 0);
  bool ok = false;
  if (path.whole) {
    LockedHandle text(host, path.handle);
    CutTrailingBackslash(text);
    ok = file_ops().access(Chars(text), kAccessExists) == 0;
  }
  host.ReturnLogical(ok);
  host.FreeHandle(path.handle);
}

bool ProbeDrive(char drive) {
  const FileOps& ops = file_ops();
  char name[sizeof kProbeTemplate];
  std::memcpy(name, kProbeTemplate, sizeof name);
  name[0] = drive;
  for (int k = -1; k < kProbeAlternatives; ++k) {
    if (k >= 0) {
      name[8] = char('0' + k / 10);
      name[9] = char('0' + k % 10);
    }
    intptr_t file = 0;
    const int created = ops.create_new(name, &file);
    if (created == kCreated) {
      ops.close_file(file);
      ops.remove(name);
      return true;
    }
    if (created != kNameExists) return false;
  }
  return false;
}

void CheckDrive(HostBridge& host, const ParameterBlock& block) {
  const Fetched drive = FetchRequired(host, block, 0);
  bool ok = false;
  {
    LockedHandle text(host, drive.handle);
    ErrorModeScope mode(kErrorModeFailCritical);
    const char first = Chars(text)[0];
    if (first != '\0') ok = ProbeDrive(first);
  }
  host.ReturnLogical(ok);
  host.FreeHandle(drive.handle);
}

// ---- directories and files ------------------------------------------------------------------

// DELETEDIR, REMOVEFILE, MAKEDIR: one name, error mode 1, a logical result.
void OneNameMember(HostBridge& host, const ParameterBlock& block, bool cut_backslash,
                   int (*service)(const char*)) {
  const Fetched name = FetchRequired(host, block, 0);
  bool ok = false;
  if (name.whole) {
    LockedHandle text(host, name.handle);
    if (cut_backslash) CutTrailingBackslash(text);
    ErrorModeScope mode(kErrorModeFailCritical);
    ok = service(Chars(text)) == 0;
  }
  host.ReturnLogical(ok);
  host.FreeHandle(name.handle);
}

void DeleteDir(HostBridge& host, const ParameterBlock& block) {
  OneNameMember(host, block, true, [](const char* p) { return file_ops().rmdir(p); });
}
void RemoveFile(HostBridge& host, const ParameterBlock& block) {
  OneNameMember(host, block, false, [](const char* p) { return file_ops().remove(p); });
}
void MakeDir(HostBridge& host, const ParameterBlock& block) {
  OneNameMember(host, block, true, [](const char* p) { return file_ops().mkdir(p); });
}

// RENAMEFILE, COPYFILE: two names, error mode 3, no result.
void TwoNameMember(HostBridge& host, const ParameterBlock& block,
                   void (*service)(const char*, const char*)) {
  const Fetched from = FetchRequired(host, block, 0);
  const Fetched to = FetchRequired(host, block, 1);
  if (from.whole && to.whole) {
    LockedHandle a(host, from.handle);
    LockedHandle b(host, to.handle);
    ErrorModeScope mode(kErrorModeNoFaultBox);
    service(Chars(a), Chars(b));
  }
  host.FreeHandle(from.handle);
  host.FreeHandle(to.handle);
}

// A rename; across volumes, where the system would copy and could leave a cut destination on a
// full disk, a complete copy under a new name (never over one), then the source removed. When
// the source cannot be removed the copy is taken away again: the move did not happen.
void RenameService(const char* from, const char* to) {
  const FileOps& ops = file_ops();
  if (ops.move_file(from, to)) return;
  if (ops.last_error() != kErrorNotSameDevice) return;  // the name exists, no source, ...
  const selvat::common::ReplaceOps& replace = *ops.replace;
  if (selvat::common::copy_new_file(from, to, selvat::common::kNoExpectedSize, replace).outcome !=
      selvat::common::ReplaceOutcome::replaced)
    return;
  if (replace.delete_file(from)) return;
  replace.set_attributes(to, 0x80);  // the copy carries the source's READONLY
  replace.delete_file(to);
}

// The destination is the complete copy or stays as it was.
void CopyService(const char* from, const char* to) {
  selvat::common::replace_file(from, to, selvat::common::kNoExpectedSize, *file_ops().replace);
}

void RenameFile(HostBridge& host, const ParameterBlock& block) {
  TwoNameMember(host, block, RenameService);
}
void CopyFile(HostBridge& host, const ParameterBlock& block) {
  TwoNameMember(host, block, CopyService);
}

// ---- names and profile values ---------------------------------------------------------------

void ShortPath(HostBridge& host, const ParameterBlock& block) {
  const int32_t path = FetchText(host, block, 0);
  if (path == 0) host.RaiseErrorText(kNoText);
  const int32_t length = lastTextLength;
  char out[kShortPathSize];
  out[0] = '\0';
  {
    LockedHandle text(host, path);
    if (std::strlen(Chars(text)) == size_t(length) &&
        !common::to_short_name(Chars(text), out, sizeof out))
      out[0] = '\0';
  }
  ReturnBytes(host, out, int32_t(std::strlen(out)));
  host.FreeHandle(path);
}

void GetTfn(HostBridge& host, const ParameterBlock& block) {
  const Fetched prefix = FetchRequired(host, block, 0);
  char name[kTempNameSize];
  name[0] = '\0';
  if (prefix.whole) {
    LockedHandle text(host, prefix.handle);
    // The current directory: the system makes no name without one.
    if (file_ops().temp_file_name(".", Chars(text), 0, name) == 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
  }
  host.ReturnText(name);
  host.FreeHandle(prefix.handle);
}

void GetPps(HostBridge& host, const ParameterBlock& block) {
  const Fetched file = FetchRequired(host, block, 0);
  const Fetched section = FetchRequired(host, block, 1);
  const Fetched key = FetchRequired(host, block, 2);
  char value[kProfileValueSize];
  {
    LockedHandle f(host, file.handle);
    LockedHandle s(host, section.handle);
    LockedHandle k(host, key.handle);
    value[0] = '\0';
    // A file, section or key name with a zero inside names none: the default, as for a
    // missing one.
    if (file.whole && section.whole && key.whole) {
      file_ops().profile_string(Chars(s), Chars(k), kProfileDefault, value, sizeof value,
                                Chars(f));
    } else {
      std::memcpy(value, kProfileDefault, sizeof kProfileDefault);
    }
    value[sizeof value - 1] = '\0';
  }
  host.ReturnText(value);
  host.FreeHandle(file.handle);
  host.FreeHandle(section.handle);
  host.FreeHandle(key.handle);
}

// ---- LZ expansion copy ----------------------------------------------------------------------

void ShowCopyFailed(const char* destination) {
  const FileOps& ops = file_ops();
  const std::string text = std::string(kCopyFailed) + destination;
  ops.show_cursor(1);
  ops.message_box(ops.active_window(), text.c_str(), kCopyCaption, kIconStop);
  ops.show_cursor(0);
}

constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr int kTemporaryTries = 16;  // temporary names tried when one is taken
constexpr int32_t kSeekStart = 0;    // SEEK_SET
constexpr int32_t kSeekEnd = 2;      // SEEK_END

// Expands the prepared source into a new temporary file of ours in the destination's folder
// and moves that over the destination in one step, only when the expansion is as long as the
// source says (length: what its compressed header names, for a plain file its size) and all
// LZCopy says it wrote is there. LZCopy answers what it expanded, so a compressed source cut
// short would otherwise pass as a shorter file. On any failure the temporary file is removed
// and the destination stays as it was. A read-only destination is refused at once, as the
// system refuses to create over one.
bool ExpandIntoPlace(int32_t expander, int32_t length, const char* destination) {
  const FileOps& ops = file_ops();
  const selvat::common::ReplaceOps& files = *ops.replace;
  selvat::common::ReplaceFileInfo info;
  if (files.file_info(destination, &info) &&
      (info.attributes & (kAttributeReadOnly | kAttributeDirectory)))
    return false;
  char temporary[selvat::common::kReplacePathCapacity];
  const uint32_t seed = files.unique_seed();
  bool made = false;
  for (int i = 0; i < kTemporaryTries && !made; ++i) {
    if (!selvat::common::temporary_path(destination, seed + uint32_t(i), temporary)) return false;
    made = files.create_new(temporary);
    if (!made && !files.file_info(temporary, &info)) break;  // the folder refuses
  }
  if (!made) return false;
  // LZCopy gives the size written (0 for an empty source) or a negative LZERROR_* code.
  int32_t copied = -1;
  const int32_t to = ops.lcreat(temporary);
  if (to != -1) {
    copied = ops.lz_copy(expander, to);
    ops.lclose(to);
  }
  const bool ok = copied >= 0 && copied == length && files.file_info(temporary, &info) &&
                  info.size == uint64_t(copied) && files.move_file(temporary, destination, true);
  if (!ok) {
    files.set_attributes(temporary, kAttributeNormal);
    files.delete_file(temporary);
  }
  return ok;
}

// The source is opened, its compressed header read (LZInit) and the length it names taken
// (LZSeek to the end, then back to the start, where LZCopy begins) before anything is made: a
// source that cannot be opened or has a bad header leaves the destination untouched. The
// source goes through LZInit here, so that LZCopy, which closes a compressed source it
// prepared itself, never does: every handle is closed exactly once. A failure is told while
// the source is still open (the temporary file is gone by then); then the source is closed.
bool ExpandCopy(const char* source, const char* destination) {
  const FileOps& ops = file_ops();
  const int32_t from = ops.lopen_read(source);
  if (from == -1) {
    ShowCopyFailed(destination);
    return false;
  }
  const int32_t expander = ops.lz_init(from);
  bool ok = false;
  if (expander >= 0) {
    const int32_t length = ops.lz_seek(expander, 0, kSeekEnd);
    ok = length >= 0 && ops.lz_seek(expander, 0, kSeekStart) == 0 &&
         ExpandIntoPlace(expander, length, destination);
  }
  if (!ok) ShowCopyFailed(destination);
  if (expander >= 0) {
    ops.lz_close(expander);
  } else {
    ops.lclose(from);
  }
  return ok;
}

void LzExpand(HostBridge& host, const ParameterBlock& block) {
  const Fetched source = FetchRequired(host, block, 0);
  const Fetched destination = FetchRequired(host, block, 1);
  bool ok = false;
  if (source.whole && destination.whole) {
    LockedHandle s(host, source.handle);
    LockedHandle d(host, destination.handle);
    ErrorModeScope mode(kErrorModeNoFaultBox);
    ok = ExpandCopy(Chars(s), Chars(d));
  }
  host.ReturnLogical(ok);
  host.FreeHandle(source.handle);
  host.FreeHandle(destination.handle);
}

// ---- fonts, help, boxes, sounds, error mode -------------------------------------------------

// Set by the enumeration of INSTFONT for every family found; cleared before INSTFONT returns.
bool g_font_found = false;
void FontFoundHere() { g_font_found = true; }

void InstFont(HostBridge& host, const ParameterBlock& block) {
  const Fetched file = FetchRequired(host, block, 0);
  const Fetched family = FetchRequired(host, block, 1);
  int32_t result;
  {
    const FileOps& ops = file_ops();
    LockedHandle f(host, file.handle);
    LockedHandle n(host, family.handle);
    void* dc = ops.screen_dc();
    // No family has a zero byte in its name, and a file name with one names no file.
    if (family.whole) ops.enum_font_families(dc, Chars(n), FontFoundHere);
    if (g_font_found) {
      result = 0;
    } else {
      result = file.whole && ops.add_font_resource(Chars(f)) > 0 ? 1 : -1;
    }
    if (dc) ops.release_screen_dc(dc);
    g_font_found = false;
  }
  host.ReturnInteger(result, 2);
  host.FreeHandle(file.handle);
  host.FreeHandle(family.handle);
}

void WinHelp(HostBridge& host, const ParameterBlock& block) {
  const Fetched file = FetchRequired(host, block, 0);
  const Fetched key = FetchRequired(host, block, 1);
  {
    const FileOps& ops = file_ops();
    LockedHandle f(host, file.handle);
    LockedHandle k(host, key.handle);
    const char* keyword = Chars(k);
    if (!file.whole) {
      // A help file name with a zero byte inside names no file: nothing is asked for.
    } else if (keyword[0] != '\0') {
      ops.win_help(ops.active_window(), Chars(f), kHelpKey, reinterpret_cast<uintptr_t>(keyword));
    } else {
      ops.win_help(ops.active_window(), Chars(f), kHelpContents, 0);
    }
  }
  host.ReturnLogical(1);
  host.FreeHandle(file.handle);
  host.FreeHandle(key.handle);
}

void MsgBox(HostBridge& host, const ParameterBlock& block) {
  const Fetched text = FetchRequired(host, block, 0);
  const Fetched caption = FetchRequired(host, block, 1);
  const int32_t style = NumericArgument(block, 2);
  if (style == kNoValue) host.RaiseError(kErrorArgument);
  int button;
  {
    const FileOps& ops = file_ops();
    LockedHandle t(host, text.handle);
    LockedHandle c(host, caption.handle);
    ops.show_cursor(1);
    button = ops.message_box(ops.active_window(), Chars(t), Chars(c), unsigned(style));
    ops.show_cursor(0);
  }
  host.ReturnInteger(button, 10);
  host.FreeHandle(text.handle);
  host.FreeHandle(caption.handle);
}

void MsgBeep(HostBridge& host, const ParameterBlock& block) {
  const int32_t type = NumericArgument(block, 0);
  if (type == kNoValue) host.RaiseError(kErrorArgument);
  file_ops().message_beep(unsigned(type));
  host.ReturnLogical(1);
}

void SetSemaphore(HostBridge& host, const ParameterBlock& block) {
  const int32_t mode = NumericArgument(block, 0);
  if (mode == kNoValue) host.RaiseError(kErrorArgument);
  const unsigned previous = file_ops().set_error_mode(unsigned(mode));
  host.ReturnInteger(int32_t(previous), 10);
}

}  // namespace
}  // namespace selvat::files

namespace {
const selvat::HandlerRow kFilesRows[] = {
    {"SHORTPATH", selvat::files::ShortPath},   {"MSGBOX", selvat::files::MsgBox},
    {"MSGBEEP", selvat::files::MsgBeep},       {"GETPPS", selvat::files::GetPps},
    {"GETTFN", selvat::files::GetTfn},         {"LZEXPAND", selvat::files::LzExpand},
    {"WINHELP", selvat::files::WinHelp},       {"SETSEMAPHORE", selvat::files::SetSemaphore},
    {"ISFILE", selvat::files::IsFile},         {"CHECKDRIVE", selvat::files::CheckDrive},
    {"CHECKPATH", selvat::files::CheckPath},   {"DELETEDIR", selvat::files::DeleteDir},
    {"REMOVEFILE", selvat::files::RemoveFile}, {"MAKEDIR", selvat::files::MakeDir},
    {"RENAMEFILE", selvat::files::RenameFile}, {"COPYFILE", selvat::files::CopyFile},
    {"INSTFONT", selvat::files::InstFont},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_files = {
    kFilesRows, sizeof kFilesRows / sizeof kFilesRows[0]};
