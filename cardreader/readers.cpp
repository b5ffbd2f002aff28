// Reader enumeration and presence: the reader list of the smart-card service, and whether a
// named reader is there and holds a card.
#include "card_cycle.h"
#include "slvscrd.h"

#include <cstring>

namespace slvscrd {
namespace {

constexpr uint32_t kUnknownReader = 0x80100009;  // SCARD_E_UNKNOWN_READER
constexpr uint32_t kRemovedCard = 0x80100069;    // SCARD_W_REMOVED_CARD
constexpr uint32_t kNoSmartcard = 0x8010000C;    // SCARD_E_NO_SMARTCARD

TextBuffer<2048> readerName;
TextBuffer<8192> readerList;

// The service's own answer for a reader without a card: Windows says the card was removed,
// pcsc-lite that there is no card. Both mean the same to the presence checks.
bool cardAbsent(LONG result) {
    return code(result) == kRemovedCard || code(result) == kNoSmartcard;
}

// Runs a reader operation: the cycle around one walk of the reader list. `walk` sees the list
// (never null; an empty list when the service has no readers).
template <typename Walk>
bool withReaderList(CardCycle& cycle, Walk walk) {
    if (!cycle.establish()) return false;
    const char* list = nullptr;
    if (!cycle.listReaders(&list)) return false;
    walk(list ? list : "");
    if (!cycle.freeList()) return false;
    return cycle.release();
}

// Runs a presence check: connect, then the table of answers. `onAbsent` is the result for a
// reader without a card; an unknown reader gives 0, as an answer when `unknownIsAnswer`, else
// as a failure.
int presence(const char* operation, const char* reader, int onAbsent, bool unknownIsAnswer) {
    CardCycle cycle(operation);
    if (!cycle.establish()) return 0;
    LONG r = cycle.connect(textArg(reader));
    if (r == SCARD_S_SUCCESS) {
        if (!cycle.disconnect()) return 0;
        return cycle.release() ? 1 : 0;
    }
    if ((unknownIsAnswer && code(r) == kUnknownReader) || cardAbsent(r)) {
        int result = cardAbsent(r) ? onAbsent : 0;
        return cycle.release() ? result : 0;
    }
    cycle.fail("SCardConnect", r);
    return 0;
}

}  // namespace
}  // namespace slvscrd

using namespace slvscrd;

extern "C" int scCountReaders(void) {
    return guarded("CountReaders", 0, [] {
        CardCycle cycle("CountReaders");
        int count = 0;
        bool ok = withReaderList(cycle, [&](const char* list) {
            for (const char* name = list; *name; name += std::strlen(name) + 1) ++count;
        });
        return ok ? count : 0;
    });
}

extern "C" const char* scGetReaderByIndex(int index) {
    readerName.clear();
    int ok = guarded("GetReaderByIndex", 0, [&] {
        CardCycle cycle("GetReaderByIndex");
        return withReaderList(cycle, [&](const char* list) {
            const char* name = list;
            for (int i = 0; *name && i != index; ++i) name += std::strlen(name) + 1;
            readerName.set(name);
        }) ? 1 : 0;
    });
    if (!ok) readerName.clear();
    return readerName.text;
}

extern "C" const char* scGetReaders(const char* separator) {
    readerList.clear();
    int ok = guarded("GetReaders", 0, [&] {
        CardCycle cycle("GetReaders");
        return withReaderList(cycle, [&](const char* list) {
            for (const char* name = list; *name; name += std::strlen(name) + 1) {
                if (name != list) readerList.append(textArg(separator));
                readerList.append(name);
            }
        }) ? 1 : 0;
    });
    if (!ok) readerList.clear();
    return readerList.text;
}

extern "C" int scReaderConnected(const char* reader) {
    return guarded("ReaderConnected", 0,
                   [&] { return presence("ReaderConnected", reader, 1, true); });
}

extern "C" int scReaderCanRead(const char* reader) {
    return guarded("ReaderCanRead", 0,
                   [&] { return presence("ReaderCanRead", reader, 0, false); });
}
