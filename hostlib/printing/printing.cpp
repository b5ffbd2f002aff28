/*
 * Prints lines, filled rectangles and text on a device context, with every system call going
 * through a replaceable table. start_job shows the print dialog, opens the document and stores the
 * context with its scale in device slot 1; start_page, end_page, end_doc and end_job then work on
 * that slot and do nothing while it is empty. The drawing functions take a device, normally looked
 * up with drawing_device, and convert sheet positions in 0.0001 inch to device pixels.
 */
#include "printing/printing.h"

#include <cmath>
#include <cstring>

namespace selvat::printing {
namespace {

// The entries are matched to the PrintOps members by position, so both must keep the same order.
const PrintOps kSystemOps = {
    PrintDlgA,     GlobalLock,      GlobalUnlock,   GlobalFree,         CreateDCA,
    StartDocA,     StartPage,       EndPage,        EndDoc,             DeleteDC,
    GetDeviceCaps, CreatePen,       MoveToEx,       LineTo,             CreateRectRgn,
    CreateSolidBrush, FillRgn,      FrameRgn,       CreateFontA,        GetTextMetricsA,
    SetMapMode,    SetBkMode,       SelectObject,   DeleteObject,       DrawTextA,
};
const PrintOps* g_ops = &kSystemOps;

State g_state;

// Points to 0.0001 inch.
constexpr double kPointsToSheet = 138.88888888888889;

void free_block(HGLOBAL block) {
  if (block) g_ops->global_free(block);
}

// Keeps the low eight bits of each part: 256 becomes 0 and -1 becomes 255.
COLORREF colour(int32_t red, int32_t green, int32_t blue) {
  return RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
}

}  // namespace

const char kDocumentName[] = "Vadir Uradud";

const PrintOps& system_print_ops() { return kSystemOps; }
const PrintOps& print_ops() { return *g_ops; }
// Only the pointer is kept, so the table must live as long as it is in use.
void set_print_ops(const PrintOps* ops) { g_ops = ops ? ops : &kSystemOps; }

State& state() { return g_state; }

// Converting a double outside the int32_t range is undefined in C++, so such values, infinities
// included, stop at the nearest limit and NaN gives 0.
int32_t truncate_saturated(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// At 600 dots per inch the factor is 0.06, so x = 10000 (one inch) is pixel 600 from the paper's
// edge. With an offset of 100 the result is 500, because device coordinates start at the printable
// area.
int32_t device_x(const Device& d, double x) {
  return truncate_saturated(x * d.horizontal_factor - d.horizontal_offset);
}

int32_t device_y(const Device& d, double y) {
  return truncate_saturated(y * d.vertical_factor - d.vertical_offset);
}

// A size, so no offset is subtracted; 0.5 rounds it. At 600 dots per inch 12 points give 100
// pixels and 1 point gives 8.
int32_t device_points(const Device& d, double points) {
  return truncate_saturated(points * d.vertical_factor * kPointsToSheet + 0.5);
}

// The number is checked before it is used as an index. A slot without a context also gives
// nullptr, so callers need one test only.
const Device* drawing_device(int32_t number) {
  if (number != 0 && number != 1) return nullptr;
  const Device& d = g_state.devices[number];
  return d.dc ? &d : nullptr;
}

// The caller owns the returned context and must delete it. A cancelled dialog and a failed context
// both give nullptr, but in the second case the page range and copies are already stored.
HDC print_setup(int32_t orientation) {
  PRINTDLGA pd;
  std::memset(&pd, 0, sizeof pd);
  pd.lStructSize = sizeof pd;
  pd.Flags = kDialogFlags;
  pd.nFromPage = 65535;
  pd.nToPage = 65535;
  pd.nMinPage = 1;
  pd.nMaxPage = 65535;
  pd.nCopies = 1;
  if (!g_ops->print_dlg(&pd)) {
    // A dialog that fails may still have handed blocks back.
    free_block(pd.hDevMode);
    free_block(pd.hDevNames);
    return nullptr;
  }
  g_state.print_from = pd.nFromPage;
  g_state.print_to = pd.nToPage;
  g_state.print_copies = pd.nCopies;

  HDC dc = nullptr;
  DEVMODEA* mode = pd.hDevMode ? static_cast<DEVMODEA*>(g_ops->global_lock(pd.hDevMode)) : nullptr;
  const char* names = pd.hDevNames ? static_cast<const char*>(g_ops->global_lock(pd.hDevNames)) : nullptr;
  if (mode && names) {
    // dmFields tells the driver which members of the block to heed; the orientation is written
    // into the same block before the context is created from it.
    mode->dmFields |= kDevModeFields;
    mode->dmOrientation = static_cast<short>(orientation & 0xFFFF);
    const DEVNAMES* dn = reinterpret_cast<const DEVNAMES*>(names);
    dc = g_ops->create_dc(names + dn->wDriverOffset, names + dn->wDeviceOffset,
                          names + dn->wOutputOffset, mode);
  }
  // The names and the mode point into the locked blocks, so they are unlocked and freed only after
  // create_dc has used them.
  if (mode) g_ops->global_unlock(pd.hDevMode);
  if (names) g_ops->global_unlock(pd.hDevNames);
  free_block(pd.hDevMode);
  free_block(pd.hDevNames);
  return dc;
}

bool start_job(int32_t orientation) {
  // Slot 1 holds a single job, so an earlier one is dropped first, even if the new dialog is then
  // cancelled.
  end_job();
  HDC dc = print_setup(orientation);
  if (!dc) return false;
  DOCINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.lpszDocName = kDocumentName;
  // StartDoc reports success with a number above 0. On failure the context is not yet in the slot,
  // so it must be deleted here.
  if (g_ops->start_doc(dc, &info) <= 0) {
    g_ops->delete_dc(dc);
    return false;
  }
  Device& d = g_state.devices[1];
  d.dc = dc;
  d.horizontal_factor = g_ops->get_device_caps(dc, LOGPIXELSX) * 0.0001;
  d.vertical_factor = g_ops->get_device_caps(dc, LOGPIXELSY) * 0.0001;
  d.horizontal_offset = g_ops->get_device_caps(dc, PHYSICALOFFSETX);
  d.vertical_offset = g_ops->get_device_caps(dc, PHYSICALOFFSETY);
  return true;
}

// Deletes the context without ending the document, so end_doc has to come first for a finished
// job. Resetting the slot makes a repeated call harmless.
void end_job() {
  Device& d = g_state.devices[1];
  if (!d.dc) return;
  g_ops->delete_dc(d.dc);
  d = Device();
}

void start_page() {
  if (HDC dc = g_state.devices[1].dc) g_ops->start_page(dc);
}

void end_page() {
  if (HDC dc = g_state.devices[1].dc) g_ops->end_page(dc);
}

void end_doc() {
  if (HDC dc = g_state.devices[1].dc) g_ops->end_doc(dc);
}

// Each point is given as y, then x. A width that comes out as 0 is still drawn, one pixel wide.
void draw_line(const Device& d, double y1, double x1, double y2, double x2, int32_t points) {
  const int sx = device_x(d, x1), sy = device_y(d, y1);
  const int ex = device_x(d, x2), ey = device_y(d, y2);
  const int width = device_points(d, points);
  HPEN pen = g_ops->create_pen(PS_SOLID, width, RGB(0, 0, 0));
  HGDIOBJ previous = g_ops->select_object(d.dc, pen);
  g_ops->move_to(d.dc, sx, sy, nullptr);
  g_ops->line_to(d.dc, ex, ey);
  // The old pen goes back first, since a pen still selected into a context must not be deleted.
  g_ops->select_object(d.dc, previous);
  g_ops->delete_object(pen);
}

void draw_region(const Device& d, double top, double left, double height, double width,
                 int32_t frame_red, int32_t frame_green, int32_t frame_blue, int32_t fill_red,
                 int32_t fill_green, int32_t fill_blue) {
  const int l = device_x(d, left), t = device_y(d, top);
  // The far edges are converted from the sums, so a neighbour starting at left + width gets
  // exactly the same pixel column.
  const int r = device_x(d, left + width), b = device_y(d, top + height);
  HRGN region = g_ops->create_rect_rgn(l, t, r, b);
  // The rectangle becomes the clipping region and stays it after the call.
  g_ops->select_object(d.dc, region);
  HBRUSH fill = g_ops->create_solid_brush(colour(fill_red, fill_green, fill_blue));
  g_ops->fill_rgn(d.dc, region, fill);
  g_ops->delete_object(fill);
  HBRUSH frame = g_ops->create_solid_brush(colour(frame_red, frame_green, frame_blue));
  // Painted after the fill so that the frame stays on top; its thickness is 5 device units at any
  // resolution.
  g_ops->frame_rgn(d.dc, region, frame, 5, 5);
  g_ops->delete_object(frame);
  // Selecting a region makes the context use a copy, so the original can be deleted here.
  g_ops->delete_object(region);
}

// Letters are case-sensitive and combine, as in "BIC"; of Q and T the later one wins. A null
// string gives the default style.
TextStyle parse_style(const char* letters) {
  TextStyle s;
  if (!letters) return s;
  for (const char* p = letters; *p; ++p) {
    switch (*p) {
      case 'B': s.weight = 700; break;
      case 'I': s.italic = true; break;
      case 'C': s.format += DT_CENTER; break;
      case 'R': s.format += DT_RIGHT; break;
      case 'S': s.format += DT_NOCLIP; break;
      case 'Q': s.background = OPAQUE; break;
      case 'T': s.background = TRANSPARENT; break;
      default: break;   // L (left is the default) and every other character
    }
  }
  return s;
}

void draw_text(const Device& d, double top, double left, double height, double width,
               const char* text, const char* face, int32_t points, const TextStyle& style) {
  RECT box;
  box.left = device_x(d, left);
  box.top = device_y(d, top);
  box.right = device_x(d, left + width);
  box.bottom = device_y(d, top + height);
  const int32_t size = device_points(d, points);
  UINT format = style.format;

  const int previous_map = g_ops->set_map_mode(d.dc, MM_TEXT);
  const int previous_background = g_ops->set_bk_mode(d.dc, style.background);
  // A negative height asks for the character height without internal leading. INT32_MIN has no
  // positive counterpart, so it is replaced before the negation can overflow.
  HFONT font = g_ops->create_font(size == INT32_MIN ? INT32_MAX : -size, 0, 0, 0, style.weight,
                                  style.italic ? 255 : 0, 0, 0, RUSSIAN_CHARSET,
                                  OUT_STROKE_PRECIS, CLIP_STROKE_PRECIS, DRAFT_QUALITY,
                                  VARIABLE_PITCH | FF_ROMAN, face);
  // The font must be selected before the metrics are read, as they describe the selected font.
  HGDIOBJ previous_font = g_ops->select_object(d.dc, font);
  TEXTMETRICA tm;
  std::memset(&tm, 0, sizeof tm);
  // Without the line height there is nothing to lay the box out by.
  if (g_ops->get_text_metrics(d.dc, &tm) && tm.tmHeight > 0) {
    const double line = tm.tmHeight;
    // The box is cut to whole lines, with a tenth of a line as tolerance: at line height 100, a
    // box of 250 holds 2 lines and shrinks to 200, while one of 195 also holds 2 and grows to 200.
    int32_t lines = truncate_saturated((double(box.bottom) - double(box.top)) / line + 0.1);
    if (lines < 1) lines = 1;
    box.bottom = truncate_saturated(double(box.top) + double(lines) * line);
    // The subtraction relies on DT_WORDBREAK being set in the style's format; without it other
    // flags would be corrupted.
    if (lines == 1) format = format - DT_WORDBREAK + DT_SINGLELINE;
    g_ops->draw_text(d.dc, text, -1, &box, format);
  }
  g_ops->set_map_mode(d.dc, previous_map);
  g_ops->set_bk_mode(d.dc, previous_background);
  g_ops->select_object(d.dc, previous_font);
  g_ops->delete_object(font);
}

}  // namespace selvat::printing
