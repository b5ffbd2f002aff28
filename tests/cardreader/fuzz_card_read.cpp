// A whole policy read against a card whose fifteen answers come from the fuzzer's bytes: each
// answer is a length (two bytes, up to 600, beyond the receive buffer) and that many bytes.
//
// The service and its card live in the input alone: a read that stops early leaves answers of
// its script unused, and a service kept from one input to the next carried them (and their
// memory) into the next input. Every input then began or ended with memory of another, which
// made libFuzzer look for a leak after nearly every input.
#include "fake_pcsc.h"
#include "slvscrd.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakePcsc service;
    service.readers = {"Fuzz 00 00"};
    FakeCard& card = service.cards["Fuzz 00 00"];
    card.protocol = size > 0 && (data[0] & 1) ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
    size_t p = size > 0 ? 1 : 0;
    while (p + 2 <= size && card.script.size() < 15) {
        size_t n = (static_cast<size_t>(data[p]) << 8 | data[p + 1]) % 601;
        p += 2;
        if (n > size - p) n = size - p;
        card.script.emplace_back(data + p, data + p + n);
        p += n;
    }
    service.install();
    scReadInfo("Fuzz 00 00", 1);
    if (service.openCards != 0 || service.openContexts != 0 || service.openLists != 0) __builtin_trap();
    if (std::strlen(scGetErrorString()) > 8191) __builtin_trap();
    scGetInfoString(";");
    scGetFullInfoString();
    FakePcsc::uninstall();
    return 0;
}
