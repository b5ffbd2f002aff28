// The program a launcher starts in the tests: records how it was started into the file that
// SELVAT_PROBE_RECORD names (written under another name, then renamed, so the test sees it
// whole) and ends at once.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int CALLBACK count_font(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM counter) {
  ++*reinterpret_cast<int*>(counter);
  return 1;
}

// How many fonts of the family this process sees.
int fonts_of(const char* family) {
  int count = 0;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesA(dc, family, reinterpret_cast<FONTENUMPROCA>(count_font),
                    reinterpret_cast<LPARAM>(&count));
  ReleaseDC(nullptr, dc);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("SELVAT_PROBE_RECORD");
  if (!record || !*record) return 3;
  char module[MAX_PATH * 2] = "", cwd[MAX_PATH * 2] = "";
  GetModuleFileNameA(nullptr, module, sizeof module);
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string out;
  out += std::string("module=") + module + "\n";
  out += std::string("cmdline=") + GetCommandLineA() + "\n";
  out += std::string("cwd=") + cwd + "\n";
  out += "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) out += "argv" + std::to_string(i) + "=" + argv[i] + "\n";
  // A family of the updater's table, added by it just before this program starts.
  out += "fonts_arial_qvi=" + std::to_string(fonts_of("Arial QVI")) + "\n";
  // The updater's start-up window must be gone before this program starts.
  out += std::string("startup_window=") +
         (FindWindowA("SelvatClass", "Обновление программы") ? "1" : "0") + "\n";
  const std::string part = std::string(record) + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return 4;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (!MoveFileExA(part.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 5;
  // A probe that stays: the launcher must not wait for it.
  if (const char* stay = std::getenv("SELVAT_PROBE_STAY_MS")) Sleep(std::atoi(stay));
  return 0;
}
