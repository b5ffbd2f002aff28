// The registration table: every row of the build in registration order, with its count and
// type text exactly as the host is told them.

#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace selvat {
namespace {

// Expected registration data for one function. The tests compare it field by field with the
// library's own rows and with the records handed to the host, so a changed signature has to be
// changed here too.
struct Row {
  const char* name;
  // The number of parameters for an ordinary function. ONLOAD and ONUNLOAD carry -2 and -3
  // instead, which mark the load and unload functions and are no counts.
  int count;
  // Compared as plain text, not parsed, so punctuation counts: the trailing comma of CHARSTOHEX
  // ("C,I,") and the dot in ".I" must match exactly.
  const char* types;
};

// The functions of the library, in the order the host registers them.
const Row kExpected[] = {
    {"FILEMD5", 1, "C"},
    {"CHARSTOHEX", 2, "C,I,"},
    {"MACADDRESS", 0, ""},
    {"DESTROYWIN", 1, "C"},
    {"ShellExec", 3, "C,C,C"},
    {"RUNSLV", 3, "C,C,C"},
    {"SHOPEN", 1, "C"},
    {"SHCLOSE", 1, "I"},
    {"SHREAD", 3, "I,I,I"},
    {"SHWRITE", 3, "I,I,C"},
    {"SHORTPATH", 1, "C"},
    {"SCANINIT", 0, ""},
    {"SCAN", 1, "C"},
    {"SCANCLOSE", 0, ""},
    {"TOPARENTX", 1, "I"},
    {"SETTITLE", 1, "C"},
    {"GETMKLEVEL", 0, ""},
    {"SETKLFLAG", 1, "I"},
    {"VARCONTENT", 1, "?"},
    {"SIMILARC", 3, "C,C,.I"},
    {"FirstUp", 1, "C"},
    {"IsFllAct", 0, ""},
    {"INSEKHOOK", 0, ""},
    {"REMEKHOOK", 0, ""},
    {"ACTEKHOOK", 0, ""},
    {"DEAEKHOOK", 0, ""},
    {"EKHKSTATE", 0, ""},
    {"MKEYACT", 0, ""},
    {"MKEYDEACT", 0, ""},
    {"SETSCALE", 1, "N"},
    {"PRINTTEXT", 9, "I,N,N,N,N,?,?,I,?"},
    {"PRINTLINE", 6, "I,N,N,N,N,I"},
    {"PRINTFROM", 0, ""},
    {"PRINTTO", 0, ""},
    {"PRINTCOPIES", 0, ""},
    {"PRINTRGN", 11, "I,N,N,N,N,I,I,I,I,I,I"},
    {"STARTPJOB", 2, "I,I"},
    {"ENDPJOB", 0, ""},
    {"STARTPAGE", 0, ""},
    {"ENDPAGE", 0, ""},
    {"ENDDOC", 0, ""},
    {"BLDCRCTBL", 0, ""},
    {"ONLOAD", -2, ""},
    {"ONUNLOAD", -3, ""},
    {"BXOR", 2, "I,I"},
    {"BOR", 2, "I,I"},
    {"BAND", 2, "I,I"},
    {"BNOT", 1, "I"},
    {"BSHR", 2, "I,.I"},
    {"BSHL", 2, "I,.I"},
    {"CBITSET", 2, "?,I"},
    {"CBITCLEAR", 2, "?,I"},
    {"CBITTEST", 2, "?,I"},
    {"CBITS2LIST", 2, "?,.I"},
    {"CLIST2BITS", 2, "?,.I"},
    {"DBL2NUM", 1, "?"},
    {"NUM2DBL", 1, "?"},
    {"NUM2LONG", 1, "?"},
    {"FLOAT2NUM", 1, "?"},
    {"LONG2NUM", 1, "?"},
    {"INT2NUM", 1, "?"},
    {"LONGINC", 1, "?"},
    {"ULONGSUM", 2, "?,?"},
    {"ULONG2NUM", 1, "?"},
    {"UINT2NUM", 1, "?"},
    {"MSGBOX", 3, "C,C,I"},
    {"MSGBEEP", 1, "I"},
    {"GETPPS", 3, "C,C,C"},
    {"GETTFN", 1, "C"},
    {"LZEXPAND", 2, "C,C"},
    {"WINHELP", 2, "C,C"},
    {"SETSEMAPHORE", 1, "I"},
    {"ISFILE", 1, "C"},
    {"CHECKDRIVE", 1, "C"},
    {"CHECKPATH", 1, "C"},
    {"DELETEDIR", 1, "?"},
    {"REMOVEFILE", 1, "?"},
    {"STRCS", 1, "C"},
    {"FILECS", 1, "C"},
    {"MAKEDIR", 1, "C"},
    {"CTRLDOWN", 0, ""},
    {"SHIFTDOWN", 0, ""},
    {"ALTDOWN", 0, ""},
    {"RENAMEFILE", 2, "C,C"},
    {"COPYFILE", 2, "C,C"},
    {"INSTFONT", 2, "C,C"},
    {"SCARDSTATUS", 1, "I"},
    {"SCARDATR", 0, ""},
};

TEST(Registration, RowsAreTheLibrarysFunctions) {
  // Must stop the test on a mismatch, because the loop below indexes both tables up to 87.
  ASSERT_EQ(kRegistrationRowCount, 88u);
  for (size_t i = 0; i < 88; ++i) {
    // The comparison is case-sensitive, so "ShellExec" and "SHELLEXEC" would differ. The message
    // gives the index, as the name itself may be what is wrong.
    EXPECT_STREQ(kRegistrationRows[i].name, kExpected[i].name) << i;
    EXPECT_EQ(kRegistrationRows[i].paramCount, kExpected[i].count) << kExpected[i].name;
    EXPECT_STREQ(kRegistrationRows[i].paramTypes, kExpected[i].types) << kExpected[i].name;
  }
}

// The table handed to the host: exactly the rows that have a handler, in table order.
TEST(Registration, TableCarriesEveryPresentRowInOrder) {
  const SlvRegistrationTable& t = RegistrationTable();
  EXPECT_EQ(t.next, nullptr);
  size_t want = 0;
  // A row without a handler in this build gives null from FindHandler and is not counted, so the
  // expected size follows the build instead of being fixed at 88.
  for (const Row& r : kExpected) want += FindHandler(r.name) ? 1 : 0;
  ASSERT_EQ(static_cast<size_t>(t.count), want);
  size_t e = 0;
  // Both lists are walked in one pass: e only moves forward through kExpected and skips the rows
  // that are absent from the table.
  for (int16_t i = 0; i < t.count; ++i) {
    const SlvFunctionRecord& rec = t.records[i];
    while (e < 88 && std::strcmp(kExpected[e].name, rec.name) != 0) ++e;
    // Because e never goes back, a misplaced, repeated or unknown name runs it to 88. If BOR
    // (index 45) came before BXOR (index 44), the search for BXOR would start at 46 and find
    // nothing. The assertion then stops before kExpected[88] is read.
    ASSERT_LT(e, 88u) << rec.name << " is out of order or unknown";
    EXPECT_EQ(rec.paramCount, kExpected[e].count) << rec.name;
    EXPECT_STREQ(rec.paramTypes, kExpected[e].types) << rec.name;
    // The record keeps the handler under the general entry type, so it is cast back before the
    // comparison. This ties the record to the same function that a lookup by name gives.
    EXPECT_EQ(reinterpret_cast<FunctionHandler>(rec.handler), FindHandler(rec.name));
    // Steps past the matched row, so a second record with the same name cannot match it again.
    ++e;
  }
  if (want == 88) {
    EXPECT_EQ(t.count, 88);
  }
}

// Checks the modules' handler lists against the expected names in one direction only: a row
// without a handler in any module is allowed, a handler without a row is not.
TEST(Registration, ModulesNameOnlyRowsOfTheTableAndEachOnce) {
  std::set<std::string> names;
  for (const Row& r : kExpected) names.insert(r.name);
  std::set<std::string> seen;
  for (size_t m = 0; m < kModuleCount; ++m) {
    for (size_t r = 0; r < kModules[m]->count; ++r) {
      // Copied into a string so that the sets compare the text and not the address of the literal.
      const std::string n = kModules[m]->rows[r].name;
      EXPECT_TRUE(names.count(n)) << n << " is no registered function";
      // insert reports false in second when the name is already there, within the same module or
      // from an earlier one.
      EXPECT_TRUE(seen.insert(n).second) << n << " has two handlers";
      EXPECT_NE(kModules[m]->rows[r].handler, nullptr) << n;
    }
  }
}

TEST(Registration, SharedHandlers) {
  const std::pair<const char*, const char*> shared[] = {
      {"SCANINIT", "SCANCLOSE"}, {"LONG2NUM", "INT2NUM"}, {"ULONG2NUM", "UINT2NUM"}};
  for (const auto& s : shared) {
    FunctionHandler a = FindHandler(s.first), b = FindHandler(s.second);
    // Compares only whether each is null, so a pair with just one half present gets its own
    // message. When both are absent, this check and the next one pass.
    EXPECT_EQ(a == nullptr, b == nullptr) << s.first << " and " << s.second << " come together";
    EXPECT_EQ(a, b) << s.first << " and " << s.second;
  }
  // ONUNLOAD also removes the mouse/key handler, which REMEKHOOK leaves: a handler of its own.
  FunctionHandler unload = FindHandler("ONUNLOAD"), remove = FindHandler("REMEKHOOK");
  EXPECT_EQ(unload == nullptr, remove == nullptr);
  // Without this guard a build that lacks both would compare null with null and fail the
  // inequality.
  if (unload) {
    EXPECT_NE(unload, remove);
  }
}

// The bit and number functions are all in this build, with their own handlers.
TEST(Registration, BitAndNumberFunctionsArePresent) {
  const char* names[] = {"BXOR",      "BOR",        "BAND",       "BNOT",      "BSHR",
                         "BSHL",      "CBITSET",    "CBITCLEAR",  "CBITTEST",  "CBITS2LIST",
                         "CLIST2BITS", "DBL2NUM",   "NUM2DBL",    "NUM2LONG",  "FLOAT2NUM",
                         "LONG2NUM",  "INT2NUM",    "LONGINC",    "ULONGSUM",  "ULONG2NUM",
                         "UINT2NUM"};
  // A set keeps each address once, so its size is the number of distinct handlers.
  std::set<FunctionHandler> handlers;
  for (const char* n : names) {
    // Ends the test at the first missing name, so null never enters the set and counts as a
    // handler.
    ASSERT_NE(FindHandler(n), nullptr) << n;
    handlers.insert(FindHandler(n));
  }
  // 21 names less one each for LONG2NUM/INT2NUM and ULONG2NUM/UINT2NUM. A new name in the list
  // changes this number unless it shares a handler.
  EXPECT_EQ(handlers.size(), 19u);   // two pairs share theirs
}

}  // namespace
}  // namespace selvat
