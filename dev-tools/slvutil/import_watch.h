// What the loaded Selvat.dll asked of the system during one export call, seen on its way: the
// import slots of the library for the calls below are pointed at recorders that call the
// system and note its answer (and hand back the same result and last error). The export's
// behaviour is unchanged; slvutil uses the notes to say why a call gave 0.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace slvutil {

struct ImportNotes {
  // SetCurrentDirectoryA: the first call of the export (ShellExec entering its directory).
  bool entered_called = false;
  std::string entered;
  BOOL entered_ok = FALSE;
  DWORD entered_error = 0;
  // GetFileAttributesA: every name looked at, with the current directory at the time.
  std::vector<std::string> looked_at;
  std::string looked_in;
  // CreateProcessA
  bool create_called = false;
  std::string application;
  BOOL create_ok = FALSE;
  DWORD create_error = 0;
  // GetExitCodeProcess
  bool exit_known = false;
  DWORD exit_code = 0;
  // GetShortPathNameA / GetLongPathNameA
  bool path_called = false;
  DWORD path_length = 0, path_capacity = 0, path_error = 0;
  // FindWindowA
  bool find_called = false;
  HWND found = nullptr;
};

// Points the library's slots at the recorders; false when one of them is missing.
bool watch_imports(HMODULE library, std::string* missing);
ImportNotes& import_notes();
void clear_import_notes();

// The system's text for an error, with any insert (%1) filled with name (or left out when
// name is empty), as UTF-8: "error 2: Не удается найти указанный файл."
std::string system_error(DWORD error, const std::string& name_utf8 = "");

}  // namespace slvutil
