// Printing through the real library, loaded and bound by the harness as the host does, on the
// test machine's printer (Wine's PostScript driver, 600 dpi A4, margins of 150 and 300 device
// units, each job written to a Unix file), where Arial, Times New Roman and Courier New are
// Liberation Sans, Serif and Mono (faces with their metrics). The print dialog is answered by the
// harness's `dialog` command, as a user would; the PostScript is turned into pixels by
// Ghostscript and the pixels are checked.

#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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
// The sheet is A4: 595 x 842 pt, at 600 dpi 4958.33 x 7016.67 device units, which Ghostscript
// renders as 4958 x 7017 pixels. The driver counts the sheet as 7016 units tall and puts the
// device's origin 7016 - 300 units above the bottom edge, so device row 0 is 300.67 units below
// the top edge: an edge at device row y falls inside page row y + 300, and Ghostscript paints a
// pixel whose centre is covered, so a fill from device rows y1 to y2 paints page rows y1 + 301
// to y2 + 300. Across, the origin is the left margin's exact 150 units.
TEST(PrintingLibrary, PostScriptTurnedIntoPixels) {
  ASSERT_TRUE(session().ok) << session().why;
  take_job();
  script({
      "dialog ok",
      "call STARTPJOB 0 1 => L .T.",
      "call STARTPAGE",
      // Box A: sheet (10000, 10000) to (30000, 20000): device 450,300 to 1650,900; on the
      // page columns 600 to 1799, rows 601 to 1200. Blue frame, yellow fill.
      "call PRINTRGN 1 10000 10000 10000 20000 0 0 255 255 255 0",
      // A text box inside A, sheet (10500, 10500) to (25500, 13500): page 630,631 to 1530,811.
      "call PRINTTEXT 1 10500 10500 3000 15000 \"Proba pechati\" \"Arial\" 12 \"B\"",
      // A line at y 15000 (page row 901) from x 12000 to 28000 (page 720 to 1680), 1 pt.
      "call PRINTLINE 1 15000 12000 15000 28000 1",
      // A line from x 2000 to 38000 at y 17000 (page row 1021): clipped to box A.
      "call PRINTLINE 1 17000 2000 17000 38000 1",
      "call ENDPAGE",
      "call STARTPAGE",
      // Page 2, before any PRINTRGN: the clipping region of box A is still selected.
      "call PRINTLINE 1 30000 2000 30000 38000 1",
      // Box B: sheet (5000, 40000) to (25000, 60000): page columns 300 to 1499, rows 2401 to
      // 3600; colour components 256 and 511 are 0 and 255.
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
  EXPECT_NE(ps.find("%%BeginFeature: *PageSize A4"), std::string::npos);

  const std::string stem = with_pid("printing-page");
  const std::string out = run_unix("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 "
                                   "-dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile='" +
                                   unix_name(stem) + "-%d.ppm' '" + port + "' && echo rendered");
  ASSERT_NE(out.find("rendered"), std::string::npos) << out;
  std::remove(windows_name(port).c_str());
  {
    Page p1(stem + "-1.ppm");
    ASSERT_TRUE(p1.ok());
    EXPECT_EQ(p1.width(), 4958);   // A4 at 600 dpi
    EXPECT_EQ(p1.height(), 7017);
    const long white = 0xFFFFFF, blue = 0x0000FF, yellow = 0xFFFF00;
    // Across box A at row 700 (between text and lines) and down it at column 1700.
    const struct {
      int x, y;
      long colour;
    } probes[] = {
        {599, 700, white},   {600, 700, blue},    {604, 700, blue},    {605, 700, yellow},
        {1794, 700, yellow}, {1795, 700, blue},   {1799, 700, blue},   {1800, 700, white},
        {1700, 600, white},  {1700, 601, blue},   {1700, 605, blue},   {1700, 606, yellow},
        {1700, 1195, yellow}, {1700, 1196, blue}, {1700, 1200, blue},  {1700, 1201, white},
    };
    for (const auto& pr : probes)
      EXPECT_TRUE(same_colour(p1.at(pr.x, pr.y), pr.colour))
          << pr.x << "," << pr.y << ": " << hex(p1.at(pr.x, pr.y)) << ", want " << hex(pr.colour);
    // The text: dark pixels inside its box, none in box A outside it (above and below the box,
    // left and right of it between the frame and the box).
    EXPECT_GT(p1.dark(630, 631, 1530, 811), 500);
    EXPECT_EQ(p1.dark(605, 606, 1795, 629), 0);
    EXPECT_EQ(p1.dark(605, 813, 1795, 881), 0);
    EXPECT_EQ(p1.dark(605, 631, 628, 811), 0);
    EXPECT_EQ(p1.dark(1532, 631, 1795, 811), 0);
    // The first line: 8 device units wide around row 901, from column 720 to 1680 (ends
    // extended by Ghostscript by up to the half width).
    int full_rows = 0;
    for (int row = 886; row < 916; ++row) full_rows += p1.dark(730, row, 1670, row + 1) == 940 ? 1 : 0;
    EXPECT_GE(full_rows, 8);
    EXPECT_LE(full_rows, 9);
    EXPECT_EQ(p1.dark(730, 901, 1670, 902), 940);
    EXPECT_EQ(p1.dark(605, 886, 1795, 892), 0);
    EXPECT_EQ(p1.dark(605, 911, 1795, 917), 0);
    EXPECT_EQ(p1.dark(605, 881, 710, 921), 0);
    EXPECT_EQ(p1.dark(1690, 881, 1795, 921), 0);
    // The long line: only inside box A.
    EXPECT_EQ(p1.dark(605, 1021, 1795, 1022), 1190);
    EXPECT_EQ(p1.dark(0, 1001, 600, 1041), 0);
    EXPECT_EQ(p1.dark(1800, 1001, 2400, 1041), 0);
  }
  {
    Page p2(stem + "-2.ppm");
    ASSERT_TRUE(p2.ok());
    // Row 1801 (page 2's line, y 30000): outside box A, so clipped away whole.
    EXPECT_EQ(p2.dark(0, 1781, 4958, 1821), 0);
    const long frame = 0x00FF00, fill = 0xFF00FF;
    const struct {
      int x, y;
      long colour;
    } probes[] = {
        {299, 3000, 0xFFFFFF}, {300, 3000, frame}, {304, 3000, frame}, {305, 3000, fill},
        {1499, 3000, frame},   {1500, 3000, 0xFFFFFF}, {900, 2400, 0xFFFFFF}, {900, 2401, frame},
        {900, 2406, fill},     {900, 3600, frame},  {900, 3601, 0xFFFFFF},
    };
    for (const auto& pr : probes)
      EXPECT_TRUE(same_colour(p2.at(pr.x, pr.y), pr.colour))
          << pr.x << "," << pr.y << ": " << hex(p2.at(pr.x, pr.y)) << ", want " << hex(pr.colour);
  }
  std::remove((stem + "-1.ppm").c_str());
  std::remove((stem + "-2.ppm").c_str());
}


// The text of a page that the printer's job holds (page 1 is the first), "" when there is none.
std::string page_of(const std::string& ps, int page) {
  const std::string mark = "%%Page: " + std::to_string(page) + " ";
  const size_t from = ps.find(mark);
  if (from == std::string::npos) return "";
  const size_t to = ps.find("%%Page: ", from + mark.size());
  return ps.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The first rectangle drawn on a page ("W 0 rlineto" then "0 H rlineto"): W and H, or -1, -1.
std::pair<int, int> first_rectangle(const std::string& page) {
  std::istringstream lines(page);
  std::string line;
  // The whole line in the form, number and words.
  const auto is = [](const std::string& l, const char* form, int* n) {
    int end = 0;
    return std::sscanf(l.c_str(), form, n, &end) == 1 && size_t(end) == l.size();
  };
  int w = -1, h = -1;
  while (std::getline(lines, line))
    if (is(line, "%d 0 rlineto%n", &w) && std::getline(lines, line) &&
        is(line, "0 %d rlineto%n", &h))
      return {w, h};
  return {-1, -1};
}

// The PostScript name of the face the page's first text is set in: the driver sets it with
// "/NAME findfont", the size matrix and "makefont setfont" on three lines.
std::string first_face(const std::string& page) {
  std::istringstream lines(page);
  std::string before, matrix, line;
  while (std::getline(lines, line)) {
    if (line == "makefont setfont" && before.size() > 10 && before[0] == '/' &&
        before.compare(before.size() - 9, 9, " findfont") == 0)
      return before.substr(1, before.size() - 10);
    before = matrix;
    matrix = line;
  }
  return "";
}

// Windows-1251 to UTF-8.
std::string utf8(const std::string& cp1251) {
  std::wstring w(cp1251.size(), L'\0');
  w.resize(MultiByteToWideChar(1251, 0, cp1251.data(), int(cp1251.size()), &w[0], int(w.size())));
  std::string out(w.size() * 3, '\0');
  out.resize(WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &out[0], int(out.size()),
                                 nullptr, nullptr));
  return out;
}

// Arial, Times New Roman and Courier New are printed in the Liberation face of their metrics:
// the job carries that face (by its PostScript name) and no other, and a text box drawn opaque,
// whose background the driver draws as a rectangle of the text's extent, is exactly as wide as
// the face's own advance widths make the text (read from the font file by ttf-width.py: each
// advance scaled to the 83 device units of 10 pt at 600 dpi and rounded) and as tall as its
// line height. Unmapped, all three are the host's nearest serif face (Liberation Serif where
// fonts-liberation is installed, DejaVu Serif where not): this text is then 917 units wide in
// Arial, where Arial's metrics make it 1011, and in Courier New, where they make it 1200.
TEST(PrintingLibrary, FacesPrintWithTheMetricsOfTheirLiberationNamesakes) {
  ASSERT_TRUE(session().ok) << session().why;
  const std::string fonts = "/usr/share/fonts/truetype/liberation/";
  // "Proba Пациент 12.04.1961": Latin, Cyrillic (the font is asked for with RUSSIAN_CHARSET) and
  // digits, in Windows-1251.
  const std::string text = "Proba \xCF\xE0\xF6\xE8\xE5\xED\xF2 12.04.1961";
  const struct {
    const char* face;
    const char* style;
    const char* file;
    const char* postscript;
  } cases[] = {
      {"Arial", "Q", "LiberationSans-Regular.ttf", "LiberationSans"},
      {"Arial", "QB", "LiberationSans-Bold.ttf", "LiberationSans-Bold"},
      {"Times New Roman", "Q", "LiberationSerif-Regular.ttf", "LiberationSerif"},
      {"Times New Roman", "QBI", "LiberationSerif-BoldItalic.ttf", "LiberationSerif-BoldItalic"},
      {"Courier New", "Q", "LiberationMono-Regular.ttf", "LiberationMono"},
  };
  take_job();
  script({"dialog ok", "call STARTPJOB 0 1 => L .T."});
  EXPECT_TRUE(selvat::harness::PrintDialogAnswered());
  for (const auto& c : cases) {
    // One line (the box is lower than a line), left-aligned, on a page of its own.
    const std::string line = "call PRINTTEXT 1 10000 10000 1000 60000 \"" + text + "\" \"" +
                             c.face + "\" 10 \"" + c.style + "\"";
    script({"call STARTPAGE", line.c_str(), "call ENDPAGE"});
  }
  script({"call ENDDOC", "call ENDPJOB"});
  const std::string ps = take_job();
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(ps.find("DejaVu"), std::string::npos);
  int page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + c.style);
    const std::string p = page_of(ps, ++page);
    ASSERT_FALSE(p.empty()) << "page " << page;
    // The face the page's text is set in, and the job carries that face.
    const std::string face = first_face(p);
    EXPECT_EQ(face, c.postscript);
    EXPECT_NE(ps.find("/FontName /" + face + " def"), std::string::npos);
    std::istringstream want(run_unix("python3 '" SELVAT_TEST_PRINTER_DIR "/ttf-width.py' '" +
                                     fonts + c.file + "' 83 '" + utf8(text) + "'"));
    std::map<std::string, double> font;
    for (std::string key; want >> key;) want >> font[key];
    ASSERT_TRUE(font.count("width") && font.count("height")) << want.str();
    EXPECT_EQ(font["missing"], 0);
    const std::pair<int, int> box = first_rectangle(p);
    EXPECT_EQ(box.first, font["width"]);
    EXPECT_EQ(box.second, font["height"]);
    std::printf("%s %s: set in %s, text box %d x %d units; %s: %.0f x %.0f (unrounded width "
                "%.2f)\n", c.face, c.style, face.c_str(), box.first, box.second, c.file,
                font["width"], font["height"], font["linear"]);
  }
}

}  // namespace
