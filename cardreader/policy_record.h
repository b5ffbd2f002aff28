// The policy record: the fifteen texts of the last policy read.
#ifndef SLVSCRD_POLICY_RECORD_H
#define SLVSCRD_POLICY_RECORD_H

#include <cstddef>

namespace slvscrd {

enum PolicyField {
    FirstName = 0,
    Surname = 1,
    Patronymic = 2,
    Sex = 3,
    BirthDate = 4,
    BirthPlace = 5,
    CitizenshipCode = 6,
    Citizenship = 7,
    OwnerExtraDate = 8,
    PolicyNumber = 9,
    InsurerOgrn = 10,
    InsurerOkato = 11,
    IssueDate = 12,
    InsurerHexB = 13,
    InsurerHexA = 14,
    kPolicyFieldCount = 15
};

// A field holds a text of up to 255 characters or a hexadecimal dump of up to 255 bytes.
constexpr std::size_t kFieldSize = 512;

void clearPolicyRecord();
// Stores a field's text, cut at the field's size.
void setPolicyField(PolicyField field, const char* text);

}  // namespace slvscrd

#endif
