/*
 * Opens the card library with the platform's own loader and fills the Slvscrd function pointers by
 * exported name. A pointer may be called only between a successful load and the next unload, which
 * leaves the old addresses in place. Calling unload with nothing loaded does nothing.
 */
#include "slvscrd_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* openLibrary() {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA("slvscrd.dll"));
#else
    return dlopen(SLVSCRD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* symbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

}  // namespace

bool Slvscrd::load(std::string* error) {
    module = openLibrary();
    if (!module) {
        *error = "the card library does not load";
        return false;
    }
    // A missing export does not stop the binding, so one failed load names them all. The module
    // stays open in that case and still needs unload.
    bool ok = true;
#define BIND(name)                                                              \
    name = reinterpret_cast<decltype(name)>(symbol(module, #name));             \
    if (!name) { ok = false; *error += "no export " #name "; "; }
    BIND(scAvailable) BIND(scCountReaders) BIND(scGetReaderByIndex) BIND(scGetReaders)
    BIND(scReaderConnected) BIND(scReaderCanRead) BIND(scGetCardType) BIND(scReadInfo)
    BIND(scFillTestInfo) BIND(scGetInfoString) BIND(scGetInfo) BIND(scGetFullInfoString)
    BIND(scGetDebugInfo) BIND(scGetErrorString) BIND(scVersionInfo)
#undef BIND
    return ok;
}

void Slvscrd::unload() {
    if (!module) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
    module = nullptr;
}
