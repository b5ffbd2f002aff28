// SlvSwitch.exe program [argument]: starts the program with the one argument and ends at once,
// without waiting; shows nothing and always ends with exit code 0.
#include <windows.h>

#include "common/process_start.h"
#include "launchers/window-class/selvat_class.h"

using namespace selvat::launchers;

int main(int argc, char** argv) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  register_selvat_class(instance);
  HWND window = CreateWindowExA(0, kSelvatClassName, "", WS_OVERLAPPEDWINDOW, 10, 10, 10, 10,
                                nullptr, nullptr, instance, nullptr);
  if (!window) return 0;
  ShowWindow(window, SW_HIDE);
  if (argc < 2) return 0;
  // Argument 3 on is not handed on.
  selvat::common::start_program(argv[1], argc > 2 ? argv[2] : "", false);
  return 0;
}
