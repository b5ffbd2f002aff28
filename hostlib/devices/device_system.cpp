/*
 * Forwards the network-adapter query and the PC/SC calls to the system through one table of
 * function pointers, with separate wrappers for Windows and for other platforms. Callers fetch the
 * table in force with device_ops() and call through it; set_device_ops() swaps the pointer behind
 * that. A reference fetched before a swap stays on the earlier table, so a query that fetches once
 * uses one table to its end.
 */
#include "devices/device_system.h"

namespace selvat::devices {
namespace {

#if defined(_WIN32)
uint32_t sys_adapters_info(AdapterInfo* buffer, uint32_t* size) {
  ULONG n = *size;
  // ULONG and uint32_t are different types to the compiler, hence the local copy. It is written
  // back on failure too, because the overflow answer carries the size the caller must allocate.
  const DWORD rc = GetAdaptersInfo(buffer, &n);
  *size = n;
  return rc;
}
LONG sys_establish_context(DWORD scope, SCARDCONTEXT* context) {
  return SCardEstablishContext(scope, nullptr, nullptr, context);
}
LONG sys_list_readers(SCARDCONTEXT context, char* readers, DWORD* length) {
  return SCardListReadersA(context, nullptr, readers, length);
}
LONG sys_get_status_change(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                           DWORD count) {
  return SCardGetStatusChangeA(context, timeout, states, count);
}
LONG sys_connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols,
                 SCARDHANDLE* card, DWORD* active) {
  return SCardConnectA(context, reader, share, protocols, card, active);
}
#else
// No adapter list here.
uint32_t sys_adapters_info(AdapterInfo*, uint32_t* size) {
  *size = 0;
  // FirstAdapterAddress looks at the size, not at this code, after its first call: the zero size
  // makes it stop before allocating.
  return kNoData;
}
LONG sys_establish_context(DWORD scope, SCARDCONTEXT* context) {
  return SCardEstablishContext(scope, nullptr, nullptr, context);
}
LONG sys_list_readers(SCARDCONTEXT context, char* readers, DWORD* length) {
  return SCardListReaders(context, nullptr, readers, length);
}
LONG sys_get_status_change(SCARDCONTEXT context, DWORD timeout, ReaderState* states,
                           DWORD count) {
  return SCardGetStatusChange(context, timeout, states, count);
}
LONG sys_connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols,
                 SCARDHANDLE* card, DWORD* active) {
  return SCardConnect(context, reader, share, protocols, card, active);
}
#endif

LONG sys_release_context(SCARDCONTEXT context) { return SCardReleaseContext(context); }
LONG sys_get_attrib(SCARDHANDLE card, DWORD id, BYTE* value, DWORD* length) {
  return SCardGetAttrib(card, id, value, length);
}
LONG sys_free_memory(SCARDCONTEXT context, const void* memory) {
  return SCardFreeMemory(context, memory);
}
LONG sys_disconnect(SCARDHANDLE card, DWORD disposition) {
  return SCardDisconnect(card, disposition);
}

// Entries are matched to the members of DeviceOps by position, so both orders must change
// together.
const DeviceOps kSystemOps = {
    sys_adapters_info, sys_establish_context, sys_release_context, sys_list_readers,
    sys_get_status_change, sys_connect, sys_get_attrib, sys_free_memory, sys_disconnect,
};
const DeviceOps* g_ops = &kSystemOps;

}  // namespace

const DeviceOps& system_device_ops() { return kSystemOps; }
const DeviceOps& device_ops() { return *g_ops; }
// Only the pointer is kept, so the caller's table must live until another one is set.
void set_device_ops(const DeviceOps* ops) { g_ops = ops ? ops : &kSystemOps; }

}  // namespace selvat::devices
