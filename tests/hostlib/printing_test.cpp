// Printing with the handlers linked in, through the stand-alone bridge. The print dialog is the
// test's own (it answers as a case chooses, or fails), and CreateDCA gives an enhanced-metafile
// device context made with the test printer's own device context as reference: it reports the
// printer's resolution, margins and font metrics, and its records show exactly what was drawn.
// Every other call goes to the system through a counting wrapper, so a leaked block, device
// context or GDI object shows.

#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#include <winspool.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/simhost.h"
#include "printing/printing.h"

using selvat::CallRecord;
using selvat::SimHost;
using selvat::StandaloneBridge;
namespace pr = selvat::printing;

namespace {

const char kPrinter[] = "Selvat Test Printer";

// ---- the system seen through the table ------------------------------------------------------

struct Fake {
  // What the dialog answers.
  BOOL dialog_result = TRUE;
  bool blocks_on_failure = false;   // a failing dialog that still hands blocks back
  WORD from = 1, to = 1, copies = 1;
  short user_orientation = DMORIENT_LANDSCAPE;   // what the user picked in the dialog
  short mode_copies = 1, mode_collate = DMCOLLATE_FALSE;
  short paper = 0;   // the paper the user picked (DMPAPER_*); 0: the printer's own
  bool give_mode = true, give_names = true;
  bool fail_lock_mode = false, fail_lock_names = false;
  bool fail_create = false;
  int start_doc_result = 1;
  int metrics = 1;   // 1 real, 0 GetTextMetricsA fails, -1 reports tmHeight 0
  std::map<int, int> caps;   // GetDeviceCaps answers in place of the printer's
  std::vector<int> caps_asked;

  // What was seen.
  std::vector<std::string> calls;
  PRINTDLGA passed = {};
  std::string driver, device, port;
  DEVMODEA mode = {};
  DOCINFOA doc = {};
  std::string doc_name;
  bool doc_output_null = false, doc_type_null = false;
  std::set<HGLOBAL> blocks;       // allocated by the dialog, not yet freed
  std::map<HGLOBAL, int> locks;   // lock count per block
  std::set<HDC> dcs;              // open metafile device contexts
  std::map<HDC, HDC> reference;   // metafile DC -> printer DC behind it
  std::set<HGDIOBJ> objects;      // created, not yet deleted
  std::vector<HENHMETAFILE> metafiles;   // one per device context deleted
  std::vector<HDC> deleted;
  // What DrawTextA was given last.
  std::string drawn_text;
  int drawn_length = 0;
  RECT drawn_box = {};
  UINT drawn_format = 0;
};
Fake* g = nullptr;

std::vector<char> g_printer_mode;   // the test printer's own device mode
std::string g_port;

void call(const char* name) { g->calls.push_back(name); }

HGLOBAL make_block(const void* bytes, size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  std::memcpy(GlobalLock(h), bytes, n);
  GlobalUnlock(h);
  g->blocks.insert(h);
  return h;
}

HGLOBAL make_names() {
  const std::string driver = "wineps.drv", device = kPrinter;
  std::vector<char> b(sizeof(DEVNAMES));
  auto add = [&](const std::string& s) {
    const WORD at = static_cast<WORD>(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back('\0');
    return at;
  };
  const WORD d = add(driver), v = add(device), p = add(g_port);
  DEVNAMES* dn = reinterpret_cast<DEVNAMES*>(b.data());
  dn->wDriverOffset = d;
  dn->wDeviceOffset = v;
  dn->wOutputOffset = p;
  dn->wDefault = 1;
  return make_block(b.data(), b.size());
}

HGLOBAL make_mode() {
  std::vector<char> m = g_printer_mode;
  DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(m.data());
  dm->dmOrientation = g->user_orientation;
  dm->dmCopies = g->mode_copies;
  dm->dmCollate = g->mode_collate;
  if (g->paper) {
    dm->dmPaperSize = g->paper;
    dm->dmFields |= DM_PAPERSIZE;
  }
  // None of the three fields the library sets is marked present by the driver's own mode.
  dm->dmFields &= ~static_cast<DWORD>(DM_ORIENTATION | DM_COPIES | DM_COLLATE);
  return make_block(m.data(), m.size());
}

BOOL WINAPI fake_print_dlg(PRINTDLGA* pd) {
  call("PrintDlgA");
  g->passed = *pd;
  if (!g->dialog_result) {
    if (g->blocks_on_failure) {
      pd->hDevMode = make_mode();
      pd->hDevNames = make_names();
    }
    return FALSE;
  }
  pd->nFromPage = g->from;
  pd->nToPage = g->to;
  pd->nCopies = g->copies;
  pd->hDevMode = g->give_mode ? make_mode() : nullptr;
  pd->hDevNames = g->give_names ? make_names() : nullptr;
  return TRUE;
}

BOOL WINAPI fake_global_unlock(HGLOBAL h) {
  call("GlobalUnlock");
  EXPECT_GT(g->locks[h], 0) << "unlock of a block not locked";
  --g->locks[h];
  return GlobalUnlock(h);
}

HGLOBAL WINAPI fake_global_free(HGLOBAL h) {
  call("GlobalFree");
  EXPECT_TRUE(g->blocks.erase(h)) << "free of a block not held";
  EXPECT_EQ(g->locks[h], 0) << "a locked block freed";
  return GlobalFree(h);
}

// The dialog's two blocks are told apart by content: a device mode starts with the device
// name, device names with small offsets.
bool is_mode_block(HGLOBAL h) { return GlobalSize(h) >= sizeof(DEVMODEA) - 8; }

LPVOID WINAPI locking(HGLOBAL h) {
  call("GlobalLock");
  if (!g->blocks.count(h)) {
    ADD_FAILURE() << "lock of a block the dialog did not give";
    return nullptr;
  }
  const bool mode = is_mode_block(h);
  if ((mode && g->fail_lock_mode) || (!mode && g->fail_lock_names)) return nullptr;
  ++g->locks[h];
  return GlobalLock(h);
}

HDC WINAPI fake_create_dc(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode) {
  call("CreateDCA");
  g->driver = driver ? driver : "(null)";
  g->device = device ? device : "(null)";
  g->port = port ? port : "(null)";
  if (mode) g->mode = *mode;
  if (g->fail_create) return nullptr;
  HDC printer = CreateDCA(driver, device, nullptr, mode);
  if (!printer) return nullptr;
  HDC dc = CreateEnhMetaFileA(printer, nullptr, nullptr, nullptr);
  if (!dc) {
    DeleteDC(printer);
    return nullptr;
  }
  g->dcs.insert(dc);
  g->reference[dc] = printer;
  return dc;
}

int WINAPI fake_start_doc(HDC dc, const DOCINFOA* info) {
  call("StartDocA");
  EXPECT_TRUE(g->dcs.count(dc));
  g->doc = *info;
  g->doc_name = info->lpszDocName ? info->lpszDocName : "(null)";
  g->doc_output_null = info->lpszOutput == nullptr;
  g->doc_type_null = info->lpszDatatype == nullptr;
  return g->start_doc_result;
}

int WINAPI fake_start_page(HDC dc) {
  call("StartPage");
  EXPECT_TRUE(g->dcs.count(dc));
  return 1;
}
int WINAPI fake_end_page(HDC dc) {
  call("EndPage");
  EXPECT_TRUE(g->dcs.count(dc));
  return 1;
}
int WINAPI fake_end_doc(HDC dc) {
  call("EndDoc");
  EXPECT_TRUE(g->dcs.count(dc));
  return 1;
}

BOOL WINAPI fake_delete_dc(HDC dc) {
  call("DeleteDC");
  if (!g->dcs.erase(dc)) {
    ADD_FAILURE() << "DeleteDC of a device context not open";
    return FALSE;
  }
  g->metafiles.push_back(CloseEnhMetaFile(dc));
  DeleteDC(g->reference[dc]);
  g->reference.erase(dc);
  g->deleted.push_back(dc);
  return TRUE;
}

int WINAPI counting_caps(HDC dc, int index) {
  call("GetDeviceCaps");
  g->caps_asked.push_back(index);
  if (g->caps.count(index)) return g->caps[index];
  return GetDeviceCaps(dc, index);
}

template <typename H>
H created(H h) {
  if (h) g->objects.insert(h);
  return h;
}
HPEN WINAPI counting_pen(int style, int width, COLORREF c) {
  call("CreatePen");
  return created(CreatePen(style, width, c));
}
HRGN WINAPI counting_rgn(int l, int t, int r, int b) {
  call("CreateRectRgn");
  return created(CreateRectRgn(l, t, r, b));
}
HBRUSH WINAPI counting_brush(COLORREF c) {
  call("CreateSolidBrush");
  return created(CreateSolidBrush(c));
}
HFONT WINAPI counting_font(int h, int w, int e, int o, int wt, DWORD i, DWORD u, DWORD s, DWORD cs,
                           DWORD op, DWORD cp, DWORD q, DWORD pf, LPCSTR face) {
  call("CreateFontA");
  return created(CreateFontA(h, w, e, o, wt, i, u, s, cs, op, cp, q, pf, face));
}
// The kind of a GDI object, for the call trace.
std::string kind(HGDIOBJ h) {
  switch (GetObjectType(h)) {
    case OBJ_PEN: return "pen";
    case OBJ_BRUSH: return "brush";
    case OBJ_FONT: return "font";
    case OBJ_REGION: return "region";
    default: return "other";
  }
}
BOOL WINAPI counting_delete(HGDIOBJ h) {
  g->calls.push_back("DeleteObject " + kind(h));
  EXPECT_TRUE(g->objects.erase(h)) << "DeleteObject of an object not made by the call";
  return DeleteObject(h);
}
BOOL WINAPI fake_metrics(HDC dc, LPTEXTMETRICA tm) {
  call("GetTextMetricsA");
  if (g->metrics == 0) return FALSE;
  const BOOL ok = GetTextMetricsA(dc, tm);
  if (g->metrics < 0) tm->tmHeight = 0;
  return ok;
}
BOOL WINAPI rec_move(HDC dc, int x, int y, LPPOINT p) { call("MoveToEx"); return MoveToEx(dc, x, y, p); }
BOOL WINAPI rec_line(HDC dc, int x, int y) { call("LineTo"); return LineTo(dc, x, y); }
BOOL WINAPI rec_fill(HDC dc, HRGN r, HBRUSH b) { call("FillRgn"); return FillRgn(dc, r, b); }
BOOL WINAPI rec_frame(HDC dc, HRGN r, HBRUSH b, int w, int h) { call("FrameRgn"); return FrameRgn(dc, r, b, w, h); }
int WINAPI rec_map(HDC dc, int m) { call("SetMapMode"); return SetMapMode(dc, m); }
int WINAPI rec_bk(HDC dc, int m) { call("SetBkMode"); return SetBkMode(dc, m); }
HGDIOBJ WINAPI rec_select(HDC dc, HGDIOBJ h) {
  g->calls.push_back("SelectObject " + kind(h));
  return SelectObject(dc, h);
}
int WINAPI rec_draw(HDC dc, LPCSTR t, int n, LPRECT r, UINT f) {
  call("DrawTextA");
  g->drawn_text = t ? t : "(null)";
  g->drawn_length = n;
  g->drawn_box = *r;
  g->drawn_format = f;
  return DrawTextA(dc, t, n, r, f);
}

const pr::PrintOps kFakeOps = {
    fake_print_dlg, locking,        fake_global_unlock, fake_global_free, fake_create_dc,
    fake_start_doc, fake_start_page, fake_end_page,     fake_end_doc,     fake_delete_dc,
    counting_caps,  counting_pen,   rec_move,           rec_line,         counting_rgn,
    counting_brush, rec_fill,       rec_frame,          counting_font,    fake_metrics,
    rec_map,        rec_bk,         rec_select,         counting_delete,  rec_draw,
};

// ---- the records of a metafile --------------------------------------------------------------

struct Record {
  DWORD type;
  std::vector<char> bytes;
  template <typename T>
  const T& as() const { return *reinterpret_cast<const T*>(bytes.data()); }
};

std::vector<Record> records_of(HENHMETAFILE mf) {
  std::vector<Record> out;
  const UINT n = GetEnhMetaFileBits(mf, 0, nullptr);
  std::vector<char> bits(n);
  GetEnhMetaFileBits(mf, n, reinterpret_cast<BYTE*>(bits.data()));
  for (size_t at = 0; at + 8 <= bits.size();) {
    const ENHMETARECORD* r = reinterpret_cast<const ENHMETARECORD*>(bits.data() + at);
    if (r->nSize < 8 || at + r->nSize > bits.size()) break;
    if (r->iType != EMR_HEADER && r->iType != EMR_EOF)
      out.push_back({r->iType, std::vector<char>(bits.data() + at, bits.data() + at + r->nSize)});
    at += r->nSize;
  }
  return out;
}

std::vector<Record> of_type(const std::vector<Record>& all, DWORD type) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.type == type) out.push_back(r);
  return out;
}

// The one rectangle of the region data that follows a region record's fixed part.
RECT region_rect(const Record& r, size_t fixed) {
  const RGNDATAHEADER* h = reinterpret_cast<const RGNDATAHEADER*>(r.bytes.data() + fixed);
  EXPECT_EQ(h->nCount, 1u);
  RECT rc;
  std::memcpy(&rc, r.bytes.data() + fixed + h->dwSize, sizeof rc);
  return rc;
}

std::string narrow(const Record& text) {
  const EMREXTTEXTOUTW& t = text.as<EMREXTTEXTOUTW>();
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.bytes.data() + t.emrtext.offString);
  std::string s;
  for (DWORD i = 0; i < t.emrtext.nChars; ++i) s += static_cast<char>(w[i] < 128 ? w[i] : '?');
  return s;
}

// ---- the test fixture -----------------------------------------------------------------------

class Printing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[256];
    DWORD n = sizeof name;
    ASSERT_TRUE(GetDefaultPrinterA(name, &n)) << "no default printer: is the test printer installed?";
    ASSERT_STREQ(name, kPrinter);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(name, &h, nullptr));
    const LONG size = DocumentPropertiesA(nullptr, h, name, nullptr, nullptr, 0);
    g_printer_mode.assign(size, 0);
    DocumentPropertiesA(nullptr, h, name, reinterpret_cast<DEVMODEA*>(g_printer_mode.data()),
                        nullptr, DM_OUT_BUFFER);
    DWORD need = 0;
    GetPrinterA(h, 2, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetPrinterA(h, 2, info.data(), need, &need));
    g_port = reinterpret_cast<PRINTER_INFO_2A*>(info.data())->pPortName;
    ClosePrinter(h);
  }

  void SetUp() override {
    g = &fake;
    pr::set_print_ops(&kFakeOps);
  }

  void TearDown() override {
    // Every job this test left open is closed; then nothing may be left over.
    pr::end_job();
    EXPECT_TRUE(fake.blocks.empty()) << fake.blocks.size() << " dialog blocks not freed";
    EXPECT_TRUE(fake.dcs.empty()) << "device context not deleted";
    EXPECT_TRUE(fake.objects.empty()) << fake.objects.size() << " GDI objects not deleted";
    for (auto& l : fake.locks) EXPECT_EQ(l.second, 0) << "block left locked";
    for (HENHMETAFILE m : fake.metafiles) DeleteEnhMetaFile(m);
    pr::set_print_ops(nullptr);
    g = nullptr;
    bridge.host().releaseArguments();
  }

  CallRecord run(const char* name, std::initializer_list<SlvParameter> args) {
    selvat::FunctionHandler h = selvat::FindHandler(name);
    EXPECT_NE(h, nullptr) << name;
    // The arguments stay the host's until the test ends (a case may make them before it
    // opens its job).
    return bridge.call(h, SimHost::block(args));
  }
  static SlvParameter I(int32_t v) { return SimHost::integer(v); }
  static SlvParameter N(double v) { return SimHost::number(v); }
  SlvParameter T(const std::string& s) { return host.text(s); }

  bool open_job(int32_t orientation = DMORIENT_PORTRAIT) {
    CallRecord r = run("STARTPJOB", {I(0), I(orientation)});
    EXPECT_TRUE(r.ok()) << selvat::Describe(r);
    return r.result.type == 'L' && r.result.logical;
  }
  // Ends the job and gives the records of what was drawn.
  std::vector<Record> close_job() {
    EXPECT_TRUE(run("ENDPJOB", {}).ok());
    EXPECT_FALSE(fake.metafiles.empty());
    return fake.metafiles.empty() ? std::vector<Record>() : records_of(fake.metafiles.back());
  }
  int32_t kept(const char* name) {
    CallRecord r = run(name, {});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result.type, 'I');
    EXPECT_EQ(r.result.width, 10);
    return r.result.integer;
  }

  Fake fake;
  SimHost host;
  StandaloneBridge bridge{host};
};

// ---- kept results and the scale -------------------------------------------------------------

// Runs first: the state of a library just loaded.
TEST_F(Printing, AtLoadRangeIsOpenAndScaleIsOne) {
  EXPECT_EQ(kept("PRINTFROM"), 65535);
  EXPECT_EQ(kept("PRINTTO"), 65535);
  EXPECT_EQ(kept("PRINTCOPIES"), 1);
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(pr::state().devices[d].dc, nullptr);
    EXPECT_EQ(pr::state().devices[d].horizontal_factor, 0);
    EXPECT_EQ(pr::state().devices[d].vertical_offset, 0);
  }
  // SETSCALE gives the previous scale in percent, width 5, one decimal.
  const struct {
    SlvParameter arg;
    double previous;
  } steps[] = {{N(50), 100.0}, {N(80), 50.0}, {I(0), 80.0}, {N(-12.5), 0.0}, {I(150), -12.5},
               {SimHost::logical(true), 150.0}, {N(100), -9999.0}};
  for (const auto& s : steps) {
    CallRecord r = bridge.call(selvat::FindHandler("SETSCALE"), SimHost::block({s.arg}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.result.type, 'N');
    EXPECT_DOUBLE_EQ(r.result.real, s.previous);
    EXPECT_EQ(r.result.width, 5);
    EXPECT_EQ(r.result.decimals, 1);
  }
  EXPECT_EQ(pr::state().draw_scale, 1.0);
}

// The scale is kept as percent x 0.01 and handed back as scale x 100, exactly: 57 x 0.01 x 100
// is 57.00000000000001, where 57 / 100 x 100 would be 56.99999999999999.
TEST_F(Printing, ScaleKeptAsHundredthsOfThePercentage) {
  const double previous = pr::state().draw_scale;
  CallRecord r = run("SETSCALE", {N(57)});
  EXPECT_EQ(r.result.real, previous * 100);
  EXPECT_EQ(pr::state().draw_scale, 57 * 0.01);
  r = run("SETSCALE", {N(100)});
  EXPECT_EQ(r.result.real, 57.00000000000001);
  EXPECT_EQ(pr::state().draw_scale, 1.0);
}

// ---- the job ----------------------------------------------------------------------------------

TEST_F(Printing, DialogRecordDeviceModeAndDocument) {
  fake.from = 2;
  fake.to = 3;
  fake.copies = 4;
  fake.mode_copies = 7;
  fake.mode_collate = DMCOLLATE_TRUE;
  fake.user_orientation = DMORIENT_LANDSCAPE;
  ASSERT_TRUE(open_job(DMORIENT_PORTRAIT));

  const PRINTDLGA& pd = fake.passed;
  EXPECT_EQ(pd.lStructSize, 66u);
  EXPECT_EQ(pd.hwndOwner, nullptr);
  EXPECT_EQ(pd.hDevMode, nullptr);
  EXPECT_EQ(pd.hDevNames, nullptr);
  EXPECT_EQ(pd.hDC, nullptr);
  EXPECT_EQ(pd.Flags, 0x140004u);
  EXPECT_EQ(pd.nFromPage, 65535);
  EXPECT_EQ(pd.nToPage, 65535);
  EXPECT_EQ(pd.nMinPage, 1);
  EXPECT_EQ(pd.nMaxPage, 65535);
  EXPECT_EQ(pd.nCopies, 1);
  EXPECT_EQ(pd.hInstance, nullptr);
  EXPECT_EQ(pd.lCustData, 0);
  EXPECT_EQ(pd.lpfnPrintHook, nullptr);
  EXPECT_EQ(pd.lpfnSetupHook, nullptr);
  EXPECT_EQ(pd.lpPrintTemplateName, nullptr);
  EXPECT_EQ(pd.lpSetupTemplateName, nullptr);
  EXPECT_EQ(pd.hPrintTemplate, nullptr);
  EXPECT_EQ(pd.hSetupTemplate, nullptr);

  // The device context from the device names, with the orientation forced and the rest of
  // the device mode as the dialog left it.
  EXPECT_EQ(fake.driver, "wineps.drv");
  EXPECT_EQ(fake.device, kPrinter);
  EXPECT_EQ(fake.port, g_port);
  EXPECT_EQ(fake.mode.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(fake.mode.dmFields & 0x8101u, 0x8101u);
  const DEVMODEA* printer = reinterpret_cast<const DEVMODEA*>(g_printer_mode.data());
  EXPECT_EQ(fake.mode.dmFields & ~0x8101u, printer->dmFields & ~0x8101u);
  EXPECT_EQ(fake.mode.dmCopies, 7);
  EXPECT_EQ(fake.mode.dmCollate, DMCOLLATE_TRUE);

  EXPECT_EQ(fake.doc.cbSize, 20);
  EXPECT_EQ(fake.doc_name, "Vadir Uradud");
  EXPECT_TRUE(fake.doc_output_null);
  EXPECT_TRUE(fake.doc_type_null);
  EXPECT_EQ(fake.doc.fwType, 0u);

  // The printer's 600 dpi and its margins of 150 and 300 device units.
  const pr::Device& d = pr::state().devices[1];
  EXPECT_NE(d.dc, nullptr);
  EXPECT_EQ(d.horizontal_factor, 600 * 0.0001);
  EXPECT_EQ(d.vertical_factor, 600 * 0.0001);
  EXPECT_EQ(d.horizontal_offset, 150);
  EXPECT_EQ(d.vertical_offset, 300);

  EXPECT_EQ(kept("PRINTFROM"), 2);
  EXPECT_EQ(kept("PRINTTO"), 3);
  EXPECT_EQ(kept("PRINTCOPIES"), 4);
  // No page is started, and both blocks are gone.
  const std::vector<std::string> want = {
      "PrintDlgA",  "GlobalLock", "GlobalLock", "CreateDCA",  "GlobalUnlock", "GlobalUnlock",
      "GlobalFree", "GlobalFree", "StartDocA",  "GetDeviceCaps", "GetDeviceCaps",
      "GetDeviceCaps", "GetDeviceCaps"};
  EXPECT_EQ(fake.calls, want);
}

// The factors from the printer's resolution across and down, the offsets from its margins.
TEST_F(Printing, FactorsAndOffsetsFromTheDevice) {
  fake.caps = {{LOGPIXELSX, 300}, {LOGPIXELSY, 1200}, {PHYSICALOFFSETX, 11}, {PHYSICALOFFSETY, 22}};
  ASSERT_TRUE(open_job());
  EXPECT_EQ(fake.caps_asked, (std::vector<int>{LOGPIXELSX, LOGPIXELSY, PHYSICALOFFSETX, PHYSICALOFFSETY}));
  const pr::Device& d = pr::state().devices[1];
  EXPECT_EQ(d.horizontal_factor, 300 * 0.0001);
  EXPECT_EQ(d.vertical_factor, 1200 * 0.0001);
  EXPECT_EQ(d.horizontal_offset, 11);
  EXPECT_EQ(d.vertical_offset, 22);
  // Closed, device 1 is empty again.
  run("ENDPJOB", {});
  EXPECT_EQ(d.horizontal_factor, 0);
  EXPECT_EQ(d.vertical_offset, 0);
}

TEST_F(Printing, OrientationIsTheLow16BitsOfTheArgument) {
  const struct {
    int32_t argument;
    short orientation;
    double left, top;   // the printer's margins in that orientation
  } cases[] = {{1, 1, 150, 300}, {2, 2, 300, 150}, {0x10002, 2, 300, 150}, {-65535, 1, 150, 300}};
  for (const auto& c : cases) {
    fake.user_orientation = c.orientation == 1 ? 2 : 1;
    ASSERT_TRUE(open_job(c.argument)) << c.argument;
    EXPECT_EQ(fake.mode.dmOrientation, c.orientation) << c.argument;
    EXPECT_EQ(pr::state().devices[1].horizontal_offset, c.left) << c.argument;
    EXPECT_EQ(pr::state().devices[1].vertical_offset, c.top) << c.argument;
    run("ENDPJOB", {});
  }
}

// The paper is the one the dialog's device mode names (the library sets only orientation,
// copies and collation): the test printer's own is A4, and a user may pick US Letter. A4 at
// 600 dpi is 4958 x 7016 device units (595 x 842 pt), Letter 5100 x 6600; the margins are the
// same on both, so a position on the sheet is the same device unit on either paper.
TEST_F(Printing, PaperAsTheDialogLeftIt) {
  const struct {
    short paper, orientation;
    int width, height;   // of the sheet, in device units
    double left, top;    // the device's offsets
  } cases[] = {
      {0, DMORIENT_PORTRAIT, 4958, 7016, 150, 300},
      {DMPAPER_A4, DMORIENT_PORTRAIT, 4958, 7016, 150, 300},
      {DMPAPER_LETTER, DMORIENT_PORTRAIT, 5100, 6600, 150, 300},
      {DMPAPER_LETTER, DMORIENT_LANDSCAPE, 6600, 5100, 300, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper);
    fake.paper = c.paper;
    ASSERT_TRUE(open_job(c.orientation));
    EXPECT_EQ(fake.mode.dmPaperSize,
              c.paper ? c.paper : reinterpret_cast<const DEVMODEA*>(g_printer_mode.data())->dmPaperSize);
    HDC dc = pr::state().devices[1].dc;
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.width);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), c.height);
    EXPECT_EQ(pr::state().devices[1].horizontal_offset, c.left);
    EXPECT_EQ(pr::state().devices[1].vertical_offset, c.top);
    run("ENDPJOB", {});
  }
  // The printer's own paper is A4.
  EXPECT_EQ(reinterpret_cast<const DEVMODEA*>(g_printer_mode.data())->dmPaperSize, DMPAPER_A4);
}

// Every way STARTPJOB fails: false, device 1 closed, the dialog's results kept as soon as it
// was confirmed, and nothing left behind (the fixture checks blocks, locks, DCs, objects).
TEST_F(Printing, StartJobFailures) {
  const struct {
    const char* what;
    BOOL dialog;
    bool blocks_on_failure, mode, names, lock_mode, lock_names, create;
    int start_doc;
    bool creates;   // CreateDCA reached
    bool result;
  } cases[] = {
      {"cancelled", FALSE, false, true, true, false, false, false, 1, false, false},
      {"failed, blocks handed back", FALSE, true, true, true, false, false, false, 1, false, false},
      {"device mode does not lock", TRUE, false, true, true, true, false, false, 1, false, false},
      {"device names do not lock", TRUE, false, true, true, false, true, false, 1, false, false},
      {"neither locks", TRUE, false, true, true, true, true, false, 1, false, false},
      {"no device mode", TRUE, false, false, true, false, false, false, 1, false, false},
      {"no device names", TRUE, false, true, false, false, false, false, 1, false, false},
      {"CreateDCA fails", TRUE, false, true, true, false, false, true, 1, true, false},
      {"StartDocA gives 0", TRUE, false, true, true, false, false, false, 0, true, false},
      {"StartDocA gives -1", TRUE, false, true, true, false, false, false, -1, true, false},
      {"StartDocA gives 1", TRUE, false, true, true, false, false, false, 1, true, true},
  };
  WORD n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.calls.clear();
    fake.dialog_result = c.dialog;
    fake.blocks_on_failure = c.blocks_on_failure;
    fake.give_mode = c.mode;
    fake.give_names = c.names;
    fake.fail_lock_mode = c.lock_mode;
    fake.fail_lock_names = c.lock_names;
    fake.fail_create = c.create;
    fake.start_doc_result = c.start_doc;
    const int32_t from = kept("PRINTFROM"), to = kept("PRINTTO"), copies = kept("PRINTCOPIES");
    fake.from = ++n;
    fake.to = ++n;
    fake.copies = ++n;
    CallRecord r = run("STARTPJOB", {I(1), I(1)});
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_EQ(r.result.type, 'L');
    EXPECT_EQ(r.result.logical, c.result);
    EXPECT_EQ(pr::state().devices[1].dc != nullptr, c.result);
    EXPECT_EQ(kept("PRINTFROM"), c.dialog ? fake.from : from);
    EXPECT_EQ(kept("PRINTTO"), c.dialog ? fake.to : to);
    EXPECT_EQ(kept("PRINTCOPIES"), c.dialog ? fake.copies : copies);
    const auto has = [&](const char* f) {
      for (const std::string& s : fake.calls)
        if (s == f) return true;
      return false;
    };
    EXPECT_EQ(has("CreateDCA"), c.creates);
    EXPECT_TRUE(fake.blocks.empty()) << "both blocks freed";
    for (auto& l : fake.locks) EXPECT_EQ(l.second, 0);
    // A device context made for a document that did not start is deleted at once.
    EXPECT_EQ(fake.dcs.size(), c.result ? 1u : 0u);
    run("ENDPJOB", {});
    EXPECT_TRUE(fake.dcs.empty());
  }
}

TEST_F(Printing, SecondStartClosesTheOpenJobFirst) {
  ASSERT_TRUE(open_job());
  HDC first = pr::state().devices[1].dc;
  fake.calls.clear();
  ASSERT_TRUE(open_job());
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls[0], "DeleteDC");
  EXPECT_EQ(fake.calls[1], "PrintDlgA");
  ASSERT_EQ(fake.deleted.size(), 1u);
  EXPECT_EQ(fake.deleted[0], first);
  EXPECT_EQ(fake.dcs.size(), 1u);
  // And when the new dialog is cancelled, the old job is closed all the same.
  fake.dialog_result = FALSE;
  CallRecord r = run("STARTPJOB", {I(0), I(1)});
  EXPECT_FALSE(r.result.logical);
  EXPECT_TRUE(fake.dcs.empty());
  EXPECT_EQ(pr::state().devices[1].dc, nullptr);
}

TEST_F(Printing, PagesAndDocumentGoToDeviceOneInOrder) {
  // Closed: nothing reaches GDI.
  for (const char* f : {"STARTPAGE", "ENDPAGE", "ENDDOC", "ENDPJOB"}) {
    CallRecord r = run(f, {});
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.result.set) << f;
  }
  EXPECT_TRUE(fake.calls.empty());
  ASSERT_TRUE(open_job());
  fake.calls.clear();
  for (const char* f : {"STARTPAGE", "ENDPAGE", "STARTPAGE", "ENDPAGE", "ENDDOC", "ENDPJOB", "ENDPJOB"}) {
    CallRecord r = run(f, {});
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.result.set) << f;
  }
  const std::vector<std::string> want = {"StartPage", "EndPage", "StartPage", "EndPage",
                                         "EndDoc", "DeleteDC"};
  EXPECT_EQ(fake.calls, want);
  EXPECT_EQ(pr::state().devices[1].dc, nullptr);
}

// ---- conversions -----------------------------------------------------------------------------

TEST(PrintingUnits, SheetUnitsAndPointsToDeviceUnits) {
  pr::Device plain;
  plain.horizontal_factor = plain.vertical_factor = 600 * 0.0001;
  pr::Device margin = plain;
  margin.horizontal_offset = 50;
  margin.vertical_offset = 50;
  EXPECT_EQ(pr::device_x(plain, 10000), 600);
  EXPECT_EQ(pr::device_x(margin, 10000), 550);
  EXPECT_EQ(pr::device_y(margin, 10000), 550);
  EXPECT_EQ(pr::device_x(margin, 0), -50);
  EXPECT_EQ(pr::device_x(margin, 824), -0);   // -0.56 toward zero
  EXPECT_EQ(pr::device_x(margin, 817), 0);    // -0.98
  EXPECT_EQ(pr::device_x(margin, 16000), 910);
  const struct {
    double points;
    int32_t device;
  } points[] = {{1, 8}, {10, 83}, {0, 0}, {0.5, 4}, {-1, -7}, {72, 600}};
  for (const auto& p : points) EXPECT_EQ(pr::device_points(plain, p.points), p.device) << p.points;
  // Across by the horizontal factor and offset, down by the vertical ones; pens and fonts by
  // the vertical factor (a 300 x 600 dpi device, margins 20 and 40).
  pr::Device uneven;
  uneven.horizontal_factor = 300 * 0.0001;
  uneven.vertical_factor = 600 * 0.0001;
  uneven.horizontal_offset = 20;
  uneven.vertical_offset = 40;
  EXPECT_EQ(pr::device_x(uneven, 10000), 280);
  EXPECT_EQ(pr::device_y(uneven, 10000), 560);
  EXPECT_EQ(pr::device_points(uneven, 1), 8);
  EXPECT_EQ(pr::device_points(uneven, 10), 83);
  // Beyond the 32-bit range: saturated, never undefined.
  EXPECT_EQ(pr::device_x(plain, 1e300), INT32_MAX);
  EXPECT_EQ(pr::device_y(plain, -1e300), INT32_MIN);
  EXPECT_EQ(pr::device_points(plain, 2147483647.0), INT32_MAX);
  EXPECT_EQ(pr::truncate_saturated(std::nan("")), 0);
  EXPECT_EQ(pr::truncate_saturated(2147483647.9), INT32_MAX);
  EXPECT_EQ(pr::truncate_saturated(-2147483648.9), INT32_MIN);
  EXPECT_EQ(pr::truncate_saturated(-2.9), -2);
}

TEST(PrintingUnits, StyleLetters) {
  const struct {
    const char* letters;
    int weight;
    bool italic;
    int background;
    UINT format;
  } cases[] = {
      {"", 400, false, TRANSPARENT, DT_WORDBREAK},
      {"B", 700, false, TRANSPARENT, DT_WORDBREAK},
      {"I", 400, true, TRANSPARENT, DT_WORDBREAK},
      {"bi", 400, false, TRANSPARENT, DT_WORDBREAK},   // lower case counts for nothing
      {"C", 400, false, TRANSPARENT, DT_WORDBREAK | DT_CENTER},
      {"CC", 400, false, TRANSPARENT, DT_WORDBREAK | DT_RIGHT},   // 1 + 1
      {"R", 400, false, TRANSPARENT, DT_WORDBREAK | DT_RIGHT},
      {"S", 400, false, TRANSPARENT, DT_WORDBREAK | DT_NOCLIP},
      {"SS", 400, false, TRANSPARENT, DT_WORDBREAK + 2 * DT_NOCLIP},
      {"L", 400, false, TRANSPARENT, DT_WORDBREAK},
      {"Q", 400, false, OPAQUE, DT_WORDBREAK},
      {"QT", 400, false, TRANSPARENT, DT_WORDBREAK},
      {"TQ", 400, false, OPAQUE, DT_WORDBREAK},
      {"BBII", 700, true, TRANSPARENT, DT_WORDBREAK},
      {" x-B, I!", 700, true, TRANSPARENT, DT_WORDBREAK},
      {"\xc2\xc8", 400, false, TRANSPARENT, DT_WORDBREAK},   // Cyrillic capitals
  };
  for (const auto& c : cases) {
    const pr::TextStyle s = pr::parse_style(c.letters);
    EXPECT_EQ(s.weight, c.weight) << c.letters;
    EXPECT_EQ(s.italic, c.italic) << c.letters;
    EXPECT_EQ(s.background, c.background) << c.letters;
    EXPECT_EQ(s.format, c.format) << c.letters;
  }
  const pr::TextStyle none = pr::parse_style(nullptr);
  EXPECT_EQ(none.weight, 400);
  EXPECT_EQ(none.format, static_cast<UINT>(DT_WORDBREAK));
}

// ---- what is drawn -----------------------------------------------------------------------------

TEST_F(Printing, RegionFillFrameAndClip) {
  const struct {
    double top, left, height, width;
    int32_t frame[3], fill[3];
    RECT rect;
    COLORREF frame_colour, fill_colour;
  } cases[] = {
      // 600 dpi, margins 150 (left) and 300 (top).
      {10000, 10000, 10000, 20000, {0, 0, 0}, {255, 255, 0}, {450, 300, 1650, 900}, RGB(0, 0, 0), RGB(255, 255, 0)},
      // The sums are formed before the conversion: 2510 + 2510 gives 151, not 0 + 150.
      {5005, 2510, 5005, 2510, {1, 2, 3}, {4, 5, 6}, {0, 0, 151, 300}, RGB(1, 2, 3), RGB(4, 5, 6)},
      // Colour components are their low 8 bits.
      {6000, 3000, 100, 100, {256, 511, -1}, {0x1FF, 0x100, 0x7F}, {30, 60, 36, 66}, RGB(0, 255, 255), RGB(255, 0, 127)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open_job());
    run("STARTPAGE", {});
    CallRecord r = run("PRINTRGN", {I(1), N(c.top), N(c.left), N(c.height), N(c.width),
                                    I(c.frame[0]), I(c.frame[1]), I(c.frame[2]), I(c.fill[0]),
                                    I(c.fill[1]), I(c.fill[2])});
    EXPECT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_FALSE(r.result.set);
    // The rectangle stays the clipping region after the call.
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(pr::state().devices[1].dc, clip), 1);
    RECT box;
    GetRgnBox(clip, &box);
    DeleteObject(clip);
    EXPECT_TRUE(EqualRect(&box, &c.rect)) << box.left << "," << box.top << "," << box.right << "," << box.bottom;
    run("ENDPAGE", {});
    const std::vector<Record> all = close_job();

    const auto clips = of_type(all, EMR_EXTSELECTCLIPRGN);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].as<EMREXTSELECTCLIPRGN>().iMode, static_cast<DWORD>(RGN_COPY));
    RECT rc = region_rect(clips[0], offsetof(EMREXTSELECTCLIPRGN, RgnData));
    EXPECT_TRUE(EqualRect(&rc, &c.rect)) << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;

    const auto brushes = of_type(all, EMR_CREATEBRUSHINDIRECT);
    const auto fills = of_type(all, EMR_FILLRGN), frames = of_type(all, EMR_FRAMERGN);
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(frames.size(), 1u);
    rc = region_rect(fills[0], offsetof(EMRFILLRGN, RgnData));
    EXPECT_TRUE(EqualRect(&rc, &c.rect));
    rc = region_rect(frames[0], offsetof(EMRFRAMERGN, RgnData));
    EXPECT_TRUE(EqualRect(&rc, &c.rect));
    EXPECT_EQ(frames[0].as<EMRFRAMERGN>().szlStroke.cx, 5);
    EXPECT_EQ(frames[0].as<EMRFRAMERGN>().szlStroke.cy, 5);
    // The fill first, each with its own brush.
    ASSERT_EQ(brushes.size(), 2u);
    std::map<DWORD, COLORREF> colour;
    for (const Record& b : brushes)
      colour[b.as<EMRCREATEBRUSHINDIRECT>().ihBrush] = b.as<EMRCREATEBRUSHINDIRECT>().lb.lbColor;
    EXPECT_EQ(colour[fills[0].as<EMRFILLRGN>().ihBrush], c.fill_colour);
    EXPECT_EQ(colour[frames[0].as<EMRFRAMERGN>().ihBrush], c.frame_colour);
    size_t fill_at = 0, frame_at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].type == EMR_FILLRGN) fill_at = i;
      if (all[i].type == EMR_FRAMERGN) frame_at = i;
    }
    EXPECT_LT(fill_at, frame_at);
  }
}

TEST_F(Printing, LinePenAndEnds) {
  const struct {
    double y1, x1, y2, x2;
    int32_t points;
    POINT from, to;
    LONG pen;
  } cases[] = {
      {10000, 10000, 20000, 30000, 1, {450, 300}, {1650, 900}, 8},
      {5000, 2500, 5000, 12500, 10, {0, 0}, {600, 0}, 83},
      {5000.9, 2509.9, 5000, 2500, 0, {0, 0}, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open_job());
    run("STARTPAGE", {});
    CallRecord r = run("PRINTLINE", {I(1), N(c.y1), N(c.x1), N(c.y2), N(c.x2), I(c.points)});
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.result.set);
    run("ENDPAGE", {});
    const std::vector<Record> all = close_job();
    const auto pens = of_type(all, EMR_CREATEPEN);
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_EQ(pens[0].as<EMRCREATEPEN>().lopn.lopnStyle, static_cast<UINT>(PS_SOLID));
    EXPECT_EQ(pens[0].as<EMRCREATEPEN>().lopn.lopnWidth.x, c.pen);
    EXPECT_EQ(pens[0].as<EMRCREATEPEN>().lopn.lopnColor, RGB(0, 0, 0));
    const auto moves = of_type(all, EMR_MOVETOEX), lines = of_type(all, EMR_LINETO);
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(moves[0].as<EMRMOVETOEX>().ptl.x, c.from.x);
    EXPECT_EQ(moves[0].as<EMRMOVETOEX>().ptl.y, c.from.y);
    EXPECT_EQ(lines[0].as<EMRLINETO>().ptl.x, c.to.x);
    EXPECT_EQ(lines[0].as<EMRLINETO>().ptl.y, c.to.y);
    // The pen is selected back out before it is deleted.
    const auto deletes = of_type(all, EMR_DELETEOBJECT);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].as<EMRDELETEOBJECT>().ihObject, pens[0].as<EMRCREATEPEN>().ihPen);
  }
}

// The font, the modes around the drawing, and the line layout of the box.
class PrintingText : public Printing {
 protected:
  // tmHeight of the font a 10-point PRINTTEXT makes on the test printer.
  LONG line_height(const char* face, int weight) {
    HDC dc = pr::state().devices[1].dc;
    HFONT f = CreateFontA(-83, 0, 0, 0, weight, 0, 0, 0, RUSSIAN_CHARSET, OUT_STROKE_PRECIS,
                          CLIP_STROKE_PRECIS, DRAFT_QUALITY, VARIABLE_PITCH | FF_ROMAN, face);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(f);
    return tm.tmHeight;
  }
  // One PRINTTEXT on a page of its own; the records of the job.
  std::vector<Record> text_job(double top, double left, double height, double width,
                               SlvParameter text, SlvParameter face, int32_t points,
                               SlvParameter style, CallRecord* out = nullptr) {
    EXPECT_TRUE(open_job());
    run("STARTPAGE", {});
    CallRecord r = run("PRINTTEXT", {I(1), N(top), N(left), N(height), N(width), text, face,
                                     I(points), style});
    EXPECT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_FALSE(r.result.set);
    if (out) *out = r;
    run("ENDPAGE", {});
    return close_job();
  }
};

TEST_F(PrintingText, FontAndModes) {
  const std::vector<Record> all =
      text_job(10000, 10000, 2000, 20000, T("Proba"), T("Times New Roman"), 10, T("BI"));
  const auto fonts = of_type(all, EMR_EXTCREATEFONTINDIRECTW);
  ASSERT_EQ(fonts.size(), 1u);
  const LOGFONTW& lf = fonts[0].as<EMREXTCREATEFONTINDIRECTW>().elfw.elfLogFont;
  EXPECT_EQ(lf.lfHeight, -83);
  EXPECT_EQ(lf.lfWidth, 0);
  EXPECT_EQ(lf.lfEscapement, 0);
  EXPECT_EQ(lf.lfOrientation, 0);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 255);
  EXPECT_EQ(lf.lfUnderline, 0);
  EXPECT_EQ(lf.lfStrikeOut, 0);
  EXPECT_EQ(lf.lfCharSet, 204);
  EXPECT_EQ(lf.lfOutPrecision, 3);
  EXPECT_EQ(lf.lfClipPrecision, 2);
  EXPECT_EQ(lf.lfQuality, 1);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x12);
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"Times New Roman");
  // MM_TEXT and the background mode set, then the previous ones back (a new device context
  // has MM_TEXT and OPAQUE).
  std::vector<DWORD> maps, bks;
  for (const Record& r : of_type(all, EMR_SETMAPMODE)) maps.push_back(r.as<EMRSETMAPMODE>().iMode);
  for (const Record& r : of_type(all, EMR_SETBKMODE)) bks.push_back(r.as<EMRSETBKMODE>().iMode);
  EXPECT_EQ(maps, (std::vector<DWORD>{MM_TEXT, MM_TEXT}));
  EXPECT_EQ(bks, (std::vector<DWORD>{TRANSPARENT, OPAQUE}));
  ASSERT_EQ(of_type(all, EMR_EXTTEXTOUTW).size(), 1u);
  EXPECT_EQ(narrow(of_type(all, EMR_EXTTEXTOUTW)[0]), "Proba");
  // The font is selected back out and deleted.
  const auto deletes = of_type(all, EMR_DELETEOBJECT);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].as<EMRDELETEOBJECT>().ihObject, fonts[0].as<EMREXTCREATEFONTINDIRECTW>().ihFont);

  // A face or style that is not text: no face name, no letters. "Q" draws opaque.
  const std::vector<Record> plain = text_job(10000, 10000, 2000, 20000, T("a&&b"), I(5), 10, I(7));
  const LOGFONTW& pf = of_type(plain, EMR_EXTCREATEFONTINDIRECTW)[0].as<EMREXTCREATEFONTINDIRECTW>().elfw.elfLogFont;
  EXPECT_EQ(pf.lfFaceName[0], L'\0');
  EXPECT_EQ(pf.lfWeight, 400);
  EXPECT_EQ(pf.lfItalic, 0);
  // No DT_NOPREFIX: "&&" prints "&".
  EXPECT_EQ(narrow(of_type(plain, EMR_EXTTEXTOUTW)[0]), "a&b");
  const std::vector<Record> opaque = text_job(10000, 10000, 2000, 20000, T("x"), T("Arial"), 10, T("TQ"));
  EXPECT_EQ(of_type(opaque, EMR_SETBKMODE)[0].as<EMRSETBKMODE>().iMode, static_cast<DWORD>(OPAQUE));
}

TEST_F(PrintingText, AlignmentAndClipping) {
  // One line of a short text in a wide box: x of the line drawn, and whether it is clipped.
  const auto line = [&](const char* style) {
    const std::vector<Record> all =
        text_job(10000, 10000, 1000, 40000, T("Proba"), T("Arial"), 10, T(style));
    const auto texts = of_type(all, EMR_EXTTEXTOUTW);
    EXPECT_EQ(texts.size(), 1u) << style;
    return texts.empty() ? EMRTEXT{} : texts[0].as<EMREXTTEXTOUTW>().emrtext;
  };
  const EMRTEXT left = line(""), l = line("L"), centre = line("C"), right = line("R");
  const EMRTEXT cc = line("CC"), lower = line("cr"), noclip = line("S");
  EXPECT_EQ(left.ptlReference.x, 450);   // the box's left edge
  EXPECT_EQ(l.ptlReference.x, left.ptlReference.x);
  EXPECT_EQ(lower.ptlReference.x, left.ptlReference.x);
  EXPECT_GT(centre.ptlReference.x, left.ptlReference.x);
  EXPECT_GT(right.ptlReference.x, centre.ptlReference.x);
  EXPECT_LT(right.ptlReference.x, 2850);   // the box's right edge
  EXPECT_EQ(cc.ptlReference.x, right.ptlReference.x);   // 1 + 1 is DT_RIGHT
  EXPECT_TRUE(left.fOptions & ETO_CLIPPED);
  EXPECT_FALSE(noclip.fOptions & ETO_CLIPPED);
}

TEST_F(PrintingText, BoxesHoldWholeLines) {
  ASSERT_TRUE(open_job());
  const LONG tm = line_height("Arial", 400);
  run("ENDPJOB", {});
  ASSERT_GT(tm, 0);
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  // Top 10000 is device 300; a height of k line heights, with a little to spare.
  const struct {
    double lines_tall;
    size_t drawn;
  } cases[] = {{2.5, 2}, {0.5, 1}, {1.0, 1}, {1.89, 1}, {1.92, 2}, {3.0, 3}};
  for (const auto& c : cases) {
    const double height = c.lines_tall * tm / 0.06 + 0.5;
    const std::vector<Record> all =
        text_job(10000, 10000, height, 3000, T(words), T("Arial"), 10, T(""));
    const auto texts = of_type(all, EMR_EXTTEXTOUTW);
    // DrawTextA also emits the line that starts right at the box's bottom, clipped away
    // whole: the lines inside the box are those that start above it.
    ASSERT_GE(texts.size(), c.drawn) << c.lines_tall;
    size_t inside = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      const EMRTEXT& t = texts[i].as<EMREXTTEXTOUTW>().emrtext;
      EXPECT_EQ(t.ptlReference.y, 300 + static_cast<LONG>(i) * tm) << c.lines_tall;
      // The box's bottom is top + lines x line height.
      EXPECT_EQ(t.rcl.bottom, 300 + static_cast<LONG>(c.drawn) * tm) << c.lines_tall;
      EXPECT_TRUE(t.fOptions & ETO_CLIPPED);
      inside += t.ptlReference.y < t.rcl.bottom ? 1 : 0;
    }
    EXPECT_EQ(inside, c.drawn) << c.lines_tall;
    EXPECT_LE(texts.size(), c.drawn + 1) << c.lines_tall;
    // One line: no word wrap, the whole text on that line.
    if (c.drawn == 1) EXPECT_EQ(narrow(texts[0]), words) << c.lines_tall;
    else EXPECT_LT(narrow(texts[0]).size(), words.size());
  }
}

// What DrawTextA is given: the whole text (length -1), the box from the sums of the sheet's
// units converted (left 2510 is device 0, left + width 42510 is 2400, where 0 + the width's own
// 2250 would be 2250; top 5005 is device 0 with the top margin of 300), cut to whole lines, and
// the format: 16 plus the letters' additions, and on one line 16 taken off and 32 added, as
// numbers (eight R add up to 16 themselves).
TEST_F(PrintingText, FormatAndBoxHandedToDrawText) {
  ASSERT_TRUE(open_job());
  const LONG tm = line_height("Arial", 400);
  run("ENDPJOB", {});
  ASSERT_GT(tm, 0);
  const struct {
    const char* style;
    double lines_tall;
    LONG lines;
    UINT format;
  } cases[] = {
      {"", 2.5, 2, 16},          {"", 0.5, 1, 32},          {"CC", 2.5, 2, 18},
      {"CC", 0.5, 1, 34},        {"CRS", 3.2, 3, 275},      {"SL", 0.5, 1, 288},
      {"RRRRRRRR", 2.5, 2, 32},  {"RRRRRRRR", 0.5, 1, 48},  {"bicrsq", 1.0, 1, 32},
      {"QTL", 2.0, 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    text_job(5005, 2510, c.lines_tall * tm / 0.06, 40000, T("one two three"), T("Arial"), 10,
             T(c.style));
    EXPECT_EQ(fake.drawn_text, "one two three");
    EXPECT_EQ(fake.drawn_length, -1);
    EXPECT_EQ(fake.drawn_format, c.format);
    EXPECT_EQ(fake.drawn_box.left, 0);
    EXPECT_EQ(fake.drawn_box.top, 0);
    EXPECT_EQ(fake.drawn_box.right, 2400);
    EXPECT_EQ(fake.drawn_box.bottom, c.lines * tm) << c.lines_tall;
  }
}

TEST_F(PrintingText, NoLineHeightDrawsNothing) {
  for (int metrics : {0, -1}) {
    fake.metrics = metrics;
    fake.calls.clear();
    const std::vector<Record> all = text_job(10000, 10000, 2000, 20000, T("x"), T("Arial"), 10, T(""));
    EXPECT_TRUE(of_type(all, EMR_EXTTEXTOUTW).empty()) << metrics;
    bool drew = false;
    for (const std::string& s : fake.calls) drew |= s == "DrawTextA";
    EXPECT_FALSE(drew);
    // Modes and font are put back all the same (the fixture checks the font was deleted).
    EXPECT_EQ(of_type(all, EMR_SETMAPMODE).size(), 2u);
    EXPECT_EQ(of_type(all, EMR_SETBKMODE).size(), 2u);
  }
}

TEST_F(PrintingText, TextThatIsNotTextIsError302BeforeDrawing) {
  ASSERT_TRUE(open_job());
  fake.calls.clear();
  for (int device : {1, 0, 5}) {
    CallRecord r = run("PRINTTEXT", {I(device), N(1), N(1), N(1000), N(1000), I(3), T("Arial"), I(10), T("B")});
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
    EXPECT_EQ(r.errorNumber, 302);
    EXPECT_TRUE(r.faults.empty());
  }
  EXPECT_TRUE(fake.calls.empty());
}

// The GDI calls of each drawing call, in order: what it selects is selected back (all but the
// region, which stays the clipping region), and everything it makes is deleted last.
TEST_F(Printing, DrawingCallsInOrder) {
  ASSERT_TRUE(open_job());
  run("STARTPAGE", {});
  fake.calls.clear();
  run("PRINTLINE", {I(1), N(10000), N(10000), N(20000), N(20000), I(1)});
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"CreatePen", "SelectObject pen", "MoveToEx",
                                                  "LineTo", "SelectObject pen", "DeleteObject pen"}));
  fake.calls.clear();
  run("PRINTRGN", {I(1), N(10000), N(10000), N(10000), N(10000), I(0), I(0), I(0), I(9), I(9), I(9)});
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "CreateRectRgn", "SelectObject region", "CreateSolidBrush", "FillRgn",
                            "DeleteObject brush", "CreateSolidBrush", "FrameRgn",
                            "DeleteObject brush", "DeleteObject region"}));
  fake.calls.clear();
  run("PRINTTEXT", {I(1), N(10000), N(10000), N(2000), N(20000), T("x"), T("Arial"), I(10), T("Q")});
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "SetMapMode", "SetBkMode", "CreateFontA", "SelectObject font",
                            "GetTextMetricsA", "DrawTextA", "SetMapMode", "SetBkMode",
                            "SelectObject font", "DeleteObject font"}));
  run("ENDPAGE", {});
}

// The device context's mapping mode, background mode, pen and font are the program's own
// again after a drawing call, whatever they were.
TEST_F(Printing, DrawingPutsTheDeviceContextBack) {
  ASSERT_TRUE(open_job());
  run("STARTPAGE", {});
  HDC dc = pr::state().devices[1].dc;
  HPEN pen = CreatePen(PS_DASH, 1, RGB(1, 2, 3));
  HFONT font = CreateFontA(-50, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Courier New");
  HGDIOBJ old_pen = SelectObject(dc, pen), old_font = SelectObject(dc, font);

  run("PRINTLINE", {I(1), N(10000), N(10000), N(20000), N(20000), I(3)});
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  const struct {
    int map, background;
    const char* style;
    int metrics;
  } cases[] = {
      {MM_LOMETRIC, TRANSPARENT, "Q", 1}, {MM_TWIPS, OPAQUE, "T", 1}, {MM_ISOTROPIC, OPAQUE, "", 1},
      {MM_LOMETRIC, TRANSPARENT, "Q", 0},   // no line height: nothing drawn, all put back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    fake.metrics = c.metrics;
    SetMapMode(dc, c.map);
    SetBkMode(dc, c.background);
    CallRecord r = run("PRINTTEXT", {I(1), N(10000), N(10000), N(2000), N(20000), T("x"),
                                     T("Arial"), I(10), T(c.style)});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(GetMapMode(dc), c.map);
    EXPECT_EQ(GetBkMode(dc), c.background);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  }
  SetMapMode(dc, MM_TEXT);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_font);
  DeleteObject(pen);
  DeleteObject(font);
  run("ENDPAGE", {});
}

// Device 0 (never opened), a closed device 1 and numbers beyond the table: the arguments are
// read and freed, nothing reaches GDI, no error, no result.
TEST_F(Printing, ClosedAndUnknownDevicesDrawNothing) {
  const auto draw_all = [&](int32_t device) {
    const CallRecord rs[] = {
        run("PRINTTEXT", {I(device), N(1), N(1), N(1000), N(1000), T("x"), T("Arial"), I(10), T("B")}),
        run("PRINTLINE", {I(device), N(1), N(1), N(1000), N(1000), I(1)}),
        run("PRINTRGN", {I(device), N(1), N(1), N(1000), N(1000), I(1), I(2), I(3), I(4), I(5), I(6)}),
    };
    for (const CallRecord& r : rs) {
      EXPECT_TRUE(r.ok()) << device << " " << selvat::Describe(r);
      EXPECT_FALSE(r.result.set) << device;
    }
  };
  for (int32_t device : {0, 1, 2, -1, INT32_MIN, int32_t(SLV_NO_VALUE)}) draw_all(device);
  EXPECT_TRUE(fake.calls.empty());
  ASSERT_TRUE(open_job());
  fake.calls.clear();
  for (int32_t device : {0, 2, -1, INT32_MAX}) draw_all(device);
  EXPECT_TRUE(fake.calls.empty());
  run("ENDPJOB", {});
  fake.calls.clear();
  draw_all(1);
  EXPECT_TRUE(fake.calls.empty());
}

// Whatever the box, size or colour, a call on an open device draws or draws nothing and
// leaves nothing behind.
TEST_F(Printing, ExtremeArgumentsNeverBreakTheCall) {
  ASSERT_TRUE(open_job());
  run("STARTPAGE", {});
  const double nan = std::nan("");
  const SlvParameter boxes[][4] = {
      {N(1e300), N(-1e300), N(1e300), N(1e300)},
      {N(nan), N(nan), N(nan), N(nan)},
      {N(-1e9), N(-1e9), N(-1e9), N(-1e9)},
      {N(0), N(0), N(1e12), N(1e12)},
      {SimHost::logical(true), T("x"), I(INT32_MIN), I(INT32_MAX)},
  };
  for (const auto& b : boxes) {
    for (int32_t size : {INT32_MIN, INT32_MAX, 0, -5, int32_t(SLV_NO_VALUE)}) {
      const CallRecord rs[] = {
          run("PRINTTEXT", {I(1), b[0], b[1], b[2], b[3], T("x y z"), T("Arial"), I(size), T("SQ")}),
          run("PRINTLINE", {I(1), b[0], b[1], b[2], b[3], I(size)}),
          run("PRINTRGN", {I(1), b[0], b[1], b[2], b[3], I(size), I(size), I(size), I(-size), I(size), I(size)}),
      };
      for (const CallRecord& r : rs) EXPECT_TRUE(r.ok()) << selvat::Describe(r);
      EXPECT_TRUE(fake.objects.empty());
    }
  }
  run("ENDPAGE", {});
}

}  // namespace
