// The system's side of the utility library's tables. Outside Windows every call fails: the
// logic above them is tested there through tables of fakes.
#include <cstddef>
#include <cstring>

#include "utility.h"

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>
#include <cstdlib>
#endif

namespace selvat::utility {

#ifdef _WIN32
namespace {

// Fills three tables of function pointers, for files, for adapters and GUIDs, and for dialogs,
// through which the library reaches the system. On Windows the entries are thin wrappers over the
// C runtime and Win32; elsewhere they are stubs that report failure. No state is kept here: a
// descriptor or request passes from caller to wrapper and back, so the order of calls, such as
// seek before lock, is the caller's to keep.
int sys_open(const char* path) {
  // Without _O_CREAT a missing file gives -1, and the permission bits go unused.
  return _sopen(path, _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
}
long sys_seek(int fd, long offset) { return _lseek(fd, offset, SEEK_SET); }
// The locked byte is the one at the current position. Writing one byte at 0 moves the position to
// 1, so the caller must seek back to 0 before unlocking.
int sys_lock(int fd) { return _locking(fd, _LK_NBLCK, 1); }
int sys_unlock(int fd) { return _locking(fd, _LK_UNLCK, 1); }
int sys_write(int fd, const void* data, unsigned count) { return _write(fd, data, count); }
int sys_close(int fd) { return _close(fd); }

int sys_list_adapters(Adapter* out, int capacity) {
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  if (size == 0) return -1;
  auto* info = static_cast<IP_ADAPTER_INFO*>(std::malloc(size));
  if (!info) return -1;
  // The list can outgrow the measured size between the two calls; this one then fails and the
  // buffer is still freed.
  if (GetAdaptersInfo(info, &size) != ERROR_SUCCESS) {
    std::free(info);
    return -1;
  }
  int n = 0;
  for (const IP_ADAPTER_INFO* a = info; a && n < capacity; a = a->Next, ++n) {
    out[n].length = a->AddressLength;
    // Copies the whole address field whatever its length, so bytes past length are not part of the
    // address.
    std::memcpy(out[n].address, a->Address, kMacSize);
  }
  std::free(info);
  return n;
}

long sys_create_guid(uint8_t out[kGuidSize]) {
  GUID guid;
  const HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) return hr;
  std::memcpy(out, &guid, kGuidSize);
  return 0;
}

// The hook of every selection dialog: the focus to the dialog when it opens; the system's
// own dialog procedure handles everything.
UINT_PTR CALLBACK dialog_hook(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) SetFocus(dialog);
  return 0;
}

// Open and save differ only in the function passed as call. Fields not set below stay zero, and
// the chosen path lands directly in the caller's r->file.
bool run_dialog(BOOL(WINAPI* call)(LPOPENFILENAMEA), DialogRequest* r) {
  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = r->struct_size;
  ofn.hwndOwner = static_cast<HWND>(r->owner);
  ofn.hInstance = static_cast<HINSTANCE>(r->instance);
  ofn.lpstrFilter = r->filter;
  ofn.lpstrFile = r->file;
  ofn.nMaxFile = r->max_file;
  ofn.lpstrInitialDir = r->initial_dir;
  ofn.lpstrTitle = r->title;
  ofn.Flags = r->flags;
  ofn.lpstrDefExt = r->def_ext;
  ofn.lpfnHook = r->hook ? dialog_hook : nullptr;
  ofn.lpTemplateName = MAKEINTRESOURCEA(r->template_id);
  const bool accepted = call(&ofn) != FALSE;
  // Copied on cancel too, so it means something only when true is returned. For C:\a\b.txt it is
  // 5, the index of the b.
  r->file_offset = ofn.nFileOffset;
  return accepted;
}

bool sys_get_open(DialogRequest* r) { return run_dialog(GetOpenFileNameA, r); }
bool sys_get_save(DialogRequest* r) { return run_dialog(GetSaveFileNameA, r); }
void* sys_active_window() { return GetActiveWindow(); }
int sys_show_cursor(bool show) { return ShowCursor(show ? TRUE : FALSE); }

}  // namespace

static_assert(sizeof(OPENFILENAMEA) >= kRequestSize, "the request's NT 4.0 size");
// With 4-byte pointers lpTemplateName starts at 72, and 72 + 4 = 76; a 64-bit build stops here.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kRequestSize, "the request's NT 4.0 size");
static_assert(OFN_HIDEREADONLY == kReadOnlyHidden && OFN_ENABLEHOOK == kHook &&
                  OFN_ENABLETEMPLATE == kTemplate && OFN_PATHMUSTEXIST == kPathMustExist &&
                  OFN_FILEMUSTEXIST == kFileMustExist,
              "flags as the system knows them");

// A const at namespace scope is local to its file unless declared extern. The entries are
// positional and must follow the order of FileOps.
extern const FileOps kSystemFileOps = {sys_open, sys_seek, sys_lock, sys_unlock, sys_write,
                                       sys_close};
extern const AdapterOps kSystemAdapterOps = {sys_list_adapters, sys_create_guid};
extern const DialogOps kSystemDialogOps = {sys_get_open, sys_get_save, sys_active_window,
                                           sys_show_cursor};
#else
namespace {
int no_open(const char*) { return -1; }
long no_seek(int, long) { return -1; }
// Stands in for lock, unlock and close, which share a signature.
int no_fd(int) { return -1; }
int no_write(int, const void*, unsigned) { return -1; }
int no_list(Adapter*, int) { return -1; }
long no_guid(uint8_t*) { return -1; }
bool no_dialog(DialogRequest*) { return false; }
void* no_window() { return nullptr; }
int no_cursor(bool) { return 0; }
}  // namespace
extern const FileOps kSystemFileOps = {no_open, no_seek, no_fd, no_fd, no_write, no_fd};
extern const AdapterOps kSystemAdapterOps = {no_list, no_guid};
extern const DialogOps kSystemDialogOps = {no_dialog, no_dialog, no_window, no_cursor};
#endif

}  // namespace selvat::utility
