/*
 * Converts path names, writes a type byte into a file, runs programs, closes windows, reads
 * adapter addresses and shows file and folder dialogs. Work on files, windows, adapters and
 * dialogs goes through four operation tables, which start as the system's and can be swapped for
 * substitutes. on_process_attach stores the module handle that select puts in its dialog request,
 * and select keeps the last accepted directories for later calls. The int functions return 1 for
 * success and 0 for failure.
 */
#include <cstring>

#include "common/path_names.h"
#include "common/process_start.h"
#include "utility.h"

namespace selvat::utility {

// The system's tables (system_ops.cpp).
extern const FileOps kSystemFileOps;
extern const WindowOps kSystemWindowOps;
extern const AdapterOps kSystemAdapterOps;
extern const DialogOps kSystemDialogOps;

namespace {

const FileOps* g_file_ops = &kSystemFileOps;
const WindowOps* g_window_ops = &kSystemWindowOps;
const AdapterOps* g_adapter_ops = &kSystemAdapterOps;
const DialogOps* g_dialog_ops = &kSystemDialogOps;

void* g_module = nullptr;
char g_file_directory[kPathSize];  // open and save
char g_folder[kPathSize];          // folder

// A copy cut at the buffer's size, always terminated.
void copy_text(char* to, size_t size, const char* from) {
  // size must be at least 1. With size 4, "abcd" gives n = 4, cut to 3, and the buffer holds "abc"
  // and its zero.
  size_t n = std::strlen(from);
  if (n >= size) n = size - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

const FileOps& system_file_ops() { return kSystemFileOps; }
// Null puts the system's table back, so g_file_ops is never null. The pointer is kept, not a copy
// of the table: a substitute must stay alive until it is replaced.
void set_file_ops(const FileOps* ops) { g_file_ops = ops ? ops : &kSystemFileOps; }
const WindowOps& system_window_ops() { return kSystemWindowOps; }
void set_window_ops(const WindowOps* ops) { g_window_ops = ops ? ops : &kSystemWindowOps; }
const AdapterOps& system_adapter_ops() { return kSystemAdapterOps; }
void set_adapter_ops(const AdapterOps* ops) { g_adapter_ops = ops ? ops : &kSystemAdapterOps; }
const DialogOps& system_dialog_ops() { return kSystemDialogOps; }
void set_dialog_ops(const DialogOps* ops) { g_dialog_ops = ops ? ops : &kSystemDialogOps; }

void on_process_attach(void* module) {
  g_module = module;
  g_file_directory[0] = '\0';
  g_folder[0] = '\0';
}
void* module_handle() { return g_module; }
const char* remembered_file_directory() { return g_file_directory; }
const char* remembered_folder() { return g_folder; }

// ---- names --------------------------------------------------------------------------------

int to_short_name(char* path) {
  if (!path) return 0;
  // Input and output are the same buffer and kPathSize is passed as its size, so the caller must
  // provide that much room even for a short path.
  return common::to_short_name(path, path, kPathSize) ? 1 : 0;
}

int to_long_name(const char* short_path, char* out) {
  if (!out) return 0;
  if (!short_path) {
    out[0] = '\0';
    return 0;
  }
  return common::to_long_name(short_path, out, kPathSize) ? 1 : 0;
}

// ---- table type ---------------------------------------------------------------------------

int vf2fpw(const char* path) {
  if (!path || !*path) return 0;
  const FileOps& ops = *g_file_ops;
  const int fd = ops.open(path);
  if (fd < 0) return 0;
  // If either step fails, the file is closed with nothing written.
  if (ops.seek(fd, 0) != 0 || ops.lock(fd) != 0) {
    ops.close(fd);
    return 0;
  }
  static const unsigned char kType = 0x03;
  const bool written = ops.write(fd, &kType, 1) == 1;
  // The lock covers byte 0: the position goes back there before it is released.
  ops.seek(fd, 0);
  ops.unlock(fd);
  ops.close(fd);
  return written ? 1 : 0;
}

// ---- processes and windows ----------------------------------------------------------------

int shell_exec(const char* program, const char* args, const char* dir) {
  if (!program || !*program) return 0;
  const common::StartResult r = common::run_in_directory(program, args, dir);
  // A program that runs but ends with exit code 2 gives 0, just like one that never started.
  return r.started && r.waited && r.exit_code == 0 ? 1 : 0;
}

int destroy_win(const char* caption) {
  // An empty caption would match any untitled window of any process: nothing to close.
  if (!caption || !*caption) return 0;
  void* window = g_window_ops->find_window(caption);
  if (!window) return 0;
  // The answer 1 means a window was found and sent the close, not that it has gone.
  g_window_ops->send_close(window);
  return 1;
}

// ---- adapters and GUIDs -------------------------------------------------------------------

int get_mac_address(uint8_t* buf, int number) {
  if (!buf) return 0;
  buf[0] = 0;
  static Adapter adapters[kMaxAdapters];
  const int count = g_adapter_ops->list(adapters, kMaxAdapters);
  if (count < 0) return 0;
  bool found = false;
  for (int i = 0; i < count && i < kMaxAdapters; ++i) {
    const int index = i + 1;
    // Number 0 tries the adapters in order until one has a nonzero address; a positive number
    // takes only that adapter, counted from 1; a negative one matches none. If the first address
    // is all zeros and the second is not, 0 gives the second, while 1 copies the zeros and returns
    // 0.
    if (number < 0 || (number > 0 && index != number)) continue;
    // Only this adapter's own bytes count: its length, never more than the buffer holds.
    const size_t n = adapters[i].length < kMacSize ? adapters[i].length : kMacSize;
    std::memcpy(buf, adapters[i].address, n);
    found = false;
    for (size_t k = 0; k < n; ++k)
      if (adapters[i].address[k] != 0) found = true;
    if (found || number > 0) break;
  }
  return found ? 1 : 0;
}

int get_guid(uint8_t* buf) {
  if (!buf) return 0;
  return g_adapter_ops->create_guid(buf) == 0 ? 1 : 0;
}

// ---- selection dialogs --------------------------------------------------------------------

bool convert_filter(const char* text, ConvertedFilter* out) {
  // Cleared on every call: the list after the text is all zeros, so the last part ends,
  // a description without a pattern gets an empty one, and the empty string ends the list.
  std::memset(out, 0, sizeof *out);
  if (!text) return true;
  size_t n = 0;
  while (n <= kFilterTextMax && text[n]) ++n;
  // The scan above stops one past kFilterTextMax, so a longer text is refused whole, not cut.
  if (n > kFilterTextMax) return false;
  size_t part = 0;
  bool after_dot = false, ext_done = false;
  size_t ext = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '|') {
      out->list[i] = '\0';
      ++part;
      continue;
    }
    out->list[i] = c;
    // The default extension: after the first "." of the first pattern, at most three
    // characters, ending at a mask separator or a wildcard.
    if (part != 1 || ext_done) continue;
    // In "Docs|*.docx;*.doc" the leading '*' is skipped, '.' starts the collecting, and def_ext is
    // full at "doc". In "Data|*.db;*.x" the ';' ends it at "db".
    if (!after_dot) {
      after_dot = c == '.';
    } else if (c == ';' || c == '*' || c == '?') {
      ext_done = true;
    } else {
      out->def_ext[ext++] = c;
      ext_done = ext == kDefExtSize - 1;
    }
  }
  return true;
}

int select(Mode mode, const char* filter, const char* initial_dir, const char* title,
           char* result) {
  if (!result) return 0;
  result[0] = '\0';
  static ConvertedFilter converted;
  if (!convert_filter(mode == Mode::folder ? "1.1|1.1" : filter, &converted)) return 0;

  DialogRequest request;
  std::memset(&request, 0, sizeof request);
  request.struct_size = kRequestSize;
  request.owner = g_dialog_ops->active_window();
  request.instance = g_module;
  request.filter = converted.list;
  request.file = result;
  request.max_file = kPathSize;
  // Open and save share one remembered directory; folders have their own. A nonempty initial_dir
  // wins over it, and with neither the zeroed field stays as it is.
  char* remembered = mode == Mode::folder ? g_folder : g_file_directory;
  if (initial_dir && *initial_dir)
    request.initial_dir = initial_dir;
  else if (remembered[0])
    request.initial_dir = remembered;
  request.title = title && *title ? title : nullptr;
  request.def_ext = converted.def_ext[0] ? converted.def_ext : nullptr;
  request.flags = (mode == Mode::open ? kFileMustExist : kPathMustExist) | kReadOnlyHidden |
                  kHook | kTemplate;
  request.template_id = mode == Mode::folder ? kFolderTemplate : kFileTemplate;
  request.hook = true;

  g_dialog_ops->show_cursor(true);
  const bool accepted = mode == Mode::open ? g_dialog_ops->get_open_file_name(&request)
                                           : g_dialog_ops->get_save_file_name(&request);
  g_dialog_ops->show_cursor(false);

  size_t length = 0;
  while (length < kPathSize && result[length]) ++length;
  // length == kPathSize means no terminator was found, and an offset beyond length would put the
  // cuts below outside the text. A refused result is emptied and the remembered directory stays
  // unchanged.
  if (!accepted || length == 0 || length == kPathSize || request.file_offset > length) {
    result[0] = '\0';
    return 0;
  }
  if (mode == Mode::folder) {
    // With "C:\Data\x" and file_offset 8, the caller gets "C:\Data\", which is also remembered.
    // For files only the remembered copy is cut; result keeps the full name.
    result[request.file_offset] = '\0';
    copy_text(g_folder, sizeof g_folder, result);
  } else {
    copy_text(g_file_directory, sizeof g_file_directory, result);
    g_file_directory[request.file_offset] = '\0';
  }
  return 1;
}

}  // namespace selvat::utility
