// The registration table of selvat.fll: all 88 functions in the order the host registers them.
// The rows are fixed here; each module supplies the handlers of its names (ModuleRows), and the
// table handed to the host carries only the rows that have a handler in this build.

#include "bridge/bridge.h"

#include <cstring>

namespace selvat {

// Joins a fixed list of function names and signatures with the handlers that the modules supply,
// and produces the table the host receives on a bind. RegistrationTable walks the rows in order,
// asks FindHandler for each name and copies the rows that have a handler into gRecords without
// gaps. The result is built once and the same table is returned afterwards. In a type string the
// commas separate parameters, a leading dot marks one that may be left out, and "?" accepts any
// type, as CoerceArguments reads them.
const RegistrationRow kRegistrationRows[] = {
    {"FILEMD5", 1, "C"},
    {"CHARSTOHEX", 2, "C,I,"},
    {"MACADDRESS", 0, ""},
    {"DESTROYWIN", 1, "C"},
    {"ShellExec", 3, "C,C,C"},
    {"RUNSLV", 3, "C,C,C"},
    {"SHOPEN", 1, "C"},
    {"SHCLOSE", 1, "I"},
    {"SHREAD", 3, "I,I,I"},
    {"SHWRITE", 3, "I,I,C"},
    {"SHORTPATH", 1, "C"},
    {"SCANINIT", 0, ""},
    {"SCAN", 1, "C"},
    {"SCANCLOSE", 0, ""},
    {"TOPARENTX", 1, "I"},
    {"SETTITLE", 1, "C"},
    {"GETMKLEVEL", 0, ""},
    {"SETKLFLAG", 1, "I"},
    {"VARCONTENT", 1, "?"},
    {"SIMILARC", 3, "C,C,.I"},
    {"FirstUp", 1, "C"},
    {"IsFllAct", 0, ""},
    {"INSEKHOOK", 0, ""},
    {"REMEKHOOK", 0, ""},
    {"ACTEKHOOK", 0, ""},
    {"DEAEKHOOK", 0, ""},
    {"EKHKSTATE", 0, ""},
    {"MKEYACT", 0, ""},
    {"MKEYDEACT", 0, ""},
    {"SETSCALE", 1, "N"},
    {"PRINTTEXT", 9, "I,N,N,N,N,?,?,I,?"},
    {"PRINTLINE", 6, "I,N,N,N,N,I"},
    {"PRINTFROM", 0, ""},
    {"PRINTTO", 0, ""},
    {"PRINTCOPIES", 0, ""},
    {"PRINTRGN", 11, "I,N,N,N,N,I,I,I,I,I,I"},
    {"STARTPJOB", 2, "I,I"},
    {"ENDPJOB", 0, ""},
    {"STARTPAGE", 0, ""},
    {"ENDPAGE", 0, ""},
    {"ENDDOC", 0, ""},
    {"BLDCRCTBL", 0, ""},
    {"ONLOAD", -2, ""},
    {"ONUNLOAD", -3, ""},
    {"BXOR", 2, "I,I"},
    {"BOR", 2, "I,I"},
    {"BAND", 2, "I,I"},
    {"BNOT", 1, "I"},
    {"BSHR", 2, "I,.I"},
    {"BSHL", 2, "I,.I"},
    {"CBITSET", 2, "?,I"},
    {"CBITCLEAR", 2, "?,I"},
    {"CBITTEST", 2, "?,I"},
    {"CBITS2LIST", 2, "?,.I"},
    {"CLIST2BITS", 2, "?,.I"},
    {"DBL2NUM", 1, "?"},
    {"NUM2DBL", 1, "?"},
    {"NUM2LONG", 1, "?"},
    {"FLOAT2NUM", 1, "?"},
    {"LONG2NUM", 1, "?"},
    {"INT2NUM", 1, "?"},
    {"LONGINC", 1, "?"},
    {"ULONGSUM", 2, "?,?"},
    {"ULONG2NUM", 1, "?"},
    {"UINT2NUM", 1, "?"},
    {"MSGBOX", 3, "C,C,I"},
    {"MSGBEEP", 1, "I"},
    {"GETPPS", 3, "C,C,C"},
    {"GETTFN", 1, "C"},
    {"LZEXPAND", 2, "C,C"},
    {"WINHELP", 2, "C,C"},
    {"SETSEMAPHORE", 1, "I"},
    {"ISFILE", 1, "C"},
    {"CHECKDRIVE", 1, "C"},
    {"CHECKPATH", 1, "C"},
    {"DELETEDIR", 1, "?"},
    {"REMOVEFILE", 1, "?"},
    {"STRCS", 1, "C"},
    {"FILECS", 1, "C"},
    {"MAKEDIR", 1, "C"},
    {"CTRLDOWN", 0, ""},
    {"SHIFTDOWN", 0, ""},
    {"ALTDOWN", 0, ""},
    {"RENAMEFILE", 2, "C,C"},
    {"COPYFILE", 2, "C,C"},
    {"INSTFONT", 2, "C,C"},
    {"SCARDSTATUS", 1, "I"},
    {"SCARDATR", 0, ""},
};
const size_t kRegistrationRowCount = sizeof(kRegistrationRows) / sizeof(kRegistrationRows[0]);
// Adding or removing a row stops the build until this number is changed as well.
static_assert(sizeof(kRegistrationRows) / sizeof(kRegistrationRows[0]) == 88, "88 rows");

// Names are compared exactly, case included, so "ShellExec" and "SHELLEXEC" differ. The search
// ends at the first match in module order; if that row's handler is null, null is the answer and
// later modules are not tried.
FunctionHandler FindHandler(const char* name) {
  for (size_t m = 0; m < kModuleCount; ++m) {
    const ModuleRows* mod = kModules[m];
    for (size_t r = 0; r < mod->count; ++r) {
      if (std::strcmp(mod->rows[r].name, name) == 0) return mod->rows[r].handler;
    }
  }
  return nullptr;
}

namespace {
// Static storage, filled on the first request (nothing may run while the library is mapped).
SlvFunctionRecord gRecords[sizeof(kRegistrationRows) / sizeof(kRegistrationRows[0])];
SlvRegistrationTable gTable;
// Set last, after the records and the table are filled, and not cleared again, so a later bind
// gets the same records.
bool gBuilt = false;
}  // namespace

const SlvRegistrationTable& RegistrationTable() {
  if (!gBuilt) {
    int16_t n = 0;
    for (size_t i = 0; i < kRegistrationRowCount; ++i) {
      FunctionHandler h = FindHandler(kRegistrationRows[i].name);
      // A skipped row does not advance n, so the records stay contiguous. If the second of three
      // rows has no handler, the third lands in gRecords[1] and the count is 2.
      if (!h) continue;
      // gRecords has room for every row, so n cannot run past it even when all the names have
      // handlers.
      SlvFunctionRecord& rec = gRecords[n++];
      rec.name = kRegistrationRows[i].name;
      rec.handler = reinterpret_cast<SlvEntry>(h);
      // Copied as it stands, including the negative counts of ONLOAD and ONUNLOAD, which are not
      // numbers of arguments.
      rec.paramCount = kRegistrationRows[i].paramCount;
      rec.paramTypes = kRegistrationRows[i].paramTypes;
    }
    gTable.next = nullptr;
    gTable.count = n;
    gTable.records = gRecords;
    gBuilt = true;
  }
  return gTable;
}

}  // namespace selvat
