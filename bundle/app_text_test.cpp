#include "bundle/app_text.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>
#include <fstream>

#include "bundle/strings_file.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

TextTables englishTables() {
  TextTables tables;
  tables.interface = {{"Display %u", "Display %u"}, {"Built-in Retina", "Built-in Retina"}};
  tables.messages = {
      {"복원 확인 필요: %@", "Restore check needed: %@"},
      {"작업 시간이 초과되었습니다: %@", "The operation timed out: %@"},
      {"화면이 겹칩니다.", "Displays overlap."},
      {"이 Mac", "This Mac"},
      {"다른 Mac", "Other Mac"},
      {"디스플레이", "Display"},
      {"내장 Retina 디스플레이", "Built-in Retina Display"},
      {"macOS에 화면 회전을 요청하지 못했습니다 (%@).", "macOS refused the rotation (%@)."},
      {"지원하지 않는 요청입니다.", "Unsupported request."},
      {"전체 문장\n둘째 줄", "Whole text"},
      {"%@과 %@이 겹칩니다. 겹침을 해소한 뒤 저장해 주세요.", "%2$@ and %1$@ overlap."},
  };
  return tables;
}

TEST(AppText, MessageCleansComposedLines) {
  const auto tables = englishTables();
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"화면이 겹칩니다.", "Displays overlap."},
      {"전체 문장\n둘째 줄", "Whole text"},
      {"화면이 겹칩니다.\n\n화면이 겹칩니다.", "Displays overlap.\n\nDisplays overlap."},
      // Row 7 is recursive: the captured part is translated first, by row 3.
      {"복원 확인 필요: 작업 시간이 초과되었습니다: ssh", "Restore check needed: The operation timed out: ssh"},
      {"복원 확인 필요: 모르는 문장", "Restore check needed: 모르는 문장"},
      // Without Hangul nothing is cleaned, separators and codes included.
      {"error: timeout (-5)", "error: timeout (-5)"},
      // A known sentence with a trailing status code.
      {"지원하지 않는 요청입니다. (-50)", "Unsupported request. (-50)"},
      // Row 4 passes the code as text, sign included.
      {"macOS에 화면 회전을 요청하지 못했습니다 (-1).", "macOS refused the rotation (-1)."},
      // Positional placeholders may reorder the captured parts.
      {"A과 B이 겹칩니다. 겹침을 해소한 뒤 저장해 주세요.", "B and A overlap."},
      // A matching row whose template has no translation ends the cleaning.
      {"설정을 유지하지 못했습니다. 현재 상태를 확인해 주세요. 화면이 겹칩니다.",
       "설정을 유지하지 못했습니다. 현재 상태를 확인해 주세요. 화면이 겹칩니다."},
      {"연결 복원 기록을 저장하지 못했습니다: 화면이 겹칩니다.",
       "연결 복원 기록을 저장하지 못했습니다: 화면이 겹칩니다."},
      // Separator: "이 Mac" is translated even with an untranslated tail.
      {"이 Mac: 모르는 문장", "This Mac: 모르는 문장"},
      {"맥북: 화면이 겹칩니다.", "맥북: Displays overlap."},
      {"맥북: 모르는 문장", "맥북: 모르는 문장"},
      {"가: 나: 화면이 겹칩니다.", "가: 나: Displays overlap."},
      // After the fourth separator only a direct lookup is left.
      {"가: 나: 다: 라: 화면이 겹칩니다.", "가: 나: 다: 라: Displays overlap."},
      {"가: 나: 다: 라: 복원 확인 필요: 화면이 겹칩니다.", "가: 나: 다: 라: 복원 확인 필요: 화면이 겹칩니다."},
      {"가: 나: 다: 복원 확인 필요: 화면이 겹칩니다.", "가: 나: 다: Restore check needed: Displays overlap."},
      {"가: 나: 다: 라: 화면이 겹칩니다.: x", "가: 나: 다: 라: 화면이 겹칩니다.: x"},
      {"가: 나: 다: 화면이 겹칩니다.", "가: 나: 다: Displays overlap."},
  };
  for (const auto& c : cases) EXPECT_EQ(AppText::message(c.in, tables), c.out) << c.in;

  const std::string longLine = std::string(4100, 'x') + " 화면이 겹칩니다. (-1)";
  EXPECT_EQ(AppText::message(longLine, tables), longLine);
}

// The helper has no tables: it writes some messages from a template and its
// parts, in Korean, in forms that the rules above cannot take apart. Such a
// line reads as the template's translation, with its parts as they came,
// and only where the rules leave the line as it is.
TEST(AppText, MessageReadsTheFormsAProgramWithoutTablesComposes) {
  auto tables = englishTables();
  tables.messages.insert({{"macOS 화면 회전을 확인하지 못했습니다 (%@).", "macOS could not confirm the rotation (%@)."},
                          {"출력이 허용된 크기를 넘었습니다: %@", "The output is larger than allowed: %@"}});
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"macOS 화면 회전을 확인하지 못했습니다 (19).", "macOS could not confirm the rotation (19)."},
      {"macOS 화면 회전을 확인하지 못했습니다 (-50).", "macOS could not confirm the rotation (-50)."},
      {"출력이 허용된 크기를 넘었습니다: displayplacer", "The output is larger than allowed: displayplacer"},
      // Inside a message whose parts are cleaned, and on a line of its own.
      {"복원 확인 필요: 출력이 허용된 크기를 넘었습니다: pmset",
       "Restore check needed: The output is larger than allowed: pmset"},
      {"화면이 겹칩니다.\nmacOS 화면 회전을 확인하지 못했습니다 (7).",
       "Displays overlap.\nmacOS could not confirm the rotation (7)."},
      // Only the whole line is the form: more before or after it is not.
      {"맥북: macOS 화면 회전을 확인하지 못했습니다 (7). 다시", "맥북: macOS 화면 회전을 확인하지 못했습니다 (7). 다시"},
      {"macOS 화면 회전을 확인하지 못했습니다 ().", "macOS 화면 회전을 확인하지 못했습니다 ()."},
      // What the rules translate keeps their reading: the separator's tail.
      {"출력이 허용된 크기를 넘었습니다: 화면이 겹칩니다.", "출력이 허용된 크기를 넘었습니다: Displays overlap."},
  };
  for (const auto& c : cases) EXPECT_EQ(AppText::message(c.in, tables), c.out) << c.in;
  // Tables without the template's translation leave the line as it came.
  for (const auto& c : cases) EXPECT_EQ(AppText::message(c.in, TextTables{}), c.in) << c.in;
}

TEST(AppText, DisplayAndMacNames) {
  const auto tables = englishTables();
  EXPECT_EQ(AppText::displayName("디스플레이 2", false, tables), "Display 2");
  EXPECT_EQ(AppText::displayName("디스플레이 +7", false, tables), "Display 7");
  for (const char* unchanged : {"디스플레이 a", "디스플레이 ", "디스플레이 -1", "디스플레이 4294967296", "DELL U2720Q"}) {
    EXPECT_EQ(AppText::displayName(unchanged, false, tables), unchanged);
  }
  EXPECT_EQ(AppText::displayName("디스플레이", false, tables), "Display");
  EXPECT_EQ(AppText::displayName("내장 Retina 디스플레이", true, tables), "Built-in Retina");
  EXPECT_EQ(AppText::displayName("내장 Retina 디스플레이", false, tables), "Built-in Retina Display");
  EXPECT_EQ(AppText::macName("다른 Mac", tables), "Other Mac");
  EXPECT_EQ(AppText::macName("이 Mac", tables), "이 Mac");
}

TEST(AppText, FormatterNeverTrustsTheTemplate) {
  using A = std::vector<AppText::Argument>;
  EXPECT_EQ(AppText::formatted("%@ of %u, 100%%", A{std::string("a"), 3u}), "a of 3, 100%");
  EXPECT_EQ(AppText::formatted("%2$@ %1$@ %lu", A{std::string("x"), std::string("y")}), "y x x");
  // More placeholders than arguments, and printf conversions we never fill.
  EXPECT_EQ(AppText::formatted("%@ %@ %u %s %n %x %", A{std::string("only")}), "only %@ %u %s %n %x %");
  EXPECT_EQ(AppText::formatted("%9$@", A{}), "%9$@");
  EXPECT_EQ(AppText::format("Display %u", {2u}, englishTables()), "Display 2");
  EXPECT_EQ(AppText::formatted("failed (%d), then (%d)", A{int64_t{-536870201}, int64_t{7}}),
            "failed (-536870201), then (7)");
  EXPECT_EQ(AppText::messageFormat("복원 확인 필요: %@", {}, englishTables()), "Restore check needed: %@");
}

// Doubles take the locale's decimal separator and never a group separator,
// as printf would in that locale.
TEST(AppText, DecimalsFollowTheLocale) {
  using A = std::vector<AppText::Argument>;
  const QLocale saved;
  const struct {
    QLocale::Language language;
    QLocale::Territory territory;
    const char* text;
  } cases[] = {{QLocale::English, QLocale::UnitedStates, "26.97 27.0 27 12345.50 2.0"},
               {QLocale::German, QLocale::Germany, "26,97 27,0 27 12345,50 2,0"},
               {QLocale::Korean, QLocale::SouthKorea, "26.97 27.0 27 12345.50 2.0"}};
  for (const auto& c : cases) {
    QLocale::setDefault(QLocale(c.language, c.territory));
    EXPECT_EQ(AppText::formatted("%.2f %.1f %.0f %.2f %.1f", A{26.9713, 26.9713, 26.9713, 12345.5, 2u}), c.text)
        << c.text;
  }
  QLocale::setDefault(saved);
  // A text where a double belongs keeps the placeholder, and the next one its argument.
  EXPECT_EQ(AppText::formatted("%.1f in, %@", A{std::string("x"), std::string("y")}), "%.1f in, y");
  EXPECT_EQ(AppText::formatted("%lld × %lld px", A{3840u, 2160u}), "3840 × 2160 px");
  EXPECT_EQ(AppText::localized("%lld × %lld px", {1u, 2u}, TextTables{.localizable = {{"%lld × %lld px", "%lld×%lld"}}}),
            "1×2");
}

TEST(StringsFile, ParsesEntriesCommentsAndEscapes) {
  const std::string text =
      "/* A comment; \"with\" quotes */\n"
      "\"Display %u\" = \"Display %u\";\n"
      "// line comment\n"
      "\"a\\\"b\" = \"tab\\there\\nnew \\\\ \\U00e9\\u00E9 \\101\";\n"
      "bare.key = bare/value;\n"
      "\"same\";\n"
      "\"이 Mac\"=\"This Mac\"  ;";
  const auto table = StringsFile::parse(text);
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, (std::map<std::string, std::string>{{"Display %u", "Display %u"},
                                                         {"a\"b", "tab\there\nnew \\ éé A"},
                                                         {"bare.key", "bare/value"},
                                                         {"same", "same"},
                                                         {"이 Mac", "This Mac"}}));

  // UTF-16 with a byte-order mark.
  const std::u16string wide = u"\uFEFF\"k\" = \"값\";";
  std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  EXPECT_EQ(StringsFile::parse(bytes), (std::map<std::string, std::string>{{"k", "값"}}));

  for (const char* bad : {"\"k\" = \"v\"", "\"k\" = ;", "\"k\" \"v\";", "/* open", "\"open = \"v\";", "\"k\" = \"\\U\";"}) {
    EXPECT_FALSE(StringsFile::parse(bad)) << bad;
  }
}

TEST(TextTables, LoadsTheFirstOfferedLanguage) {
  QTemporaryDir dir;
  const std::filesystem::path bundle = dir.path().toStdString();
  const auto lproj = bundle / "Contents/Resources/en.lproj";
  std::filesystem::create_directories(lproj);
  std::ofstream(lproj / "Messages.strings") << "\"다른 Mac\" = \"Other Mac\";";
  std::ofstream(lproj / "Interface.strings") << "broken \"";
  std::ofstream(lproj / "MacPower.strings") << "\"Mac settings…\" = \"Mac 설정…\";";

  const auto tables = TextTables::load(bundle, {"fr_FR", "fr", "en"});
  EXPECT_EQ(tables.lookup(TextTables::Table::messages, "다른 Mac"), "Other Mac");
  EXPECT_TRUE(tables.interface.empty());
  EXPECT_EQ(tables.lookup(TextTables::Table::macPower, "Mac settings…"), "Mac 설정…");
  EXPECT_EQ(tables.language, "en");
  EXPECT_TRUE(TextTables::load(bundle, {"ko", "../en"}).messages.empty());

  const QByteArray saved[] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
  qputenv("LANGUAGE", "de:fr_CA");
  qunsetenv("LC_ALL");
  qunsetenv("LC_MESSAGES");
  qputenv("LANG", "ko_KR.UTF-8");
  // Off a Mac the locale variables stand in for its preferred languages.
  EXPECT_EQ(TextTables::preferredLanguages(std::nullopt, "en"),
            (std::vector<std::string>{"de", "fr_CA", "fr-CA", "fr", "ko_KR", "ko-KR", "ko", "en"}));
  // On a Mac only its setting counts.
  EXPECT_EQ(TextTables::preferredLanguages(std::vector<std::string>{"ko-KR", "en-US"}, "en"),
            (std::vector<std::string>{"ko-KR", "ko_KR", "ko", "en-US", "en_US", "en"}));
  qputenv("LC_ALL", "C");  // a C locale ignores LANGUAGE
  EXPECT_EQ(TextTables::preferredLanguages(std::nullopt, "en"), std::vector<std::string>{"en"});
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 4; ++i) {
    if (saved[i].isNull()) {
      qunsetenv(names[i]);
    } else {
      qputenv(names[i], saved[i]);
    }
  }
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The shipped tables must parse, and a translation must keep its key's
// placeholders, or composed messages would lose or misplace their parts.
TEST(AppText, ShippedTablesParseAndKeepPlaceholders) {
  const std::filesystem::path resources = testing::sourceDirectory() / "bundle/resources";
  const auto count = [](const std::string& text, const std::string& placeholder) {
    size_t n = 0;
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + 1)) ++n;
    return n;
  };
  for (const char* file : {"en.lproj/Messages.strings", "en.lproj/Interface.strings", "ko.lproj/Interface.strings",
                           "en.lproj/MacPower.strings", "ko.lproj/MacPower.strings", "en.lproj/Localizable.strings",
                           "ko.lproj/Localizable.strings"}) {
    std::ifstream in(resources / file);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto table = StringsFile::parse(bytes);
    ASSERT_TRUE(table && !table->empty()) << file;
    for (const auto& [key, value] : *table) {
      EXPECT_EQ(count(key, "%@"), count(value, "%@")) << file << ": " << key;
      for (const char* placeholder : {"%u", "%lld", "%.0f", "%.1f", "%.2f"}) {
        EXPECT_EQ(count(key, placeholder), count(value, placeholder)) << file << ": " << key;
      }
    }
  }
}

}  // namespace
}  // namespace tw
