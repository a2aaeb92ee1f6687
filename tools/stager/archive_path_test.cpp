#include "tools/stager/archive_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

std::string verdict(std::string_view path, bool dotsAllowed) {
  const auto checked = validArchivePath(path, dotsAllowed);
  return checked ? "ok" : checked.error();
}

TEST(ArchivePathRule, JudgesNamesAsEveryFileSystemWouldRead) {
  struct Case {
    std::string path;
    bool dotsAllowed;
    std::string expected;
  };
  const std::string tooLong(4097, 'a');
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "d/";
  deep += "f";  // 256 separators
  const Case cases[] = {
      {"Tarnwick.app/Contents/MacOS/Tarnwick", false, "ok"},
      {"Tarnwick.app/Contents/Resources/ko.lproj/한국어.strings", false, "ok"},
      {"Tarnwick.app/.hidden", false, "ok"},
      {"Tarnwick.app/con", false, "Windows reserved archive name: \"Tarnwick.app/con\""},
      {"Tarnwick.app/con.txt", false, "Windows reserved archive name: \"Tarnwick.app/con.txt\""},
      {"Tarnwick.app/Aux.tar.gz", false, "Windows reserved archive name: \"Tarnwick.app/Aux.tar.gz\""},
      {"Tarnwick.app/conout$", false, "Windows reserved archive name: \"Tarnwick.app/conout$\""},
      {"Tarnwick.app/LPT¹", false, "Windows reserved archive name: \"Tarnwick.app/LPT¹\""},
      {"Tarnwick.app/com9.log", false, "Windows reserved archive name: \"Tarnwick.app/com9.log\""},
      {"Tarnwick.app/COM0", false, "ok"},
      {"Tarnwick.app/COM10", false, "ok"},
      {"Tarnwick.app/console", false, "ok"},
      {"Tarnwick.app/a:b", false, "unsafe archive path: \"Tarnwick.app/a:b\""},
      {"Tarnwick.app/a\\b", false, "unsafe archive path: \"Tarnwick.app/a\\\\b\""},
      {"Tarnwick.app/a*", false, "unsafe archive path: \"Tarnwick.app/a*\""},
      {"Tarnwick.app/x ", false, "unsafe archive path: \"Tarnwick.app/x \""},
      {"Tarnwick.app/x.", false, "unsafe archive path: \"Tarnwick.app/x.\""},
      {"Tarnwick.app/../x", false, "unsafe archive path: \"Tarnwick.app/../x\""},
      {"Tarnwick.app/./x", false, "unsafe archive path: \"Tarnwick.app/./x\""},
      {"Tarnwick.app//x", false, "unsafe archive path: \"Tarnwick.app//x\""},
      {"/etc/x", false, "unsafe archive path: \"/etc/x\""},
      {"", false, "unsafe archive path: \"\""},
      {"Tarnwick.app/\x01", false, "control character in archive path: \"Tarnwick.app/\\x01\""},
      {"Tarnwick.app/a\x7f", false, "control character in archive path: \"Tarnwick.app/a\\x7f\""},
      {"Tarnwick.app/\xff", false, "unsafe archive path: \"Tarnwick.app/\\xff\""},
      {"Tarnwick.app/\xc0\xaf", false, "unsafe archive path: \"Tarnwick.app/\\xc0\\xaf\""},
      {std::string("Tarnwick.app/a\0b", 16), false, "unsafe archive path: \"Tarnwick.app/a\\x00b\""},
      {"../x", true, "ok"},
      {"./Versions/../A", true, "ok"},
      {"..", true, "ok"},
      {"x/", true, "unsafe archive path: \"x/\""},
      {tooLong, false, "unsafe archive path: \"" + tooLong + "\""},
      {std::string(4096, 'a'), false, "ok"},
      {deep, false, "unsafe archive path: \"" + deep + "\""},
      {deep.substr(2), false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(verdict(c.path, c.dotsAllowed), c.expected);
  }
}

TEST(ArchivePathQuote, EscapesWhatCouldForgeOrHideText) {
  EXPECT_EQ(quoteArchivePath("plain"), "\"plain\"");
  EXPECT_EQ(quoteArchivePath("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoteArchivePath("line\nfeed\x01"), "\"line\\x0afeed\\x01\"");
  // Printable characters beyond ASCII stay; broken or invisible ones do not.
  EXPECT_EQ(quoteArchivePath("LPT¹ 한"), "\"LPT¹ 한\"");
  EXPECT_EQ(quoteArchivePath("\xff\xe2\x82"), "\"\\xff\\xe2\\x82\"");
  EXPECT_EQ(quoteArchivePath("a\xe2\x80\x8b"), "\"a\\xe2\\x80\\x8b\"");  // a zero-width space
}

TEST(ArchiveNameFolding, GroupsNamesThatOneCaseBlindFileSystemTakesForOne) {
  EXPECT_EQ(foldArchiveName("Tarnwick.app/MacOS"), foldArchiveName("tarnwick.APP/macos"));
  EXPECT_EQ(foldArchiveName("\u212A"), foldArchiveName("k"));  // the Kelvin sign
  EXPECT_EQ(foldArchiveName("Σ"), foldArchiveName("ς"));
  EXPECT_NE(foldArchiveName("a"), foldArchiveName("b"));
  EXPECT_NE(foldArchiveName("é"), foldArchiveName("e"));
}

}  // namespace
}  // namespace tw
