// The policy record and its three text forms.
#include "card_state.h"
#include "policy_record.h"
#include "slvscrd.h"

namespace slvscrd {
namespace {

// Indexed by PolicyField, whose values are also the index numbers scGetInfo accepts.
TextBuffer<kFieldSize> policyRecord[kPolicyFieldCount];
// Two separate buffers, so that the result of scGetInfoString survives a call of
// scGetFullInfoString and the other way round.
TextBuffer<4096> infoString;
TextBuffer<4096> fullInfoString;

// The format goes to formatInto with one text argument, so it must contain exactly one %s.
struct LabelledLine {
    const char* format;
    PolicyField field;
};

// The labels are padded to 18 characters so the colons stand in one column.
const LabelledLine kFullInfoLines[] = {
    {"Фамилия           : %s\n", Surname},
    {"Имя               : %s\n", FirstName},
    {"Отчество          : %s\n", Patronymic},
    {"Пол               : %s\n", Sex},
    {"Дата рождения     : %s\n", BirthDate},
    {"Место рождения    : %s\n", BirthPlace},
    {"Гражданство       : %s\n", Citizenship},
    {"Гражданство (код) : %s\n", CitizenshipCode},
    {"Номер полиса      : %s\n", PolicyNumber},
    {"Дата выдачи       : %s\n", IssueDate},
    {"ОГРН СМО          : %s\n", InsurerOgrn},
    {"ОКАТО СМО         : %s\n", InsurerOkato},
};

struct TestValue {
    PolicyField field;
    const char* text;
};

// Every field but OwnerExtraDate, which keeps its value.
const TestValue kTestValues[] = {
    {FirstName, "Ипполит"},
    {Surname, "Грачев"},
    {Patronymic, "Фадеевич"},
    {Sex, "М"},
    {BirthDate, "26.01.1979"},
    {BirthPlace, "г. Ольхов"},
    {CitizenshipCode, "РОФ"},
    {Citizenship, "Российская федерация"},
    {PolicyNumber, "7600000000000000"},
    {InsurerOgrn, "2705236592145"},
    {InsurerOkato, "78000"},
    {IssueDate, "01.01.2015"},
    {InsurerHexB, ""},
    {InsurerHexA, ""},
};

}  // namespace

void clearPolicyRecord() {
    for (auto& field : policyRecord) field.clear();
}

void setPolicyField(PolicyField field, const char* text) { policyRecord[field].set(text); }

}  // namespace slvscrd

using namespace slvscrd;

// Fills the record through setPolicyField, as decoding a card does, so the text exports then work
// without a reader or card.
extern "C" int scFillTestInfo(void) {
    for (const TestValue& v : kTestValues) setPolicyField(v.field, v.text);
    return 1;
}

extern "C" const char* scGetInfo(int index) {
    // Valid indexes run from 0 to 14; 15 is the count itself and gives the empty text.
    if (index < 0 || index >= kPolicyFieldCount) return "";
    return policyRecord[index].text;
}

// Joins the fields in PolicyField order, including the three that the labelled form omits:
// OwnerExtraDate, InsurerHexB and InsurerHexA.
extern "C" const char* scGetInfoString(const char* separator) {
    infoString.clear();
    for (const auto& field : policyRecord) {
        if (!infoString.empty()) infoString.append(textArg(separator));
        infoString.append(field.text);
    }
    return infoString.text;
}

// Line order comes from kFullInfoLines, not from the enum. An empty field still gets its labelled
// line, so the number of lines is constant.
extern "C" const char* scGetFullInfoString(void) {
    fullInfoString.clear();
    for (const LabelledLine& line : kFullInfoLines) {
        char text[kLineSize];
        formatInto(text, sizeof text, line.format, policyRecord[line.field].text);
        fullInfoString.append(text);
    }
    fullInfoString.append("\n");
    return fullInfoString.text;
}
