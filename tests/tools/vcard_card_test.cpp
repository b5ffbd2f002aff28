// Card files and the card's command handling, without PC/SC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include "card.h"

using vcard::Bytes;

namespace {

TEST(CardFile, RejectsBrokenDirectivesWithTheirLine)
{
    const struct {
        std::string text;
        const char* error;  // start of the message
    } cases[] = {
        {"atr\n", "1: atr"},
        {"atr 3B 0\n", "1: atr"},
        {"# fine\n\nid.header 01\n", "3: id.header"},
        {"id.length 100\n", "1: id.length"},
        {"ins.size 70000\n", "1: ins.size"},
        {"owner birthdate 1.1.2000\n", "1: date"},
        {"owner extradate 01.01.20X5\n", "1: date"},
        {"owner birthdate len=08 01.01.2000\n", "1: this tag has a fixed length"},
        {"insurer hex 53 len=02 0102\n", "1: this tag has a fixed length"},
        {"owner ogrn 123\n", "1: unknown element kind"},
        {"owner text 2 abc\n", "1: text: tag"},
        {"owner hexa 0A\n", "1: unknown element kind"},
        {"owner sex X\n", "1: sex"},
        {"owner hex 21 0A0\n", "1: bad hex"},
        {"owner surname len=1G x\n", "1: len="},
        {"apdu 00A4 6A82\n", "1: apdu: expected"},
        {"apdu 00A -> 9000\n", "1: apdu: bad pattern"},
        {"include other.card\n", "1: include needs"},
        {"frobnicate\n", "1: unknown key"},
        {"owner surname " + std::string(256, 'x') + "\n", "1: value longer than 255"},
        {"owner surname " + std::string(200, 'x') + "\nowner firstname " + std::string(60, 'y') + "\n",
         "end: owner data longer than 255"},
    };
    for (const auto& k : cases) {
        vcard::CardImage image;
        std::string error;
        EXPECT_FALSE(vcard::parseCardText(k.text, &image, &error)) << k.text;
        // Only the start of the message is compared, so the wording after it may change freely.
        EXPECT_EQ(error.compare(0, std::strlen(k.error), k.error), 0) << k.text << " -> " << error;
    }
}

TEST(CardFile, LaysOutBothFiles)
{
    vcard::CardImage image;
    std::string error;
    ASSERT_TRUE(vcard::parseCardText("id.header 0A 0B\n"
                                     "owner sex M\n"
                                     "owner hex 24 01 02\n"
                                     "owner raw 90 00\n"
                                     "owner text 21 len=09 ab\n"
                                     "ins.header 01 02 03 04\n"
                                     "insurer date 2A 31.12.1999\n"
                                     "insurer issuedate 01.02.2003\n"
                                     "ins.size 30\n"
                                     "getdata 12\n",
                                     &image, &error))
        << error;
    // 0F is the real size of the owner data: 4 + 4 + 2 + 5 = 15 bytes. The forced len=09 changes
    // only the length byte of element 21, not this sum. Tag 24 gets no computed length, so its 01
    // 02 follow the tag as given, and raw bytes go in with no head at all.
    EXPECT_EQ(vcard::toHex(image.ownerFile), "0A0B0F" "5F250101" "5F240102" "9000" "5F210961" "62");
    // The header, the date and the issue date with its five trailing zeros take 4 + 7 + 12 = 23
    // bytes; seven more zeros fill the file to the 30 of ins.size.
    EXPECT_EQ(vcard::toHex(image.insurerFile), "01020304" "5F2A0431121999" "5F530401022003" "0000000000"
                                               "00000000000000");
    EXPECT_EQ(vcard::toHex(image.getData01B0), "12");

    // A later include loop ends at the nesting limit instead of running away.
    char path[] = "/tmp/vcard-loop-XXXXXX";
    // The file has to exist before its text is written, because the text includes the file's own
    // path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::ofstream f(path);
        f << "include " << path << "\n";
    }
    EXPECT_FALSE(vcard::loadCardFile(path, &image, &error));
    EXPECT_NE(error.find("includes nested too deep"), std::string::npos) << error;
    std::remove(path);
}

// What a card file read may take: a regular file, at most 1,000,000 bytes with everything it
// includes, at most 64 files. Devices and FIFOs are refused before a byte is read (a FIFO
// without writer must not block the daemon), and a file is not read past the limit.
TEST(CardFile, ReadsWithinItsLimits)
{
    char dir[] = "/tmp/vcard-limits-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(d + "/" + name, std::ios::binary) << text;
        return d + "/" + name;
    };
    // A full line is "#", 78 letters and a newline, 80 bytes. 1000000 is exactly 12500 such lines;
    // 1000001 adds a lone "#". The size is therefore exact on both sides of the limit.
    auto comments = [](size_t n) {  // n bytes of comment lines
        std::string s;
        while (s.size() + 80 <= n) s += "#" + std::string(78, 'c') + "\n";
        if (s.size() < n) s += "#" + std::string(n - s.size() - 1, 'c');
        return s;
    };
    ASSERT_EQ(mkfifo((d + "/fifo.card").c_str(), 0600), 0);
    write("empty.card", "");
    // Either file alone is well under the limit; only the sum of about 1200000 bytes breaks it.
    write("big-a.card", comments(600000) + "\ninclude big-b.card\n");
    write("big-b.card", comments(600000));
    std::string fanout;
    // The including file counts as well, and so does every repeat of the same include: 64 lines
    // make 65 files and fail, 63 lines make 64 and load.
    for (int i = 0; i < 64; ++i) fanout += "include empty.card\n";
    write("fanout-64.card", fanout);
    write("fanout-63.card", fanout.substr(fanout.find('\n') + 1));
    write("include-fifo.card", "include fifo.card\n");

    // The write() calls inside the table create their files while it is being built, so every path
    // exists before the loop starts. Included names are found beside the file that includes them,
    // as the FIFO message with its full path shows.
    const struct {
        std::string path;
        std::string error;  // empty: the file loads
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {d + "/fifo.card", "not a regular file"},
        {d, "not a regular file"},
        {d + "/include-fifo.card", "1: " + d + "/fifo.card: not a regular file"},
        {write("exact.card", comments(1000000)), ""},
        {write("over.card", comments(1000001)), "file larger than 1000000 bytes"},
        {d + "/big-a.card", "the card's files together are larger than 1000000 bytes"},
        {d + "/fanout-63.card", ""},
        {d + "/fanout-64.card", "more than 64 files in one card"},
    };
    for (const auto& k : cases) {
        vcard::CardImage image;
        std::string error;
        const bool loaded = vcard::loadCardFile(k.path, &image, &error);
        if (k.error.empty()) {
            EXPECT_TRUE(loaded) << k.path << ": " << error;
        } else {
            EXPECT_FALSE(loaded) << k.path;
            EXPECT_NE(error.find(k.error), std::string::npos) << k.path << " -> " << error;
        }
    }
    std::system(("rm -rf '" + d + "'").c_str());
}

// Whatever arrives, the card answers with a bounded response and at least a status word.
TEST(Card, AnswersAnyBytesWithinBounds)
{
    auto image = std::make_shared<vcard::CardImage>();
    std::string error;
    ASSERT_TRUE(vcard::parseCardText("owner surname abc\ninsurer ogrn 1\n", image.get(), &error)) << error;
    vcard::Card card(image);
    // The fixed seed makes every run send the same bytes, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Purely random bytes would seldom get beyond the class and instruction checks; these openings
    // lead into SELECT, READ BINARY and GET DATA. The empty one keeps fully random and even
    // zero-length commands in the mix.
    const Bytes prefixes[] = {{}, {0x00, 0xA4, 0x04}, {0x00, 0xA4, 0x02}, {0x00, 0xB0}, {0x00, 0xCA}};
    for (int i = 0; i < 20000; ++i) {
        Bytes apdu = prefixes[i % 5];
        // Every seventh command gets up to 299 extra bytes, the others at most 11. As 5 and 7
        // share no factor, each prefix meets both kinds.
        const size_t extra = rng() % (i % 7 == 0 ? 300 : 12);
        for (size_t k = 0; k < extra; ++k) apdu.push_back(static_cast<uint8_t>(rng()));
        const Bytes answer = card.process(apdu);
        ASSERT_GE(answer.size(), 2u) << vcard::toHex(apdu);
        // 258 is 256 data bytes, the most a short Le can ask for, plus the two status bytes.
        ASSERT_LE(answer.size(), 258u) << vcard::toHex(apdu);
        // Resetting only now and then lets a selection made by one command affect the ones after
        // it.
        if (i % 97 == 0) card.reset();
    }
}

}  // namespace
