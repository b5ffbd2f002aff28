// Test-side client of the virtual card daemon (tests/stack/vcard) and of the PC/SC test stack that
// tests/stack/with-pcsc.sh sets up. Builds natively and for Windows (the programs run on Wine
// talk to the same native daemon).
#pragma once

#include <string>

namespace selvat_test {

// Sends one control line to the daemon at SELVAT_VCARD_CONTROL (host:port) and reads its one
// reply line into *reply (without the line end). True when the reply starts with "OK"; on a
// connection failure *reply is "ERR transport: ...".
bool vcardCommand(const std::string& line, std::string* reply = nullptr);

// Shorthands: true when the daemon answered OK.
bool insertCard(int slot, const char* cardName);  // cardName: a file in tests/stack/vcard/cards
bool removeCard(int slot);
// Number of command APDUs the card in the slot received since it was inserted; -1 on error.
int apduCount(int slot);

// Name of reader i (SELVAT_READER<i>), or the empty text.
std::string readerName(int i);

// Path of tests/stack/vcard/cards/<name> as the native daemon sees it.
std::string cardPath(const char* name);

}  // namespace selvat_test
