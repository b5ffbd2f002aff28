#include "card.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vcard {

namespace {

const size_t kMaxMessage = 0xFFFF;  // longest payload a vpcd message can carry

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Splits off the first blank-separated word of *rest.
std::string nextWord(std::string* rest)
{
    std::string s = trim(*rest);
    size_t i = 0;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string word = s.substr(0, i);
    *rest = trim(s.substr(i));
    return word;
}

bool parseByte(const std::string& text, uint8_t* out)
{
    Bytes b;
    if (!parseHex(text, &b) || b.size() != 1) return false;
    *out = b[0];
    return true;
}

bool parseSize(const std::string& text, size_t* out)
{
    if (text.empty() || text.size() > 5) return false;
    size_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<size_t>(c - '0');
    }
    if (v > kMaxMessage) return false;
    *out = v;
    return true;
}

// DD.MM.YYYY -> DD MM CC YY, each two decimal digits as one BCD byte.
bool parseDate(const std::string& text, Bytes* out)
{
    if (text.size() != 10 || text[2] != '.' || text[5] != '.') return false;
    const std::string digits = text.substr(0, 2) + text.substr(3, 2) + text.substr(6, 4);
    Bytes b;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        b.push_back(static_cast<uint8_t>(((digits[i] - '0') << 4) | (digits[i + 1] - '0')));
    }
    *out = b;
    return true;
}

enum class Encoding { Text, Hex, Date, Sex };

struct NamedElement {
    const char* name;
    uint8_t tag;
    Encoding encoding;
};

const NamedElement kOwnerElements[] = {
    {"surname", 0x21, Encoding::Text},      {"firstname", 0x22, Encoding::Text},
    {"patronymic", 0x23, Encoding::Text},   {"birthdate", 0x24, Encoding::Date},
    {"sex", 0x25, Encoding::Sex},           {"policy", 0x26, Encoding::Text},
    {"birthplace", 0x29, Encoding::Text},   {"extradate", 0x2A, Encoding::Date},
    {"citizenship-code", 0x31, Encoding::Text}, {"citizenship", 0x32, Encoding::Text},
};

const NamedElement kInsurerElements[] = {
    {"ogrn", 0x51, Encoding::Text},      {"okato", 0x52, Encoding::Text},
    {"issuedate", 0x53, Encoding::Date}, {"hexa", 0x61, Encoding::Hex},
    {"hexb", 0x62, Encoding::Hex},
};

struct Builder {
    CardImage image;
    Bytes idHeader{0x01, 0x00};
    bool idLengthAuto = true;
    uint8_t idLength = 0;
    bool haveIdSize = false;
    size_t idSize = 0;
    bool haveIdFile = false;
    Bytes idFile;
    Bytes insHeader{0x01, 0x00, 0x00, 0xDC};
    bool haveInsSize = false;
    size_t insSize = 0;
    bool haveInsFile = false;
    Bytes insFile;
    Bytes owner;
    Bytes insurer;
};

// `owner|insurer KIND [TAG] [len=HH] VALUE`
bool parseElement(bool ownerData, std::string rest, Bytes* data, std::string* why)
{
    const std::string kind = nextWord(&rest);
    const uint8_t fixedTag = ownerData ? 0x24 : 0x53;
    const size_t fixedSize = ownerData ? 8 : 10;

    if (kind == "raw") {
        Bytes raw;
        if (!parseHex(rest, &raw)) return *why = "raw: bad hex", false;
        data->insert(data->end(), raw.begin(), raw.end());
        return true;
    }

    uint8_t tag = 0;
    Encoding encoding = Encoding::Text;
    bool found = false;
    if (kind == "text" || kind == "hex" || kind == "date") {
        if (!parseByte(nextWord(&rest), &tag)) return *why = kind + ": tag must be one hex byte", false;
        encoding = kind == "text" ? Encoding::Text : kind == "hex" ? Encoding::Hex : Encoding::Date;
        found = true;
    } else {
        const NamedElement* table = ownerData ? kOwnerElements : kInsurerElements;
        const size_t count = ownerData ? std::size(kOwnerElements) : std::size(kInsurerElements);
        for (size_t i = 0; i < count; ++i) {
            const NamedElement& e = table[i];
            if (kind != e.name) continue;
            tag = e.tag;
            encoding = e.encoding;
            found = true;
        }
    }
    if (!found) return *why = "unknown element kind '" + kind + "'", false;

    bool explicitLength = false;
    uint8_t length = 0;
    if (rest.compare(0, 4, "len=") == 0) {
        if (!parseByte(nextWord(&rest).substr(4), &length)) return *why = "len= needs one hex byte", false;
        explicitLength = true;
    }
    const bool fixed = tag == fixedTag;
    if (fixed && explicitLength) return *why = "this tag has a fixed length and no length byte", false;

    Bytes value;
    switch (encoding) {
    case Encoding::Text:
        value.assign(rest.begin(), rest.end());
        break;
    case Encoding::Hex:
        if (!parseHex(rest, &value)) return *why = "bad hex value", false;
        break;
    case Encoding::Sex:
        if (rest == "M") value = {0x01};
        else if (rest == "F") value = {0x02};
        else if (!parseHex(rest, &value) || value.size() != 1) return *why = "sex: M, F or one hex byte", false;
        break;
    case Encoding::Date: {
        Bytes bcd;
        if (!parseDate(rest, &bcd)) return *why = "date must be DD.MM.YYYY", false;
        if (fixed) {
            // Fixed-length date: a marker byte, the four date bytes, zero filler.
            value.assign(fixedSize, 0x00);
            value[0] = 0x04;
            std::copy(bcd.begin(), bcd.end(), value.begin() + 1);
        } else {
            value = bcd;
        }
        break;
    }
    }
    if (!fixed && !explicitLength) {
        if (value.size() > 255) return *why = "value longer than 255 bytes (give len=)", false;
        length = static_cast<uint8_t>(value.size());
    }

    data->push_back(0x5F);
    data->push_back(tag);
    if (!fixed) data->push_back(length);
    data->insert(data->end(), value.begin(), value.end());
    return true;
}

// `apdu PATTERN[*] -> ANSWER`
bool parseRule(const std::string& rest, ScriptRule* rule, std::string* why)
{
    const size_t arrow = rest.find("->");
    if (arrow == std::string::npos) return *why = "apdu: expected PATTERN -> ANSWER", false;
    std::string pattern = trim(rest.substr(0, arrow));
    if (!pattern.empty() && pattern.back() == '*') {
        rule->prefix = true;
        pattern.pop_back();
    }
    if (!parseHex(pattern, &rule->pattern)) return *why = "apdu: bad pattern hex", false;
    if (!parseHex(rest.substr(arrow + 2), &rule->answer)) return *why = "apdu: bad answer hex", false;
    if (rule->answer.size() > kMaxMessage) return *why = "apdu: answer too long", false;
    return true;
}

bool parseLine(Builder& b, const std::string& line, std::string* why)
{
    std::string rest = line;
    const std::string key = nextWord(&rest);
    if (key == "atr") {
        if (!parseHex(rest, &b.image.atr) || b.image.atr.empty() || b.image.atr.size() > 33)
            return *why = "atr: 1 to 33 hex bytes", false;
    } else if (key == "id.header") {
        if (!parseHex(rest, &b.idHeader) || b.idHeader.size() != 2) return *why = "id.header: 2 hex bytes", false;
    } else if (key == "id.length") {
        b.idLengthAuto = rest == "auto";
        if (!b.idLengthAuto && !parseByte(rest, &b.idLength)) return *why = "id.length: auto or one hex byte", false;
    } else if (key == "id.size") {
        if (!parseSize(rest, &b.idSize)) return *why = "id.size: decimal byte count up to 65535", false;
        b.haveIdSize = true;
    } else if (key == "id.file") {
        if (!parseHex(rest, &b.idFile)) return *why = "id.file: bad hex", false;
        b.haveIdFile = true;
    } else if (key == "ins.header") {
        if (!parseHex(rest, &b.insHeader) || b.insHeader.size() != 4) return *why = "ins.header: 4 hex bytes", false;
    } else if (key == "ins.size") {
        if (!parseSize(rest, &b.insSize)) return *why = "ins.size: decimal byte count up to 65535", false;
        b.haveInsSize = true;
    } else if (key == "ins.file") {
        if (!parseHex(rest, &b.insFile)) return *why = "ins.file: bad hex", false;
        b.haveInsFile = true;
    } else if (key == "getdata") {
        if (!parseHex(rest, &b.image.getData01B0) || b.image.getData01B0.size() > 256)
            return *why = "getdata: up to 256 hex bytes", false;
    } else if (key == "owner") {
        return parseElement(true, rest, &b.owner, why);
    } else if (key == "insurer") {
        return parseElement(false, rest, &b.insurer, why);
    } else if (key == "apdu") {
        ScriptRule rule;
        if (!parseRule(rest, &rule, why)) return false;
        b.image.script.push_back(rule);
    } else {
        return *why = "unknown key '" + key + "'", false;
    }
    return true;
}

bool finish(Builder& b, std::string* why)
{
    Bytes& idf = b.image.ownerFile;
    if (b.haveIdFile) {
        idf = b.idFile;
    } else {
        if (b.idLengthAuto && b.owner.size() > 255) return *why = "owner data longer than 255 bytes (set id.length)", false;
        idf = b.idHeader;
        idf.push_back(b.idLengthAuto ? static_cast<uint8_t>(b.owner.size()) : b.idLength);
        idf.insert(idf.end(), b.owner.begin(), b.owner.end());
    }
    if (b.haveIdSize) idf.resize(b.idSize, 0x00);

    Bytes& insf = b.image.insurerFile;
    if (b.haveInsFile) {
        insf = b.insFile;
    } else {
        insf = b.insHeader;
        insf.insert(insf.end(), b.insurer.begin(), b.insurer.end());
        // The reader asks 220 bytes at offset 4: by default that read finds them all.
        if (insf.size() < 4 + 220) insf.resize(4 + 220, 0x00);
    }
    if (b.haveInsSize) insf.resize(b.insSize, 0x00);
    if (idf.size() > kMaxMessage || insf.size() > kMaxMessage) return *why = "file too large", false;
    return true;
}

}  // namespace

bool parseHex(const std::string& text, Bytes* out)
{
    Bytes b;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (high >= 0) return false;  // a lone digit
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            b.push_back(static_cast<uint8_t>((high << 4) | d));
            high = -1;
        }
    }
    if (high >= 0) return false;
    *out = b;
    return true;
}

std::string toHex(const Bytes& bytes, const char* separator)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && separator) s += separator;
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

namespace {

void setDefaults(Builder& b)
{
    // A T=1 card: TS 3B, T0 88 (TD1 + 8 historical bytes), TD1 80, TD2 01, "OMS-CARD", TCK.
    b.image.atr = {0x3B, 0x88, 0x80, 0x01, 0x4F, 0x4D, 0x53, 0x2D, 0x43, 0x41, 0x52, 0x44, 0x00};
    uint8_t tck = 0;
    for (size_t i = 1; i + 1 < b.image.atr.size(); ++i) tck ^= b.image.atr[i];
    b.image.atr.back() = tck;
    b.image.getData01B0 = {0x00, 0x01};
}

// What one card file and everything it includes may take together.
const size_t kMaxCardBytes = 1000000;
const int kMaxCardFiles = 64;

struct Budget {
    size_t bytes = 0;
    int files = 0;
};

// Reads a regular file of at most what is left of the budget, without reading past it: a device
// (/dev/zero) or a FIFO is refused before the first byte, and opening one never waits for a
// writer.
bool readText(const std::string& path, Budget& budget, std::string* text, std::string* error)
{
    if (++budget.files > kMaxCardFiles)
        return *error = path + ": more than " + std::to_string(kMaxCardFiles) + " files in one card", false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return *error = "cannot open " + path, false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return *error = path + ": not a regular file", false;
    }
    const size_t left = kMaxCardBytes - budget.bytes;
    std::string out;
    char chunk[65536];
    for (;;) {
        // one byte more than is left tells a file that is too large
        const size_t want = std::min(sizeof chunk, left + 1 - out.size());
        if (want == 0) break;
        const ssize_t r = read(fd, chunk, want);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return *error = "cannot read " + path, false;
        }
        if (r == 0) break;
        out.append(chunk, static_cast<size_t>(r));
    }
    close(fd);
    if (out.size() > left) {
        return *error = path + (budget.bytes ? ": the card's files together are larger than "
                                             : ": file larger than ") +
                        std::to_string(kMaxCardBytes) + " bytes",
               false;
    }
    budget.bytes += out.size();
    *text = std::move(out);
    return true;
}

// `include FILE` reads another card file in place (relative to the including file's folder).
bool parseInto(Builder& b, Budget& budget, const std::string& text, const std::string& name, const std::string& dir,
               int depth, std::string* error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const std::string where = (name.empty() ? "" : name + ":") + std::to_string(number) + ": ";
        if (t.compare(0, 8, "include ") == 0) {
            std::string path = trim(t.substr(8));
            if (depth >= 8) return *error = where + "includes nested too deep", false;
            if (dir.empty()) return *error = where + "include needs a card file", false;
            if (!path.empty() && path[0] != '/') path = dir + "/" + path;
            std::string inner;
            if (!readText(path, budget, &inner, error)) return *error = where + *error, false;
            const size_t slash = path.rfind('/');
            if (!parseInto(b, budget, inner, path, slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash), depth + 1, error)) return false;
            continue;
        }
        std::string why;
        if (!parseLine(b, t, &why)) return *error = where + why, false;
    }
    return true;
}

bool build(Builder& b, CardImage* image, std::string* error)
{
    std::string why;
    if (!finish(b, &why)) return *error = "end: " + why, false;
    *image = b.image;
    return true;
}

}  // namespace

bool parseCardText(const std::string& text, CardImage* image, std::string* error)
{
    Builder b;
    setDefaults(b);
    Budget budget;
    return parseInto(b, budget, text, "", "", 0, error) && build(b, image, error);
}

bool loadCardFile(const std::string& path, CardImage* image, std::string* error)
{
    std::string text;
    Budget budget;
    if (!readText(path, budget, &text, error)) return false;
    const size_t slash = path.rfind('/');
    Builder b;
    setDefaults(b);
    return parseInto(b, budget, text, path, slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash), 0, error) &&
           build(b, image, error);
}

// ---------------------------------------------------------------------------------------------

namespace {
Bytes sw(uint8_t sw1, uint8_t sw2) { return Bytes{sw1, sw2}; }
const char kRoot[] = "foms_root";
const char kOwnerApp[] = "FOMS_ID";
const char kInsurerApp[] = "FOMS_INS";
}  // namespace

Card::Card(std::shared_ptr<const CardImage> image) : image_(std::move(image)) {}

void Card::reset()
{
    df_ = Df::None;
    ef_ = Ef::None;
}

const Bytes* Card::currentFile() const
{
    switch (ef_) {
    case Ef::Owner: return &image_->ownerFile;
    case Ef::Insurer: return &image_->insurerFile;
    case Ef::None: break;
    }
    return nullptr;
}

Bytes Card::process(const Bytes& apdu)
{
    for (const ScriptRule& r : image_->script) {
        const bool match = r.prefix ? apdu.size() >= r.pattern.size() &&
                                          std::equal(r.pattern.begin(), r.pattern.end(), apdu.begin())
                                    : apdu == r.pattern;
        if (match) return r.answer;
    }
    if (apdu.size() < 4) return sw(0x67, 0x00);
    if (apdu[0] != 0x00) return sw(0x6E, 0x00);
    switch (apdu[1]) {
    case 0xA4: return select(apdu);
    case 0xB0: return readBinary(apdu);
    case 0xCA: return getData(apdu);
    default: return sw(0x6D, 0x00);
    }
}

// SELECT: by name (P1 04) an application, by identifier (P1 02) an EF of the current one.
// "FOMS_ID" and "FOMS_INS" live below "foms_root" and are found only from there.
Bytes Card::select(const Bytes& apdu)
{
    if (apdu.size() < 5) return sw(0x67, 0x00);
    const size_t lc = apdu[4];
    if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc)) return sw(0x67, 0x00);
    const uint8_t p1 = apdu[2], p2 = apdu[3];
    if (p2 != 0x0C && p2 != 0x00) return sw(0x6A, 0x86);
    const Bytes data(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));

    if (p1 == 0x04) {
        const std::string name(data.begin(), data.end());
        if (name == kRoot) {
            df_ = Df::Root;
        } else if (name == kOwnerApp && (df_ == Df::Root || df_ == Df::Owner)) {
            df_ = Df::Owner;
        } else if (name == kInsurerApp && (df_ == Df::Root || df_ == Df::Insurer)) {
            df_ = Df::Insurer;
        } else {
            return sw(0x6A, 0x82);
        }
        ef_ = Ef::None;
        return sw(0x90, 0x00);
    }
    if (p1 == 0x02) {
        if (lc != 2) return sw(0x67, 0x00);
        const unsigned fid = (unsigned(data[0]) << 8) | data[1];
        if (df_ == Df::Owner && fid == 0x0201) {
            ef_ = Ef::Owner;
        } else if (df_ == Df::Insurer && fid == 0x8010) {
            ef_ = Ef::Insurer;
        } else {
            return sw(0x6A, 0x82);
        }
        return sw(0x90, 0x00);
    }
    return sw(0x6A, 0x86);
}

// READ BINARY of the current EF; a read that runs past the end gives the bytes there and 62 82.
Bytes Card::readBinary(const Bytes& apdu)
{
    if (apdu.size() != 5) return sw(0x67, 0x00);
    if (apdu[2] & 0x80) return sw(0x6A, 0x81);  // short EF addressing: not offered
    const Bytes* file = currentFile();
    if (!file) return sw(0x69, 0x86);
    const size_t offset = (size_t(apdu[2]) << 8) | apdu[3];
    const size_t le = apdu[4] ? apdu[4] : 256;
    if (offset >= file->size()) return sw(0x6B, 0x00);
    const size_t n = std::min(le, file->size() - offset);
    Bytes answer(file->begin() + static_cast<long>(offset), file->begin() + static_cast<long>(offset + n));
    answer.push_back(n < le ? 0x62 : 0x90);
    answer.push_back(n < le ? 0x82 : 0x00);
    return answer;
}

// GET DATA 01 B0 in FOMS_INS; Le must be 00 or the exact length, else 6C with that length.
Bytes Card::getData(const Bytes& apdu)
{
    if (apdu.size() != 5) return sw(0x67, 0x00);
    if (df_ != Df::Insurer || apdu[2] != 0x01 || apdu[3] != 0xB0) return sw(0x6A, 0x88);
    const Bytes& d = image_->getData01B0;
    if (apdu[4] != 0 && apdu[4] != d.size()) return sw(0x6C, static_cast<uint8_t>(d.size()));
    Bytes answer = d;
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
}

}  // namespace vcard
