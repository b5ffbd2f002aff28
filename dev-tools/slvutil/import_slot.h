// The import slot of one function in a loaded module's import table: what the module calls
// through, so that a tool or a test can put a recorder in the system call's place.
#pragma once

#include <windows.h>

namespace slvutil {

// The slot of function (imported by name) in module's imports from dll (letter case of the DLL
// name ignored); null when the module does not import it so.
void** import_slot(HMODULE module, const char* dll, const char* function);

}  // namespace slvutil
