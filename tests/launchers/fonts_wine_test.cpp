// The font installation against Wine's real font table: the presence test by enumeration and
// AddFontResourceA, with the table's font files made from fonts-wine files (families renamed).
// Only the broadcast is recorded instead of sent. Fonts added here are visible to this process
// (Wine keeps added TrueType families for later processes through its font cache, which the
// test clears at the end).
#include <gtest/gtest.h>

// A test program, not a deliverable: it may use what Windows Vista added (RegDeleteTreeA).
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

#include <string>
#include <vector>

#include "launcher_support.h"
#include "updater_core.h"

using namespace launcher_test;
using namespace selvat::launchers;

namespace {

std::vector<std::string> g_added;
int g_broadcasts = 0;

int recording_add(const char* path) {
  g_added.push_back(path);
  return system_updater_ops().add_font_resource(path);
}
void recording_broadcast() { ++g_broadcasts; }

UpdaterOps recording_ops() {
  UpdaterOps ops = system_updater_ops();
  ops.add_font_resource = recording_add;
  ops.broadcast_font_change = recording_broadcast;
  return ops;
}

void forget_added(const std::string& dir) {
  for (const FontRow& row : kFontTable) RemoveFontResourceA((dir + row.file).c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\Fonts\\Cache");
}

}  // namespace

TEST(Fonts, MissingFamiliesAddedThenPresent) {
  const std::string fonts = program_dir() + "test-fonts\\";
  Scratch local("lnf");
  const std::string dir = local.root() + "\\";
  for (const FontRow& row : kFontTable) {
    ASSERT_EQ(system_updater_ops().count_font_family(row.family), 0)
        << row.family << " already known to the test machine";
  }
  // All but the last file: the last family's add fails silently.
  for (size_t i = 0; i + 1 < kFontRows; ++i)
    ASSERT_TRUE(copy_file(fonts + kFontTable[i].file, dir + kFontTable[i].file)) << kFontTable[i].file;
  const UpdaterOps ops = recording_ops();

  g_added.clear();
  g_broadcasts = 0;
  EXPECT_TRUE(install_fonts(dir.c_str(), ops));
  std::vector<std::string> every;
  for (const FontRow& row : kFontTable) every.push_back(dir + row.file);
  EXPECT_EQ(g_added, every);  // every family missing, in table order
  EXPECT_EQ(g_broadcasts, 1);
  for (size_t i = 0; i + 1 < kFontRows; ++i)
    EXPECT_GT(ops.count_font_family(kFontTable[i].family), 0) << kFontTable[i].family;
  EXPECT_EQ(ops.count_font_family("SlvTreeL"), 0);

  // Now only the last family is missing.
  ASSERT_TRUE(copy_file(fonts + "SlvTreeL.fon", dir + "SlvTreeL.fon"));
  g_added.clear();
  g_broadcasts = 0;
  EXPECT_TRUE(install_fonts(dir.c_str(), ops));
  EXPECT_EQ(g_added, std::vector<std::string>{dir + "SlvTreeL.fon"});
  EXPECT_EQ(g_broadcasts, 1);
  EXPECT_GT(ops.count_font_family("SlvTreeL"), 0);

  // All twelve present: nothing added, nothing sent.
  g_added.clear();
  g_broadcasts = 0;
  EXPECT_FALSE(install_fonts(dir.c_str(), ops));
  EXPECT_TRUE(g_added.empty());
  EXPECT_EQ(g_broadcasts, 0);
  forget_added(dir);
}
