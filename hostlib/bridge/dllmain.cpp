// The library's one export and its mapping notification.

#include "bridge/bridge.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Thread attach and detach notifications are not wanted; nothing else runs at mapping. A
  // mingw-w64 build refuses it (error 126): the run time's start-up code brings a TLS directory,
  // whose callback runs each ending thread's clean-up (the destructors of emulated
  // thread-local blocks, exception state among them). The notifications then come and do
  // nothing here.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#define SLV_EXPORT
#else
#define SLV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SLV_EXPORT int32_t SLV_CDECL DispatchAPI(int32_t request, void* data) {
  return selvat::Dispatch(request, data);
}
