// The card itself: the probe that tells a policy card from any other, and the policy read.
#include "card_commands.h"
#include "card_cycle.h"
#include "element_decoder.h"
#include "policy_record.h"
#include "slvscrd.h"

namespace slvscrd {
namespace {

// The send header of the active protocol; null for a protocol the library does not speak.
const SCARD_IO_REQUEST* sendHeader(DWORD protocol) {
    if (protocol == SCARD_PROTOCOL_T0) return pcsc().t0Header;
    if (protocol == SCARD_PROTOCOL_T1) return pcsc().t1Header;
    return nullptr;
}

void reportUnknownProtocol(DWORD protocol) {
    errorText.clear();
    errorText.appendf("Неизвестный протокол: 0x%08X", static_cast<unsigned>(protocol));
    errorText.append("\n");
}

// Opens the context and the connection to the card; gives the send header of the active
// protocol, or null after a failure (reported; the cycle gives back what it holds).
const SCARD_IO_REQUEST* openCard(CardCycle& cycle, const char* reader) {
    if (!cycle.establish()) return nullptr;
    LONG r = cycle.connect(reader);
    if (r != SCARD_S_SUCCESS) {
        cycle.fail("SCardConnect", r);
        return nullptr;
    }
    const SCARD_IO_REQUEST* header = sendHeader(cycle.activeProtocol());
    if (!header) reportUnknownProtocol(cycle.activeProtocol());
    return header;
}

int cardType(const char* reader) {
    CardCycle cycle("GetType", "GetCardType");
    const SCARD_IO_REQUEST* header = openCard(cycle, reader);
    if (!header) return 0;
    uint8_t answer[258];
    DWORD length = sizeof answer;
    const CardCommand& selectRoot = kCardCommands[0];
    if (!cycle.transmit(header, selectRoot.bytes, selectRoot.length, answer, &length)) return 0;
    int type = length == 2 && answer[0] == 0x90 && answer[1] == 0x00 ? 1 : 0;
    if (!cycle.disconnect() || !cycle.release()) return 0;
    return type;
}

int readInfo(const char* reader, int type) {
    clearPolicyRecord();
    CardCycle cycle("ReadInfo");
    logLine("Ридер \"%s\" тип %i\n", reader, type);
    const SCARD_IO_REQUEST* header = openCard(cycle, reader);
    if (!header) return 0;
    logLine("активный протокол: %s\n", cycle.activeProtocol() == SCARD_PROTOCOL_T0 ? "T0" : "T1");

    int result = 0;
    if (type == 1) {
        uint8_t ownerData[512] = {};
        uint8_t insurerData[512] = {};
        DWORD ownerLength = 0;
        DWORD insurerLength = 0;
        for (std::size_t i = 0; i < kCardCommandCount; ++i) {
            const bool ownerPart = i < 7;
            uint8_t* answer = ownerPart ? ownerData : insurerData;
            DWORD& length = ownerPart ? ownerLength : insurerLength;
            // The owner data is as long as the card's answer to the length read said.
            if (i == kReadOwnerData) setOwnerDataLength(ownerData[0]);
            length = 512;
            const CardCommand& command = kCardCommands[i];
            if (!cycle.transmit(header, command.bytes, command.length, answer, &length)) return 0;
        }
        int elementCounter = 0;
        logLine("Извлечение данных о владельце:\n");
        parseElements(ownerData, ownerLength, DataFlavour::Owner, elementCounter);
        logLine("Извлечение данных о СМО:\n");
        parseElements(insurerData, insurerLength, DataFlavour::Insurer, elementCounter);
        result = 1;
    }
    if (!cycle.disconnect() || !cycle.release()) return 0;
    return result;
}

}  // namespace
}  // namespace slvscrd

using namespace slvscrd;

extern "C" int scGetCardType(const char* reader) {
    return guarded("GetCardType", 0, [&] { return cardType(textArg(reader)); });
}

extern "C" int scReadInfo(const char* reader, int type) {
    return guarded("ReadInfo", 0, [&] { return readInfo(textArg(reader), type); });
}
