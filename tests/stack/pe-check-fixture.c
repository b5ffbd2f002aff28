/* A DLL for pe-check's own test: built once for Windows XP, once with calls that only later
   Windows versions export (and a header that asks for Vista), and once with a variable in the
   static TLS template, as a compiler with native TLS would place a thread_local. */
#include <windows.h>
#include <string.h>

__declspec(dllexport) unsigned long long fixture_ticks(char *out, size_t size) {
#ifdef NEWER_THAN_XP
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  strcpy_s(out, size, "t");
  return GetTickCount64();
#else
  if (size > 1) strcpy(out, "t");
  return GetTickCount();
#endif
}

#ifdef STATIC_TLS
__attribute__((section(".tls$AAB"), used)) int fixture_static_tls[4] = {1, 2, 3, 4};
#endif
