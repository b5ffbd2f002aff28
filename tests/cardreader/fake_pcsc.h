// A smart-card service in memory, put in place of the real one through the library's PC/SC
// table: readers, cards that answer from a table of APDUs, any call made to fail on its n-th
// use, and a count of what was opened and not closed.
#ifndef TESTS_CARDREADER_FAKE_PCSC_H
#define TESTS_CARDREADER_FAKE_PCSC_H

#include "pcsc_api.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text);  // "00 A4 04" or "00A404" to bytes

struct FakeCard {
    DWORD protocol = SCARD_PROTOCOL_T1;
    std::map<Bytes, Bytes> answers;  // command -> answer (status bytes included)
    Bytes otherwise = {0x90, 0x00};  // answer to any other command
    std::deque<Bytes> script;        // answers in the order of the commands, before the table
};

struct FakePcsc {
    enum Call { Establish, Release, List, Free, Connect, Disconnect, Transmit, kCalls };
    static const char* callName(Call c);

    std::vector<std::string> readers;     // empty: SCARD_E_NO_READERS_AVAILABLE
    std::map<std::string, FakeCard> cards; // reader -> card; a listed reader without one is empty
    LONG emptyReaderAnswer = static_cast<LONG>(0x8010000C);
    bool throwBadAlloc = false;            // the failing call throws instead of answering

    // Make call `c` give `result` on its `nth` use (1 = the first) in the next operation.
    void failOn(Call c, int nth, LONG result) { failCall = c; failNth = nth; failResult = result; }

    // What the operation did.
    int uses[kCalls] = {};
    int openContexts = 0, openCards = 0, openLists = 0;
    std::vector<Bytes> sent;
    std::vector<DWORD> headersUsed;  // dwProtocol of each send header
    std::vector<DWORD> scopes;       // of each SCardEstablishContext
    std::vector<DWORD> shareModes;   // of each SCardConnect
    std::vector<DWORD> protocolsAsked;  // preferred protocols of each SCardConnect
    std::vector<DWORD> dispositions; // of each SCardDisconnect

    void install();    // puts this service in place of the real one
    static void uninstall();
    void resetCounts();

    // used by the table's functions
    LONG check(Call c);
    Call failCall = kCalls;
    int failNth = 0;
    LONG failResult = 0;
    std::list<std::string> listMemory;  // lists handed out and not yet freed
    int strayFrees = 0;                  // SCardFreeMemory of memory that is no such list
    std::map<SCARDHANDLE, std::string> connected;
    SCARDHANDLE nextHandle = 100;
};

#endif
