// SHA-256 against known vectors and against sha256sum, and the release's two lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "release_list.h"
#include "sha256.h"

using namespace selvat::tools;

namespace {

// FIPS 180-4 examples and the NIST one-million-'a' vector.
TEST(Sha256, KnownVectors) {
  // The input is a std::string because its size is hashed along with its bytes, which lets the
  // million-byte input be built in place.
  struct Case {
    std::string input;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The size printed on failure tells the vectors apart, as no two share one: 0, 3, 56, 112 and
  // 1000000 bytes.
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input.data(), c.input.size()), c.want) << c.input.size();
}

// Fed in pieces that cut across the 64-byte blocks and the padding's edge (55, 56, 63, 64
// bytes), the digest is the one of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  // The factor 7 is odd, so the bytes repeat only after 256 positions. No two bytes within a
  // 64-byte block are equal, and a block hashed twice, skipped or shifted changes the digest.
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  // Padding adds one marker byte and an 8-byte length: 55 + 9 fills one block exactly, while 56
  // needs a second. 119 and 120 are the same edge one block later.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const std::string whole = sha256_hex(data.data(), length);
    for (size_t piece : {1u, 3u, 31u, 63u, 64u, 65u}) {
      Sha256 h;
      // The last piece is cut to what is left: 300 bytes in pieces of 65 go in as four of 65 and
      // one of 40. For length 0 the loop never runs, so hex() must give the empty digest without
      // any update().
      for (size_t at = 0; at < length; at += piece) h.update(data.data() + at, std::min(piece, length - at));
      EXPECT_EQ(h.hex(), whole) << length << " in pieces of " << piece;
    }
  }
}

#ifndef _WIN32
// The file digest is what coreutils' sha256sum says, for files around the read chunk's size.
TEST(Sha256, FileAsSha256sumSaysIt) {
  // A writable array, because mkdtemp puts the name it made over the X's.
  char dir[] = "/tmp/sha256-test.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    const std::string path = std::string(dir) + "/f" + std::to_string(size);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // Each byte is bits 13 to 20 of the product, so the content is the same on every run; byte 1
    // is 187.
    for (size_t i = 0; i < size; ++i) std::fputc(static_cast<int>((i * 2654435761u) >> 13) & 0xff, f);
    // Closing flushes the buffered bytes; both digests below read the file by its path and would
    // miss them otherwise.
    std::fclose(f);
    std::string got;
    ASSERT_TRUE(sha256_file(path, &got));
    std::FILE* p = popen(("sha256sum " + path).c_str(), "r");
    ASSERT_TRUE(p);
    // One byte longer than the digest: the 64 characters read leave the last zero in place, which
    // ends the string for the comparison.
    char want[65] = "";
    ASSERT_EQ(std::fread(want, 1, 64, p), 64u);
    pclose(p);
    EXPECT_EQ(got, want) << size;
    std::remove(path.c_str());
  }
  // rmdir takes only an empty directory, so each file is removed in its own round. With the
  // directory gone, the path below cannot exist.
  rmdir(dir);
  std::string none;
  EXPECT_FALSE(sha256_file(std::string(dir) + "/missing", &none));
}
#endif

// The parsers see only text, so this digest stands for any well-formed one and belongs to no file
// here.
const std::string kSum = "2e47d3de9d0863457ed3d53551070fcd56b18dc72c77523a3d8f5457986ac659";

TEST(ReleaseLists, SumsAsSha256sumWritesThem) {
  std::vector<SumEntry> got;
  std::string error;
  // Text mode and binary mode marks, LF and CRLF, a last line without its end.
  ASSERT_TRUE(parse_sums(kSum + "  server/Selvat.dll\n" + kSum + " *tools/slvdeploy.exe\r\n" + kSum + "  MANIFEST.txt",
                         &got, &error))
      << error;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "server/Selvat.dll");
  // Neither the binary mark nor the carriage return may end up in the path.
  EXPECT_EQ(got[1].path, "tools/slvdeploy.exe");
  EXPECT_EQ(got[2].path, "MANIFEST.txt");
  EXPECT_EQ(got[2].sha256, kSum);
  // Saved by Notepad as UTF-8: the byte order mark is no part of the first line.
  ASSERT_TRUE(parse_sums("\xEF\xBB\xBF" + kSum + "  server/Selvat.dll\r\n", &got, &error)) << error;
  // A mark left in place would put three bytes before the 64 digits.
  EXPECT_EQ(got[0].sha256, kSum);
  std::vector<ManifestEntry> manifest;
  ASSERT_TRUE(parse_manifest("\xEF\xBB\xBF# path\r\nserver/Selvat.dll\tserver\t1.0.0.0\t" + kSum + "\r\n", &manifest, &error))
      << error;
  EXPECT_EQ(manifest.at(0).path, "server/Selvat.dll");
}

TEST(ReleaseLists, SumsRefused) {
  const std::string upper = "2E47D3DE9D0863457ED3D53551070FCD56B18DC72C77523A3D8F5457986AC659";
  // The text in says must occur somewhere in the error, so rewording a parser's message can fail
  // these cases. The 63-digit row has three blanks, which keeps its path in the usual column and
  // leaves only the digest wrong. The last row shows that paths differing only in case count as
  // the same file.
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "no file"},
      {kSum + " server/Selvat.dll\n", "line 1"},                  // one blank
      {kSum.substr(1) + "   server/Selvat.dll\n", "line 1"},        // 63 digits
      {upper + "  server/Selvat.dll\n", "hexadecimal"},
      {kSum + "  ../Selvat.dll\n", "not a relative path"},
      {kSum + "  /server/Selvat.dll\n", "not a relative path"},
      {kSum + "  server\\Selvat.dll\n", "not a relative path"},
      {kSum + "  C:Selvat.dll\n", "not a relative path"},
      {kSum + "  server//Selvat.dll\n", "not a relative path"},
      {kSum + "  a\n" + kSum + "  server/x\n" + kSum + "  SERVER/X\n", "line 3: \"SERVER/X\" is listed twice"},
  };
  for (const Case& c : cases) {
    std::vector<SumEntry> got;
    std::string error;
    EXPECT_FALSE(parse_sums(c.text, &got, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said " << error;
  }
}

TEST(ReleaseLists, Manifest) {
  std::vector<ManifestEntry> got;
  std::string error;
  ASSERT_TRUE(parse_manifest("# path\trole\tversion\tsha256\r\nserver/Selvat.dll\tserver\t1.0.0.0\t" + kSum +
                                 "\r\nguide.txt\tdoc\t-\t" + kSum + "\r\n",
                             &got, &error))
      << error;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, "server");
  EXPECT_EQ(got[0].version, "1.0.0.0");
  EXPECT_EQ(got[1].path, "guide.txt");
  // The dash comes back as written; an empty version field is refused below.
  EXPECT_EQ(got[1].version, "-");

  struct Case {
    std::string text;
    const char* says;
  } bad[] = {
      {"server/Selvat.dll\tserver\t1.0.0.0\t" + kSum + "\r\n", "header"},
      {"#\r\nserver/Selvat.dll\tserver\t1.0.0.0\r\n", "line 2: not four"},
      {"#\r\nserver/Selvat.dll\tserver\t1.0.0.0\t" + kSum + "\textra\r\n", "not four"},
      {"#\r\nserver/Selvat.dll\tlibrary\t1.0.0.0\t" + kSum + "\r\n", "unknown role"},
      {"#\r\nserver/Selvat.dll\tserver\t\t" + kSum + "\r\n", "no version"},
      {"#\r\nserver/Selvat.dll\tserver\t1.0.0.0\t" + kSum.substr(0, 40) + "\r\n", "hexadecimal"},
      {"#\r\n..\\x\tserver\t1.0.0.0\t" + kSum + "\r\n", "relative path"},
      {"#\r\n", "no file"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(parse_manifest(c.text, &got, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said " << error;
  }
}

}  // namespace
