// The library's frame: the service log, the error text and report, the PC/SC error table, the
// hexadecimal dump, and the four small exports.
#include "card_state.h"
#include "pcsc_api.h"
#include "slvscrd.h"

#include <new>

namespace slvscrd {

// The running service log. It has external linkage, unlike the buffers below, because other files
// write to it too; logLine adds to it and scAvailable empties it.
TextBuffer<kLogSize> debugLog;
// Holds the message of the latest failure only: each report function below clears it before
// writing.
TextBuffer<kErrorTextSize> errorText;

namespace {

// Kept apart from errorText because scGetErrorString adds the log to it. Building the report
// inside errorText would add the log to the message again at every call.
TextBuffer<kErrorReportSize> errorReport;
// Needs 26 bytes for the text pcscErrorText builds: 17 characters up to and including "0x", eight
// digits and the terminator.
char fallbackText[kFallbackSize];
// Must hold two digits for each of kHexDumpMaxBytes bytes and the terminator, since hexDump checks
// only the byte count.
char dumpText[kHexDumpSize];

// One PC/SC result and its message. The text is a literal, so a pointer to it stays valid, unlike
// one to fallbackText.
struct ErrorEntry {
    uint32_t code;
    const char* text;
};

// Searched from the start to the first match, so the order of entries has no effect on the result
// and a gap such as the one between 0x80100031 and 0x80100065 needs no filler. Codes are compared
// as 32-bit values; a wider LONG must first go through code() from pcsc_api.h, or its sign
// extension would prevent a match.
const ErrorEntry kPcscErrors[] = {
    {0x80100001, "SCARD_F_INTERNAL_ERROR: An internal consistency check failed"},
    {0x80100002, "SCARD_E_CANCELLED: The action was cancelled by an SCardCancel request"},
    {0x80100003, "SCARD_E_INVALID_HANDLE: The supplied handle was invalid"},
    {0x80100004, "SCARD_E_INVALID_PARAMETER: One or more of the supplied parameters could not be properly interpreted"},
    {0x80100005, "SCARD_E_INVALID_TARGET: Registry startup information is missing or invalid"},
    {0x80100006, "SCARD_E_NO_MEMORY: Not enough memory available to complete this command"},
    {0x80100007, "SCARD_F_WAITED_TOO_LONG: An internal consistency timer has expired"},
    {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER: The data buffer to receive returned data is too small for the returned data"},
    {0x80100009, "SCARD_E_UNKNOWN_READER: The specified reader name is not recognized"},
    {0x8010000A, "SCARD_E_TIMEOUT: The user-specified timeout value has expired"},
    {0x8010000B, "SCARD_E_SHARING_VIOLATION: The smart card cannot be accessed because of other connections outstanding"},
    {0x8010000C, "SCARD_E_NO_SMARTCARD: The operation requires a Smart Card, but no Smart Card is currently in the device"},
    {0x8010000D, "SCARD_E_UNKNOWN_CARD: The specified smart card name is not recognized"},
    {0x8010000E, "SCARD_E_CANT_DISPOSE:  The system could not dispose of the media in the requested manner"},
    {0x8010000F, "SCARD_E_PROTO_MISMATCH: The requested protocols are incompatible with the protocol currently in use with the smart card"},
    {0x80100010, "SCARD_E_NOT_READY: The reader or smart card is not ready to accept commands"},
    {0x80100011, "SCARD_E_INVALID_VALUE: One or more of the supplied parameters values could not be properly interpreted"},
    {0x80100012, "SCARD_E_SYSTEM_CANCELLED: The action was cancelled by the system, presumably to log off or shut down"},
    {0x80100013, "SCARD_F_COMM_ERROR: An internal communications error has been detected"},
    {0x80100014, "SCARD_F_UNKNOWN_ERROR: An internal error has been detected, but the source is unknown"},
    {0x80100015, "SCARD_E_INVALID_ATR: An ATR obtained from the registry is not a valid ATR string"},
    {0x80100016, "SCARD_E_NOT_TRANSACTED: An attempt was made to end a non-existent transaction"},
    {0x80100017, "SCARD_E_READER_UNAVAILABLE: The specified reader is not currently available for use"},
    {0x80100018, "SCARD_P_SHUTDOWN: The operation has been aborted to allow the server application to exit"},
    {0x80100019, "SCARD_E_PCI_TOO_SMALL: The PCI Receive buffer was too small"},
    {0x8010001A, "SCARD_E_READER_UNSUPPORTED: The reader driver does not meet minimal requirements for support"},
    {0x8010001B, "SCARD_E_DUPLICATE_READER: The reader driver did not produce a unique reader name"},
    {0x8010001C, "SCARD_E_CARD_UNSUPPORTED: The smart card does not meet minimal requirements for support"},
    {0x8010001D, "SCARD_E_NO_SERVICE: The Smart card resource manager is not running"},
    {0x8010001E, "SCARD_E_SERVICE_STOPPED: The Smart card resource manager has shut down"},
    {0x8010001F, "SCARD_E_UNEXPECTED: An unexpected card error has occurred"},
    {0x80100020, "SCARD_E_ICC_INSTALLATION: No Primary Provider can be found for the smart card"},
    {0x80100021, "SCARD_E_ICC_CREATEORDER: The requested order of object creation is not supported"},
    {0x80100022, "SCARD_E_UNSUPPORTED_FEATURE: This smart card does not support the requested feature"},
    {0x80100023, "SCARD_E_DIR_NOT_FOUND: The identified directory does not exist in the smart card"},
    {0x80100024, "SCARD_E_FILE_NOT_FOUND: The identified file does not exist in the smart card"},
    {0x80100025, "SCARD_E_NO_DIR: The supplied path does not represent a smart card directory"},
    {0x80100026, "SCARD_E_NO_FILE: The supplied path does not represent a smart card file"},
    {0x80100027, "SCARD_E_NO_ACCESS: Access is denied to this file"},
    {0x80100028, "SCARD_E_WRITE_TOO_MANY: The smartcard does not have enough memory to store the information"},
    {0x80100029, "SCARD_E_BAD_SEEK: There was an error trying to set the smart card file object pointer"},
    {0x8010002A, "SCARD_E_INVALID_CHV: The supplied PIN is incorrect"},
    {0x8010002B, "SCARD_E_UNKNOWN_RES_MNG: An unrecognized error code was returned from a layered component"},
    {0x8010002C, "SCARD_E_NO_SUCH_CERTIFICATE: The requested certificate does not exist"},
    {0x8010002D, "SCARD_E_CERTIFICATE_UNAVAILABLE: The requested certificate could not be obtained"},
    {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE: Cannot find a smart card reader"},
    {0x8010002F, "SCARD_E_COMM_DATA_LOST: A communications error with the smart card has been detected.  Retry the operation"},
    {0x80100030, "SCARD_E_NO_KEY_CONTAINER: The requested key container does not exist on the smart card"},
    {0x80100031, "SCARD_E_SERVER_TOO_BUSY: The Smart card resource manager is too busy to complete this operation"},
    {0x80100065, "SCARD_W_UNSUPPORTED_CARD: The reader cannot communicate with the smart card, due to ATR configuration conflicts"},
    {0x80100066, "SCARD_W_UNRESPONSIVE_CARD: The smart card is not responding to a reset"},
    {0x80100067, "SCARD_W_UNPOWERED_CARD: Power has been removed from the smart card, so that further communication is not possible"},
    {0x80100068, "SCARD_W_RESET_CARD: The smart card has been reset, so any shared state information is invalid"},
    {0x80100069, "SCARD_W_REMOVED_CARD: The smart card has been removed, so that further communication is not possible"},
    {0x8010006A, "SCARD_W_SECURITY_VIOLATION: Access was denied because of a security violation"},
    {0x8010006B, "SCARD_W_WRONG_CHV: The card cannot be accessed because the wrong PIN was presented"},
    {0x8010006C, "SCARD_W_CHV_BLOCKED: The card cannot be accessed because the maximum number of PIN entry attempts has been reached"},
    {0x8010006D, "SCARD_W_EOF: The end of the smart card file has been reached"},
    {0x8010006E, "SCARD_W_CANCELLED_BY_USER: The action was cancelled by the user"},
    {0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED: No PIN was presented to the smart card"},
    {0x80100070, "SCARD_W_CACHE_ITEM_NOT_FOUND: The requested item could not be found in the cache"},
    {0x80100071, "SCARD_W_CACHE_ITEM_STALE: The requested cache item is too old and was deleted from the cache"},
    {0x80100072, "SCARD_W_CACHE_ITEM_TOO_BIG: The new cache item exceeds the maximum per-item size defined for the cache"},
};

}  // namespace

// Formats into a caller's buffer and returns the number of characters really stored, without the
// terminator. The size must be at least 1, because both the failure path and the truncated result
// count on room for the terminator.
std::size_t formatInto(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // After an encoding error the buffer's content can't be relied on, so it is made an empty
    // string.
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the full text would need, not what it wrote. With size 20, a
    // text of 10 characters returns 10, while one of 30 is cut and returns 19.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

// Returns the table's text for a known code, else a text made in fallbackText. The second kind
// lasts only until the next unknown code, so callers should use or copy it at once, as the report
// functions do.
const char* pcscErrorText(uint32_t code) {
    for (const ErrorEntry& e : kPcscErrors)
        if (e.code == code) return e.text;
    // Eight digits with leading zeros, so code 5 reads "WinScard Error 0x00000005".
    formatInto(fallbackText, sizeof fallbackText, "WinScard Error 0x%08X", static_cast<unsigned>(code));
    return fallbackText;
}

// Writes bytes as uppercase digits without separators, so 5F 21 becomes "5F21". The result lies in
// one shared buffer that the next call overwrites; two dumps can't be arguments of the same format
// call.
const char* hexDump(const uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Longer input is cut to its first bytes without any mark in the text.
    if (count > kHexDumpMaxBytes) count = kHexDumpMaxBytes;
    std::size_t i = 0;
    for (; i < count; ++i) {
        // The high half of the byte comes first, so the dump reads in the usual order.
        dumpText[2 * i] = kDigits[bytes[i] >> 4];
        dumpText[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    // The loop leaves i at the number of bytes dumped, so this lands right behind the last digit;
    // a count of zero gives the empty text.
    dumpText[2 * i] = '\0';
    return dumpText;
}

// Formats one entry on the stack and appends it to debugLog. No newline is added, so the format
// has to bring its own, and text beyond kLineSize is cut.
void logLine(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) line[0] = '\0';
    // The finished line goes in as plain text, so a percent sign that came from card data is not
    // read as a format again.
    debugLog.append(line);
}

// Replaces the error text with the operation, the PC/SC call and the meaning of the code.
// "GetReaders", "SCardConnect" and 0x8010001D give "GetReaders.SCardConnect: SCARD_E_NO_SERVICE:
// ..." followed by an empty line, which sets the message off from the log section of the report.
void reportPcscFailure(const char* operation, const char* call, uint32_t code) {
    errorText.clear();
    errorText.appendf("%s.%s: %s\n", operation, call, pcscErrorText(code));
    errorText.append("\n");
}

// Differs from reportPcscFailure in that nothing is put between the operation and the call name; a
// separator has to be part of the operation text.
void reportTransmitFailure(const char* operation, uint32_t code) {
    errorText.clear();
    errorText.appendf("%sSCardTransmit: %s\n", operation, pcscErrorText(code));
    errorText.append("\n");
}

// Ends with a single newline, so no empty line stands between this message and the log section.
void reportException(const char* operation, const char* what) {
    errorText.clear();
    errorText.appendf("%s: Исключение: %s\n", operation, what);
}

}  // namespace slvscrd

using namespace slvscrd;

// Tells whether the smart-card service answers, by opening a context and closing it again. No
// reader or card is needed for a 1. The log starts afresh here, while errorText keeps its earlier
// message.
extern "C" int scAvailable(void) {
    debugLog.wipe();
    try {
        SCARDCONTEXT context = 0;
        if (pcsc().establishContext(SCARD_SCOPE_SYSTEM, &context) != SCARD_S_SUCCESS) return 0;
        // The context was needed only for the test and must not stay open. The result of the
        // release is ignored, as the service has already answered.
        pcsc().releaseContext(context);
        return 1;
    } catch (...) {
        return 0;  // reports nothing, whatever went wrong
    }
}

// Hands out the live log rather than a copy, so the text behind the pointer changes with later log
// lines.
extern "C" const char* scGetDebugInfo(void) { return debugLog.text; }

// Builds the report anew from the current error text and log, so repeated calls don't accumulate.
// The pointer stays the same, but its content is rewritten by the next call.
extern "C" const char* scGetErrorString(void) {
    errorReport.set(errorText.text);
    // The log is added even when errorText is empty, so a non-empty report doesn't by itself mean
    // that an operation failed.
    if (!debugLog.empty()) {
        errorReport.append("*** Служебная информация ***\n");
        errorReport.append(debugLog.text);
    }
    return errorReport.text;
}

// A literal, so this pointer is never rewritten by a later call.
extern "C" const char* scVersionInfo(void) { return "1.00"; }
