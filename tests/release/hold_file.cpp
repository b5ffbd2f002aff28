// Holds a file open as another program would while slvdeploy runs:
//   hold_file PATH read|none MARK
// opens PATH for reading, shared for reading (read) or not at all (none), writes MARK.held,
// and keeps it open until MARK.free appears (60 s at most). Exit 0, or 1 when PATH cannot be
// opened.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const DWORD share = std::string(argv[2]) == "read" ? FILE_SHARE_READ : 0;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  const std::string held = std::string(argv[3]) + ".held", free = std::string(argv[3]) + ".free";
  HANDLE m = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (m != INVALID_HANDLE_VALUE) CloseHandle(m);
  for (int i = 0; i < 600 && GetFileAttributesA(free.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  CloseHandle(h);
  return 0;
}
