// The least work of the updater's job, for bench/launcher-noop.sh to pair slvstart.exe with: a
// plain Win32 program that shares no code with it and does only what the job requires, started
// the same way (from the server folder under a program's name, the local folder as working
// folder, no arguments):
//   the start-up window (class, window, its text drawn once, no message loop);
//   the nine listings, one lookup of each file's local path, the size and the last-write second
//   compared; the program table's names never copied; paths that do not fit passed over;
//   a file to copy (the safe way): a temporary name in its local folder made new, the server
//   file copied over it, its size checked, one move over the local name; an existing local
//   file's attributes made writable first;
//   the twelve font families tested, a missing one's file added, one broadcast when any was
//   missing;
//   the local program started, not waited for.
// Not done, since the job does not need it: our leftovers' cleanup, the volume's kind, the
// source looked at again after its copy, the attributes put back after a failed copy.
// Exit status 0 when every file was brought and the program started, else 1.
//   updater_bound.exe --missing-fonts: exit status = the number of the twelve families the
//   system lacks (how the benchmark checks the fonts it arranged).
#include <windows.h>

#include <cstring>

namespace {

const char* const kPrograms[][2] = {
    {"Kovalem.exe", "~Kvlm.exe"},    {"Slvstart.exe", "~Slvst.exe"},
    {"Pelvorin.exe", "~Plvrn.exe"},  {"Zandrix.exe", "~Zndrx.exe"},
    {"Gulmaret.exe", "~Glmrt.exe"},  {"Ilm.exe", "~Ilm.exe"},
    {"Fanolith.exe", "~Fnlth.exe"},  {"Vimbrel.exe", "~Vmbrl.exe"},
    {"KQ.exe", "~KQ.exe"},           {"Telvano.exe", "~Tlvno.exe"},
    {"ATelvano.exe", "~ATlvno.exe"}, {"Tessalin.exe", "~Tsslin.exe"},
    {"Drumvale.exe", "~Drmvl.exe"},  {"ZQ.exe", "~ZQ.exe"},
    {"Lumbrix.exe", "~Lumbrix.exe"}, {"XJ.exe", "~XJ.exe"},
    {"XJPlus.exe", "~XJPlus.exe"},   {"Quendal.exe", "~Quendal.exe"},
    {"Station.dbf", nullptr},
};
const char* const kPasses[][3] = {  // server subfolder, local subfolder, mask
    {"", "", "*.exe"}, {"", "", "*.dll"}, {"", "", "*.fll"},
    {"", "", "*.ocx"}, {"", "", "*.tlb"}, {"", "", "*.app"},
    {"", "", "*.bat"}, {"Reports\\", "Reports\\", "*.*"}, {"STATION\\", "", "*.*"},
};
const char* const kFonts[][2] = {
    {"Arial QVI", "AriQvi.ttf"},          {"Courier QVI", "CouQvi.ttf"},
    {"Times QVI", "TimQvi.ttf"},          {"Kestow BC Wide", "KBC_wide.ttf"},
    {"Kestow BC Lite Wide", "KBCLW.ttf"}, {"QVISerif", "qviserif.fon"},
    {"QVISans Serif", "QVISSerf.fon"},    {"SlvFixed", "SlvFixed.fon"},
    {"SlvCourS", "SlvCourS.fon"},         {"SlvCourL", "SlvCourL.fon"},
    {"SlvTreeS", "SlvTreeS.fon"},         {"SlvTreeL", "SlvTreeL.fon"},
};

int table_row(const char* name) {
  for (int i = 0; i < 19; ++i)
    if (lstrcmpiA(name, kPrograms[i][0]) == 0) return i;
  return -1;
}

bool join(char* out, const char* a, const char* b, const char* c) {
  const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  if (la + lb + lc + 1 > MAX_PATH) return false;
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

// The complete copy: a new temporary file beside the local one, the copy, its size, one move.
bool copy_whole(const char* server, const char* local, const WIN32_FIND_DATAA& entry,
                const char* local_folder, unsigned& number) {
  char temporary[MAX_PATH];
  char name[16];
  wsprintfA(name, "~b%08x.tmp", ++number);
  if (!join(temporary, local_folder, name, "")) return false;
  HANDLE h = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA copy;
  if (CopyFileExA(server, temporary, nullptr, nullptr, nullptr, 0) &&
      GetFileAttributesExA(temporary, GetFileExInfoStandard, &copy) &&
      copy.nFileSizeHigh == entry.nFileSizeHigh && copy.nFileSizeLow == entry.nFileSizeLow &&
      MoveFileExA(temporary, local, MOVEFILE_REPLACE_EXISTING))
    return true;
  SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(temporary);
  return false;
}

int CALLBACK count_one(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM counter) {
  ++*reinterpret_cast<int*>(counter);
  return 1;
}

bool family_present(const char* family) {
  int count = 0;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesA(dc, family, reinterpret_cast<FONTENUMPROCA>(count_one),
                    reinterpret_cast<LPARAM>(&count));
  ReleaseDC(nullptr, dc);
  return count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--missing-fonts") == 0) {
    int missing = 0;
    for (const auto& font : kFonts) missing += family_present(font[0]) ? 0 : 1;
    return missing;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "SelvatClass";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "SelvatClass", "Обновление программы", WS_OVERLAPPEDWINDOW,
                                (GetSystemMetrics(SM_CXFULLSCREEN) - 350) / 2,
                                (GetSystemMetrics(SM_CYFULLSCREEN) - 100) / 2, 350, 100, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWDEFAULT);
  HDC dc = GetDC(window);
  HFONT font = CreateFontA(-MulDiv(20, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0,
                           0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Times New Roman");
  HGDIOBJ previous = SelectObject(dc, font);
  TextOutA(dc, 5, 5, "Подождите...", 12);
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(window, dc);
  UpdateWindow(window);

  // Argument 0: the server folder and the own name; the working folder: the local one.
  char server_dir[MAX_PATH] = "", own[MAX_PATH] = "", local_dir[MAX_PATH];
  const char* a0 = argc > 0 ? argv[0] : "";
  const char* cut = a0;
  for (const char* p = a0; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
  if (static_cast<size_t>(cut - a0) >= MAX_PATH || std::strlen(cut) >= MAX_PATH) return 1;
  std::memcpy(server_dir, a0, cut - a0);
  server_dir[cut - a0] = '\0';
  std::strcpy(own, cut);
  const DWORD n = GetCurrentDirectoryA(MAX_PATH - 1, local_dir);
  if (n == 0 || n >= MAX_PATH - 1) return 1;
  if (local_dir[n - 1] != '\\') std::strcpy(local_dir + n, "\\");

  bool all = true;
  unsigned number = GetTickCount();
  char pattern[MAX_PATH], server[MAX_PATH], local[MAX_PATH], local_folder[MAX_PATH];
  for (const auto& pass : kPasses) {
    if (pass[1][0] && join(local_folder, local_dir, "Reports", ""))
      CreateDirectoryA(local_folder, nullptr);
    if (!join(local_folder, local_dir, pass[1], "") ||
        !join(pattern, server_dir, pass[0], pass[2])) {
      all = false;
      continue;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!join(server, server_dir, pass[0], entry.cFileName) ||
          !join(local, local_dir, pass[1], entry.cFileName)) {
        all = false;
        continue;
      }
      WIN32_FILE_ATTRIBUTE_DATA seen;
      const bool exists = GetFileAttributesExA(local, GetFileExInfoStandard, &seen) != 0;
      if (exists && seen.nFileSizeHigh == entry.nFileSizeHigh &&
          seen.nFileSizeLow == entry.nFileSizeLow) {
        const auto second = [](const FILETIME& t) {
          return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
                 10000000u;
        };
        if (second(seen.ftLastWriteTime) == second(entry.ftLastWriteTime)) continue;
      }
      if (table_row(entry.cFileName) >= 0) continue;
      if (exists) SetFileAttributesA(local, entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      if (!copy_whole(server, local, entry, local_folder, number)) all = false;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  DestroyWindow(window);

  bool missing = false;
  for (const auto& font_row : kFonts) {
    if (family_present(font_row[0])) continue;
    missing = true;
    if (join(local, local_dir, font_row[1], "")) AddFontResourceA(local);
  }
  if (missing) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
  }

  const int row = table_row(own);
  char program[MAX_PATH], command[MAX_PATH + 2];
  const bool named = row >= 0 && kPrograms[row][1]
                         ? join(program, local_dir, kPrograms[row][1], "")
                         : join(program, local_dir, "~", own);
  bool started = false;
  if (named) {
    const bool blank = std::strchr(program, ' ') || std::strchr(program, '\t');
    wsprintfA(command, blank ? "\"%s\"" : "%s", program);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    started = CreateProcessA(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &pi) != 0;
    if (started) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  return all && started ? 0 : 1;
}
