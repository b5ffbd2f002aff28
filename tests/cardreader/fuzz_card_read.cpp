// A whole policy read against a card whose fifteen answers come from the fuzzer's bytes: each
// answer is a length (two bytes, up to 600, beyond the receive buffer) and that many bytes.
#include "fake_pcsc.h"
#include "slvscrd.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakePcsc service;
    static bool installed = false;
    if (!installed) {
        service.readers = {"Fuzz 00 00"};
        service.install();
        installed = true;
    }
    FakeCard card;
    card.protocol = size > 0 && (data[0] & 1) ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
    size_t p = size > 0 ? 1 : 0;
    while (p + 2 <= size && card.script.size() < 15) {
        size_t n = (static_cast<size_t>(data[p]) << 8 | data[p + 1]) % 601;
        p += 2;
        if (n > size - p) n = size - p;
        card.script.emplace_back(data + p, data + p + n);
        p += n;
    }
    service.cards["Fuzz 00 00"] = card;
    service.resetCounts();
    scReadInfo("Fuzz 00 00", 1);
    if (service.openCards != 0 || service.openContexts != 0) __builtin_trap();
    if (std::strlen(scGetErrorString()) > 8191) __builtin_trap();
    scGetInfoString(";");
    scGetFullInfoString();
    return 0;
}
