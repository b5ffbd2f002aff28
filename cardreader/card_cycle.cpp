/*
 * Carries one card operation through PC/SC: context first, then a reader list or a connection with
 * its commands, then the closing calls. The flags and the list pointer record what is still held,
 * so a failure at any step, or the destructor, gives back just that. Failed steps also write the
 * error text, except connect, which leaves its result to the caller.
 */
#include "card_cycle.h"

namespace slvscrd {

CardCycle::CardCycle(const char* callName, const char* operationName)
    : call_(callName), operation_(operationName) {
    debugLog.wipe();
}

CardCycle::~CardCycle() { closeQuietly(); }

// The list and the card go before the context they were obtained through. Each mark is cleared as
// its resource is given back, so a second run, such as the destructor's after fail, does nothing.
void CardCycle::closeQuietly() {
    if (list_) {
        pcsc().freeMemory(context_, list_);
        list_ = nullptr;
    }
    if (hasCard_) {
        hasCard_ = false;
        pcsc().disconnect(card_, SCARD_LEAVE_CARD);
    }
    if (hasContext_) {
        hasContext_ = false;
        pcsc().releaseContext(context_);
    }
}

void CardCycle::fail(const char* call, LONG result) {
    reportPcscFailure(call_, call, code(result));
    closeQuietly();
}

bool CardCycle::establish() {
    LONG r = pcsc().establishContext(SCARD_SCOPE_SYSTEM, &context_);
    if (r != SCARD_S_SUCCESS) {
        fail("SCardEstablishContext", r);
        return false;
    }
    hasContext_ = true;
    return true;
}

// No readers gives true with a null list, while a success without a buffer gives an empty text.
// The cycle owns the list, so the pointer is good only until freeList or the clean-up.
bool CardCycle::listReaders(const char** list) {
    *list = nullptr;
    char* readers = nullptr;
    DWORD length = 0;
    LONG r = pcsc().listReaders(context_, &readers, &length);
    if (code(r) == 0x8010002E) return true;  // SCARD_E_NO_READERS_AVAILABLE: no list at all
    if (r != SCARD_S_SUCCESS) {
        fail("SCardListReaders", r);
        return false;
    }
    list_ = readers;
    *list = readers ? readers : "";
    return true;
}

bool CardCycle::freeList() {
    if (!list_) return true;
    char* list = list_;
    // Forgotten before the call, so that the clean-up inside fail does not free it a second time.
    list_ = nullptr;
    LONG r = pcsc().freeMemory(context_, list);
    if (r != SCARD_S_SUCCESS) {
        fail("SCardFreeMemory", r);
        return false;
    }
    return true;
}

LONG CardCycle::connect(const char* reader) {
    protocol_ = 0;
    LONG r = pcsc().connect(context_, reader, SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
    if (r == SCARD_S_SUCCESS) hasCard_ = true;
    return r;
}

bool CardCycle::transmit(const SCARD_IO_REQUEST* header, const uint8_t* command,
                         std::size_t length, uint8_t* answer, DWORD* answerLength) {
    logLine(">> %s\n", hexDump(command, length));
    // answerLength goes in as the buffer's size and comes back as the answer's, so the size is
    // saved first.
    DWORD capacity = *answerLength;
    LONG r = pcsc().transmit(card_, header, command, static_cast<DWORD>(length), answer, answerLength);
    if (r != SCARD_S_SUCCESS) {
        reportTransmitFailure(operation_, code(r));
        closeQuietly();
        return false;
    }
    // The service never gives more than the buffer holds; a layer that claims so is cut.
    if (*answerLength > capacity) *answerLength = capacity;
    logLine("<< %s\n", hexDump(answer, *answerLength));
    return true;
}

bool CardCycle::disconnect() {
    if (!hasCard_) return true;
    // Cleared first: if this call fails, fail still releases the context but does not disconnect
    // again.
    hasCard_ = false;
    LONG r = pcsc().disconnect(card_, SCARD_LEAVE_CARD);
    if (r != SCARD_S_SUCCESS) {
        fail("SCardDisconnect", r);
        return false;
    }
    return true;
}

bool CardCycle::release() {
    if (!hasContext_) return true;
    hasContext_ = false;
    LONG r = pcsc().releaseContext(context_);
    if (r != SCARD_S_SUCCESS) {
        fail("SCardReleaseContext", r);
        return false;
    }
    return true;
}

}  // namespace slvscrd
