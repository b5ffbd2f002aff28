// The tools' text out (support-tools/console) at its seam: the kind of stream and the writes recorded
// by a table of fakes, in every tree. What a real Windows console shows is console_wine_test.
#include "console_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using selvat::console::Stream;

struct Write {
  Stream stream;
  bool console;
  std::u16string units;  // console writes
  std::string bytes;     // pipe or file writes
};

struct Fake {
  bool out_console = false, err_console = false;
  size_t take_at_most = 0;  // 0: the console takes all it is given
  bool console_fails = false, bytes_fail = false;
  std::vector<Write> writes;
} g_fake;

bool fake_is_console(Stream s) { return s == Stream::kOut ? g_fake.out_console : g_fake.err_console; }
size_t fake_write_console(Stream s, const char16_t* text, size_t n) {
  if (g_fake.console_fails) return 0;
  const size_t taken = g_fake.take_at_most && n > g_fake.take_at_most ? g_fake.take_at_most : n;
  g_fake.writes.push_back({s, true, std::u16string(text, taken), ""});
  return taken;
}
bool fake_write_bytes(Stream s, const char* data, size_t n) {
  g_fake.writes.push_back({s, false, u"", std::string(data, n)});
  return !g_fake.bytes_fail;
}
const selvat::console::ConsoleOps kFakeOps = {fake_is_console, fake_write_console, fake_write_bytes};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake();
    selvat::console::set_console_ops(&kFakeOps);
  }
  void TearDown() override { selvat::console::set_console_ops(nullptr); }
  static std::u16string console_text() {
    std::u16string all;
    for (const Write& w : g_fake.writes) {
      EXPECT_TRUE(w.console);
      all += w.units;
    }
    return all;
  }
};

// The UTF-8 text of "Фамилия: Соколова" (the sources' own literals may be another code page).
const std::string kSurnameUtf8 =
    "\xD0\xA4\xD0\xB0\xD0\xBC\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x8F: "
    "\xD0\xA1\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0\n";

TEST_F(Console, ConsoleOrPipeDecidesPerStream) {
  struct Case {
    bool out_console, err_console;
    Stream stream;
    bool want_console;
  } cases[] = {
      {true, false, Stream::kOut, true},   {true, false, Stream::kErr, false},
      {false, true, Stream::kOut, false},  {false, true, Stream::kErr, true},
      {false, false, Stream::kOut, false}, {true, true, Stream::kErr, true},
  };
  for (const Case& c : cases) {
    g_fake = Fake();
    g_fake.out_console = c.out_console;
    g_fake.err_console = c.err_console;
    ASSERT_TRUE(selvat::console::write(c.stream, kSurnameUtf8));
    ASSERT_EQ(g_fake.writes.size(), 1u);
    const Write& w = g_fake.writes[0];
    EXPECT_EQ(w.stream, c.stream);
    EXPECT_EQ(w.console, c.want_console);
    if (c.want_console)
      EXPECT_EQ(w.units, u"Фамилия: Соколова\n");  // as characters, whatever the console's code page
    else
      EXPECT_EQ(w.bytes, kSurnameUtf8);  // the UTF-8 bytes unchanged
  }
}

TEST_F(Console, EmptyTextWritesNothing) {
  g_fake.out_console = true;
  EXPECT_TRUE(selvat::console::out(""));
  g_fake.out_console = false;
  EXPECT_TRUE(selvat::console::out(""));
  EXPECT_TRUE(g_fake.writes.empty());
}

TEST_F(Console, Utf8ToUtf16) {
  struct Case {
    const char* utf8;
    std::u16string want;
  } cases[] = {
      {"plain", u"plain"},
      {"\xD0\x81\xD1\x91", u"Ёё"},
      {"\xE2\x84\x96 5", u"№ 5"},                         // three bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                // four bytes: a surrogate pair
      {"a\xD0", u"a\uFFFD"},                              // cut at the end
      {"\xD0x", u"\uFFFDx"},                              // cut by a byte that is no continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong: each byte replaced
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate in UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF\x80", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(selvat::console::utf8_to_utf16(c.utf8), c.want) << c.utf8;
}

TEST_F(Console, LongTextGoesInChunksThatKeepPairsWhole) {
  using selvat::console::kConsoleChunk;
  g_fake.out_console = true;
  // A pair whose first half would be the last unit of the first chunk.
  std::string text(kConsoleChunk - 1, 'a');
  text += "\xF0\x9F\x98\x80";
  text += std::string(kConsoleChunk + 3, 'b');
  ASSERT_TRUE(selvat::console::out(text));
  ASSERT_EQ(g_fake.writes.size(), 3u);
  EXPECT_EQ(g_fake.writes[0].units.size(), kConsoleChunk - 1);
  EXPECT_EQ(g_fake.writes[1].units.substr(0, 2), u"\U0001F600");
  for (const Write& w : g_fake.writes) EXPECT_LE(w.units.size(), kConsoleChunk);
  EXPECT_EQ(console_text(), selvat::console::utf8_to_utf16(text));
}

TEST_F(Console, ConsoleThatTakesLessGetsTheRest) {
  g_fake.out_console = true;
  g_fake.take_at_most = 3;
  ASSERT_TRUE(selvat::console::out(kSurnameUtf8));
  EXPECT_EQ(g_fake.writes.size(), 6u);  // 18 units, 3 at a time
  EXPECT_EQ(console_text(), u"Фамилия: Соколова\n");
}

TEST_F(Console, FailuresAreReported) {
  g_fake.out_console = true;
  g_fake.console_fails = true;
  EXPECT_FALSE(selvat::console::out("x"));
  g_fake = Fake();
  g_fake.bytes_fail = true;
  EXPECT_FALSE(selvat::console::err("x"));
}

TEST_F(Console, StreamBufHandsOnLinesAndKeepsSequencesWhole) {
  g_fake.err_console = true;
  {
    selvat::console::StreamBuf buf(Stream::kErr);
    std::ostream os(&buf);
    os << "one\ntw";
    ASSERT_EQ(g_fake.writes.size(), 1u);
    EXPECT_EQ(g_fake.writes[0].units, u"one\n");
    // A flush in the middle of a character hands on what is whole, the rest waits.
    os << "o \xD0";
    os.flush();
    ASSERT_EQ(g_fake.writes.size(), 2u);
    EXPECT_EQ(g_fake.writes[1].units, u"two ");
    os << "\x81 \xE2\x84";
    os.flush();
    ASSERT_EQ(g_fake.writes.size(), 3u);
    EXPECT_EQ(g_fake.writes[2].units, u"Ё ");
    os << "\x96";
  }  // the end of the buffer hands on the rest
  ASSERT_EQ(g_fake.writes.size(), 4u);
  EXPECT_EQ(g_fake.writes[3].units, u"№");
  for (const Write& w : g_fake.writes) EXPECT_EQ(w.stream, Stream::kErr);
}

TEST_F(Console, FormatHasNoLimit) {
  const std::string long_text(10000, 'x');
  EXPECT_EQ(selvat::console::format("%d: %s.", 7, long_text.c_str()), "7: " + long_text + ".");
  EXPECT_EQ(selvat::console::format("%s", ""), "");
}

}  // namespace
