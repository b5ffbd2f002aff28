// The host harness under input a careless or hostile user gives: a clear failure for each, and
// nothing that waits for days, runs out of memory or ends the program; and its texts as a UTF-8
// terminal shows them.

#include "harness.h"
#include "print_dialog.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using selvat::harness::Harness;

void BindStandalone(Harness& h) {
  h.useStandalone();
  std::string why;
  ASSERT_TRUE(h.bind(&why)) << why;
}

const std::string kValueLimit = "at most 16777216 bytes";

TEST(HarnessInput, RefusesWhatIsOutOfRange) {
  const struct {
    std::string line;
    std::string failure;  // the failure printed; empty: the line runs
  } cases[] = {
      // atoi made this a wait of 24.8 days
      {"pump -2147483649", "pump: -2147483649 is not a number from 0 to 60000"},
      {"pump 4294967296", "pump: 4294967296 is not a number from 0 to 60000"},
      {"pump 60001", "pump: 60001 is not a number from 0 to 60000"},
      {"pump 1e3", "pump: 1e3 is not a number from 0 to 60000"},
      {"pump 0", ""},
      {"key 4294967296", "key: 4294967296 is not a number from 0 to 4294967295"},
      {"key 0x100000041", "key: 0x100000041 is not a number from 0 to 4294967295"},
      {"key -1", "key: -1 is not a number from 0 to 4294967295"},
      {"key 0x41", ""},
      {"key 65 4294967297", "key: 4294967297 is not a number from 0 to 4294967295"},
      {"press 1x", "press: 1x is not a number from 0 to 4294967295"},
      {"mouse 2147483648 0 2 1", "mouse: 2147483648 is not a number from -2147483648 to 2147483647"},
      {"mouse 0 0 2 4294967296", "mouse: 4294967296 is not a number from 0 to 4294967295"},
      {"mouse -5 7 2 1", ""},
      {"window 2 1", "window: 2 is not a number from 0 to 1"},
      {"window 1 -1", "window: -1 is not a number from 0 to 4294967295"},
      {"window 0 4294967295", ""},
      {"var v status 2147483648", "var status: 2147483648 is not a number from -2147483648 to 2147483647"},
      {"var v status -12", ""},
      {"memo m 1 x:00 offset 4294967295", "memo offset: 4294967295 is not a number from -2147483648 to 0"},
      {"memo m 1 x:00 size -2", "memo size: -2 is not a number from -1 to 2147483647"},
      {"memo m 1 x:00 size", "memo NAME AREA TEXT [offset STATUS] [size N]"},
      {"memo m 1 x:00 length 4", "memo NAME AREA TEXT [offset STATUS] [size N]"},
      {"memo m 32768 x:00", "memo NAME AREA TEXT [offset STATUS] [size N]"},
      {"memo m 1 x:00 offset -1234 size 10", ""},
      // The print dialog's answer is read whole before any thread waits for a dialog.
      {"dialog", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog okay", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog cancel now", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok pages 2", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok pages 2 x", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok copies", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok copies 65536", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok copies -1", "dialog ok [pages F T] [copies N] | cancel"},
      {"dialog ok pages 1 2 3", "dialog ok [pages F T] [copies N] | cancel"},
      {"bench-direct BXOR 0 5 3", "bench-direct: 0 is not a number from 1 to 2147483647"},
      {"bench-direct BXOR 4294967297 5 3", "bench-direct: 4294967297 is not a number from 1 to 2147483647"},
      // A fill of fills: 2^48 bytes asked; the whole value is capped, not only the count.
      {"var v fill:16777216:fill:16777216:41",
       "cannot read the argument fill:16777216:fill:16777216:41 (fill:N:HH or fill:N:\"text\", " + kValueLimit + ")"},
      {"call BXOR fill:16777217:41 1", "cannot read the argument fill:16777217:41 (fill:N:HH or fill:N:\"text\", " + kValueLimit + ")"},
      {"call BXOR fill:8388609:\"ab\" 1", "cannot read the argument fill:8388609:\"ab\" (fill:N:HH or fill:N:\"text\", " + kValueLimit + ")"},
      {"var v fill:8388608:\"ab\"", ""},
      {"call BXOR fill:16777216:41 fill:16777216:41 fill:16777216:41 fill:16777216:41 fill:1:41",
       "the arguments take more than 67108864 bytes together"},
  };
  for (const auto& k : cases) {
    std::ostringstream out;
    Harness h(out);
    BindStandalone(h);
    if (HasFatalFailure()) return;
    const int failed = h.runLineSafely(k.line);
    if (k.failure.empty()) {
      EXPECT_EQ(failed, 0) << k.line << "\n" << out.str();
    } else {
      EXPECT_EQ(failed, 1) << k.line;
      EXPECT_NE(out.str().find("FAILED: " + k.failure + "\n"), std::string::npos) << k.line << "\n" << out.str();
    }
  }
}

// What the `dialog` command hands to the thread at the print dialog.
TEST(HarnessInput, PrintDialogAnswers) {
  const struct {
    std::vector<std::string> words;
    bool confirm;
    int from, to, copies;
  } cases[] = {
      {{"ok"}, true, -1, -1, -1},
      {{"cancel"}, false, -1, -1, -1},
      {{"ok", "pages", "2", "3"}, true, 2, 3, -1},
      {{"ok", "copies", "4"}, true, -1, -1, 4},
      {{"ok", "copies", "4", "pages", "0", "65535"}, true, 0, 65535, 4},
  };
  for (const auto& c : cases) {
    selvat::harness::PrintDialogAnswer a;
    std::string why;
    ASSERT_TRUE(selvat::harness::ParsePrintDialogAnswer(c.words, &a, &why)) << why;
    EXPECT_EQ(a.confirm, c.confirm);
    EXPECT_EQ(a.from, c.from);
    EXPECT_EQ(a.to, c.to);
    EXPECT_EQ(a.copies, c.copies);
  }
}

// Endless input without a line end, as /dev/zero gives.
class EndlessZeros : public std::streambuf {
 public:
  EndlessZeros() { setg(block_, block_, block_ + sizeof block_); }
  size_t handedOut = 0;

 protected:
  int_type underflow() override {
    handedOut += sizeof block_;
    setg(block_, block_, block_ + sizeof block_);
    return 0;
  }

 private:
  char block_[4096] = {};
};

TEST(HarnessInput, ScriptLineIsCapped) {
  std::ostringstream out;
  Harness h(out);
  BindStandalone(h);
  if (HasFatalFailure()) return;
  EndlessZeros zeros;
  std::istream in(&zeros);
  EXPECT_EQ(h.runScript(in, "/dev/zero"), 1);
  EXPECT_NE(out.str().find("FAILED: /dev/zero:1: line longer than 1048576 bytes; the script stops here"),
            std::string::npos)
      << out.str().substr(0, 300);
  EXPECT_LT(zeros.handedOut, 2u * 1048576u);

  // A line of exactly the limit is still a line; the next one runs too.
  std::ostringstream out2;
  Harness h2(out2);
  BindStandalone(h2);
  if (HasFatalFailure()) return;
  const std::string longest = "echo " + std::string(selvat::harness::kMaxLineBytes - 5, 'a');
  std::istringstream script(longest + "\necho done\n");
  EXPECT_EQ(h2.runScript(script, "long"), 0) << out2.str().substr(0, 300);
  EXPECT_NE(out2.str().find("\ndone\n"), std::string::npos);
}

TEST(TerminalText, DecidesByTheLocale) {
  const struct {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"ru_RU.UTF-8", nullptr, nullptr, true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, "UTF-8", "C", true},            // a code set alone
      {nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", false},  // LC_ALL wins over the others
      {"", "ru_RU.UTF-8", nullptr, true},         // an empty variable counts as not set
      {nullptr, nullptr, "ru_RU.CP1251", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(selvat::harness::LocaleIsUtf8(k.lcAll, k.lcCtype, k.lang), k.utf8)
        << (k.lcAll ? k.lcAll : "-") << " " << (k.lcCtype ? k.lcCtype : "-") << " " << (k.lang ? k.lang : "-");
  }
}

TEST(TerminalText, ShowsWindows1251AsUtf8) {
  using selvat::harness::ForUtf8Terminal;
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      // a result: the quoted text decoded, the hexadecimal bytes as they are
      {"FirstUp(\"\xE8\xE2\xE0\xED\") = C 4 \"\\xC8\\xE2\\xE0\\xED\" [C8 E2 E0 ED]",
       u8"FirstUp(\"иван\") = C 4 \"Иван\" [C8 E2 E0 ED]"},
      {"C 3 \"\\xA8\\xB8\\xB9\" [A8 B8 B9]", u8"C 3 \"Ёё№\" [A8 B8 B9]"},
      // bytes without a visible character keep their escapes
      {"C 5 \"\\x00\\x1F\\x7F\\x98\\xA0\\xAD\" [00 1F 7F 98 A0 AD]",
       "C 5 \"\\x00\\x1F\\x7F\\x98\\xA0\\xAD\" [00 1F 7F 98 A0 AD]"},
      // an escaped backslash or quote is no start of an escape or the end of the text
      {"C 4 \"\\\\xC8\" [5C 78 43 38]", "C 4 \"\\\\xC8\" [5C 78 43 38]"},
      {"C 3 \"a\\\"\\xC8\" [61 22 C8]", u8"C 3 \"a\\\"И\" [61 22 C8]"},
      // outside a quoted text an escape is what the user typed
      {"echo \\xC8 \xC8", u8"echo \\xC8 И"},
      {"error \"\xCE\xF8\xE8\xE1\xEA\xE0\"", u8"error \"Ошибка\""},
  };
  for (const auto& k : cases) EXPECT_EQ(ForUtf8Terminal(k.line), k.shown) << k.line;

  std::ostringstream target;
  selvat::harness::Utf8TerminalBuf buf(target.rdbuf());
  std::ostream out(&buf);
  out << "C 1 \"\\x" << "C8\" [C8]\n" << "\xE8";
  EXPECT_EQ(target.str(), u8"C 1 \"И\" [C8]\n");
  out.flush();
  EXPECT_EQ(target.str(), u8"C 1 \"И\" [C8]\nи");
}

TEST(TerminalText, ConvertsBothWays) {
  using selvat::harness::Cp1251ToUtf8;
  using selvat::harness::Utf8ToCp1251;
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << b;
  }
  EXPECT_EQ(Cp1251ToUtf8("\x98"), u8"\uFFFD");
  EXPECT_EQ(Utf8ToCp1251(u8"иван Ёж №5"), "\xE8\xE2\xE0\xED \xA8\xE6 \xB9" "5");
  EXPECT_EQ(Utf8ToCp1251("\xE6\x97\xA5\xE6\x9C\xAC"), "??");  // not in the code page
  EXPECT_EQ(Utf8ToCp1251("\xC8\xE2"), "\xC8\xE2");      // no UTF-8: the bytes stay
  EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), "\xC0\xAF");      // overlong form
  EXPECT_EQ(Utf8ToCp1251("\xED\xA0\x80"), "\xED\xA0\x80");  // a surrogate
  EXPECT_EQ(Utf8ToCp1251("\xD0"), "\xD0");              // cut short
}

}  // namespace
