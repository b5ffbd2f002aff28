// The launchers' window class and the updater's start-up window: in this process through the
// code the deliverables link, and in the real slvstart.exe found by a watcher while it copies.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "launcher_support.h"
#include "launchers/window-class/selvat_class.h"
#include "startup_window.h"

using namespace launcher_test;
using namespace selvat::launchers;

namespace {

// Checks the window class registered by the launchers and the small window the updater shows while
// it copies. The pure parts (class fields, position, font, texts) are tested by direct calls. The
// rest starts a copy of the real updater, polls the desktop for a window with the expected class,
// caption and process id, and inspects it while the process still runs. Its client area is
// captured from the screen and compared with a picture drawn here by the same GDI calls the text
// needs, so both pass through the same font rendering. Whatever depends on the live window is read
// before the wait for the process to end.
const char kCaption[] = "Обновление программы";

// 32-bit pixels of a screen rectangle (or of a bitmap drawn by draw).
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, top row first
  // Masks off the top byte, which GDI leaves without a meaning in 32-bit pixels. There is no
  // bounds check: x and y must lie inside width and height.
  uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x] & 0xFFFFFF; }
};

// The caller owns the bitmap; the memory behind bits belongs to it and goes with DeleteObject, so
// pixels must be copied out first.
HBITMAP dib(HDC dc, int w, int h, void** bits) {
  BITMAPINFO bi;
  ZeroMemory(&bi, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the bitmap top-down, the row order Pixels::at relies on. At 32 bits a
  // pixel, rows need no padding, so width * height values lie in one run.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Reads the screen itself, not the window, so anything lying over the rectangle is captured too.
Pixels capture(const RECT& r) {
  Pixels p;
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bmp = dib(screen, p.width, p.height, &bits);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY);
  // GDI may batch drawing calls; without the flush the bits could be read before the copy has
  // reached them.
  GdiFlush();
  p.rgb.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + p.width * p.height);
  // A bitmap still selected into a device context cannot be deleted, hence the old one goes back
  // first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

// What the client area must show: the window colour, the text at (5, 5) in the start-up font.
Pixels reference(int w, int h) {
  Pixels p;
  p.width = w;
  p.height = h;
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bmp = dib(screen, w, h, &bits);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all = {0, 0, w, h};
  FillRect(mem, &all, GetSysColorBrush(COLOR_WINDOW));
  LOGFONTA lf;
  ZeroMemory(&lf, sizeof lf);
  // 20 points in pixels, negative to ask for character height rather than cell height: at 96 dpi
  // 20 * 96 / 72 = 26.67, rounded by MulDiv to 27, so -27.
  lf.lfHeight = -MulDiv(20, dpi, 72);
  lf.lfWeight = 400;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(lf.lfFaceName, "Times New Roman");
  HFONT f = CreateFontIndirectA(&lf);
  HGDIOBJ of = SelectObject(mem, f);
  // TextOutA fills the cells behind the glyphs with this colour; the default white would show
  // wherever the window colour differs.
  SetBkColor(mem, GetSysColor(COLOR_WINDOW));
  SetTextColor(mem, RGB(0, 0, 0));
  // The length counts bytes: nine Cyrillic letters and three dots make 12 only when the literal is
  // compiled in a single-byte code page.
  TextOutA(mem, 5, 5, "Подождите...", 12);
  GdiFlush();
  p.rgb.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + w * h);
  SelectObject(mem, of);
  DeleteObject(f);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

// Dark means a channel sum below 384, an average under 128: 0x7F7F7F (381) is dark, 0x808080 (384)
// is not. Small shade differences at smoothed glyph edges therefore mostly do not count.
bool dark(uint32_t c) {
  return ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) < 3 * 128;
}

// Pixels where one image is dark and the other is not; and how many are dark in want.
struct Difference {
  int mismatched = 0, dark_wanted = 0;
};
// Covers only the area both images share. An empty capture gives 0 and 0, which would pass a ratio
// check, so the caller must also require a minimum of dark_wanted.
Difference compare(const Pixels& got, const Pixels& want) {
  Difference d;
  for (int y = 0; y < want.height && y < got.height; ++y)
    for (int x = 0; x < want.width && x < got.width; ++x) {
      d.dark_wanted += dark(want.at(x, y));
      d.mismatched += dark(want.at(x, y)) != dark(got.at(x, y));
    }
  return d;
}

// Keeps a picture for a person to look at; a file that cannot be opened is skipped without failing
// the test.
void save_bmp(const Pixels& p, const std::string& path) {
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  ZeroMemory(&fh, sizeof fh);
  ZeroMemory(&ih, sizeof ih);
  ih.biSize = sizeof ih;
  ih.biWidth = p.width;
  ih.biHeight = -p.height;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  ih.biCompression = BI_RGB;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + DWORD(p.rgb.size() * 4);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(&fh, sizeof fh, 1, f);
  std::fwrite(&ih, sizeof ih, 1, f);
  std::fwrite(p.rgb.data(), 4, p.rgb.size(), f);
  std::fclose(f);
}

// GetClientRect puts its origin at (0, 0), so right and bottom are the width and height, added
// here to the client origin in screen coordinates.
RECT client_on_screen(HWND w) {
  RECT c;
  GetClientRect(w, &c);
  POINT o = {0, 0};
  ClientToScreen(w, &o);
  RECT r = {o.x, o.y, o.x + c.right, o.y + c.bottom};
  return r;
}

}  // namespace

TEST(LauncherClass, Attributes) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  // A failed registration ends the test here, since the class read back below would not exist.
  ASSERT_NE(register_selvat_class(inst), 0);
  WNDCLASSA wc;
  ASSERT_TRUE(GetClassInfoA(inst, "SelvatClass", &wc));
  EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(reinterpret_cast<void*>(wc.lpfnWndProc), reinterpret_cast<void*>(DefWindowProcA));
  EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(wc.hIcon, nullptr);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  const WNDCLASSA mine = selvat_class(inst);
  ASSERT_NE(mine.lpszMenuName, nullptr);
  EXPECT_STREQ(mine.lpszMenuName, "");
  EXPECT_STREQ(mine.lpszClassName, "SelvatClass");
  // Frees the class name in this process, so that a later registration under it does not fail as a
  // duplicate.
  UnregisterClassA("SelvatClass", inst);
}

TEST(StartupWindow, PlaceFontAndTexts) {
  // Centres a 350 by 100 window: (1024 - 350) / 2 = 337 and (779 - 100) / 2 = 339.5, cut to 339.
  EXPECT_EQ(startup_origin(1024, 779).x, 337);
  EXPECT_EQ(startup_origin(1024, 779).y, 339);
  EXPECT_EQ(startup_origin(351, 101).x, 0);  // integer division
  const LOGFONTA f = wait_font(96);
  EXPECT_EQ(f.lfHeight, -27);
  // 20 * 120 / 72 = 33.33, which rounds down, while the 96 dpi case above rounds up; together they
  // pin the rounding.
  EXPECT_EQ(wait_font(120).lfHeight, -33);
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(f.lfCharSet, DEFAULT_CHARSET);
  EXPECT_STREQ(f.lfFaceName, "Times New Roman");
  // The OR is zero only if each of these fields is zero, so one check covers them all.
  EXPECT_EQ(f.lfWidth | f.lfEscapement | f.lfOrientation | f.lfItalic | f.lfUnderline |
                f.lfStrikeOut | f.lfOutPrecision | f.lfClipPrecision | f.lfQuality |
                f.lfPitchAndFamily,
            0);
  // The texts in Windows-1251, byte for byte.
  EXPECT_STREQ(kStartupCaption, "\xCE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB");
  EXPECT_STREQ(kWaitText, "\xCF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5...");
  EXPECT_EQ(std::strlen(kWaitText), 12u);
}

// The real updater's window while it copies 1,000 files: where it is, what it is, what it shows.
TEST(StartupWindow, SeenWhileTheUpdaterCopies) {
  Scratch scratch("lnw");
  const std::string server = scratch / "S", local = scratch / "L";
  make_dir(server);
  make_dir(local);
  const std::string exe = server + "\\Kovalem.exe";
  ASSERT_TRUE(copy_file(slvstart_exe(), exe));
  const std::string payload(2000, 'x');
  // Many files keep the updater copying long enough for the polling below to catch its window.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\f%04d.dll", i);
    ASSERT_TRUE(write_file(server + name, payload, kBaseTime));
  }

  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // CreateProcessA takes a non-const command line, hence the string's own buffer; the quotes keep
  // a path with spaces one argument.
  std::string line = "\"" + exe + "\"";
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                             local.c_str(), &si, &pi));
  CloseHandle(pi.hThread);
  // The window of this very process (another updater's could be on the screen as well).
  HWND w = nullptr;
  // At most 20,000 polls with a 1 ms sleep between them; the loop also ends once the process has
  // exited, as no window can then appear.
  for (int i = 0; i < 20000 && !w; ++i) {
    for (HWND found = FindWindowExA(nullptr, nullptr, "SelvatClass", kCaption); found && !w;
         found = FindWindowExA(nullptr, found, "SelvatClass", kCaption)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(found, &pid);
      // The process id cannot be reused while pi.hProcess is open, so a match means the started
      // updater. Visibility is required because a window can exist before it is shown.
      if (pid == pi.dwProcessId && IsWindowVisible(found)) w = found;
    }
    if (w || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  ASSERT_NE(w, nullptr) << "no start-up window seen";
  RECT r;
  GetWindowRect(w, &r);
  const LONG style = GetWindowLongA(w, GWL_STYLE);
  const LONG ex_style = GetWindowLongA(w, GWL_EXSTYLE);
  char text[64] = "";
  GetWindowTextA(w, text, sizeof text);
  const RECT client = client_on_screen(w);
  // The text is drawn once right after the window is shown: wait until it is there.
  Pixels got, whole;
  Difference d;
  const Pixels want = reference(client.right - client.left, client.bottom - client.top);
  for (int i = 0; i < 100; ++i) {
    got = capture(client);
    // Taken in the same round as got, so the saved picture shows the state that was last compared.
    whole = capture(r);
    d = compare(got, want);
    // Up to 2% of the dark text pixels may differ: with 1,000 wanted, 20 mismatches pass and 21 do
    // not. A vanished window ends the tries as well.
    if (d.mismatched * 50 <= d.dark_wanted || !IsWindow(w)) break;
    Sleep(5);
  }
  // Asked after the last capture and before the wait: a window that still exists now existed while
  // its pixels were read.
  const bool still_there = IsWindow(w);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 1;
  // If the wait timed out, this yields STILL_ACTIVE (259), so the check for 2 fails for a hung
  // updater too.
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 2u);  // every file brought; no program on this server, nothing started

  const int cx = GetSystemMetrics(SM_CXFULLSCREEN), cy = GetSystemMetrics(SM_CYFULLSCREEN);
  EXPECT_EQ(r.left, (cx - 350) / 2);
  EXPECT_EQ(r.top, (cy - 100) / 2);
  EXPECT_EQ(r.right - r.left, 350);
  EXPECT_EQ(r.bottom - r.top, 100);
  // The masked bits come from showing the window and from the system's own additions to a
  // top-level window, not from the style being tested.
  EXPECT_EQ(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), LONG(WS_OVERLAPPEDWINDOW)) << std::hex << style;
  EXPECT_EQ(ex_style & ~WS_EX_WINDOWEDGE, 0) << std::hex << ex_style;
  EXPECT_STREQ(text, kCaption);
  ASSERT_TRUE(still_there) << "the window went before its pixels were read: " << d.mismatched
                           << " of " << d.dark_wanted << " text pixels differed last";
  // Guards the ratio check below, which an empty or textless reference would pass with 0 <= 0.
  EXPECT_GT(d.dark_wanted, 100);
  EXPECT_LE(d.mismatched * 50, d.dark_wanted)
      << d.mismatched << " of " << d.dark_wanted << " text pixels differ";
  // The background is the window colour away from the text.
  const uint32_t window_colour = GetSysColor(COLOR_WINDOW);
  // A COLORREF holds red in its low byte, the captured pixels hold blue there, so the two are
  // swapped: 0x112233 becomes 0x332211.
  const uint32_t bg = ((window_colour & 0xFF) << 16) | (window_colour & 0xFF00) | (window_colour >> 16 & 0xFF);
  EXPECT_EQ(got.at(got.width - 3, got.height - 3), bg);
  save_bmp(whole, program_dir() + "slvstart-window.bmp");
  EXPECT_EQ(list_dir(local).size(), 1001u);  // 1,000 files and Reports
}

// The window takes the show state the updater was started with.
TEST(StartupWindow, StartedMinimized) {
  Scratch scratch("lnm");
  const std::string server = scratch / "S", local = scratch / "L";
  make_dir(server);
  make_dir(local);
  const std::string exe = server + "\\Kovalem.exe";
  ASSERT_TRUE(copy_file(slvstart_exe(), exe));
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\f%04d.dll", i);
    ASSERT_TRUE(write_file(server + name, "x", kBaseTime));
  }
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  // Without this flag the system ignores wShowWindow.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWMINNOACTIVE;
  PROCESS_INFORMATION pi;
  std::string line = "\"" + exe + "\"";
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                             local.c_str(), &si, &pi));
  CloseHandle(pi.hThread);
  bool seen = false, iconic = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (HWND w = FindWindowExA(nullptr, nullptr, "SelvatClass", kCaption); w && !seen;
         w = FindWindowExA(nullptr, w, "SelvatClass", kCaption)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == pi.dwProcessId && IsWindowVisible(w)) {
        seen = true;
        // Sampled at the moment the window is found, because it is gone once the updater ends. A
        // minimized window still counts as visible for IsWindowVisible.
        iconic = IsIconic(w) != 0;
      }
    }
    if (seen || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  // Waits before the assertions, so that a failed one does not leave the updater running in the
  // scratch folders.
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(iconic);
}
