// The policy record's outputs, the PC/SC error table and the small exports, byte for byte.
#include "card_state.h"
#include "fake_pcsc.h"
#include "policy_record.h"
#include "slvscrd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts non-overlapping occurrences: each search resumes right after the previous match, so "||"
// in "||||" counts as 2. The part must not be empty, because the search would then resume at the
// same position and the loop would never end.
int count(const std::string& s, const std::string& part) {
    int n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

// Any index outside 0 to 14 must give an empty string, not a null pointer or an error, so a caller
// can use the result unchecked.
TEST(PolicyRecord, OutOfRangeIndexesGiveTheEmptyText) {
    scFillTestInfo();
    // The indexes sit just below the range, just above it, far above it and at the smallest int.
    // That last one is written as a subtraction because 2147483648 does not fit an int, and the
    // list needs all its elements to be of one type.
    for (int index : {-1, 15, 1000, -2147483647 - 1}) EXPECT_STREQ(scGetInfo(index), "") << index;
    EXPECT_STREQ(scGetInfo(0), "Ипполит");
    // Index 14 is the last valid one. It is empty here because the test values leave it so, not
    // because it is out of range.
    EXPECT_STREQ(scGetInfo(14), "");
}

TEST(PolicyRecord, TestValuesJoined) {
    // The record is shared by all tests in the process, and scFillTestInfo does not overwrite
    // every field. Without the clear, a value left at index 8 would show up in the joined text.
    slvscrd::clearPolicyRecord();
    EXPECT_EQ(scFillTestInfo(), 1);
    // Fifteen fields give fourteen separators, and empty fields keep their place. Index 8 is
    // empty, hence the double bar after the country name; indexes 13 and 14 are empty, hence the
    // two bars at the end. A reader can therefore split the text by position.
    EXPECT_STREQ(scGetInfoString("|"),
                 "Ипполит|Грачев|Фадеевич|М|26.01.1979|г. Ольхов|РОФ|Российская федерация||"
                 "7600000000000000|2705236592145|78000|01.01.2015||");
}

// OwnerExtraDate is index 8, the one the joined text above shows empty after a clear. Filling in
// the test values must leave whatever was stored there before.
TEST(PolicyRecord, TestValuesKeepTheExtraDate) {
    slvscrd::clearPolicyRecord();
    slvscrd::setPolicyField(slvscrd::OwnerExtraDate, "01.01.2015");
    scFillTestInfo();
    EXPECT_STREQ(scGetInfo(8), "01.01.2015");
}

// A separator goes before a field only once some text has been written. Leading empty fields
// therefore leave no trace, while empty fields after the first non-empty one still add their
// separator.
TEST(PolicyRecord, SeparatorsFollowTheTextBuiltSoFar) {
    slvscrd::clearPolicyRecord();
    EXPECT_STREQ(scGetInfoString(";"), "");
    slvscrd::setPolicyField(slvscrd::Surname, "Грачев");
    std::string joined = scGetInfoString(";");
    // The length of 6 counts bytes, so this comparison holds only when each Cyrillic letter takes
    // one byte in the compiled strings. In UTF-8 the same surname would take 12.
    EXPECT_EQ(joined.substr(0, 6), "Грачев");
    // The surname is index 1 and index 0 is empty, so nothing precedes it. Indexes 2 to 14 then
    // add one separator each, which makes 13.
    EXPECT_EQ(count(joined, ";"), 13);
    slvscrd::setPolicyField(slvscrd::FirstName, "Ипполит");
    // With index 0 filled, indexes 1 to 14 all follow existing text, which makes 14.
    EXPECT_EQ(count(scGetInfoString(";"), ";"), 14);
    // A null separator joins the fields with nothing between them. The first name comes first
    // although it was set second, since the order is that of the indexes.
    EXPECT_EQ(std::string(scGetInfoString(nullptr)), "ИпполитГрачев");
}

TEST(PolicyRecord, FullInfoLines) {
    slvscrd::clearPolicyRecord();
    // An empty record still prints all twelve labels, padded so that the colons line up, and a
    // blank line ends the text.
    EXPECT_STREQ(scGetFullInfoString(),
                 "Фамилия           : \n"
                 "Имя               : \n"
                 "Отчество          : \n"
                 "Пол               : \n"
                 "Дата рождения     : \n"
                 "Место рождения    : \n"
                 "Гражданство       : \n"
                 "Гражданство (код) : \n"
                 "Номер полиса      : \n"
                 "Дата выдачи       : \n"
                 "ОГРН СМО          : \n"
                 "ОКАТО СМО         : \n"
                 "\n");
    scFillTestInfo();
    // The lines do not follow the index order: they take indexes 1, 0, 2, 3, 4, 5, 7, 6, 9, 12, 10
    // and 11. Indexes 8, 13 and 14 have no line.
    EXPECT_STREQ(scGetFullInfoString(),
                 "Фамилия           : Грачев\n"
                 "Имя               : Ипполит\n"
                 "Отчество          : Фадеевич\n"
                 "Пол               : М\n"
                 "Дата рождения     : 26.01.1979\n"
                 "Место рождения    : г. Ольхов\n"
                 "Гражданство       : Российская федерация\n"
                 "Гражданство (код) : РОФ\n"
                 "Номер полиса      : 7600000000000000\n"
                 "Дата выдачи       : 01.01.2015\n"
                 "ОГРН СМО          : 2705236592145\n"
                 "ОКАТО СМО         : 78000\n"
                 "\n");
}

// Marker texts are placed in both shared buffers, then the record functions run. A function that
// cleared or appended to either buffer would change its marker.
TEST(PolicyRecord, OutputsTouchNeitherLogNorErrorText) {
    slvscrd::debugLog.set("log");
    slvscrd::errorText.set("error");
    scFillTestInfo();
    scGetInfoString(";");
    scGetFullInfoString();
    scGetInfo(3);
    EXPECT_STREQ(scGetDebugInfo(), "log");
    // The error text is read directly, since scGetErrorString would return it combined with the
    // log.
    EXPECT_STREQ(slvscrd::errorText.text, "error");
}

TEST(Diagnostics, VersionAndErrorReport) {
    EXPECT_STREQ(scVersionInfo(), "1.00");
    // Both buffers outlive a test, so text left by an earlier one has to go before the empty
    // report can be checked.
    slvscrd::errorText.clear();
    slvscrd::debugLog.clear();
    EXPECT_STREQ(scGetErrorString(), "");
    slvscrd::debugLog.set(">> 00\n");
    // The heading appears only when the log has text. With no error text, nothing comes before it.
    EXPECT_STREQ(scGetErrorString(), "*** Служебная информация ***\n>> 00\n");
    slvscrd::errorText.set("ReadInfo: x\n");
    EXPECT_STREQ(scGetErrorString(), "ReadInfo: x\n*** Служебная информация ***\n>> 00\n");
    // A second call gives the same report, so each call builds it anew instead of appending to the
    // last one.
    EXPECT_STREQ(scGetErrorString(), "ReadInfo: x\n*** Служебная информация ***\n>> 00\n");
    // Building the report must not add the heading or the log to the stored error text.
    EXPECT_STREQ(slvscrd::errorText.text, "ReadInfo: x\n");
    // the report is a buffer of 8192: a long log is cut there
    slvscrd::debugLog.set(std::string(20000, 'x').c_str());
    // The last of the 8192 bytes holds the terminator. The 8191 characters also include the error
    // text set above and the heading, so less than that remains for the log.
    EXPECT_EQ(std::string(scGetErrorString()).size(), 8191u);
}

// Two uppercase digits per byte, with leading zeros and no spaces: 0x5f becomes 5F.
TEST(Diagnostics, HexDump) {
    const uint8_t bytes[] = {0x00, 0xA4, 0x04, 0x0C, 0xFF, 0x5f};
    EXPECT_STREQ(slvscrd::hexDump(bytes, 4), "00A4040C");
    EXPECT_STREQ(slvscrd::hexDump(bytes, 6), "00A4040CFF5F");
    EXPECT_STREQ(slvscrd::hexDump(bytes, 0), "");
    uint8_t many[2000] = {};
    // 2000 bytes would need 4000 digits. The output stops at 2046, which is 1023 whole bytes, so
    // no byte is cut in half.
    EXPECT_EQ(std::string(slvscrd::hexDump(many, sizeof many)).size(), 2046u);
}

struct ErrorRow {
    uint32_t code;
    const char* text;
};

// The codes run without a gap from 0x80100001 to 0x80100031 and from 0x80100065 to 0x80100072.
// Texts are compared exactly, including the double spaces in two of them.
const ErrorRow kErrorRows[] = {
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

TEST(PcscErrorText, EveryCode) {
    for (const ErrorRow& row : kErrorRows) EXPECT_STREQ(slvscrd::pcscErrorText(row.code), row.text) << std::hex << row.code;
}

TEST(PcscErrorText, CodesOutsideTheTable) {
    // The first three codes lie right at the edges of the table's two ranges. The others check the
    // number format: eight uppercase digits padded with zeros, so 0xABCD becomes 0x0000ABCD.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x80100032, "WinScard Error 0x80100032"},
        {0x80100000, "WinScard Error 0x80100000"},
        {0x80100064, "WinScard Error 0x80100064"},
        {0x00000000, "WinScard Error 0x00000000"},
        {0xFFFFFFFF, "WinScard Error 0xFFFFFFFF"},
        {0x0000ABCD, "WinScard Error 0x0000ABCD"},
    };
    for (const auto& c : cases) EXPECT_STREQ(slvscrd::pcscErrorText(c.first), c.second);
}

}  // namespace
