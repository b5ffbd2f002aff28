// Installs the test machine's printer in the Wine prefix: the PostScript driver of Wine with
// our PPD (600 dpi, A4 and Letter, colour), a port that is a Unix file, and makes it the default
// printer (without a default the print dialog has no selection and ignores OK).
//   add-test-printer.exe PPD PORT [NAME]
// PPD is the PPD file (a Windows or Unix name), PORT the Unix path the printer writes each job
// to. A printer of that name already there is kept (and made the default). Exit code 0 when the
// printer is there and is the default.

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>

namespace {

const char kDriver[] = "Selvat Test PostScript";
const char kDefaultName[] = "Selvat Test Printer";

int fail(const char* what) {
  std::fprintf(stderr, "add-test-printer: %s failed, error %lu\n", what, GetLastError());
  return 1;
}

bool printer_exists(const char* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: add-test-printer.exe PPD PORT [NAME]\n");
    return 2;
  }
  const std::string ppd = argv[1], port = argv[2];
  const std::string name = argc > 3 ? argv[3] : kDefaultName;

  if (!printer_exists(name.c_str())) {
    char dir[MAX_PATH];
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir,
                                    &needed))
      return fail("GetPrinterDriverDirectoryA");
    const std::string data = std::string(dir) + "\\selvat-test.ppd";
    if (!CopyFileA(ppd.c_str(), data.c_str(), FALSE)) return fail("CopyFileA of the PPD");

    DRIVER_INFO_3A driver = {};
    driver.cVersion = 3;
    driver.pName = const_cast<char*>(kDriver);
    driver.pDriverPath = const_cast<char*>("wineps.drv");
    driver.pConfigFile = const_cast<char*>("wineps.drv");
    driver.pDataFile = const_cast<char*>("selvat-test.ppd");
    if (!AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver)) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED)
      return fail("AddPrinterDriverA");

    PRINTER_INFO_2A info = {};
    info.pPrinterName = const_cast<char*>(name.c_str());
    info.pPortName = const_cast<char*>(port.c_str());
    info.pDriverName = const_cast<char*>(kDriver);
    info.pPrintProcessor = const_cast<char*>("WinPrint");
    info.pDatatype = const_cast<char*>("RAW");
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (!h) return fail("AddPrinterA");
    ClosePrinter(h);
  }
  if (!SetDefaultPrinterA(name.c_str())) return fail("SetDefaultPrinterA");
  std::printf("printer \"%s\" on %s is the default\n", name.c_str(), port.c_str());
  return 0;
}
