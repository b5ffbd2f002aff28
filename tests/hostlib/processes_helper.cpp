// A program for the tests of the process and window functions, started by them:
//   helper [exit N] [ARG...]        appends its command line and current directory to the file
//                                   named by SELVAT_HELPER_LOG, then ends with exit code N (0)
//   helper clip CAPTION MSG KIND TEXT [KIND TEXT]...
//                                   for each pair, puts TEXT on the clipboard (KIND a: CF_TEXT,
//                                   u: CF_UNICODETEXT, l: CF_TEXT of the stop report followed by
//                                   274 x, 300 bytes in all) and posts message MSG + i to the
//                                   window with that caption; a clipboard change wakes no
//                                   waiting thread, the message does
//   helper quit CAPTION CODE        posts WM_QUIT with that code to the window
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Log() {
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("SELVAT_HELPER_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  FILE* f = std::fopen(path, "ab");
  if (!f) return;
  std::fprintf(f, "CMD %s\nCWD %s\n", GetCommandLineA(), cwd);
  std::fclose(f);
}

HWND FindTarget(const char* caption) {
  for (int i = 0; i < 200; ++i) {
    if (HWND w = FindWindowA(nullptr, caption)) return w;
    Sleep(10);
  }
  return nullptr;
}

bool Put(const std::string& kind, const std::string& text) {
  bool open = false;
  for (int i = 0; i < 200 && !(open = OpenClipboard(nullptr) != 0); ++i) Sleep(10);
  if (!open) return false;
  EmptyClipboard();
  HGLOBAL block = nullptr;
  if (kind == "u") {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    block = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(wchar_t));
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, static_cast<wchar_t*>(GlobalLock(block)), n);
  } else {
    const std::string bytes = kind == "l" ? "Selvat Application Stopped" + std::string(274, 'x') : text;
    block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    std::memcpy(GlobalLock(block), bytes.c_str(), bytes.size() + 1);
  }
  GlobalUnlock(block);
  const bool ok = SetClipboardData(kind == "u" ? CF_UNICODETEXT : CF_TEXT, block) != nullptr;
  CloseClipboard();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "clip" && argc >= 6) {
    HWND target = FindTarget(argv[2]);
    if (!target) return 20;
    const UINT message = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    for (int i = 4; i + 1 < argc; i += 2) {
      if (!Put(argv[i], argv[i + 1])) return 21;
      PostMessageA(target, message + (i - 4) / 2, 0, 0);
      Sleep(300);
    }
    return 0;
  }
  if (mode == "quit" && argc == 4) {
    HWND target = FindTarget(argv[2]);
    if (!target) return 20;
    PostMessageA(target, WM_QUIT, static_cast<WPARAM>(std::atoi(argv[3])), 0);
    return 0;
  }
  Log();
  return mode == "exit" && argc > 2 ? std::atoi(argv[2]) : 0;
}
