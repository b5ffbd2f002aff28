/*
 * Turns a card answer into policy fields by walking its elements from front to back. For each
 * element the tag selects a rule from the table of the answer's flavour; the rule tells how long
 * the value is, how it becomes text and which field takes it. Faults in the framing are logged and
 * end the walk, and fields stored before that stay. Hexadecimal values pass through the shared
 * hexDump buffer, so they are copied before anything else is dumped.
 */
#include "element_decoder.h"

#include "card_state.h"
#include "cp1251.h"
#include "policy_record.h"

#include <cstring>

namespace slvscrd {
namespace {

// The date forms differ only in whether the value's first byte is left out.
enum class Form { Text, DateSkipFirst, DateFirst, Sex, Hex };

struct TagRule {
    uint8_t tag;
    Form form;
    int field;           // PolicyField, or -1: written to the log only
    std::size_t fixed;   // value length of a tag that has no length byte, else 0
};

const TagRule kOwnerTags[] = {
    {0x21, Form::Text, Surname, 0},
    {0x22, Form::Text, FirstName, 0},
    {0x23, Form::Text, Patronymic, 0},
    {0x24, Form::DateSkipFirst, BirthDate, 8},
    {0x25, Form::Sex, Sex, 0},
    {0x26, Form::Text, PolicyNumber, 0},
    {0x29, Form::Text, BirthPlace, 0},
    {0x2A, Form::DateFirst, OwnerExtraDate, 0},
    {0x31, Form::Text, CitizenshipCode, 0},
    {0x32, Form::Text, Citizenship, 0},
};

const TagRule kInsurerTags[] = {
    {0x51, Form::Text, InsurerOgrn, 0},
    {0x52, Form::Text, InsurerOkato, 0},
    {0x53, Form::DateSkipFirst, IssueDate, 10},
    {0x61, Form::Hex, InsurerHexA, 0},
    {0x62, Form::Hex, InsurerHexB, 0},
};

// Has no fixed length, so an unknown tag is read with a length byte, logged as text and stepped
// over.
const TagRule kUnknownTag = {0, Form::Text, -1, 0};

// Each flavour searches its own table only, so an owner tag in an insurer answer counts as
// unknown.
const TagRule& ruleFor(DataFlavour flavour, uint8_t tag) {
    if (flavour == DataFlavour::Owner) {
        for (const TagRule& r : kOwnerTags)
            if (r.tag == tag) return r;
    } else {
        for (const TagRule& r : kInsurerTags)
            if (r.tag == tag) return r;
    }
    return kUnknownTag;
}

// A value byte; bytes that the element does not have count as zero, never as the bytes that
// follow it in the answer.
uint8_t valueByte(const uint8_t* value, std::size_t n, std::size_t i) { return i < n ? value[i] : 0; }

// Decodes a value into `out` (at least kFieldSize bytes).
void decodeValue(Form form, const uint8_t* value, std::size_t n, char* out) {
    switch (form) {
    case Form::Text: {
        char work[260];
        std::size_t length = n < 255 ? n : 255;
        std::memcpy(work, value, length);
        work[length] = '\0';
        utf8ToCp1251(work, out, 260);
        break;
    }
    case Form::DateSkipFirst:
    case Form::DateFirst: {
        // Each byte is printed as two hexadecimal digits, which form the decimal date: 04 26 01 19
        // 79 with the first byte skipped gives "26.01.1979".
        std::size_t first = form == Form::DateSkipFirst ? 1 : 0;
        char date[20];
        formatInto(date, sizeof date, "%02X.%02X.%02X%02X", valueByte(value, n, first),
                   valueByte(value, n, first + 1), valueByte(value, n, first + 2),
                   valueByte(value, n, first + 3));
        std::strcpy(out, date);
        break;
    }
    case Form::Sex:
        std::strcpy(out, valueByte(value, n, 0) == 0x01 ? "М" : "Ж");
        break;
    case Form::Hex:
        // A length byte allows at most 255 bytes, thus 510 digits and a terminator, which fits
        // kFieldSize.
        std::strcpy(out, hexDump(value, n));
        break;
    }
}

}  // namespace

void parseElements(const uint8_t* data, std::size_t answerLength, DataFlavour flavour,
                   int& elementCounter) {
    const bool owner = flavour == DataFlavour::Owner;
    // Leaves out the two status bytes. For 5F 21 03 41 42 43 90 00, L is 6: the value starts at 3,
    // is "ABC", and the next position 6 ends the loop.
    const std::size_t L = answerLength >= 2 ? answerLength - 2 : 0;
    std::size_t p = 0;
    while (p < L) {
        const uint8_t b = data[p];
        if (b == 0x00) return;
        if (owner && b == 0x90 && p + 1 < L && data[p + 1] == 0x00) return;
        if (b != 0x5F) {
            logLine("ReadInfo: неверный стартовый байт 0x%02X элемента %i\n", b, elementCounter);
            if (!owner) logLine("буфер: %s\n", hexDump(data + p, L - p));
            return;
        }
        // Start byte, tag and one more byte must be present, so reading data[v] below stays inside
        // the data.
        if (p + 3 > L) {
            logLine("ReadInfo: переполнение буфера при чтении заголовка элемента %i\n", elementCounter);
            if (!owner) logLine("буфер: %s\n", hexDump(data + p, L - p));
            return;
        }
        const uint8_t tag = data[p + 1];
        const TagRule& rule = ruleFor(flavour, tag);
        std::size_t v = p + 2;
        std::size_t n;
        if (rule.fixed) {
            n = rule.fixed;
        } else {
            n = data[v];
            ++v;
        }
        // A value running past the end is shortened and still decoded. v is at most L here, so the
        // subtraction can't wrap.
        if (v + n > L) n = L - v;

        char text[kFieldSize];
        decodeValue(rule.form, data + v, n, text);
        if (rule.field >= 0) setPolicyField(static_cast<PolicyField>(rule.field), text);
        logLine("0x%02X %02X %s\n", tag, static_cast<unsigned>(n), text);

        ++elementCounter;
        p = v + n;
    }
}

}  // namespace slvscrd
