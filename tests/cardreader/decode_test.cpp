// Decoding of the card's data answers, case by case over byte strings, and the text converter.
#include "card_state.h"
#include "cp1251.h"
#include "element_decoder.h"
#include "fake_pcsc.h"
#include "policy_record.h"
#include "slvscrd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using slvscrd::DataFlavour;

// One data answer and what decoding it must leave behind. The spaces in the hex text are for
// reading only, since hex() skips them.
struct DecodeCase {
    const char* name;
    DataFlavour flavour;
    const char* data;    // hex, without the status bytes
    const char* log;     // what the decoding writes to the log
    int field;           // a field to check, -1 for none
    const char* value;
};

const DataFlavour O = DataFlavour::Owner;
const DataFlavour I = DataFlavour::Insurer;

// A log line gives the tag, the length really used and the text. A declared length of 0x10 with 3
// bytes left is logged as 03. The birth date, tag 24, has no length byte: it takes 8 bytes, or
// what is left, and reads the date from the second on, so 04 26 01 19 79 AA BB CC gives
// 26.01.1979. The two flavours differ in their stops: 90 00 inside the owner data ends it
// silently, while in the insurer data it is a wrong start byte and the remaining bytes are dumped.
const DecodeCase kCases[] = {
    {"policy number", O, "5F2610 37363030303030303030303030303030", "0x26 10 7600000000000000\n", 9, "7600000000000000"},
    {"birth date passes over its first byte", O, "5F24 0426011979 AABBCC 5F2501 01",
     "0x24 08 26.01.1979\n0x25 01 М\n", 4, "26.01.1979"},
    {"sex 01", O, "5F250101", "0x25 01 М\n", 3, "М"},
    {"sex 02", O, "5F250102", "0x25 01 Ж\n", 3, "Ж"},
    {"sex other", O, "5F2501FF", "0x25 01 Ж\n", 3, "Ж"},
    {"sex of length 0", O, "5F2500", "0x25 00 Ж\n", 3, "Ж"},
    {"extra date", O, "5F2A0401012015", "0x2A 04 01.01.2015\n", 8, "01.01.2015"},
    {"extra date cut short: zero bytes stand in", O, "5F2A020101", "0x2A 02 01.01.0000\n", 8, "01.01.0000"},
    {"birth date cut by the end of the data", O, "5F24 00 2601", "0x24 03 26.01.0000\n", 4, "26.01.0000"},
    {"surname in UTF-8", O, "5F2106 D093D180D0B0", "0x21 06 Гра\n", 1, "Гра"},
    {"zero byte inside a text", O, "5F2204 4100 4243", "0x22 04 A\n", 0, "A"},
    {"length past the end", O, "5F2310 414243", "0x23 03 ABC\n", 2, "ABC"},
    {"character Windows-1251 lacks", O, "5F2105 41E282AC42 5F2204 41E2889E", "0x21 05 A€B\n0x22 04 A?\n", 0, "A?"},
    {"unknown tag is logged only", O, "5F7702 4142 5F2201 43", "0x77 02 AB\n0x22 01 C\n", 0, "C"},
    {"later element overwrites", O, "5F220141 5F220142", "0x22 01 A\n0x22 01 B\n", 0, "B"},
    {"00 stops silently", O, "5F220141 00 5F220142", "0x22 01 A\n", 0, "A"},
    {"90 00 stops the owner data", O, "5F220141 9000 5F220142", "0x22 01 A\n", 0, "A"},
    {"a last 90 is a wrong start byte", O, "5F220141 90", "0x22 01 A\nReadInfo: неверный стартовый байт 0x90 элемента 1\n", 0, "A"},
    {"wrong start byte", O, "4F2201", "ReadInfo: неверный стартовый байт 0x4F элемента 0\n", -1, ""},
    {"header cut short", O, "5F220141 5F22", "0x22 01 A\nReadInfo: переполнение буфера при чтении заголовка элемента 1\n", 0, "A"},
    {"empty data", O, "", "", -1, ""},
    {"insurer texts and date", I, "5F510D 32373035323336353932313435 5F5205 3738303030 5F53 00 01012015 000000000000",
     "0x51 0D 2705236592145\n0x52 05 78000\n0x53 0A 01.01.2015\n", 12, "01.01.2015"},
    {"insurer hex A", I, "5F61030A0B0C", "0x61 03 0A0B0C\n", 14, "0A0B0C"},
    {"insurer hex B", I, "5F6202FF00", "0x62 02 FF00\n", 13, "FF00"},
    {"insurer 90 00 is a wrong start byte", I, "9000AB", "ReadInfo: неверный стартовый байт 0x90 элемента 0\nбуфер: 9000AB\n", -1, ""},
    {"insurer header cut short", I, "5F6101AA 5F61",
     "0x61 01 AA\nReadInfo: переполнение буфера при чтении заголовка элемента 1\nбуфер: 5F61\n", 14, "AA"},
    {"an owner tag means nothing in the insurer data", I, "5F210141", "0x21 01 A\n", 1, ""},
};

TEST(ParseElements, Cases) {
    for (const DecodeCase& c : kCases) {
        // The record and the log are shared by all cases. A field left by the case before could
        // make the next one pass, so both are emptied first.
        slvscrd::clearPolicyRecord();
        slvscrd::debugLog.wipe();
        Bytes answer = hex(c.data);
        // The decoder leaves the last two bytes of an answer out of the elements. They are added
        // here so that the table can hold the data alone.
        answer.push_back(0x90);
        answer.push_back(0x00);
        // The messages number the elements from this counter, so every case starts again at
        // element 0.
        int counter = 0;
        slvscrd::parseElements(answer.data(), answer.size(), c.flavour, counter);
        EXPECT_STREQ(slvscrd::debugLog.text, c.log) << c.name;
        if (c.field >= 0) {
            EXPECT_STREQ(scGetInfo(c.field), c.value) << c.name;
        }
    }
}

// With two bytes or fewer there is no data before the status. The bytes 5F 22 would begin an
// element, so an empty log shows that they were taken as the status, and that a size below 2 does
// not wrap round when 2 is taken off.
TEST(ParseElements, AnswersShorterThanTheStatusBytes) {
    const uint8_t data[] = {0x5F, 0x22};
    for (std::size_t n : {0u, 1u, 2u}) {
        slvscrd::debugLog.wipe();
        int counter = 0;
        slvscrd::parseElements(data, n, DataFlavour::Insurer, counter);
        EXPECT_STREQ(slvscrd::debugLog.text, "") << n;
        EXPECT_EQ(counter, 0);
    }
}

// The caller owns the counter and passes it to both calls. Ten owner elements use the numbers 0 to
// 9, so the first insurer element is reported as 10. The dump shows AA alone, without the status
// bytes.
TEST(ParseElements, CounterRunsOnAcrossBothAnswers) {
    Bytes owner;
    for (int i = 0; i < 10; ++i) {
        Bytes e = hex("5F220141");
        owner.insert(owner.end(), e.begin(), e.end());
    }
    owner.push_back(0x90);
    owner.push_back(0x00);
    Bytes insurer = hex("AA 9000");
    slvscrd::debugLog.wipe();
    int counter = 0;
    slvscrd::parseElements(owner.data(), owner.size(), DataFlavour::Owner, counter);
    slvscrd::parseElements(insurer.data(), insurer.size(), DataFlavour::Insurer, counter);
    const std::string log = slvscrd::debugLog.text;
    EXPECT_NE(log.find("ReadInfo: неверный стартовый байт 0xAA элемента 10\nбуфер: AA\n"), std::string::npos) << log;
}

// The length is a single byte, so FF, 255 characters, is the longest text an element can declare.
// It must reach both the field and the log uncut.
TEST(ParseElements, LongestText) {
    Bytes data = hex("5F21FF");
    data.insert(data.end(), 255, 'x');
    data.push_back(0x90);
    data.push_back(0x00);
    slvscrd::debugLog.wipe();
    int counter = 0;
    slvscrd::parseElements(data.data(), data.size(), DataFlavour::Owner, counter);
    EXPECT_EQ(std::string(scGetInfo(1)), std::string(255, 'x'));
    EXPECT_EQ(std::string(slvscrd::debugLog.text), "0x21 FF " + std::string(255, 'x') + "\n");
}

TEST(Utf8ToCp1251, Characters) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xD0\x81\xD1\x91", "\xA8\xB8"},                 // Ё ё
        {"\xD0\x90\xD1\x8F", "\xC0\xFF"},                 // А я
        {"\xE2\x84\x96", "\xB9"},                         // №
        {"\xE2\x82\xAC", "\x88"},                         // €
        {"\xC2\xA0", "\xA0"},                             // no-break space
        {"\xC3\xA9", "?"},                                // é: not in the code page
        {"\xF0\x9F\x98\x80x", "?x"},                      // outside the BMP
        {"\x80x", "?x"},                                  // lone continuation byte
        {"\xC0\xAFx", "??x"},                             // overlong form
        {"\xE0\x80\xAF", "???"},                          // overlong, three bytes
        {"\xED\xA0\x80", "???"},                          // surrogate
        {"\xD0", "?"},                                    // cut short at the end
        {"\xE2\x82x", "?x"},                              // cut short inside
        {"\xF5\x80\x80\x80", "????"},                     // beyond U+10FFFF
        {"\xFF", "?"},
    };
    for (const auto& c : cases) {
        char out[64];
        slvscrd::utf8ToCp1251(c.first, out, sizeof out);
        EXPECT_STREQ(out, c.second) << c.first;
    }
}

TEST(Utf8ToCp1251, EveryByteOfTheCodePageRoundTrips) {
    // Starts at 1 because a zero byte ends the text and could not be told from an empty one.
    for (unsigned b = 1; b < 256; ++b) {
        unsigned cp = slvscrd::cp1251ToUnicode(static_cast<unsigned char>(b));
        // A result of 0 means that the code page has no character there, which must hold for 0x98
        // and for no other byte.
        if (cp == 0) {
            EXPECT_EQ(b, 0x98u);
            continue;
        }
        // The zero fill ends the text after one, two or three bytes. No four-byte form is needed,
        // since Windows-1251 has no character beyond U+FFFF. For 0xB9 the code is U+2116, encoded
        // as E2 84 96.
        char utf8[5] = {};
        if (cp < 0x80) utf8[0] = static_cast<char>(cp);
        else if (cp < 0x800) { utf8[0] = static_cast<char>(0xC0 | (cp >> 6)); utf8[1] = static_cast<char>(0x80 | (cp & 0x3F)); }
        else { utf8[0] = static_cast<char>(0xE0 | (cp >> 12)); utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); utf8[2] = static_cast<char>(0x80 | (cp & 0x3F)); }
        char out[8];
        slvscrd::utf8ToCp1251(utf8, out, sizeof out);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), b) << std::hex << cp;
        EXPECT_EQ(out[1], '\0');
    }
}

TEST(Utf8ToCp1251, CutAtTheBuffer) {
    // The buffer is filled with a visible character so that the closing zero must come from the
    // converter: of size 4, three are left for text.
    char out[4] = {'#', '#', '#', '#'};
    slvscrd::utf8ToCp1251("abcdef", out, sizeof out);
    EXPECT_STREQ(out, "abc");
}

}  // namespace
