// Loads the card library the way the host does: the deliverable itself, bound export by export
// by name. Unloading and loading again gives a library fresh from load.
#ifndef TESTS_CARDREADER_SLVSCRD_LOADER_H
#define TESTS_CARDREADER_SLVSCRD_LOADER_H

#include <string>

struct Slvscrd {
    int (*scAvailable)();
    int (*scCountReaders)();
    const char* (*scGetReaderByIndex)(int);
    const char* (*scGetReaders)(const char*);
    int (*scReaderConnected)(const char*);
    int (*scReaderCanRead)(const char*);
    int (*scGetCardType)(const char*);
    int (*scReadInfo)(const char*, int);
    int (*scFillTestInfo)();
    const char* (*scGetInfoString)(const char*);
    const char* (*scGetInfo)(int);
    const char* (*scGetFullInfoString)();
    const char* (*scGetDebugInfo)();
    const char* (*scGetErrorString)();
    const char* (*scVersionInfo)();

    // Loads the library and binds every export; false (with the reason in *error) otherwise.
    bool load(std::string* error);
    void unload();
    void* module = nullptr;
};

#endif
