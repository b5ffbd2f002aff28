// The policy card's command set: fifteen ISO/IEC 7816-4 command APDUs, sent in this order to
// read a policy.
#ifndef SLVSCRD_CARD_COMMANDS_H
#define SLVSCRD_CARD_COMMANDS_H

#include <cstddef>
#include <cstdint>

namespace slvscrd {

struct CardCommand {
    const char* name;
    const uint8_t* bytes;
    std::size_t length;
};

constexpr std::size_t kCardCommandCount = 15;
// Commands 1 to 15 at indexes 0 to 14.
extern const CardCommand kCardCommands[kCardCommandCount];

// ReadOwnerData (command 7) asks for as many bytes as the card said the owner data holds: its
// Le byte is set from the answer to ReadOwnerLength before every use.
constexpr std::size_t kReadOwnerData = 6;
void setOwnerDataLength(uint8_t le);

}  // namespace slvscrd

#endif
