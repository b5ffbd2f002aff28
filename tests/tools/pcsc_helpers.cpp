/*
 * Builds and prints the byte strings the tests exchange with a card, and wraps PC/SC contexts and
 * connections. A Context is established first and its handle passed to connecting, listing and
 * waiting, so it has to outlive those calls. Neither constructor throws: each leaves the PC/SC
 * result in rv for the caller to check, and the destructor gives back only what was obtained.
 */
#include "pcsc_helpers.h"

#include <chrono>
#include <stdexcept>

namespace tooltest {

Bytes hex(const std::string& text)
{
    Bytes out;
    // -1 means no half byte is pending. Spaces are skipped without touching it, so "0 A" still
    // gives the single byte 0A.
    int high = -1;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c == ' ') continue;
        else throw std::invalid_argument("bad hex in test: " + text);
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex in test: " + text);
    return out;
}

std::string toHex(const Bytes& b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

Bytes utf8(const char* text)
{
    std::string s(text);
    return Bytes(s.begin(), s.end());
}

Bytes element(uint8_t tag, const Bytes& value)
{
    // The length is one byte, so a value of 256 bytes or more wraps: 258 would be written as 02.
    Bytes out{0x5F, tag, static_cast<uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Context::Context() { rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle); }

Context::~Context()
{
    if (rv == SCARD_S_SUCCESS) SCardReleaseContext(handle);
}

Connection::Connection(const Context& c, const std::string& reader, DWORD share)
{
    rv = SCardConnect(c.handle, reader.c_str(), share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
}

Connection::~Connection()
{
    if (rv == SCARD_S_SUCCESS) SCardDisconnect(card, SCARD_LEAVE_CARD);
}

Bytes Connection::transmit(const Bytes& apdu, LONG* rvOut)
{
    // The protocol header has to match what SCardConnect negotiated; anything but T0 is sent as
    // T1.
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    Bytes answer(600);
    DWORD len = static_cast<DWORD>(answer.size());
    const LONG r = SCardTransmit(card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, answer.data(), &len);
    if (rvOut) *rvOut = r;
    if (r != SCARD_S_SUCCESS) return {};
    answer.resize(len);
    return answer;
}

std::vector<std::string> listReaders(const Context& c, LONG* rv)
{
    std::vector<std::string> names;
    char buf[4096];
    DWORD len = sizeof buf;
    *rv = SCardListReaders(c.handle, nullptr, buf, &len);
    if (*rv != SCARD_S_SUCCESS) return names;
    // The names arrive back to back, each ended by a zero, with an empty name closing the list:
    // for "A", "B" the index goes 0, 2, 4 and stops.
    for (DWORD i = 0; i < len && buf[i];) {
        names.emplace_back(&buf[i]);
        i += static_cast<DWORD>(names.back().size()) + 1;
    }
    return names;
}

bool waitEmpty(const Context& c, const std::string& reader, int timeoutMs)
{
    SCARD_READERSTATE rs{};
    rs.szReader = reader.c_str();
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (SCardGetStatusChange(c.handle, 100, &rs, 1) == SCARD_S_SUCCESS) {
            if (rs.dwEventState & SCARD_STATE_EMPTY) return true;
            // Handing the seen state back makes the next call wait for a change; the 100 ms slices
            // let the deadline be checked in between.
            rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
        }
    }
    return false;
}

}  // namespace tooltest
