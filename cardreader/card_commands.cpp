/*
 * Keeps the policy read as a table of commands, which the card read sends from first to last and
 * the card probe uses for its first entry alone. Entries point at byte arrays, some of them
 * shared, so patching the one writable array changes what the table sends.
 */
#include "card_commands.h"

namespace slvscrd {
namespace {

const uint8_t kSelectRoot[] = {0x00, 0xA4, 0x04, 0x0C, 0x09, 'f', 'o', 'm', 's', '_', 'r', 'o', 'o', 't'};
const uint8_t kSelectOwnerApp[] = {0x00, 0xA4, 0x04, 0x0C, 0x07, 'F', 'O', 'M', 'S', '_', 'I', 'D'};
const uint8_t kSelectOwnerFile[] = {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x02, 0x01};
const uint8_t kReadOwnerByte0[] = {0x00, 0xB0, 0x00, 0x00, 0x01};
const uint8_t kReadOwnerByte1[] = {0x00, 0xB0, 0x00, 0x01, 0x01};
const uint8_t kReadOwnerLength[] = {0x00, 0xB0, 0x00, 0x02, 0x01};
uint8_t readOwnerData[] = {0x00, 0xB0, 0x00, 0x03, 0xA6};
const uint8_t kSelectInsurerApp[] = {0x00, 0xA4, 0x04, 0x0C, 0x08, 'F', 'O', 'M', 'S', '_', 'I', 'N', 'S'};
const uint8_t kGetData01B0[] = {0x00, 0xCA, 0x01, 0xB0, 0x02};
const uint8_t kSelectInsurerFile[] = {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x80, 0x10};
const uint8_t kReadInsurerBytes2[] = {0x00, 0xB0, 0x00, 0x02, 0x02};
const uint8_t kReadInsurerData[] = {0x00, 0xB0, 0x00, 0x04, 0xDC};

// sizeof needs the array itself, giving 14 for kSelectRoot; a pointer would give the pointer's
// size.
#define COMMAND(name, bytes) {name, bytes, sizeof bytes}

}  // namespace

// The card read stores answers 0 to 6 as owner data and later ones as insurer data, so the order
// matters.
const CardCommand kCardCommands[kCardCommandCount] = {
    COMMAND("SelectRoot", kSelectRoot),
    COMMAND("SelectOwnerApp", kSelectOwnerApp),
    COMMAND("SelectOwnerFile", kSelectOwnerFile),
    COMMAND("ReadOwnerByte0", kReadOwnerByte0),
    COMMAND("ReadOwnerByte1", kReadOwnerByte1),
    COMMAND("ReadOwnerLength", kReadOwnerLength),
    COMMAND("ReadOwnerData", readOwnerData),
    COMMAND("SelectRootAgain", kSelectRoot),
    COMMAND("SelectInsurerApp", kSelectInsurerApp),
    COMMAND("GetData01B0", kGetData01B0),
    COMMAND("SelectInsurerFile", kSelectInsurerFile),
    COMMAND("ReadInsurerByte0", kReadOwnerByte0),
    COMMAND("ReadInsurerByte1", kReadOwnerByte1),
    COMMAND("ReadInsurerBytes2", kReadInsurerBytes2),
    COMMAND("ReadInsurerData", kReadInsurerData),
};

// With 0x20 the seventh command becomes 00 B0 00 03 20, and stays so until the next call.
void setOwnerDataLength(uint8_t le) { readOwnerData[4] = le; }

}  // namespace slvscrd
