// The registered device queries: MACADDRESS, SCARDSTATUS, SCARDATR. Both byte results are the
// raw bytes in a character value. Every smart-card context, connection and buffer is released
// before the result is handed to the host, so a result that cannot be made leaks nothing.

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/bridge.h"
#include "devices/device_system.h"

namespace selvat::devices {
namespace {

// Reader-state records of ReaderCardPresent: readers beyond the tenth are not looked at.
constexpr DWORD kMaxReaders = 10;

// The address of the first adapter whose address has a length and a byte other than 0; empty
// when there is none or the list cannot be had. The list is fetched into one buffer of exactly
// the size the system reports.
std::string FirstAdapterAddress() {
  const DeviceOps& ops = device_ops();
  uint32_t size = 0;
  ops.adapters_info(nullptr, &size);
  if (size == 0) return std::string();
  AdapterInfo* list = static_cast<AdapterInfo*>(std::malloc(size));
  if (!list) return std::string();
  std::string address;
  uint32_t got = size;
  if (ops.adapters_info(list, &got) == 0) {
    for (const AdapterInfo* a = list; a; a = a->Next) {
      unsigned n = a->AddressLength;
      if (n > kMaxAddressLength) n = kMaxAddressLength;
      bool any = false;
      for (unsigned i = 0; i < n; ++i) any = any || a->Address[i] != 0;
      if (!any) continue;
      address.assign(reinterpret_cast<const char*>(a->Address), n);
      break;
    }
  }
  std::free(list);
  return address;
}

void MacAddress(HostBridge& host, const ParameterBlock&) {
  const std::string address = FirstAdapterAddress();
  ReturnBytes(host, address.data(), int32_t(address.size()));
}

void ScardStatus(HostBridge& host, const ParameterBlock& block) {
  // Seconds to milliseconds in unsigned 32-bit arithmetic: -1 waits 4294966296 ms.
  const uint32_t seconds = uint32_t(NumericArgument(block, 0));
  host.ReturnInteger(reader_card_present(seconds * 1000u), 10);
}

// The answer-to-reset bytes of the card in the first reader, as the reader reports them;
// empty when anything fails. Nothing is sent to the card.
std::string FirstReaderAtr() {
  const DeviceOps& ops = device_ops();
  SCARDCONTEXT context = 0;
  if (ops.establish_context(SCARD_SCOPE_SYSTEM, &context) != SCARD_S_SUCCESS) return std::string();
  std::string atr;
  char* readers = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  if (ops.list_readers(context, reinterpret_cast<char*>(&readers), &length) == SCARD_S_SUCCESS &&
      readers) {
    SCARDHANDLE card = 0;
    DWORD active = 0;
    if (length > 0 && readers[0] != '\0' &&
        ops.connect(context, readers, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                    &card, &active) == SCARD_S_SUCCESS) {
      BYTE* value = nullptr;
      DWORD size = SCARD_AUTOALLOCATE;
      if (ops.get_attrib(card, SCARD_ATTR_ATR_STRING, reinterpret_cast<BYTE*>(&value), &size) ==
              SCARD_S_SUCCESS &&
          value) {
        atr.assign(reinterpret_cast<const char*>(value), size);
        ops.free_memory(context, value);   // only what the service allocated
      }
      ops.disconnect(card, SCARD_LEAVE_CARD);
    }
    ops.free_memory(context, readers);
  }
  ops.release_context(context);
  return atr;
}

void ScardAtr(HostBridge& host, const ParameterBlock&) {
  const std::string atr = FirstReaderAtr();
  ReturnBytes(host, atr.data(), int32_t(atr.size()));
}

}  // namespace

int32_t reader_card_present(uint32_t timeout) {
  const DeviceOps& ops = device_ops();
  SCARDCONTEXT context = 0;
  if (ops.establish_context(SCARD_SCOPE_SYSTEM, &context) != SCARD_S_SUCCESS) return -1;
  int32_t result = 0;
  DWORD length = 0;
  char* list = nullptr;
  if (ops.list_readers(context, nullptr, &length) == SCARD_S_SUCCESS && length > 0 &&
      (list = static_cast<char*>(std::malloc(length))) != nullptr &&
      ops.list_readers(context, list, &length) == SCARD_S_SUCCESS) {
    ReaderState states[kMaxReaders];
    std::memset(states, 0, sizeof states);
    DWORD count = 0;
    // The names as far as the list reaches, each ended by a zero byte, the list by an empty one.
    for (DWORD at = 0; at < length && list[at] != '\0' && count < kMaxReaders;) {
      const void* end = std::memchr(list + at, '\0', length - at);
      if (!end) break;
      states[count].szReader = list + at;
      states[count].dwCurrentState = SCARD_STATE_UNAWARE;
      ++count;
      at = DWORD(static_cast<const char*>(end) - list) + 1;
    }
    if (count > 0) {
      LONG rc = ops.get_status_change(context, timeout, states, count);
      if (rc == SCARD_S_SUCCESS && (states[0].dwEventState & SCARD_STATE_PRESENT)) {
        result = 1;
      } else if (rc == SCARD_S_SUCCESS) {
        // Waits for the first reader's state to change; the other records are still unaware,
        // so with two or more readers this returns at once.
        states[0].dwCurrentState = states[0].dwEventState;
        rc = ops.get_status_change(context, timeout, states, count);
        result = rc == SCARD_S_SUCCESS && (states[0].dwEventState & SCARD_STATE_PRESENT) ? 1 : 0;
      }
    }
  }
  std::free(list);
  ops.release_context(context);
  return result;
}

}  // namespace selvat::devices

namespace {
const selvat::HandlerRow kDevicesRows[] = {
    {"MACADDRESS", selvat::devices::MacAddress},
    {"SCARDSTATUS", selvat::devices::ScardStatus},
    {"SCARDATR", selvat::devices::ScardAtr},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_devices = {
    kDevicesRows, sizeof kDevicesRows / sizeof kDevicesRows[0]};
