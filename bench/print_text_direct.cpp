// The peer of PRINTTEXT in the print benchmark: the same GDI calls that one PRINTTEXT makes
// (modes, font, metrics, DrawTextA, modes and font back), made directly on the default
// printer, COUNT times on one page.
//   print_text_direct.exe COUNT
// Prints the calls per second and the time of one box.

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  char name[256];
  DWORD n = sizeof name;
  if (count <= 0 || !GetDefaultPrinterA(name, &n)) {
    std::fprintf(stderr, "usage: print_text_direct.exe COUNT (needs a default printer)\n");
    return 2;
  }
  HDC dc = CreateDCA(nullptr, name, nullptr, nullptr);
  DOCINFOA info = {sizeof info, "Vadir Uradud", nullptr, nullptr, 0};
  if (!dc || StartDocA(dc, &info) <= 0) return 1;
  StartPage(dc);
  const char text[] = "Proba pechati";
  // The box and font of the benchmark's PRINTTEXT (10000, 10000, 2500, 30000, 10 points) on
  // a 600-dpi printer with margins of 150 and 300.
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < count; ++i) {
    RECT box = {450, 300, 2250, 450};
    const int map = SetMapMode(dc, MM_TEXT);
    const int bk = SetBkMode(dc, TRANSPARENT);
    HFONT font = CreateFontA(-83, 0, 0, 0, 700, 0, 0, 0, RUSSIAN_CHARSET, OUT_STROKE_PRECIS,
                             CLIP_STROKE_PRECIS, DRAFT_QUALITY, VARIABLE_PITCH | FF_ROMAN, "Arial");
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm;
    if (GetTextMetricsA(dc, &tm) && tm.tmHeight > 0) {
      int lines = static_cast<int>((box.bottom - box.top) / double(tm.tmHeight) + 0.1);
      if (lines < 1) lines = 1;
      box.bottom = box.top + lines * tm.tmHeight;
      DrawTextA(dc, text, -1, &box, lines == 1 ? DT_SINGLELINE : DT_WORDBREAK);
    }
    SetMapMode(dc, map);
    SetBkMode(dc, bk);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  QueryPerformanceCounter(&t1);
  EndPage(dc);
  EndDoc(dc);
  DeleteDC(dc);
  const double s = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
  std::printf("direct GDI: %d boxes in %.3f s = %.0f calls/s, %.4f ms a box\n", count, s,
              s > 0 ? count / s : 0.0, s * 1000 / count);
  return 0;
}
