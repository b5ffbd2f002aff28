#include "import_watch.h"

#include "import_slot.h"

#include <cstring>

namespace slvutil {
namespace {

ImportNotes g_notes;

decltype(&SetCurrentDirectoryA) real_set_dir;
decltype(&GetFileAttributesA) real_attributes;
decltype(&CreateProcessA) real_create;
decltype(&GetExitCodeProcess) real_exit_code;
decltype(&GetShortPathNameA) real_short;
decltype(&GetLongPathNameA) real_long;
decltype(&FindWindowA) real_find;

BOOL WINAPI note_set_dir(LPCSTR path) {
  const BOOL ok = real_set_dir(path);
  const DWORD error = GetLastError();
  if (!g_notes.entered_called) {
    g_notes.entered_called = true;
    g_notes.entered = path ? path : "";
    g_notes.entered_ok = ok;
    g_notes.entered_error = error;
  }
  SetLastError(error);
  return ok;
}

DWORD WINAPI note_attributes(LPCSTR path) {
  const DWORD a = real_attributes(path);
  const DWORD error = GetLastError();
  g_notes.looked_at.push_back(path ? path : "");
  char dir[MAX_PATH] = "";
  const DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
  g_notes.looked_in = n > 0 && n < sizeof dir ? dir : "";
  SetLastError(error);
  return a;
}

BOOL WINAPI note_create(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                        BOOL inherit, DWORD flags, LPVOID env, LPCSTR dir, LPSTARTUPINFOA si,
                        LPPROCESS_INFORMATION pi) {
  const BOOL ok = real_create(application, command_line, pa, ta, inherit, flags, env, dir, si, pi);
  const DWORD error = GetLastError();
  g_notes.create_called = true;
  g_notes.application = application ? application : "";
  g_notes.create_ok = ok;
  g_notes.create_error = error;
  SetLastError(error);
  return ok;
}

BOOL WINAPI note_exit_code(HANDLE process, LPDWORD code) {
  const BOOL ok = real_exit_code(process, code);
  const DWORD error = GetLastError();
  if (ok && code) {
    g_notes.exit_known = true;
    g_notes.exit_code = *code;
  }
  SetLastError(error);
  return ok;
}

DWORD note_path(DWORD n, DWORD capacity) {
  const DWORD error = GetLastError();
  g_notes.path_called = true;
  g_notes.path_length = n;
  g_notes.path_capacity = capacity;
  g_notes.path_error = error;
  SetLastError(error);
  return n;
}
DWORD WINAPI note_short(LPCSTR path, LPSTR out, DWORD capacity) {
  return note_path(real_short(path, out, capacity), capacity);
}
DWORD WINAPI note_long(LPCSTR path, LPSTR out, DWORD capacity) {
  return note_path(real_long(path, out, capacity), capacity);
}

HWND WINAPI note_find(LPCSTR cls, LPCSTR caption) {
  const HWND w = real_find(cls, caption);
  const DWORD error = GetLastError();
  g_notes.find_called = true;
  g_notes.found = w;
  SetLastError(error);
  return w;
}


template <typename F>
bool redirect(HMODULE library, const char* dll, const char* function, F* real, F to, std::string* missing) {
  void** slot = import_slot(library, dll, function);
  if (!slot) {
    *missing += (missing->empty() ? "" : " ") + std::string(function);
    return false;
  }
  *real = reinterpret_cast<F>(*slot);
  DWORD old;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = reinterpret_cast<void*>(to);
  VirtualProtect(slot, sizeof *slot, old, &old);
  return true;
}

std::string ansi_to_utf8(const std::string& text) {
  if (text.empty()) return text;
  const int wn = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring w(size_t(wn > 0 ? wn : 0), L'\0');
  if (wn > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &w[0], wn);
  const int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(un > 0 ? un : 0), '\0');
  if (un > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &out[0], un, nullptr, nullptr);
  return out;
}

}  // namespace

bool watch_imports(HMODULE library, std::string* missing) {
  bool all = true;
  all &= redirect(library, "KERNEL32.dll", "SetCurrentDirectoryA", &real_set_dir, &note_set_dir, missing);
  all &= redirect(library, "KERNEL32.dll", "GetFileAttributesA", &real_attributes, &note_attributes, missing);
  all &= redirect(library, "KERNEL32.dll", "CreateProcessA", &real_create, &note_create, missing);
  all &= redirect(library, "KERNEL32.dll", "GetExitCodeProcess", &real_exit_code, &note_exit_code, missing);
  all &= redirect(library, "KERNEL32.dll", "GetShortPathNameA", &real_short, &note_short, missing);
  all &= redirect(library, "KERNEL32.dll", "GetLongPathNameA", &real_long, &note_long, missing);
  all &= redirect(library, "USER32.dll", "FindWindowA", &real_find, &note_find, missing);
  return all;
}

ImportNotes& import_notes() { return g_notes; }
void clear_import_notes() { g_notes = ImportNotes(); }

std::string system_error(DWORD error, const std::string& name_utf8) {
  char text[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  std::string t = ansi_to_utf8(text);
  // Inserts (%1 to %99) are the name; a message without a name keeps none.
  std::string filled;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
      ++i;
      while (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') ++i;
      filled += name_utf8;
      continue;
    }
    filled += t[i];
  }
  while (!filled.empty() && (filled.back() == '\n' || filled.back() == '\r' || filled.back() == ' '))
    filled.pop_back();
  return "error " + std::to_string(error) + (filled.empty() ? "" : ": " + filled);
}

}  // namespace slvutil
