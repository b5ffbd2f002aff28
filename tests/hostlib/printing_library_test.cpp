// Printing through the real library, loaded and bound by the harness as the host does, on the
// test machine's printer (Wine's PostScript driver, 600 dpi Letter, margins of 150 and 300
// device units, each job written to a Unix file). The print dialog is answered by the
// harness's `dialog` command, as a user would; the PostScript is turned into pixels by
// Ghostscript and the pixels are checked.

#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "checksum_library.h"
#include "harness.h"
#include "print_dialog.h"

using checksum_test::library_path;
using checksum_test::run_unix;
using checksum_test::unix_name;
using checksum_test::with_pid;

namespace {

struct Session {
  std::ostringstream log;
  selvat::harness::Harness harness{log};
  bool ok = false;
  std::string why;
  Session() { ok = harness.load(library_path(), &why) && harness.bind(&why); }
};

Session& session() {
  static Session* s = new Session();
  return *s;
}

// Runs script lines; each must pass (a `=>` expectation, no fault).
void script(std::initializer_list<const char*> lines) {
  Session& s = session();
  for (const char* line : lines) {
    s.log.str("");
    const int failed = s.harness.runLine(line);
    EXPECT_EQ(failed, 0) << line << "\n" << s.log.str();
  }
}

// Where the printer writes its jobs (its port, a Unix file).
std::string printer_file() {
  char name[256];
  DWORD n = sizeof name;
  if (!GetDefaultPrinterA(name, &n)) return "";
  HANDLE h = nullptr;
  if (!OpenPrinterA(name, &h, nullptr)) return "";
  DWORD need = 0;
  GetPrinterA(h, 2, nullptr, 0, &need);
  std::vector<BYTE> info(need);
  std::string port;
  if (GetPrinterA(h, 2, info.data(), need, &need))
    port = reinterpret_cast<PRINTER_INFO_2A*>(info.data())->pPortName;
  ClosePrinter(h);
  return port;
}

// The Windows name of a Unix file (drive Z: is the root).
std::string windows_name(const std::string& unix_path) {
  std::string w = "Z:" + unix_path;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The job the printer wrote last; the file is removed, so the next job is new.
std::string take_job() {
  const std::string port = printer_file();
  EXPECT_FALSE(port.empty()) << "no test printer";
  const std::string ps = read_all(windows_name(port));
  std::remove(windows_name(port).c_str());
  return ps;
}

// One page rendered by Ghostscript at the printer's resolution, read as it is needed.
class Page {
 public:
  Page(const std::string& ppm) : f_(ppm, std::ios::binary) {
    // Header: P6, width, height, maximum, with '#' comment lines between them.
    std::string magic;
    int* fields[] = {&width_, &height_, &max_};
    f_ >> magic;
    for (int* field : fields) {
      while (f_ >> std::ws && f_.peek() == '#') {
        std::string comment;
        std::getline(f_, comment);
      }
      f_ >> *field;
    }
    f_.get();
    data_ = f_.tellg();
    ok_ = magic == "P6" && max_ == 255 && width_ > 0;
  }
  bool ok() const { return ok_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // RGB of pixel (x, y), 0xRRGGBB; -1 outside the page.
  long at(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
    unsigned char px[3];
    f_.seekg(data_ + static_cast<std::streamoff>((static_cast<long long>(y) * width_ + x) * 3));
    f_.read(reinterpret_cast<char*>(px), 3);
    return (long(px[0]) << 16) | (long(px[1]) << 8) | px[2];
  }
  // Pixels of a rectangle [l, r) x [t, b) that are dark (every component below 128).
  int dark(int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) {
        const long c = at(x, y);
        if (c >= 0 && ((c >> 16) & 255) < 128 && ((c >> 8) & 255) < 128 && (c & 255) < 128) ++n;
      }
    return n;
  }

 private:
  std::ifstream f_;
  int width_ = 0, height_ = 0, max_ = 0;
  std::streamoff data_ = 0;
  bool ok_ = false;
};

bool same_colour(long got, long want) {
  if (got < 0) return false;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int g = (got >> shift) & 255, w = (want >> shift) & 255;
    if (g - w > 2 || w - g > 2) return false;
  }
  return true;
}

std::string hex(long c) {
  char b[16];
  std::snprintf(b, sizeof b, "%06lX", c);
  return b;
}

// ---- in the order a program meets them ---------------------------------------------------------

TEST(PrintingLibrary, BeforeAnyDialog) {
  ASSERT_TRUE(session().ok) << session().why;
  script({
      "call PRINTFROM => I 65535 (width 10)",
      "call PRINTTO => I 65535 (width 10)",
      "call PRINTCOPIES => I 1 (width 10)",
      "call SETSCALE 50 => N 100 (width 5, decimals 1)",
      "call SETSCALE 80 => N 50 (width 5, decimals 1)",
      "call SETSCALE 100 => N 80 (width 5, decimals 1)",
      // Nothing open: drawing and page calls do nothing.
      "call STARTPAGE => no result",
      "call PRINTRGN 1 0 0 1000 1000 0 0 0 0 0 0 => no result",
      "call ENDPJOB => no result",
  });
}

TEST(PrintingLibrary, CancelledDialogKeepsTheRange) {
  ASSERT_TRUE(session().ok) << session().why;
  script({"dialog cancel", "call STARTPJOB 0 1 => L .F."});
  EXPECT_TRUE(selvat::harness::PrintDialogAnswered());
  script({"call PRINTFROM => I 65535 (width 10)", "call PRINTCOPIES => I 1 (width 10)"});
}

// A two-page landscape job confirmed with pages 2 to 3 and four copies.
TEST(PrintingLibrary, TwoPageJobWithRangeCopiesAndForcedOrientation) {
  ASSERT_TRUE(session().ok) << session().why;
  take_job();
  script({
      "dialog ok pages 2 3 copies 4",
      "call STARTPJOB 0 2 => L .T.",
  });
  EXPECT_TRUE(selvat::harness::PrintDialogAnswered());
  script({
      "call PRINTFROM => I 2 (width 10)",
      "call PRINTTO => I 3 (width 10)",
      // Copies travel in the device mode (the dialog is asked to leave them there).
      "call PRINTCOPIES => I 1 (width 10)",
      "call STARTPAGE",
      "call PRINTTEXT 1 10000 10000 3000 30000 \"first page\" \"Arial\" 12 \"B\"",
      "call ENDPAGE",
      "call STARTPAGE",
      "call PRINTLINE 1 10000 10000 10000 30000 2",
      "call ENDPAGE",
      "call ENDDOC",
      "call ENDPJOB",
  });
  const std::string ps = take_job();
  EXPECT_NE(ps.find("%%Title: Vadir Uradud"), std::string::npos);
  EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 2 2"), std::string::npos);
  EXPECT_EQ(ps.find("%%Page: 3 3"), std::string::npos);
  EXPECT_NE(ps.find("%%Orientation: Landscape"), std::string::npos);
  EXPECT_NE(ps.find("-90 rotate"), std::string::npos);
  EXPECT_NE(ps.find("copies=4"), std::string::npos);

  // A later cancel keeps what this dialog gave.
  script({"dialog cancel", "call STARTPJOB 0 1 => L .F.", "call PRINTFROM => I 2 (width 10)",
          "call PRINTTO => I 3 (width 10)"});
  EXPECT_TRUE(take_job().empty()) << "a cancelled dialog prints nothing";
}

// Boxes on their exact pixels, text and lines inside their boxes, the clipping region kept.
TEST(PrintingLibrary, PostScriptTurnedIntoPixels) {
  ASSERT_TRUE(session().ok) << session().why;
  take_job();
  script({
      "dialog ok",
      "call STARTPJOB 0 1 => L .T.",
      "call STARTPAGE",
      // Box A: sheet (10000, 10000) to (30000, 20000): device 450,300 to 1650,900; on the
      // page (device + margins) 600,600 to 1800,1200. Blue frame, yellow fill.
      "call PRINTRGN 1 10000 10000 10000 20000 0 0 255 255 255 0",
      // A text box inside A, sheet (10500, 10500) to (25500, 13500): page 630,630 to 1530,810.
      "call PRINTTEXT 1 10500 10500 3000 15000 \"Proba pechati\" \"Arial\" 12 \"B\"",
      // A line at y 15000 (page row 900) from x 12000 to 28000 (page 720 to 1680), 1 pt.
      "call PRINTLINE 1 15000 12000 15000 28000 1",
      // A line from x 2000 to 38000 at y 17000 (page row 1020): clipped to box A.
      "call PRINTLINE 1 17000 2000 17000 38000 1",
      "call ENDPAGE",
      "call STARTPAGE",
      // Page 2, before any PRINTRGN: the clipping region of box A is still selected.
      "call PRINTLINE 1 30000 2000 30000 38000 1",
      // Box B: sheet (5000, 40000) to (25000, 60000): page 300,2400 to 1500,3600; colour
      // components 256 and 511 are 0 and 255.
      "call PRINTRGN 1 40000 5000 20000 20000 256 511 0 511 256 511",
      "call ENDPAGE",
      "call ENDDOC",
      "call ENDPJOB",
  });
  EXPECT_TRUE(selvat::harness::PrintDialogAnswered());
  const std::string port = printer_file();
  const std::string ps = read_all(windows_name(port));
  ASSERT_FALSE(ps.empty());
  EXPECT_NE(ps.find("%%Orientation: Portrait"), std::string::npos);
  EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos);

  const std::string stem = with_pid("printing-page");
  const std::string out = run_unix("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 "
                                   "-dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile='" +
                                   unix_name(stem) + "-%d.ppm' '" + port + "' && echo rendered");
  ASSERT_NE(out.find("rendered"), std::string::npos) << out;
  std::remove(windows_name(port).c_str());
  {
    Page p1(stem + "-1.ppm");
    ASSERT_TRUE(p1.ok());
    EXPECT_EQ(p1.width(), 5100);   // Letter at 600 dpi
    EXPECT_EQ(p1.height(), 6600);
    const long white = 0xFFFFFF, blue = 0x0000FF, yellow = 0xFFFF00;
    // Across box A at row 700 (between text and lines) and down it at column 1700.
    const struct {
      int x, y;
      long colour;
    } probes[] = {
        {599, 700, white},   {600, 700, blue},    {604, 700, blue},    {605, 700, yellow},
        {1794, 700, yellow}, {1795, 700, blue},   {1799, 700, blue},   {1800, 700, white},
        {1700, 599, white},  {1700, 600, blue},   {1700, 604, blue},   {1700, 605, yellow},
        {1700, 1194, yellow}, {1700, 1195, blue}, {1700, 1199, blue},  {1700, 1200, white},
    };
    for (const auto& pr : probes)
      EXPECT_TRUE(same_colour(p1.at(pr.x, pr.y), pr.colour))
          << pr.x << "," << pr.y << ": " << hex(p1.at(pr.x, pr.y)) << ", want " << hex(pr.colour);
    // The text: dark pixels inside its box, none in box A outside it (above and below the box,
    // left and right of it between the frame and the box).
    EXPECT_GT(p1.dark(630, 630, 1530, 810), 500);
    EXPECT_EQ(p1.dark(605, 605, 1795, 628), 0);
    EXPECT_EQ(p1.dark(605, 812, 1795, 880), 0);
    EXPECT_EQ(p1.dark(605, 630, 628, 810), 0);
    EXPECT_EQ(p1.dark(1532, 630, 1795, 810), 0);
    // The first line: 8 device units wide around row 900, from column 720 to 1680 (ends
    // extended by Ghostscript by up to the half width).
    int full_rows = 0;
    for (int row = 885; row < 915; ++row) full_rows += p1.dark(730, row, 1670, row + 1) == 940 ? 1 : 0;
    EXPECT_GE(full_rows, 8);
    EXPECT_LE(full_rows, 9);
    EXPECT_EQ(p1.dark(730, 900, 1670, 901), 940);
    EXPECT_EQ(p1.dark(605, 885, 1795, 891), 0);
    EXPECT_EQ(p1.dark(605, 910, 1795, 916), 0);
    EXPECT_EQ(p1.dark(605, 880, 710, 920), 0);
    EXPECT_EQ(p1.dark(1690, 880, 1795, 920), 0);
    // The long line: only inside box A.
    EXPECT_EQ(p1.dark(605, 1020, 1795, 1021), 1190);
    EXPECT_EQ(p1.dark(0, 1000, 600, 1040), 0);
    EXPECT_EQ(p1.dark(1800, 1000, 2400, 1040), 0);
  }
  {
    Page p2(stem + "-2.ppm");
    ASSERT_TRUE(p2.ok());
    // Row 1800 (page 2's line, y 30000): outside box A, so clipped away whole.
    EXPECT_EQ(p2.dark(0, 1780, 5100, 1820), 0);
    const long frame = 0x00FF00, fill = 0xFF00FF;
    const struct {
      int x, y;
      long colour;
    } probes[] = {
        {299, 3000, 0xFFFFFF}, {300, 3000, frame}, {304, 3000, frame}, {305, 3000, fill},
        {1499, 3000, frame},   {1500, 3000, 0xFFFFFF}, {900, 2399, 0xFFFFFF}, {900, 2400, frame},
        {900, 2405, fill},     {900, 3599, frame},  {900, 3600, 0xFFFFFF},
    };
    for (const auto& pr : probes)
      EXPECT_TRUE(same_colour(p2.at(pr.x, pr.y), pr.colour))
          << pr.x << "," << pr.y << ": " << hex(p2.at(pr.x, pr.y)) << ", want " << hex(pr.colour);
  }
  std::remove((stem + "-1.ppm").c_str());
  std::remove((stem + "-2.ppm").c_str());
}

}  // namespace
