// The utility library below its exports, with recording tables in place of the system: the
// filter list and default extension, the dialog request and the remembered directories, the
// table-type write, the adapter walk, the process start and the name capacity rule. The same
// program runs natively and on Wine; the library file itself is tested in selvat_dll_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/path_names.h"
#include "common/process_start.h"
#include "common/window_close.h"
#include "utility.h"

using namespace selvat::utility;

namespace {

// Takes an explicit length because the filter lists hold zeros in their middle; a comparison as C
// strings would stop at the first one and miss the rest.
std::string bytes(const char* p, size_t n) { return std::string(p, n); }
// A literal with its embedded zeros (the implicit terminator left out).
#define Z(literal) std::string(literal, sizeof(literal) - 1)

// ---- filter list and default extension -----------------------------------------------------

TEST(Filter, ListAndDefaultExtension) {
  // The rows fix where the extension comes from: the second part of the text, after its first dot.
  // So "x.y.z" gives "y.z", "*.html" is cut to the three characters "htm", and "*.c;*.h" stops at
  // the semicolon. A wildcard ends it too: "*.db?" gives "db" and "*.*" gives nothing. An empty
  // first pattern, as in "A||B|*.x", gives no extension although a later pattern has one. The zero
  // before "1.1" is written \000 because \01 would be read as one octal escape.
  const struct {
    const char* text;
    // Kept as a std::string because its size, with the closing zeros, sets how many bytes of the
    // converted list are compared.
    std::string list;  // up to and including the zero that ends the list
    const char* ext;
  } cases[] = {
      {"Таблицы (*.dbf)|*.dbf|Все файлы|*.*", Z("Таблицы (*.dbf)\0*.dbf\0Все файлы\0*.*\0\0"), "dbf"},
      {"Таблицы|*.dbf|Все файлы|*.*", Z("Таблицы\0*.dbf\0Все файлы\0*.*\0\0"), "dbf"},
      // A description without a pattern: an empty one, then the end of the list.
      {"Таблицы", Z("Таблицы\0\0\0"), ""},
      {"A|b|C", Z("A\0b\0C\0\0\0"), ""},
      {"C|*.c;*.h|Все|*.*", Z("C\0*.c;*.h\0Все\0*.*\0\0"), "c"},
      {"H|*.html", Z("H\0*.html\0\0"), "htm"},
      {"A|*.*", Z("A\0*.*\0\0"), ""},
      {"A|*.db?", Z("A\0*.db?\0\0"), "db"},
      {"A|*", Z("A\0*\0\0"), ""},
      {"1.1|1.1", Z("1.1\0001.1\0\0"), "1"},
      {"Old.files|*.txt", Z("Old.files\0*.txt\0\0"), "txt"},
      {"A||B|*.x", Z("A\0\0B\0*.x\0\0"), ""},
      {"A|x.y.z|B|*.q", Z("A\0x.y.z\0B\0*.q\0\0"), "y.z"},
      {"", Z("\0\0"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ConvertedFilter f;
    // Filling the structure with 'x' first means that a zero found in the list was written by
    // convert_filter and was not there by chance.
    std::memset(&f, 'x', sizeof f);
    ASSERT_TRUE(convert_filter(c.text, &f));
    EXPECT_EQ(bytes(f.list, c.list.size()), c.list);
    EXPECT_STREQ(f.def_ext, c.ext);
  }
  // A null text is accepted and counts as an empty one: two zeros for the list and an empty
  // extension, the same as the last row above.
  ConvertedFilter f;
  ASSERT_TRUE(convert_filter(nullptr, &f));
  EXPECT_EQ(bytes(f.list, 2), std::string(2, '\0'));
  EXPECT_STREQ(f.def_ext, "");
}

// The sum is 127 + 1 + 2 + 1 + 127 = 258 characters. Three parts leave the last description
// without a pattern, so three zeros are added: the end of that description, the empty pattern and
// the end of the list. That makes 261 bytes, which the test requires to be exactly
// kFilterListSize; if either constant changes, one of the assertions here fails.
TEST(Filter, TheLongestTextFitsWithAnEmptyPatternAndTheEnd) {
  // 258 characters, an odd number of parts: every byte of the list is used.
  std::string text = std::string(127, 'a') + "|" + std::string(2, 'b') + "|" + std::string(127, 'c');
  ASSERT_EQ(text.size(), kFilterTextMax);
  ConvertedFilter f;
  ASSERT_TRUE(convert_filter(text.c_str(), &f));
  std::string want = text;
  // The first part fills 0 to 126, so its bar is at 127; the two letters "b" fill 128 and 129, so
  // the second bar is at 130. Both bars become terminators.
  want[127] = want[130] = '\0';
  want += std::string(3, '\0');
  ASSERT_EQ(want.size(), kFilterListSize);
  EXPECT_EQ(bytes(f.list, kFilterListSize), want);

  // One character more, 259 in all, is refused. The list must still come back as an empty one in
  // place of the 'x' bytes, so that a caller that goes on regardless reads no leftover text.
  std::memset(&f, 'x', sizeof f);
  EXPECT_FALSE(convert_filter((text + "c").c_str(), &f));
  EXPECT_EQ(bytes(f.list, 2), std::string(2, '\0'));
}

// The same structure is converted into twice without being cleared between. The second list is
// shorter, and the old "*.aaa" would show up behind it if the ending zeros were missing.
TEST(Filter, NothingOfAnEarlierListRemains) {
  ConvertedFilter f;
  ASSERT_TRUE(convert_filter("Первый|*.aaa|Второй|*.bbb", &f));
  ASSERT_TRUE(convert_filter("Таблицы", &f));
  // Ten bytes are seven letters, at one byte per Cyrillic letter, and three zeros. The expected
  // lengths in these tests depend on that one-byte encoding of the literals.
  EXPECT_EQ(bytes(f.list, 10), Z("Таблицы\0\0\0"));
  EXPECT_STREQ(f.def_ext, "");
}

// ---- the selection routine -----------------------------------------------------------------

// The request as the system received it, with its texts copied at the time of the call.
struct Seen {
  std::string call;  // "open" / "save"
  // A shallow copy: the tests compare its numbers and the identity of its pointers. The texts are
  // read from the strings beside it, because the pointers may lead nowhere once the call has
  // returned.
  DialogRequest request;
  std::string filter;  // the list with its ending empty string
  // These tell a null pointer from an empty text, which look the same once copied into a
  // std::string. The library is expected to pass null where it has nothing to say.
  bool has_initial = false, has_title = false, has_ext = false;
  std::string initial, title, ext;
  // The first byte of the file buffer as the dialog found it, taken before the fake writes its
  // answer there.
  char result_first = 'x';
};

// Works in both directions: accept, answer and offset steer the fake dialog, while log and seen
// collect what the library did. Assigning a fresh DialogScript resets both halves.
struct DialogScript {
  std::vector<std::string> log;  // cursor and dialog calls in order
  std::vector<Seen> seen;
  bool accept = true;
  std::string answer;  // written into the file buffer on acceptance
  // The index of the file name within the answer, as the system's dialog reports it: 8 for
  // "C:\DATA\A.DBF". The library cuts the directory off at this point.
  uint16_t offset = 0;
};
// The operation table holds plain functions without a context argument, so the fakes reach the
// current script through this pointer. It is null outside a Selection test.
DialogScript* g_dialog = nullptr;

// Copies a list of zero-terminated strings up to the empty string that ends it, keeping every
// zero. An empty list gives a single zero and a null pointer gives a string of size 0, so the two
// stay distinguishable.
std::string list_of(const char* p) {
  std::string s;
  if (!p) return s;
  while (*p) {
    const size_t n = std::strlen(p);
    s.append(p, n + 1);
    p += n + 1;
  }
  s += '\0';  // the empty string that ends the list
  return s;
}

// Records the request first and acts second, so that what is kept shows the library's own
// preparation and not the answer.
bool fake_dialog(const char* call, DialogRequest* r) {
  g_dialog->log.push_back(call);
  Seen s;
  s.call = call;
  s.request = *r;
  s.filter = list_of(r->filter);
  s.has_initial = r->initial_dir != nullptr;
  s.has_title = r->title != nullptr;
  s.has_ext = r->def_ext != nullptr;
  if (r->initial_dir) s.initial = r->initial_dir;
  if (r->title) s.title = r->title;
  if (r->def_ext) s.ext = r->def_ext;
  s.result_first = r->file[0];
  g_dialog->seen.push_back(s);
  // On a cancel the buffer is left as it was; an empty result after a cancelled call is therefore
  // the library's doing.
  if (!g_dialog->accept) return false;
  // The copy takes in the terminating zero. The script's answers must fit the caller's buffer of
  // kPathSize bytes, as no length is checked here.
  std::memcpy(r->file, g_dialog->answer.c_str(), g_dialog->answer.size() + 1);
  r->file_offset = g_dialog->offset;
  return true;
}
bool fake_open(DialogRequest* r) { return fake_dialog("open", r); }
bool fake_save(DialogRequest* r) { return fake_dialog("save", r); }
// Stands in for the owner window; as with the module token below, its address alone matters and
// its value is never read.
int g_owner_token;
void* fake_active() { return &g_owner_token; }
// Writes to the same log as the dialog calls, which is what lets a test check that the cursor is
// raised before the dialog and lowered after it.
int fake_cursor(bool show) {
  g_dialog->log.push_back(show ? "cursor+" : "cursor-");
  return 0;
}
const DialogOps kFakeDialog = {fake_open, fake_save, fake_active, fake_cursor};
int g_module_token;

class Selection : public ::testing::Test {
 protected:
  // Process attach empties the remembered directories, so no test sees what an earlier one left.
  // It also hands over the module that later appears as the instance of each request.
  void SetUp() override {
    g_dialog = &script;
    set_dialog_ops(&kFakeDialog);
    on_process_attach(&g_module_token);
  }
  // The fakes are taken out of use before their script pointer goes null, because they dereference
  // it without a check.
  void TearDown() override {
    set_dialog_ops(nullptr);
    g_dialog = nullptr;
  }
  // One call with the answer given (empty: cancel); the result and the buffer.
  int run(Mode mode, const char* filter, const char* dir, const char* title,
          const std::string& answer = "", uint16_t offset = 0) {
    script.accept = !answer.empty();
    script.answer = answer;
    script.offset = offset;
    // With '#' throughout the buffer, an empty result must have been written by select itself.
    std::memset(result, '#', sizeof result);
    return select(mode, filter, dir, title, result);
  }
  DialogScript script;
  char result[kPathSize];
};

TEST_F(Selection, RequestOfEachMode) {
  // The folder row gets the same "Т|*.dbf" as the others but expects the list "1.1": this mode has
  // a fixed filter and ignores the caller's. It also goes through the save dialog with a template
  // of its own. The flags differ in one bit: open asks for an existing file (0x1000), save and
  // folder for an existing path (0x800).
  const struct {
    Mode mode;
    const char* call;
    uint32_t flags;
    uint16_t template_id;
    std::string filter;
    const char* ext;
  } cases[] = {
      {Mode::open, "open", 0x1064, 1537, Z("Т\0*.dbf\0\0"), "dbf"},
      {Mode::save, "save", 0x864, 1537, Z("Т\0*.dbf\0\0"), "dbf"},
      {Mode::folder, "save", 0x864, 1536, Z("1.1\0001.1\0\0"), "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    script = DialogScript();
    // No answer is given, so every row is cancelled and returns 0; the request can be examined all
    // the same.
    ASSERT_EQ(run(c.mode, "Т|*.dbf", "C:\\data", "Заголовок"), 0);
    ASSERT_EQ(script.seen.size(), 1u);
    const Seen& s = script.seen[0];
    EXPECT_EQ(s.call, c.call);
    EXPECT_EQ(s.request.struct_size, 76u);
    EXPECT_EQ(s.request.owner, &g_owner_token);
    EXPECT_EQ(s.request.instance, &g_module_token);
    EXPECT_EQ(s.request.file, result);
    EXPECT_EQ(s.request.max_file, 260u);
    EXPECT_EQ(s.result_first, '\0');  // no name proposed
    EXPECT_EQ(s.request.flags, c.flags);
    EXPECT_EQ(s.request.template_id, c.template_id);
    EXPECT_TRUE(s.request.hook);
    EXPECT_EQ(s.filter, c.filter);
    EXPECT_EQ(s.ext, c.ext);
    EXPECT_EQ(s.initial, "C:\\data");
    EXPECT_EQ(s.title, "Заголовок");
    // The cursor must be lowered after a cancelled dialog too, or its display count would drift
    // upwards from call to call.
    EXPECT_EQ(script.log, (std::vector<std::string>{"cursor+", c.call, "cursor-"}));
    EXPECT_EQ(result[0], '\0');
  }
}

// The three calls share one script, so seen holds them in call order. The third has a filter, but
// "*.*" yields no extension, so it belongs with the others under the has_ext check.
TEST_F(Selection, EmptyTextsGoAsNone) {
  ASSERT_EQ(run(Mode::open, "", "", ""), 0);
  ASSERT_EQ(run(Mode::save, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(run(Mode::open, "A|*.*", "", nullptr), 0);
  for (const Seen& s : script.seen) {
    EXPECT_FALSE(s.has_initial);
    EXPECT_FALSE(s.has_title);  // the system's own title shows, never an empty one
    EXPECT_FALSE(s.has_ext);
  }
  // One zero is what list_of makes of an empty list. It also proves that the filter pointer was
  // not null, which would have given a string of size 0.
  EXPECT_EQ(script.seen[0].filter, std::string(1, '\0'));  // the empty list
  EXPECT_EQ(script.seen[1].filter, std::string(1, '\0'));
}

TEST_F(Selection, RememberedDirectoriesOfEachKindApart) {
  // First open: the system's choice; A.DBF in C:\DATA chosen.
  EXPECT_EQ(run(Mode::open, "Т|*.dbf", "", "", "C:\\DATA\\A.DBF", 8), 1);
  // The result is the whole name, while the remembered directory is its first 8 characters, with
  // the trailing backslash kept.
  EXPECT_STREQ(result, "C:\\DATA\\A.DBF");
  EXPECT_FALSE(script.seen.back().has_initial);
  EXPECT_STREQ(remembered_file_directory(), "C:\\DATA\\");
  // The next save opens there; the folder dialog does not.
  EXPECT_EQ(run(Mode::save, "Т|*.dbf", "", ""), 0);
  EXPECT_EQ(script.seen.back().initial, "C:\\DATA\\");
  // The folder dialog returns a path with a placeholder file name. At offset 11 "D:\REPORTS\1.1"
  // is cut to "D:\REPORTS\", and that text becomes both the result and the remembered folder.
  EXPECT_EQ(run(Mode::folder, nullptr, "", "", "D:\\REPORTS\\1.1", 11), 1);
  EXPECT_FALSE(script.seen.back().has_initial);
  EXPECT_STREQ(result, "D:\\REPORTS\\");
  EXPECT_STREQ(remembered_folder(), "D:\\REPORTS\\");
  EXPECT_STREQ(remembered_file_directory(), "C:\\DATA\\");
  // Each kind from its own.
  EXPECT_EQ(run(Mode::folder, nullptr, nullptr, ""), 0);
  EXPECT_EQ(script.seen.back().initial, "D:\\REPORTS\\");
  EXPECT_EQ(run(Mode::open, "Т|*.dbf", nullptr, ""), 0);
  EXPECT_EQ(script.seen.back().initial, "C:\\DATA\\");
  // A given directory serves one call; a cancel there remembers nothing.
  EXPECT_EQ(run(Mode::open, "Т|*.dbf", "E:\\ONCE", ""), 0);
  EXPECT_EQ(script.seen.back().initial, "E:\\ONCE");
  EXPECT_EQ(run(Mode::open, "Т|*.dbf", "", ""), 0);
  EXPECT_EQ(script.seen.back().initial, "C:\\DATA\\");
  // A folder at a drive's root.
  EXPECT_EQ(run(Mode::folder, nullptr, "", "", "C:\\1.1", 3), 1);
  EXPECT_STREQ(result, "C:\\");
  EXPECT_STREQ(remembered_folder(), "C:\\");
  // Process attach empties both.
  on_process_attach(&g_module_token);
  EXPECT_STREQ(remembered_file_directory(), "");
  EXPECT_STREQ(remembered_folder(), "");
}

TEST_F(Selection, CancelAndFailuresLeaveNothing) {
  // Both memories are filled first, so that the last two checks can show that the failures between
  // left them alone.
  ASSERT_EQ(run(Mode::open, "Т|*.dbf", "", "", "C:\\DATA\\A.DBF", 8), 1);
  ASSERT_EQ(run(Mode::folder, nullptr, "", "", "D:\\R\\1.1", 5), 1);
  // Cancel (or a system error, which looks the same).
  EXPECT_EQ(run(Mode::save, "Т|*.dbf", "E:\\X", ""), 0);
  EXPECT_EQ(result[0], '\0');
  // An accepted answer that makes no sense: an offset past the name.
  EXPECT_EQ(run(Mode::open, "Т|*.dbf", "E:\\X", "", "E:\\X\\B", 40), 0);
  EXPECT_EQ(result[0], '\0');
  EXPECT_EQ(run(Mode::folder, nullptr, "E:\\X", "", "E:\\X\\1.1", 40), 0);
  EXPECT_EQ(result[0], '\0');
  EXPECT_STREQ(remembered_file_directory(), "C:\\DATA\\");
  EXPECT_STREQ(remembered_folder(), "D:\\R\\");
}

TEST_F(Selection, FilterOverTheLimitShowsNoDialog) {
  // The letter and the bar take two bytes, which leaves kFilterTextMax - 2 for the pattern. This
  // text is at the limit and must still work; one more "x" takes it over.
  const std::string longest = "Т|" + std::string(kFilterTextMax - 2, 'x');
  EXPECT_EQ(run(Mode::open, longest.c_str(), "", "", "C:\\DATA\\A.DBF", 8), 1);
  script = DialogScript();
  const std::string over = longest + "x";
  for (Mode mode : {Mode::open, Mode::save}) {
    EXPECT_EQ(run(mode, over.c_str(), "", "", "C:\\OTHER\\B.DBF", 9), 0);
    EXPECT_EQ(result[0], '\0');
  }
  EXPECT_TRUE(script.log.empty());  // neither dialog nor cursor
  EXPECT_STREQ(remembered_file_directory(), "C:\\DATA\\");
}

TEST_F(Selection, NoResultBufferNoDialog) {
  // select is called directly because run always passes a buffer. Without a place for the result
  // the library must refuse before it touches cursor or dialog.
  EXPECT_EQ(select(Mode::open, "Т|*.dbf", "", "", nullptr), 0);
  EXPECT_EQ(select(Mode::folder, nullptr, "", "", nullptr), 0);
  EXPECT_TRUE(script.log.empty());
}

// ---- table type ----------------------------------------------------------------------------

struct FileScript {
  std::string log;
  // An empty string matches no call, so every step then succeeds.
  std::string fail;  // the call that fails: open, seek, lock, write
  std::vector<unsigned char> written;
};
FileScript* g_file = nullptr;
void note(const std::string& s) {
  if (!g_file->log.empty()) g_file->log += ' ';
  g_file->log += s;
}
// The 5 is an arbitrary valid descriptor; what counts is that it is not negative.
int f_open(const char*) { note("open"); return g_file->fail == "open" ? -1 : 5; }
long f_seek(int, long off) {
  note("seek" + std::to_string(off));
  return g_file->fail == "seek" ? -1 : off;
}
int f_lock(int) { note("lock"); return g_file->fail == "lock" ? -1 : 0; }
int f_unlock(int) { note("unlock"); return 0; }
int f_write(int, const void* p, unsigned n) {
  note("write" + std::to_string(n));
  if (g_file->fail == "write") return -1;
  g_file->written.assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
  return int(n);
}
int f_close(int) { note("close"); return 0; }
const FileOps kFakeFile = {f_open, f_seek, f_lock, f_unlock, f_write, f_close};

TEST(TableType, CallsInOrderAndEveryFailureClosed) {
  // The second seek belongs to the unlock: a byte lock applies at the current file position, and
  // writing one byte has moved that from 0 to 1. Without going back, the unlock would name byte 1
  // while byte 0 stayed locked. After a failed lock there is nothing to unlock, so that row goes
  // straight to the close.
  const struct {
    const char* fail;
    int result;
    const char* log;
  } cases[] = {
      {"", 1, "open seek0 lock write1 seek0 unlock close"},
      {"open", 0, "open"},
      {"seek", 0, "open seek0 close"},
      {"lock", 0, "open seek0 lock close"},
      // A failed write is a failure; the lock is still released and the file closed.
      {"write", 0, "open seek0 lock write1 seek0 unlock close"},
  };
  set_file_ops(&kFakeFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    FileScript s;
    s.fail = c.fail;
    g_file = &s;
    EXPECT_EQ(vf2fpw("T.DBF"), c.result);
    EXPECT_EQ(s.log, c.log);
    if (c.result) {
      EXPECT_EQ(s.written, std::vector<unsigned char>{0x03});
    }
  }
  FileScript s;
  g_file = &s;
  // A missing or empty name is refused before the first file call, which the empty log confirms.
  EXPECT_EQ(vf2fpw(nullptr), 0);
  EXPECT_EQ(vf2fpw(""), 0);
  EXPECT_EQ(s.log, "");
  set_file_ops(nullptr);
  g_file = nullptr;
}

// ---- adapters and GUIDs --------------------------------------------------------------------

std::vector<Adapter> g_adapters;
bool g_list_fails = false;
// Answers the number of entries copied, at most the capacity, or -1 when the listing as a whole
// fails.
int fake_list(Adapter* out, int capacity) {
  if (g_list_fails) return -1;
  int n = 0;
  for (const Adapter& a : g_adapters)
    if (n < capacity) out[n++] = a;
  return n;
}
uint8_t g_guid[16];
long g_guid_result = 0;
// On a failing result the output is left untouched, so no stale GUID can pass for a new one.
long fake_guid(uint8_t* out) {
  if (g_guid_result == 0) std::memcpy(out, g_guid, 16);
  return g_guid_result;
}
const AdapterOps kFakeAdapters = {fake_list, fake_guid};

// The length is deliberately independent of the bytes given, so a test can build an entry whose
// length says 6 while 8 bytes are filled, or says 200. The bytes must fit the address field.
Adapter adapter(uint32_t length, std::vector<uint8_t> address) {
  Adapter a;
  a.length = length;
  std::memset(a.address, 0, sizeof a.address);
  std::memcpy(a.address, address.data(), address.size());
  return a;
}

TEST(Adapters, WalkAndJudgeOnlyTheCopiedBytes) {
  const Adapter zero = adapter(6, {0, 0, 0, 0, 0, 0});
  const Adapter a = adapter(6, {0x52, 0x54, 0, 0x12, 0x34, 0x56});
  const Adapter b = adapter(6, {0x02, 0x42, 0xAC, 0x11, 0, 2});
  // Zero for six bytes, with stale bytes in the rest of its address field.
  const Adapter zero_tail = adapter(6, {0, 0, 0, 0, 0, 0, 0x77, 0x88});
  const Adapter wide = adapter(8, {1, 2, 3, 4, 5, 6, 7, 8});
  const Adapter bogus = adapter(200, {9, 9, 9, 9, 9, 9, 9, 9});
  const Adapter none = adapter(0, {1, 2, 3, 4, 5, 6});
  // Number 0 walks the list to the first adapter with a nonzero byte; a positive number counts
  // from 1. The result is 1 only if a copied byte is nonzero, and the copy is capped at 8. An
  // all-zero address is still copied, with result 0. Where nothing is copied, as for number 3 of
  // two adapters, just the first byte is cleared and the other seven stay 0xEE.
  const struct {
    const char* name;
    std::vector<Adapter> list;
    int number;
    int result;
    std::vector<uint8_t> buffer;  // all 8 bytes afterwards (0xEE: untouched)
  } cases[] = {
      {"first nonzero", {zero, a, b}, 0, 1, {0x52, 0x54, 0, 0x12, 0x34, 0x56, 0xEE, 0xEE}},
      {"first is real", {b, a}, 0, 1, {0x02, 0x42, 0xAC, 0x11, 0, 2, 0xEE, 0xEE}},
      {"all zero", {zero, zero}, 0, 0, {0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
      {"numbered", {a, b}, 2, 1, {0x02, 0x42, 0xAC, 0x11, 0, 2, 0xEE, 0xEE}},
      {"numbered zero", {a, zero}, 2, 0, {0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
      {"stale tail", {zero_tail}, 1, 0, {0, 0, 0, 0, 0, 0, 0xEE, 0xEE}},
      {"stale tail walked", {zero_tail, a}, 0, 1, {0x52, 0x54, 0, 0x12, 0x34, 0x56, 0xEE, 0xEE}},
      {"eight bytes", {wide}, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"length capped", {bogus}, 0, 1, {9, 9, 9, 9, 9, 9, 9, 9}},
      {"no address", {none}, 1, 0, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"beyond the count", {a, b}, 3, 0, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"negative", {a, b}, -1, 0, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"no adapters", {}, 0, 0, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  set_adapter_ops(&kFakeAdapters);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_adapters = c.list;
    // Exactly eight bytes, so that a write past them is caught under the sanitizers.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kMacSize));
    std::memset(buf, 0xEE, kMacSize);
    EXPECT_EQ(get_mac_address(buf, c.number), c.result);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + kMacSize), c.buffer);
    std::free(buf);
  }
  // A usable adapter is in the list, so the 0 below comes from the failed listing and not from a
  // lack of addresses.
  g_adapters = {a};
  g_list_fails = true;
  uint8_t buf[kMacSize] = {0xEE, 0xEE};
  EXPECT_EQ(get_mac_address(buf, 0), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0xEE);
  g_list_fails = false;
  EXPECT_EQ(get_mac_address(nullptr, 0), 0);
  set_adapter_ops(nullptr);
}

TEST(Guid, GeneratorsAnswer) {
  set_adapter_ops(&kFakeAdapters);
  // Sixteen different values, so that a swapped or shortened copy would show in the comparison.
  for (int i = 0; i < 16; ++i) g_guid[i] = uint8_t(i + 1);
  uint8_t buf[16] = {};
  g_guid_result = 0;
  EXPECT_EQ(get_guid(buf), 1);
  EXPECT_EQ(std::memcmp(buf, g_guid, 16), 0);
  g_guid_result = -2147024882;  // E_OUTOFMEMORY
  EXPECT_EQ(get_guid(buf), 0);
  EXPECT_EQ(get_guid(nullptr), 0);
  set_adapter_ops(nullptr);
}

// ---- windows -------------------------------------------------------------------------------

std::vector<std::string> g_window_log;
int g_window_token, g_untitled_token;
// As the system answers: an empty caption matches any untitled window.
void* fake_find(const char* caption) {
  g_window_log.push_back(std::string("find ") + caption);
  if (!*caption) return &g_untitled_token;
  return std::strcmp(caption, "Отчёт") == 0 ? &g_window_token : nullptr;
}
// A close sent to any other window, such as the untitled one, is logged as "close?" and would
// break the expected log.
void fake_send(void* w) { g_window_log.push_back(w == &g_window_token ? "close" : "close?"); }
const selvat::common::WindowOps kFakeWindows = {fake_find, fake_send};

TEST(Windows, CloseSentOnlyToTheWindowFound) {
  selvat::common::set_window_ops(&kFakeWindows);
  g_window_log.clear();
  EXPECT_EQ(destroy_win("Отчёт"), 1);
  EXPECT_EQ(destroy_win("Нет такого"), 0);
  // No caption names no window: nothing looked up, nothing sent.
  EXPECT_EQ(destroy_win(""), 0);
  EXPECT_EQ(destroy_win(nullptr), 0);
  // Two lookups for four calls: the empty and the null caption leave no trace at all. The unknown
  // caption is looked up, but no close follows it.
  EXPECT_EQ(g_window_log, (std::vector<std::string>{"find Отчёт", "close", "find Нет такого"}));
  selvat::common::set_window_ops(nullptr);
}

// ---- process start -------------------------------------------------------------------------

struct ProcessScript {
  std::vector<std::string> files;  // that exist
  std::string cwd = "C:\\HOST";
  // "C:" is listed because the way back has two steps, the drive first and then the full path; the
  // fake must accept both for the directory to be restored.
  std::vector<std::string> enterable = {"C:\\HOST", "C:", "D:\\WORK"};
  std::vector<std::string> log;
  bool create_fails = false;
  uint32_t exit_code = 0;
};
ProcessScript* g_proc = nullptr;
// Compares the spelling exactly, so a row's files must be written as the library builds them, for
// example ".\tool.exe" for a bare name.
bool p_exists(const char* path) {
  for (const auto& f : g_proc->files)
    if (f == path) return true;
  return false;
}
int g_process_token;
bool p_create(const char* app, char* line, void** process) {
  // The entry contains the current directory at the moment of the start, which shows whether the
  // change of directory came before it.
  g_proc->log.push_back(std::string("start ") + app + " [" + line + "] in " + g_proc->cwd);
  if (g_proc->create_fails) return false;
  *process = &g_process_token;
  return true;
}
bool p_wait(void*, uint32_t* code) {
  *code = g_proc->exit_code;
  return true;
}
void p_close(void*) { g_proc->log.push_back("close"); }
// Follows the Windows convention for GetCurrentDirectory: the length without the zero when the
// text fits, otherwise the size needed with the zero and nothing written.
uint32_t p_getcwd(char* buf, uint32_t cap) {
  if (g_proc->cwd.size() + 1 > cap) return uint32_t(g_proc->cwd.size() + 1);
  std::memcpy(buf, g_proc->cwd.c_str(), g_proc->cwd.size() + 1);
  return uint32_t(g_proc->cwd.size());
}
bool p_setcwd(const char* path) {
  g_proc->log.push_back(std::string("cd ") + path);
  for (const auto& d : g_proc->enterable)
    if (d == path) {
      g_proc->cwd = path;
      return true;
    }
  return false;
}
const selvat::common::ProcessOps kFakeProcess = {p_exists, p_create, p_wait, p_close, p_getcwd, p_setcwd};

TEST(Process, ResultCommandLineAndDirectory) {
  // With tool.com and tool.exe both present the .com is started, yet the command line keeps the
  // program as the caller wrote it. Blanks within the arguments survive, and empty arguments add
  // no trailing blank. A directory that cannot be entered does not prevent the start. Exit code 1
  // gives result 0. The way back is taken in every row, even without a directory argument; "close"
  // is missing where no process came into being.
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char *program, *args, *dir;
    bool create_fails;
    uint32_t exit_code;
    int result;
    std::vector<std::string> log;
  } cases[] = {
      {"bare name from the directory", {".\\tool.com", ".\\tool.exe"}, "tool", "a  b \"c d\"", "D:\\WORK", false, 0, 1,
       {"cd D:\\WORK", "start .\\tool.com [tool a  b \"c d\"] in D:\\WORK", "close", "cd C:", "cd C:\\HOST"}},
      {"exit code 1", {".\\tool.exe"}, "tool", "", "D:\\WORK", false, 1, 0,
       {"cd D:\\WORK", "start .\\tool.exe [tool] in D:\\WORK", "close", "cd C:", "cd C:\\HOST"}},
      {"a blank in the program text", {"C:\\My Tools\\t.bat"}, "C:\\My Tools\\t", "x", nullptr, false, 0, 1,
       {"start C:\\My Tools\\t.bat [\"C:\\My Tools\\t\" x] in C:\\HOST", "close", "cd C:", "cd C:\\HOST"}},
      {"a directory that cannot be entered", {".\\tool.exe"}, "tool.exe", nullptr, "Q:\\NONE", false, 0, 1,
       {"cd Q:\\NONE", "start .\\tool.exe [tool.exe] in C:\\HOST", "close", "cd C:", "cd C:\\HOST"}},
      {"no such program", {}, "tool", "", "D:\\WORK", false, 0, 0, {"cd D:\\WORK", "cd C:", "cd C:\\HOST"}},
      {"refused by the system", {".\\tool.exe"}, "tool", "", "D:\\WORK", true, 0, 0,
       {"cd D:\\WORK", "start .\\tool.exe [tool] in D:\\WORK", "cd C:", "cd C:\\HOST"}},
  };
  selvat::common::set_process_ops(&kFakeProcess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessScript s;
    s.files = c.files;
    s.create_fails = c.create_fails;
    s.exit_code = c.exit_code;
    g_proc = &s;
    EXPECT_EQ(shell_exec(c.program, c.args, c.dir), c.result);
    EXPECT_EQ(s.log, c.log);
    EXPECT_EQ(s.cwd, "C:\\HOST");
  }
  ProcessScript s;
  g_proc = &s;
  // Without a program the call ends before the directory is touched, so not even a "cd" is logged.
  EXPECT_EQ(shell_exec(nullptr, "x", "D:\\WORK"), 0);
  EXPECT_EQ(shell_exec("", "x", "D:\\WORK"), 0);
  EXPECT_TRUE(s.log.empty());
  selvat::common::set_process_ops(nullptr);
  g_proc = nullptr;
}

// ---- short and long names ------------------------------------------------------------------

uint32_t g_name_answer;
// Behaves like the system's name functions: it writes the name only when it fits with its zero,
// and otherwise just returns a number, which then means the size needed or, for 0, a failure.
uint32_t fake_name(const char*, char* out, uint32_t cap) {
  if (g_name_answer > 0 && g_name_answer < cap) {
    std::memset(out, 'N', g_name_answer);
    out[g_name_answer] = '\0';
  }
  return g_name_answer;
}
const selvat::common::PathNameOps kFakeNames = {fake_name, fake_name};

TEST(Names, OnlyAnAnswerThatFitsCounts) {
  selvat::common::set_path_name_ops(&kFakeNames);
  // The border lies at the buffer of 260: 259 characters and the zero fit, while an answer of 260
  // or 400 means that nothing was written.
  const struct {
    uint32_t answer;
    int result;
  } cases[] = {{1, 1}, {259, 1}, {260, 0}, {400, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    g_name_answer = c.answer;
    char path[kPathSize] = "C:\\Long Name\\file.txt";
    char out[kPathSize];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(to_short_name(path), c.result);
    EXPECT_EQ(to_long_name("C:\\LONGNA~1\\file.txt", out), c.result);
    // The two directions fail differently. to_short_name works in place and must leave the
    // caller's path as it was; to_long_name has a separate output and must empty it.
    if (c.result) {
      EXPECT_EQ(std::string(path), std::string(c.answer, 'N'));
      EXPECT_EQ(std::string(out), std::string(c.answer, 'N'));
    } else {
      EXPECT_STREQ(path, "C:\\Long Name\\file.txt");
      EXPECT_EQ(out[0], '\0');
    }
  }
  // Prefilled so that the check of out[0] shows the output is emptied even when the source is
  // null.
  char out[4] = "abc";
  EXPECT_EQ(to_short_name(nullptr), 0);
  EXPECT_EQ(to_long_name(nullptr, out), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(to_long_name("C:\\X", nullptr), 0);
  selvat::common::set_path_name_ops(nullptr);
}

}  // namespace
