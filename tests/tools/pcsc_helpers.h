// Small PC/SC helpers for the tool tests (native pcsc-lite).
#pragma once

#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text);
std::string toHex(const Bytes& b);
Bytes utf8(const char* text);
// 5F TAG LENGTH VALUE
Bytes element(uint8_t tag, const Bytes& value);
Bytes cat(std::initializer_list<Bytes> parts);

struct Context {
    SCARDCONTEXT handle = 0;
    LONG rv;
    Context();
    ~Context();
};

struct Connection {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rv;
    Connection(const Context& c, const std::string& reader, DWORD share = SCARD_SHARE_SHARED);
    ~Connection();
    // Sends one APDU; the answer with its status bytes, or empty with *rv set on failure.
    Bytes transmit(const Bytes& apdu, LONG* rv = nullptr);
};

std::vector<std::string> listReaders(const Context& c, LONG* rv);
// Waits up to timeoutMs until pcscd reports the reader empty; false on timeout.
bool waitEmpty(const Context& c, const std::string& reader, int timeoutMs);

}  // namespace tooltest
