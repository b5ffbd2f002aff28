// The system services behind MACADDRESS, SCARDSTATUS and SCARDATR: the network-adapter query
// and the PC/SC calls, in one table so that tests can put made-up adapter lists, failing calls
// or a recording smart-card service in their place.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winscard.h>
#else
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <PCSC/reader.h>
#endif

namespace selvat::devices {

#if defined(_WIN32)
using AdapterInfo = IP_ADAPTER_INFO;
using ReaderState = SCARD_READERSTATEA;
#else
using ReaderState = SCARD_READERSTATE;
// The fields of an adapter-list entry that MACADDRESS reads, as the system lays them out.
struct AdapterInfo {
  AdapterInfo* Next;
  uint32_t AddressLength;
  uint8_t Address[8];
};
#endif

constexpr uint32_t kNoData = 232;            // ERROR_NO_DATA
constexpr uint32_t kBufferOverflow = 111;    // ERROR_BUFFER_OVERFLOW
constexpr unsigned kMaxAddressLength = 8;    // MAX_ADAPTER_ADDRESS_LENGTH

struct DeviceOps {
  // As GetAdaptersInfo: 0 and the list in buffer; 111 with *size set when buffer is null or
  // too small; 232 when there is no adapter.
  uint32_t (*adapters_info)(AdapterInfo* buffer, uint32_t* size);

  LONG (*establish_context)(DWORD scope, SCARDCONTEXT* context);
  LONG (*release_context)(SCARDCONTEXT context);
  // As SCardListReadersA with no group filter: readers null asks for the size; *length
  // SCARD_AUTOALLOCATE makes readers a char** that receives a list the service allocated.
  LONG (*list_readers)(SCARDCONTEXT context, char* readers, DWORD* length);
  LONG (*get_status_change)(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                            DWORD count);
  LONG (*connect)(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols,
                  SCARDHANDLE* card, DWORD* active);
  // *length SCARD_AUTOALLOCATE: value is a BYTE** that receives a block the service allocated.
  LONG (*get_attrib)(SCARDHANDLE card, DWORD id, BYTE* value, DWORD* length);
  LONG (*free_memory)(SCARDCONTEXT context, const void* memory);
  LONG (*disconnect)(SCARDHANDLE card, DWORD disposition);
};

const DeviceOps& system_device_ops();
const DeviceOps& device_ops();
void set_device_ops(const DeviceOps* ops);   // nullptr: the system's again

// The routine behind SCARDSTATUS: 1 a card is in the first reader, 0 none (or no reader, or a
// PC/SC failure), -1 the smart-card service cannot be reached. timeout in milliseconds.
int32_t reader_card_present(uint32_t timeout);

}  // namespace selvat::devices
