// The virtual policy card: what a card file describes, and the card that answers APDUs from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcard {

using Bytes = std::vector<uint8_t>;

// Parses hexadecimal bytes ("5F 21 02", "5f2102"; blanks anywhere between digit pairs).
bool parseHex(const std::string& text, Bytes* out);
std::string toHex(const Bytes& bytes, const char* separator = "");

// One `apdu PATTERN -> ANSWER` line of a card file.
struct ScriptRule {
    Bytes pattern;
    bool prefix = false;  // pattern ended with '*': matches every APDU that starts with it
    Bytes answer;
};

// Everything a card file says, already encoded into file contents.
struct CardImage {
    Bytes atr;
    Bytes ownerFile;    // EF 0201 of FOMS_ID
    Bytes insurerFile;  // EF 8010 of FOMS_INS
    Bytes getData01B0;  // data of GET DATA 01 B0 in FOMS_INS
    std::vector<ScriptRule> script;
};

// Reads a card file (format in README.md). On failure returns false and sets *error to
// "LINE: reason".
bool loadCardFile(const std::string& path, CardImage* image, std::string* error);
bool parseCardText(const std::string& text, CardImage* image, std::string* error);

// The card's answering logic; one instance per insertion, used by one thread.
class Card {
public:
    explicit Card(std::shared_ptr<const CardImage> image);

    const Bytes& atr() const { return image_->atr; }
    // Power on or reset: nothing selected any more.
    void reset();
    // Answers one command APDU (never empty: at least the two status bytes, unless a script
    // rule says otherwise).
    Bytes process(const Bytes& apdu);

private:
    enum class Df { None, Root, Owner, Insurer };
    enum class Ef { None, Owner, Insurer };

    Bytes select(const Bytes& apdu);
    Bytes readBinary(const Bytes& apdu);
    Bytes getData(const Bytes& apdu);
    const Bytes* currentFile() const;

    std::shared_ptr<const CardImage> image_;
    Df df_ = Df::None;
    Ef ef_ = Ef::None;
};

}  // namespace vcard
