// The registered functions of printing: STARTPJOB, STARTPAGE, ENDPAGE, ENDDOC, ENDPJOB,
// PRINTTEXT, PRINTLINE, PRINTRGN, SETSCALE, PRINTFROM, PRINTTO, PRINTCOPIES.

#include "bridge/bridge.h"
#include "printing/printing.h"

namespace selvat::printing {
namespace {

// An "N" argument: a number's value, an integer's, anything else the no-value marker.
double NumberArgument(const ParameterBlock& block, int i) {
  // An index beyond the passed parameters gives the same marker as a wrong type, so a left-out
  // coordinate never reads past the block.
  if (i < 0 || i >= ParameterCount(block)) return kNoValue;
  const SlvParameter& p = Parameter(block, i);
  if (p.type == 'N') return p.value.real;
  if (p.type == 'I') return p.value.integer;
  return kNoValue;
}

void StartPJob(HostBridge& host, const ParameterBlock& block) {
  (void)NumericArgument(block, 0);   // accepted, without effect
  const int32_t orientation = NumericArgument(block, 1);
  // The answer is 1 only once the document has started. A cancelled dialog gives 0, and by then a
  // job that was open before the call is already closed.
  host.ReturnLogical(start_job(orientation) ? 1 : 0);
}

// These four adapt the argument-free job calls to the handler signature. They return nothing to
// the host, so a script learns of a job's success only from STARTPJOB.
void StartPageFn(HostBridge&, const ParameterBlock&) { start_page(); }
void EndPageFn(HostBridge&, const ParameterBlock&) { end_page(); }
void EndDocFn(HostBridge&, const ParameterBlock&) { end_doc(); }
void EndPJob(HostBridge&, const ParameterBlock&) { end_job(); }

void PrintText(HostBridge& host, const ParameterBlock& block) {
  const int32_t device = NumericArgument(block, 0);
  const double top = NumberArgument(block, 1), left = NumberArgument(block, 2);
  const double height = NumberArgument(block, 3), width = NumberArgument(block, 4);
  // The text is required and is fetched before the device is looked up, so a missing text raises
  // the error even for a device number that draws nothing.
  const int32_t text = FetchText(host, block, 5);
  if (text == 0) host.RaiseError(kErrorArgument);
  // Face and style may be missing: a zero handle is passed on as a null pointer, which leaves the
  // face to the font mapper and means no style letters.
  const int32_t face = FetchText(host, block, 6);
  const int32_t style = FetchText(host, block, 8);
  const int32_t size = NumericArgument(block, 7);
  // The three locks live only inside this block, so they are released before the handles are freed
  // below. When the number names no open device, nothing is locked, yet the handles are still
  // freed.
  if (const Device* d = drawing_device(device)) {
    LockedHandle t(host, text), f(host, face), s(host, style);
    draw_text(*d, top, left, height, width, reinterpret_cast<const char*>(t.data()),
              face ? reinterpret_cast<const char*>(f.data()) : nullptr, size,
              parse_style(style ? reinterpret_cast<const char*>(s.data()) : nullptr));
  }
  host.FreeHandle(text);
  host.FreeHandle(face);
  host.FreeHandle(style);
}

void PrintLine(HostBridge&, const ParameterBlock& block) {
  const int32_t device = NumericArgument(block, 0);
  const double y1 = NumberArgument(block, 1), x1 = NumberArgument(block, 2);
  const double y2 = NumberArgument(block, 3), x2 = NumberArgument(block, 4);
  const int32_t width = NumericArgument(block, 5);
  if (const Device* d = drawing_device(device)) draw_line(*d, y1, x1, y2, x2, width);
}

void PrintRgn(HostBridge&, const ParameterBlock& block) {
  const int32_t device = NumericArgument(block, 0);
  const double top = NumberArgument(block, 1), left = NumberArgument(block, 2);
  const double height = NumberArgument(block, 3), width = NumberArgument(block, 4);
  int32_t c[6];
  // Parameters 5 to 7 are the frame's red, green and blue, 8 to 10 the fill's; draw_region takes
  // them in this order.
  for (int i = 0; i < 6; ++i) c[i] = NumericArgument(block, 5 + i);
  if (const Device* d = drawing_device(device))
    draw_region(*d, top, left, height, width, c[0], c[1], c[2], c[3], c[4], c[5]);
}

void SetScale(HostBridge& host, const ParameterBlock& block) {
  const double percent = NumberArgument(block, 0);
  // The old scale is returned before the new one is stored, so a script can restore it later. From
  // the initial 1.0, SETSCALE(50) returns 100 and stores 0.5; the next call returns 50.
  host.ReturnNumber(state().draw_scale * 100, 5, 1);
  state().draw_scale = percent * 0.01;
}

// Until a dialog has been confirmed, PRINTFROM and PRINTTO give 65535 and PRINTCOPIES gives 1. The
// fields are unsigned 16-bit, so 65535 does not turn into -1.
void PrintFrom(HostBridge& host, const ParameterBlock&) { host.ReturnInteger(state().print_from, 10); }
void PrintTo(HostBridge& host, const ParameterBlock&) { host.ReturnInteger(state().print_to, 10); }
void PrintCopies(HostBridge& host, const ParameterBlock&) { host.ReturnInteger(state().print_copies, 10); }

}  // namespace
}  // namespace selvat::printing

namespace {
const selvat::HandlerRow kPrintingRows[] = {
    {"SETSCALE", selvat::printing::SetScale},
    {"PRINTTEXT", selvat::printing::PrintText},
    {"PRINTLINE", selvat::printing::PrintLine},
    {"PRINTFROM", selvat::printing::PrintFrom},
    {"PRINTTO", selvat::printing::PrintTo},
    {"PRINTCOPIES", selvat::printing::PrintCopies},
    {"PRINTRGN", selvat::printing::PrintRgn},
    {"STARTPJOB", selvat::printing::StartPJob},
    {"ENDPJOB", selvat::printing::EndPJob},
    {"STARTPAGE", selvat::printing::StartPageFn},
    {"ENDPAGE", selvat::printing::EndPageFn},
    {"ENDDOC", selvat::printing::EndDocFn},
};
}  // namespace

// A const object at namespace scope is local to its source file by default; extern makes the table
// linkable from elsewhere. The count comes from the array, so a new row needs no second edit.
extern const selvat::ModuleRows selvat_module_printing = {
    kPrintingRows, sizeof kPrintingRows / sizeof kPrintingRows[0]};
