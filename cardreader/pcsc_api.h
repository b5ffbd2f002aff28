// The one way the card library reaches PC/SC: a table of the calls it makes. It defaults to the
// platform's smart-card service (winscard on Windows, pcsc-lite elsewhere); tests put a table of
// their own in its place to make any call fail or to play a card.
#ifndef SLVSCRD_PCSC_API_H
#define SLVSCRD_PCSC_API_H

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#else
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#endif

#include <cstdint>

namespace slvscrd {

struct PcscApi {
    LONG (*establishContext)(DWORD scope, SCARDCONTEXT* context);
    LONG (*releaseContext)(SCARDCONTEXT context);
    // Always called with SCARD_AUTOALLOCATE: *readers receives a list the service allocated.
    LONG (*listReaders)(SCARDCONTEXT context, char** readers, DWORD* length);
    LONG (*freeMemory)(SCARDCONTEXT context, const void* memory);
    LONG (*connect)(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                    DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol);
    LONG (*disconnect)(SCARDHANDLE card, DWORD disposition);
    LONG (*transmit)(SCARDHANDLE card, const SCARD_IO_REQUEST* sendHeader, const BYTE* command,
                     DWORD commandLength, BYTE* answer, DWORD* answerLength);
    const SCARD_IO_REQUEST* t0Header;
    const SCARD_IO_REQUEST* t1Header;
};

// The table in use.
const PcscApi& pcsc();
// The table of the platform's service.
const PcscApi& systemPcsc();
// Puts a table in place (nullptr: the platform's again). For tests.
void setPcsc(const PcscApi* api);

// PC/SC results as 32-bit codes, whatever width LONG has on the platform.
inline uint32_t code(LONG result) { return static_cast<uint32_t>(result); }

}  // namespace slvscrd

#endif
