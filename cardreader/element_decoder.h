// Decoding of the policy card's data answers: a sequence of elements, each the start byte 5F,
// a tag, a length byte (absent for the fixed-length date tags) and the value.
#ifndef SLVSCRD_ELEMENT_DECODER_H
#define SLVSCRD_ELEMENT_DECODER_H

#include <cstddef>
#include <cstdint>

namespace slvscrd {

enum class DataFlavour { Owner, Insurer };

// Decodes one answer of `answerLength` bytes (the data and the two status bytes) into the
// policy record, writing a log line per element and a message for any fault in the data.
// `elementCounter` numbers the elements of both answers together.
void parseElements(const uint8_t* answer, std::size_t answerLength, DataFlavour flavour,
                   int& elementCounter);

}  // namespace slvscrd

#endif
