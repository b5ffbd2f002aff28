// Any bytes as a data answer of either kind, and as a text to convert: the decoder must stay
// inside its buffers and leave only bounded texts.
#include "card_state.h"
#include "cp1251.h"
#include "element_decoder.h"
#include "policy_record.h"
#include "slvscrd.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The answer lives in a buffer of exactly its size, so reading past it is seen.
    std::vector<uint8_t> answer(data + 1, data + (size > 513 ? 513 : size));
    slvscrd::debugLog.wipe();
    int counter = data[0] >> 1;
    slvscrd::parseElements(answer.data(), answer.size(),
                           data[0] & 1 ? slvscrd::DataFlavour::Insurer : slvscrd::DataFlavour::Owner,
                           counter);
    for (int i = 0; i < 15; ++i)
        if (std::strlen(scGetInfo(i)) > 510) __builtin_trap();
    if (std::strlen(scGetInfoString("|")) > 4095 || std::strlen(scGetFullInfoString()) > 4095) __builtin_trap();

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> out(size + 1);
    slvscrd::utf8ToCp1251(text.data(), out.data(), out.size());
    if (std::strlen(out.data()) > std::strlen(text.data())) __builtin_trap();
    return 0;
}
