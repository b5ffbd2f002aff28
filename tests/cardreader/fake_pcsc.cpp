/*
 * Plays the PC/SC service through plain functions that work on the one FakePcsc made current by
 * install(). Each function passes through check(), which counts the use and decides whether it is
 * the one to fail. What is opened is counted only on success, what is closed is counted even when
 * the closing is made to fail, so the open counts show whether the caller tried to clean up. The
 * functions use the current service without a null test, so calls must come between install() and
 * uninstall().
 */
#include "fake_pcsc.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

FakePcsc* fake = nullptr;
const SCARD_IO_REQUEST kT0 = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1 = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

LONG establish(DWORD scope, SCARDCONTEXT* context) {
    fake->scopes.push_back(scope);
    if (LONG r = fake->check(FakePcsc::Establish)) return r;
    *context = 7;
    ++fake->openContexts;
    return SCARD_S_SUCCESS;
}

LONG release(SCARDCONTEXT) {
    // Counted down before check(), which may return an error or throw: a release that fails was
    // still attempted and must not look like a leak.
    --fake->openContexts;
    return fake->check(FakePcsc::Release);
}

LONG list(SCARDCONTEXT, char** readers, DWORD* length) {
    if (LONG r = fake->check(FakePcsc::List)) return r;
    if (fake->readers.empty()) return static_cast<LONG>(0x8010002E);
    // The list is a multi-string: each name ends in a zero and one more zero ends the list, so A
    // and B become A, 0, B, 0, 0.
    std::string multi;
    for (const std::string& name : fake->readers) multi += name + '\0';
    multi += '\0';
    // The caller gets a pointer into this string. A std::list does not move its elements when
    // others are added or erased, so the pointer stays good until the list is freed.
    fake->listMemory.push_back(multi);
    *readers = &fake->listMemory.back()[0];
    *length = static_cast<DWORD>(multi.size());
    ++fake->openLists;
    return SCARD_S_SUCCESS;
}

LONG freeMemory(SCARDCONTEXT, const void* memory) {
    --fake->openLists;
    // The memory is found by address, not by contents, so a second free of the same list, or a
    // pointer into its middle, counts as a stray one.
    auto it = fake->listMemory.begin();
    while (it != fake->listMemory.end() && it->data() != memory) ++it;
    if (it != fake->listMemory.end()) fake->listMemory.erase(it);
    else ++fake->strayFrees;
    return fake->check(FakePcsc::Free);
}

LONG connect(SCARDCONTEXT, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
             DWORD* protocol) {
    fake->shareModes.push_back(share);
    fake->protocolsAsked.push_back(protocols);
    if (LONG r = fake->check(FakePcsc::Connect)) return r;
    bool known = false;
    for (const std::string& name : fake->readers) known = known || name == reader;
    // An unlisted name is refused before the cards are looked at, so a card stored for a reader
    // that is not listed cannot be reached.
    if (!known) return static_cast<LONG>(0x80100009);
    auto it = fake->cards.find(reader);
    if (it == fake->cards.end()) return fake->emptyReaderAnswer;
    *card = fake->nextHandle++;
    *protocol = it->second.protocol;
    fake->connected[*card] = reader;
    ++fake->openCards;
    return SCARD_S_SUCCESS;
}

LONG disconnect(SCARDHANDLE card, DWORD disposition) {
    fake->dispositions.push_back(disposition);
    fake->connected.erase(card);
    --fake->openCards;
    return fake->check(FakePcsc::Disconnect);
}

LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* header, const BYTE* command, DWORD length,
              BYTE* answer, DWORD* answerLength) {
    Bytes sent(command, command + length);
    fake->sent.push_back(sent);
    fake->headersUsed.push_back(header->dwProtocol);
    if (LONG r = fake->check(FakePcsc::Transmit)) return r;
    FakeCard& c = fake->cards.at(fake->connected.at(card));
    Bytes reply;
    // Scripted answers go first and are used up one by one, whatever the command; the table serves
    // only once the script is empty.
    if (!c.script.empty()) {
        reply = c.script.front();
        c.script.pop_front();
    } else {
        auto it = c.answers.find(sent);
        reply = it == c.answers.end() ? c.otherwise : it->second;
    }
    // An answer larger than the caller's buffer is refused whole, and nothing is written.
    if (reply.size() > *answerLength) return static_cast<LONG>(0x80100008);
    if (!reply.empty()) std::memcpy(answer, reply.data(), reply.size());
    *answerLength = static_cast<DWORD>(reply.size());
    return SCARD_S_SUCCESS;
}

const slvscrd::PcscApi kFakeApi = {establish, release, list,     freeMemory, connect,
                                   disconnect, transmit, &kT0,   &kT1};

}  // namespace

// Characters that are not hex digits are skipped, and digits pair up across them. An odd digit at
// the end is dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char ch : text) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
        int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::toupper(ch) - 'A' + 10);
        if (high < 0) high = v;
        else { out.push_back(static_cast<uint8_t>(high * 16 + v)); high = -1; }
    }
    return out;
}

const char* FakePcsc::callName(Call c) {
    static const char* names[] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                                  "SCardFreeMemory", "SCardConnect", "SCardDisconnect", "SCardTransmit"};
    return names[c];
}

LONG FakePcsc::check(Call c) {
    // Counted before the comparison, so failNth 1 means the first use, and a failed use is counted
    // as well.
    ++uses[c];
    if (c == failCall && uses[c] == failNth) {
        if (throwBadAlloc) throw std::bad_alloc();
        return failResult;
    }
    return SCARD_S_SUCCESS;
}

void FakePcsc::install() {
    fake = this;
    slvscrd::setPcsc(&kFakeApi);
}

void FakePcsc::uninstall() {
    slvscrd::setPcsc(nullptr);
    fake = nullptr;
}

void FakePcsc::resetCounts() {
    for (int& u : uses) u = 0;
    // kCalls is no real call, so nothing fails until failOn() is used again. The open counts, the
    // lists handed out and throwBadAlloc are not reset: a leak stays visible in later checks, and
    // a test that sets throwing must clear it itself.
    failCall = kCalls;
    sent.clear();
    headersUsed.clear();
    scopes.clear();
    shareModes.clear();
    protocolsAsked.clear();
    dispositions.clear();
}
