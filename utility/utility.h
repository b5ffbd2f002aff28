// Selvat.dll, the host utility library: what lies below its exports, written so that it also
// builds and is tested outside Windows. Every system call goes through a table (below) that
// tests replace with failing or recording ones; the exports (selvat.cpp) only hand their
// arguments on.
//
// Every function answers 1 or 0 as the export does and shows nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::utility {

constexpr size_t kPathSize = 260;  // path buffers of the host, terminator included
constexpr size_t kMacSize = 8;     // the longest adapter address the system reports
constexpr size_t kGuidSize = 16;

// ---- module state -------------------------------------------------------------------------

// Process attach: the module the dialog templates come from; both remembered directories
// emptied.
void on_process_attach(void* module);
void* module_handle();
const char* remembered_file_directory();  // open and save
const char* remembered_folder();          // folder

// ---- names, table type, processes, windows, adapters, GUIDs --------------------------------

// In place, capacity 260; 1 only when the short form fits (0 < length < 260), else the
// buffer is unchanged.
int to_short_name(char* path);
// Into out (260 bytes); on 0 out is empty.
int to_long_name(const char* short_path, char* out);

struct FileOps {
  // Read and write, binary, deny none, never created; -1 when it cannot be opened.
  int (*open)(const char* path);
  long (*seek)(int fd, long offset);  // absolute; the new position or -1
  // One byte at the current position, one attempt that never waits; 0 on success.
  int (*lock)(int fd);
  int (*unlock)(int fd);
  int (*write)(int fd, const void* data, unsigned count);  // bytes written or -1
  int (*close)(int fd);
};
const FileOps& system_file_ops();
void set_file_ops(const FileOps* ops);  // nullptr: the system's again

// Writes the table type 0x03 into byte 0 under a lock of that byte.
int vf2fpw(const char* path);

// Runs program with args in dir by the process-start rules and waits; 1 for exit code 0.
int shell_exec(const char* program, const char* args, const char* dir);

struct WindowOps {
  void* (*find_window)(const char* caption);  // top-level, any class, exact caption
  void (*send_close)(void* window);           // WM_CLOSE, sent (handled before it returns)
};
const WindowOps& system_window_ops();
void set_window_ops(const WindowOps* ops);

// 0 for a null or empty caption, with nothing looked up or sent.
int destroy_win(const char* caption);

// One adapter of the system's IPv4 list, in its order: the address length the system gives
// and the bytes of its address field.
struct Adapter {
  uint32_t length;
  uint8_t address[kMacSize];
};
struct AdapterOps {
  // The whole list into out (at most capacity entries); the number of adapters, or -1 when
  // the list cannot be fetched.
  int (*list)(Adapter* out, int capacity);
  // The GUID generator; 0 on success.
  long (*create_guid)(uint8_t out[kGuidSize]);
};
const AdapterOps& system_adapter_ops();
void set_adapter_ops(const AdapterOps* ops);

constexpr int kMaxAdapters = 64;

// number 0: the first adapter whose address is not all zero; n > 0: adapter n (from 1) only;
// n < 0: none. buf[0] is 0 first; no terminator after an address.
int get_mac_address(uint8_t* buf, int number);
int get_guid(uint8_t* buf);

// ---- selection dialogs --------------------------------------------------------------------

constexpr size_t kFilterTextMax = 258;  // longest filter text the host may give
// The converted filter: the text with each "|" a zero, an empty pattern after a description
// that has none, and the empty string that ends the list.
constexpr size_t kFilterListSize = kFilterTextMax + 3;
constexpr size_t kDefExtSize = 4;  // three characters and the terminator

struct ConvertedFilter {
  char list[kFilterListSize];
  char def_ext[kDefExtSize];  // empty: none
};

// False (and out cleared) for a text over kFilterTextMax characters. A null or empty text
// gives the empty list.
bool convert_filter(const char* text, ConvertedFilter* out);

// Flags as the system's open-file-name request knows them.
constexpr uint32_t kReadOnlyHidden = 0x00000004;   // OFN_HIDEREADONLY
constexpr uint32_t kHook = 0x00000020;             // OFN_ENABLEHOOK
constexpr uint32_t kTemplate = 0x00000040;         // OFN_ENABLETEMPLATE
constexpr uint32_t kPathMustExist = 0x00000800;    // OFN_PATHMUSTEXIST
constexpr uint32_t kFileMustExist = 0x00001000;    // OFN_FILEMUSTEXIST
constexpr uint32_t kRequestSize = 76;              // OPENFILENAME_SIZE_VERSION_400
constexpr uint16_t kFolderTemplate = 1536;
constexpr uint16_t kFileTemplate = 1537;

enum class Mode { open, save, folder };

// What the selection routine asks of the system's dialog; the system side turns it into the
// open-file-name structure and back.
struct DialogRequest {
  uint32_t struct_size;
  void* owner;
  void* instance;
  const char* filter;  // list of zero-terminated strings, ended by an empty one
  char* file;
  uint32_t max_file;
  const char* initial_dir;  // null: the system's choice
  const char* title;        // null: the system's own title (Open, Save As)
  uint32_t flags;
  const char* def_ext;  // null: none
  uint16_t template_id;
  bool hook;
  uint16_t file_offset;  // set by the system on acceptance
};

struct DialogOps {
  bool (*get_open_file_name)(DialogRequest* request);  // true: accepted
  bool (*get_save_file_name)(DialogRequest* request);
  void* (*active_window)();
  int (*show_cursor)(bool show);
};
const DialogOps& system_dialog_ops();
void set_dialog_ops(const DialogOps* ops);

// The selection routine of the three dialog exports (filter unused in folder mode, which
// passes its own).
int select(Mode mode, const char* filter, const char* initial_dir, const char* title,
           char* result);

}  // namespace selvat::utility
