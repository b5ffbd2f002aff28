// Whether a program's window takes its messages while the program waits:
//   window_answers CLASS CAPTION
// waits up to 20 s for a top-level window of that class and caption, then sends it WM_NULL
// with a 2 s limit (SMTO_ABORTIFHUNG), as Windows asks a window before it marks the program as
// not responding. Prints "answered", "hung" or "no window"; exit 0 only for answered.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HWND w = nullptr;
  for (int i = 0; i < 400 && !w; ++i) {
    w = FindWindowA(argv[1], argv[2]);
    if (!w) Sleep(50);
  }
  if (!w) {
    std::puts("no window");
    return 1;
  }
  DWORD_PTR result = 0;
  const bool answered =
      SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result) != 0;
  std::puts(answered ? "answered" : "hung");
  return answered ? 0 : 1;
}
