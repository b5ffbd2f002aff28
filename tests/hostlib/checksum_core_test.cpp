// The portable cores of the checksum functions: CRC-32 over the process table, MD5,
// the similarity measure and the Windows-1251 letter case.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum/cp1251_case.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "checksum/similarity.h"

using namespace selvat::checksum;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string md5_of(const std::string& s) {
  Md5 m;
  m.update(s.data(), s.size());
  uint8_t d[16];
  m.finish(d);
  char hex[33];
  md5_hex(d, hex);
  return hex;
}

// ---- CRC -----------------------------------------------------------------------------------

TEST(Crc, StandardTableAndKnownRegisters) {
  uint32_t t[256];
  build_standard_table(t);
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
  EXPECT_TRUE(is_standard_table(t));

  // No final XOR: the complement of the common CRC-32 (CBF43926 for 123456789).
  EXPECT_EQ(crc_run(t, kCrcStart, bytes("123456789"), 9), 0x340BC6D9u);
  EXPECT_EQ(crc_run(t, kCrcStart, nullptr, 0), 0xFFFFFFFFu);
  uint8_t out[4];
  crc_to_bytes(0x340BC6D9u, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xD9, 0xC6, 0x0B, 0x34}));
}

TEST(Crc, ProcessTableIsZeroUntilFilled) {
  crc_clear_process_table();
  // Every entry 0: each byte only shifts the register right by 8.
  EXPECT_EQ(crc_process_run(kCrcStart, bytes("ab"), 2), 0x0000FFFFu);
  EXPECT_EQ(crc_process_run(kCrcStart, bytes("abcd"), 4), 0u);
  std::vector<uint8_t> big(100000, 0x5A);
  EXPECT_EQ(crc_process_run(kCrcStart, big.data(), big.size()), 0u);

  crc_fill_process_table();
  EXPECT_TRUE(is_standard_table(crc_process_table()));
  EXPECT_EQ(crc_process_run(kCrcStart, bytes("123456789"), 9), 0x340BC6D9u);
  crc_fill_process_table();  // again: the same table
  EXPECT_EQ(crc_process_run(kCrcStart, bytes("123456789"), 9), 0x340BC6D9u);
  crc_clear_process_table();
  EXPECT_EQ(crc_process_run(kCrcStart, bytes("123456789"), 9), 0u);
}

// Every path, each forced in turn, gives exactly the byte-by-byte register: random data of
// every length around the lane and block sizes (16, 64, 128, 256 bytes), at every alignment,
// from random start registers, and in pieces. A path this processor lacks is named, not run.
TEST(Crc, EveryPathEqualsBytewiseOnRandomData) {
  std::mt19937 rng(20261218);
  uint32_t t[256];
  build_standard_table(t);
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = uint8_t(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 32767u, 32768u, 65535u, 69990u}) lengths.push_back(n);
  int ran = 0;
  for (CrcPath path : kAllCrcPaths) {
    if (!crc_path_available(path)) {
      std::printf("CRC path not available on this processor, not run: %s\n", crc_path_name(path));
      continue;
    }
    ++ran;
    for (size_t n : lengths) {
      for (size_t off = 0; off < 8; off += 3) {
        uint32_t reg = rng();
        const uint8_t* p = data.data() + off;
        uint32_t expect = crc_run_bytewise(t, reg, p, n);
        ASSERT_EQ(crc_run_path(path, reg, p, n), expect)
            << crc_path_name(path) << " n=" << n << " off=" << off;
        size_t cut = n ? rng() % n : 0;
        ASSERT_EQ(crc_run_path(path, crc_run_path(path, reg, p, cut), p + cut, n - cut), expect)
            << crc_path_name(path) << " cut " << cut;
      }
    }
  }
  EXPECT_GE(ran, 1);
  // What STRCS and FILECS take: the best path, through the table check.
  for (size_t n : {0u, 9u, 300u, 32767u}) {
    uint32_t expect = crc_run_bytewise(t, kCrcStart, data.data(), n);
    ASSERT_EQ(crc_run_standard_fast(kCrcStart, data.data(), n), expect) << n;
    ASSERT_EQ(crc_run(t, kCrcStart, data.data(), n), expect) << n;
  }
}

// The processor's features as the kernel reports them: a flag of a register state the kernel
// does not save (the AVX and AVX-512 ones) is left out there, so these are what the CPU and
// the system together allow. On Wine the same file is read through drive Z:.
std::string kernel_cpu_flags() {
#ifdef _WIN32
  FILE* f = std::fopen("Z:\\proc\\cpuinfo", "r");
#else
  FILE* f = std::fopen("/proc/cpuinfo", "r");
#endif
  if (!f) return "";
  char line[8192];
  std::string flags;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "flags", 5) == 0) {
      flags = std::strchr(line, ':') ? std::strchr(line, ':') + 1 : "";
      break;
    }
  std::fclose(f);
  for (char& c : flags)
    if (c == '\n' || c == '\t') c = ' ';
  return " " + flags + " ";
}

// The dispatcher takes the widest path the processor and the system allow (on an AVX2 machine
// with VPCLMULQDQ and no AVX-512, the 256-bit path), and calls each path available exactly
// when the kernel's flags say its instructions and register state are there.
TEST(Crc, DispatcherTakesTheWidestPathAllowed) {
  const std::string flags = kernel_cpu_flags();
  ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
  auto has = [&](const char* f) { return flags.find(" " + std::string(f) + " ") != std::string::npos; };
  const bool clmul = has("pclmulqdq") && has("sse4_1");
  const bool wide256 = clmul && has("vpclmulqdq") && has("avx2");
  const bool wide512 = clmul && has("vpclmulqdq") && has("avx512f");
  EXPECT_TRUE(crc_path_available(CrcPath::kSlice8));
  EXPECT_EQ(crc_path_available(CrcPath::kClmul), clmul);
  EXPECT_EQ(crc_path_available(CrcPath::kClmulWide), clmul);
  EXPECT_EQ(crc_path_available(CrcPath::kVpclmul256), wide256);
  EXPECT_EQ(crc_path_available(CrcPath::kVpclmul), wide512);
  const CrcPath want = wide512   ? CrcPath::kVpclmul
                       : wide256 ? CrcPath::kVpclmul256
                       : clmul   ? CrcPath::kClmul
                                 : CrcPath::kSlice8;
  EXPECT_EQ(crc_path_name(crc_best_path()), std::string(crc_path_name(want)));
  std::printf("CRC path taken: %s (kernel flags:%s%s%s%s)\n", crc_path_name(crc_best_path()),
              clmul ? " pclmulqdq sse4_1" : "", has("avx2") ? " avx2" : "",
              has("vpclmulqdq") ? " vpclmulqdq" : "", has("avx512f") ? " avx512f" : "");
}

// Any other table runs byte by byte over itself, even one entry off the standard table.
TEST(Crc, OtherTablesRunAsTheyAre) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = uint8_t(rng());
  for (int round = 0; round < 50; ++round) {
    uint32_t t[256];
    if (round % 2 == 0) {
      for (auto& e : t) e = rng();
    } else {
      build_standard_table(t);
      t[rng() % 256] ^= 1u << (rng() % 32);
    }
    ASSERT_FALSE(is_standard_table(t));
    size_t n = rng() % data.size();
    uint32_t expect = kCrcStart;
    for (size_t i = 0; i < n; ++i) expect = t[(expect ^ data[i]) & 0xFF] ^ (expect >> 8);
    ASSERT_EQ(crc_run(t, kCrcStart, data.data(), n), expect) << "round " << round;
  }
}

// ---- MD5 -----------------------------------------------------------------------------------

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_of(c.text), c.digest) << '"' << c.text << '"';
}

// Padding edges (55, 56, 63, 64 bytes...) and feeding in pieces of any size give the
// digest of the whole.
TEST(Md5, PiecesEqualWhole) {
  std::mt19937 rng(3);
  std::string data(300, '\0');
  for (auto& c : data) c = char(rng());
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    std::string whole = md5_of(data.substr(0, n));
    for (int round = 0; round < 20; ++round) {
      Md5 m;
      size_t at = 0;
      while (at < n) {
        size_t take = std::min<size_t>(n - at, rng() % 70);
        m.update(data.data() + at, take);
        at += take;
      }
      uint8_t d[16];
      m.finish(d);
      char hex[33];
      md5_hex(d, hex);
      ASSERT_EQ(whole, hex) << "n=" << n;
    }
  }
  // A known digest past the padding edge: 56 'a's.
  EXPECT_EQ(md5_of(std::string(56, 'a')), "3B0C8AC703F828B04C6C197006D17218");
}

// ---- similarity ----------------------------------------------------------------------------

double sim(const std::string& a, const std::string& b, long n) {
  return similarity(bytes(a), a.size(), bytes(b), b.size(), n);
}

// The measure written out window by window: the reference the fast count must equal.
SimilarityCounts reference_counts(const std::string& a, const std::string& b, long n) {
  SimilarityCounts c;
  for (long L = 1; L <= n && long(a.size()) >= L && long(b.size()) >= L; ++L) {
    for (size_t i = 0; i + L <= b.size(); ++i, ++c.total)
      if (a.find(b.substr(i, L)) != std::string::npos) ++c.matched;
    for (size_t i = 0; i + L <= a.size(); ++i, ++c.total)
      if (b.find(a.substr(i, L)) != std::string::npos) ++c.matched;
  }
  return c;
}

TEST(Similarity, KnownValues) {
  const struct {
    const char* a;
    const char* b;
    long n;
    double value;
  } cases[] = {
      {"abc", "abd", 2, 0.6},   {"ab", "ba", 2, 4.0 / 6},  {"ab", "ba", 1, 1.0},
      {"aa", "a", 2, 1.0},      {"abc", "ABC", 2, 0.0},    {"", "abc", 2, 0.0},
      {"abc", "", 2, 0.0},      {"same", "same", 4, 1.0},  {"abc", "abc", 0, 0.0},
      {"abc", "abc", -3, 0.0},  {"ab", "ab", 50, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(sim(c.a, c.b, c.n), c.value) << c.a << " / " << c.b << " n=" << c.n;
}

TEST(Similarity, EqualsWindowByWindowCountOnRandomTexts) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    int alphabet = 1 + int(rng() % 4);
    std::string a(rng() % 14, 'a'), b(rng() % 14, 'a');
    for (auto& c : a) c = char('a' + rng() % alphabet);
    for (auto& c : b) c = char('a' + rng() % alphabet);
    long n = long(rng() % 16) - 1;
    SimilarityCounts want = reference_counts(a, b, n);
    SimilarityCounts got = similarity_counts(bytes(a), a.size(), bytes(b), b.size(), n);
    ASSERT_EQ(got.matched, want.matched) << a << " / " << b << " n=" << n;
    ASSERT_EQ(got.total, want.total) << a << " / " << b << " n=" << n;
    ASSERT_DOUBLE_EQ(sim(a, b, n), sim(b, a, n));
  }
  // Long texts, through both counts (short windows by sets, longer ones by automaton).
  for (long n : {5L, 9L}) {
    std::string a(2500, 'a'), b(2300, 'a');
    for (auto& c : a) c = char('a' + rng() % 6);
    for (auto& c : b) c = char('a' + rng() % 6);
    SimilarityCounts want = reference_counts(a, b, n);
    SimilarityCounts got = similarity_counts(bytes(a), a.size(), bytes(b), b.size(), n);
    EXPECT_EQ(got.matched, want.matched) << "n=" << n;
    EXPECT_EQ(got.total, want.total) << "n=" << n;
    EXPECT_LT(got.matched, got.total) << "n=" << n;  // not every window is shared
  }
  // All 256 byte values, longer texts.
  for (int round = 0; round < 40; ++round) {
    std::string a(200 + rng() % 100, '\0'), b(200 + rng() % 100, '\0');
    for (auto& c : a) c = char(rng() % (round % 2 ? 256 : 3));
    for (auto& c : b) c = char(rng() % (round % 2 ? 256 : 3));
    long n = 1 + long(rng() % 12);
    SimilarityCounts want = reference_counts(a, b, n);
    SimilarityCounts got = similarity_counts(bytes(a), a.size(), bytes(b), b.size(), n);
    ASSERT_EQ(got.matched, want.matched);
    ASSERT_EQ(got.total, want.total);
  }
}

// ---- Windows-1251 letter case --------------------------------------------------------------

TEST(Cp1251Case, LettersMapBothWays) {
  const struct {
    uint8_t upper, lower;
  } pairs[] = {{'A', 'a'}, {'Z', 'z'}, {0xC0, 0xE0} /* А а */, {0xDF, 0xFF} /* Я я */,
               {0xA8, 0xB8} /* Ё ё */, {0xB2, 0xB3} /* І і */, {0xAF, 0xBF} /* Ї ї */,
               {0xAA, 0xBA} /* Є є */, {0xA5, 0xB4} /* Ґ ґ */, {0xA1, 0xA2} /* Ў ў */,
               {0x80, 0x90} /* Ђ ђ */, {0x81, 0x83} /* Ѓ ѓ */, {0xA3, 0xBC} /* Ј ј */};
  for (const auto& p : pairs) {
    EXPECT_EQ(cp1251_upper(p.lower), p.upper) << int(p.lower);
    EXPECT_EQ(cp1251_lower(p.upper), p.lower) << int(p.upper);
    EXPECT_EQ(cp1251_upper(p.upper), p.upper);
    EXPECT_EQ(cp1251_lower(p.lower), p.lower);
  }
  // Not letters: unchanged, among them the signs next to the letters.
  for (uint8_t c : {uint8_t('0'), uint8_t('@'), uint8_t('['), uint8_t('`'), uint8_t('{'),
                    uint8_t(0xB5) /* µ */, uint8_t(0xB9) /* № */, uint8_t(0xA7) /* § */,
                    uint8_t(0x84), uint8_t(0xA0), uint8_t(0xB7)}) {
    EXPECT_EQ(cp1251_upper(c), c) << int(c);
    EXPECT_EQ(cp1251_lower(c), c) << int(c);
  }
}

std::string first_up_of(std::string s) {
  first_up(reinterpret_cast<uint8_t*>(&s[0]), s.size());
  return s;
}

TEST(Cp1251Case, FirstUpWords) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"JOHN smith-jones", "John Smith-Jones"},
      {"o'neil", "O'neil"},
      {" leading blank", " Leading Blank"},
      {"", ""},
      {"--x", "--X"},
      {"a  b", "A  B"},
      {"1st PLACE", "1st Place"},
      // ИВАНОВ пётр-ёлкин, in Windows-1251
      {"\xC8\xC2\xC0\xCD\xCE\xC2 \xEF\xB8\xF2\xF0-\xB8\xEB\xEA\xE8\xED",
       "\xC8\xE2\xE0\xED\xEE\xE2 \xCF\xB8\xF2\xF0-\xA8\xEB\xEA\xE8\xED"},
      // After an embedded zero byte nothing is lowered, word starts are still raised.
      {std::string("AB\0CD ef", 8), std::string("Ab\0CD Ef", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(first_up_of(c.in), c.out) << c.in;
}

}  // namespace
