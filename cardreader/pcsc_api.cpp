/*
 * Wraps the platform's PC/SC functions in a table of function pointers and keeps a pointer to the
 * table in use, so that callers going through pcsc() follow whatever setPcsc last put in place.
 */
#include "pcsc_api.h"

namespace slvscrd {
namespace {

LONG sysEstablish(DWORD scope, SCARDCONTEXT* context) {
    return SCardEstablishContext(scope, nullptr, nullptr, context);
}
LONG sysRelease(SCARDCONTEXT context) { return SCardReleaseContext(context); }
// With SCARD_AUTOALLOCATE the service stores a pointer through the readers argument, hence the
// cast from char**. The caller owns that list and returns it through freeMemory.
LONG sysList(SCARDCONTEXT context, char** readers, DWORD* length) {
    *length = SCARD_AUTOALLOCATE;
#if defined(_WIN32)
    return SCardListReadersA(context, nullptr, reinterpret_cast<LPSTR>(readers), length);
#else
    return SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(readers), length);
#endif
}
LONG sysFree(SCARDCONTEXT context, const void* memory) {
    return SCardFreeMemory(context, const_cast<void*>(memory));
}
LONG sysConnect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols,
                SCARDHANDLE* card, DWORD* active) {
#if defined(_WIN32)
    return SCardConnectA(context, reader, share, protocols, card, active);
#else
    return SCardConnect(context, reader, share, protocols, card, active);
#endif
}
LONG sysDisconnect(SCARDHANDLE card, DWORD disposition) { return SCardDisconnect(card, disposition); }
LONG sysTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* header, const BYTE* command,
                 DWORD commandLength, BYTE* answer, DWORD* answerLength) {
    return SCardTransmit(card, header, command, commandLength, nullptr, answer, answerLength);
}

const PcscApi kSystem = {sysEstablish, sysRelease,  sysList,      sysFree,
                         sysConnect,   sysDisconnect, sysTransmit, SCARD_PCI_T0,
                         SCARD_PCI_T1};
// Only the address is kept, so a table given to setPcsc must outlive its use.
const PcscApi* current = &kSystem;

}  // namespace

const PcscApi& pcsc() { return *current; }
const PcscApi& systemPcsc() { return kSystem; }
void setPcsc(const PcscApi* api) { current = api ? api : &kSystem; }

}  // namespace slvscrd
