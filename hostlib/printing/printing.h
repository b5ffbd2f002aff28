// Printing through the print dialog and GDI: the print job of device 1 (dialog, printer device
// context, document), the conversion of sheet units (0.0001 inch from the sheet's top-left
// corner; points for pens and fonts) to device units, and the drawing of lines, filled and
// framed rectangles and text boxes.
//
// The system calls go through a table so that tests can put their own in place: a dialog
// that answers as they choose, a device context that records what is drawn.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <cstdint>

namespace selvat::printing {

struct PrintOps {
  BOOL(WINAPI* print_dlg)(PRINTDLGA* pd);
  LPVOID(WINAPI* global_lock)(HGLOBAL block);
  BOOL(WINAPI* global_unlock)(HGLOBAL block);
  HGLOBAL(WINAPI* global_free)(HGLOBAL block);
  HDC(WINAPI* create_dc)(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode);
  int(WINAPI* start_doc)(HDC dc, const DOCINFOA* info);
  int(WINAPI* start_page)(HDC dc);
  int(WINAPI* end_page)(HDC dc);
  int(WINAPI* end_doc)(HDC dc);
  BOOL(WINAPI* delete_dc)(HDC dc);
  int(WINAPI* get_device_caps)(HDC dc, int index);
  HPEN(WINAPI* create_pen)(int style, int width, COLORREF colour);
  BOOL(WINAPI* move_to)(HDC dc, int x, int y, LPPOINT previous);
  BOOL(WINAPI* line_to)(HDC dc, int x, int y);
  HRGN(WINAPI* create_rect_rgn)(int left, int top, int right, int bottom);
  HBRUSH(WINAPI* create_solid_brush)(COLORREF colour);
  BOOL(WINAPI* fill_rgn)(HDC dc, HRGN region, HBRUSH brush);
  BOOL(WINAPI* frame_rgn)(HDC dc, HRGN region, HBRUSH brush, int width, int height);
  HFONT(WINAPI* create_font)(int height, int width, int escapement, int orientation, int weight,
                             DWORD italic, DWORD underline, DWORD strike_out, DWORD charset,
                             DWORD out_precision, DWORD clip_precision, DWORD quality,
                             DWORD pitch_and_family, LPCSTR face);
  BOOL(WINAPI* get_text_metrics)(HDC dc, LPTEXTMETRICA metrics);
  int(WINAPI* set_map_mode)(HDC dc, int mode);
  int(WINAPI* set_bk_mode)(HDC dc, int mode);
  HGDIOBJ(WINAPI* select_object)(HDC dc, HGDIOBJ object);
  BOOL(WINAPI* delete_object)(HGDIOBJ object);
  int(WINAPI* draw_text)(HDC dc, LPCSTR text, int length, LPRECT box, UINT format);
};

const PrintOps& system_print_ops();
const PrintOps& print_ops();
void set_print_ops(const PrintOps* ops);  // nullptr: the system's again

// The print dialog as the library opens it.
constexpr DWORD kDialogFlags = PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE | PD_HIDEPRINTTOFILE;
// Device-mode fields the library sets: orientation, copies, collation.
constexpr DWORD kDevModeFields = DM_ORIENTATION | DM_COPIES | DM_COLLATE;
// The name of every print job in the printer's queue.
extern const char kDocumentName[];   // "Vadir Uradud"

// An output device that the drawing calls address by number.
struct Device {
  HDC dc = nullptr;
  double horizontal_factor = 0;   // device units per 0.0001 inch
  double vertical_factor = 0;
  double horizontal_offset = 0;   // device units from the sheet's edge to the device origin
  double vertical_offset = 0;
};

// Library-wide state; device 1 is the print job's printer, device 0 is never opened.
struct State {
  Device devices[2];
  uint16_t print_from = 65535;    // kept from the last confirmed dialog
  uint16_t print_to = 65535;
  uint16_t print_copies = 1;
  double draw_scale = 1.0;
};
State& state();

// trunc toward zero, saturated to the 32-bit range (NaN gives 0).
int32_t truncate_saturated(double value);

// Sheet units to device units.
int32_t device_x(const Device& d, double x);
int32_t device_y(const Device& d, double y);
// Points (pens, fonts) to device units, with the vertical factor.
int32_t device_points(const Device& d, double points);

// The device a drawing call addresses, or null: a number other than 0 and 1, or a device
// without a device context, draws nothing.
const Device* drawing_device(int32_t number);

// The print dialog and the printer's device context with the orientation forced; null when
// the dialog is cancelled or fails, a block cannot be locked or CreateDCA fails. A confirmed
// dialog's pages and copies are kept at once. Both blocks are freed on every path.
HDC print_setup(int32_t orientation);

// A new job on device 1: an open one is closed first (as end_job); then the dialog, the
// device context and the document. True when the document has started.
bool start_job(int32_t orientation);
// The device context of device 1 deleted; device 1 closed. Nothing when none is open.
void end_job();
void start_page();
void end_page();
void end_doc();

void draw_line(const Device& d, double y1, double x1, double y2, double x2, int32_t points);
// Colour components: the low 8 bits of each.
void draw_region(const Device& d, double top, double left, double height, double width,
                 int32_t frame_red, int32_t frame_green, int32_t frame_blue, int32_t fill_red,
                 int32_t fill_green, int32_t fill_blue);

// What the style letters of a text box choose.
struct TextStyle {
  int weight = 400;
  bool italic = false;
  int background = TRANSPARENT;
  UINT format = DT_WORDBREAK;
};
// Only upper-case B I C R S L Q T count; null is no letters.
TextStyle parse_style(const char* letters);

// face null: the font mapper chooses.
void draw_text(const Device& d, double top, double left, double height, double width,
               const char* text, const char* face, int32_t points, const TextStyle& style);

}  // namespace selvat::printing
