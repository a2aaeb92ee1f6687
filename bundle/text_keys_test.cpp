#include "bundle/testing_text_keys.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw::testing {
namespace {

using Table = TextTables::Table;

std::vector<TextKeyUse> scanned(const std::string& text) {
  const TextSource sources[] = {{"view.cpp", text}};
  return scanTextKeys(sources);
}

// The call forms the application writes, each with the keys it names.
TEST(TextKeys, ScanFindsTheKeysOfEveryLookupForm) {
  const struct {
    const char* source;
    std::vector<TextKeyUse> keys;
  } cases[] = {
      {R"(AppText::string("Revert"))", {{Table::interface, "Revert", "view.cpp"}}},
      {R"(AppText::format("Rotate %@", {row->title()}))", {{Table::interface, "Rotate %@", "view.cpp"}}},
      {R"(AppText::string(on ? "Connected" : "Previous display"))",
       {{Table::interface, "Connected", "view.cpp"}, {Table::interface, "Previous display", "view.cpp"}}},
      {"AppText::string(\"Checking displays\\u2026\")", {{Table::interface, "Checking displays…", "view.cpp"}}},
      {R"(AppText::format("Couldn’t register %@ (%d). "
                          "Turn it off here.", {name}))",
       {{Table::interface, "Couldn’t register %@ (%d). Turn it off here.", "view.cpp"}}},
      {R"(constexpr char kTitle[] = "Change password"; MacPowerText::string(kTitle);)",
       {{Table::macPower, "Change password", "view.cpp"}}},
      {R"(AppText::message("취소됨", tables))", {{Table::messages, "취소됨", "view.cpp"}}},
      {R"(text: view.support.text(busy ? 'Loading displays…' : "Quit"))",
       {{Table::interface, "Loading displays…", "view.cpp"}, {Table::interface, "Quit", "view.cpp"}}},
      {R"(text: root.labels["Use as"])", {{Table::interface, "Use as", "view.cpp"}}},
      // Run-time values name no key, and a look-alike call is not a lookup.
      {R"(AppText::message(error.description); myAppText::string("x"); AppText::string(key))", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanned(c.source), c.keys) << c.source;
}

// Keys chosen at run time: from a range-for's list, or from the literals a
// function of the same file returns.
TEST(TextKeys, ScanFollowsKeysChosenAtRunTime) {
  const struct {
    const char* source;
    std::vector<TextKeyUse> keys;
  } cases[] = {
      {R"(for (const char* key : {"Update", "Close"}) words.insert(key, AppText::string(key));)",
       {{Table::interface, "Update", "view.cpp"}, {Table::interface, "Close", "view.cpp"}}},
      {R"(std::string_view titleKey(State state) {
            switch (state) {
              case State::on: return "On";
              default: return busy ? "Checking…" : "Off";
            }
          }
          std::string title(State s) { return PermissionText::string(std::string(titleKey(s))); })",
       {{Table::permissions, "On", "view.cpp"},
        {Table::permissions, "Checking…", "view.cpp"},
        {Table::permissions, "Off", "view.cpp"}}},
      // A declaration or a call of the function names no key.
      {R"(std::string_view titleKey(State state); AppText::string(titleKey(state));)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanned(c.source), c.keys) << c.source;
}

// Every Korean text a source writes, wherever it goes: comments and raw
// literals (patterns) are passed over, pieces written one after another are
// one text, and QML's single quotes are strings too.
TEST(TextKeys, ScanFindsEveryKoreanText) {
  const struct {
    const char* file;
    const char* source;
    std::vector<std::string> texts;
  } cases[] = {
      {"error.cpp", R"(return QuorvaneError("저장하지 못했습니다.");)", {"저장하지 못했습니다."}},
      {"error.cpp", "constexpr char kFailed[] = \"이름을 \"\n    \"저장하지 못했습니다.\";", {"이름을 저장하지 못했습니다."}},
      {"error.cpp", "// \"주석\"\n/* \"설명\" */ x = \"Update\"; y = 'a'; z = 4'096;", {}},
      {"error.cpp", R"x(QRegularExpression p(R"(^(.+)과 (.+)$)"); q = "줄\n다음 줄";)x", {"줄\n다음 줄"}},
      {"View.qml", R"(text: busy ? '확인 중' : "닫기")", {"확인 중", "닫기"}},
  };
  for (const auto& c : cases) {
    const TextSource sources[] = {{c.file, c.source}};
    std::vector<std::string> texts;
    for (const auto& use : scanKoreanTexts(sources)) texts.push_back(use.key);
    EXPECT_EQ(texts, c.texts) << c.source;
  }
}

// A Korean text reads English when the English table has it whole, or each
// of its lines, or when it is one of the fixed pieces of a template that the
// sources write and the table translates; anything else is reported.
TEST(TextKeys, KoreanTextWithoutItsEnglishEntryIsReported) {
  const TextSource sources[] = {{"model.cpp", R"(
      a = "취소됨";
      b = "첫 줄\n\n둘째 줄";
      c = AppText::messageFormat("%@ 복원 확인을 다시 시도하고 있습니다.", {name});
      d = name + " 복원 확인을 다시 시도하고 있습니다.";
      e = "작업 시간이 초과되었습니다: " + program;
      f = "출력이 너무 큽니다: " + program;
      g = "없는 문구";)"}};
  const auto uses = scanKoreanTexts(sources);
  TextTables english;
  english.messages = {{"취소됨", "Cancelled"},
                      {"첫 줄", "First line"},
                      {"둘째 줄", "Second line"},
                      {"%@ 복원 확인을 다시 시도하고 있습니다.", "Retrying the restore check of %@."},
                      {"작업 시간이 초과되었습니다: %@", "The operation timed out: %@"},
                      // A template that no source writes covers no piece.
                      {"출력이 너무 큽니다: %@", "The output is too large: %@"}};
  EXPECT_EQ(untranslatedKoreanTexts(uses, english),
            (std::vector<std::string>{"en Messages \"작업 시간이 초과되었습니다: \" (model.cpp)",
                                      "en Messages \"출력이 너무 큽니다: \" (model.cpp)",
                                      "en Messages \"없는 문구\" (model.cpp)"}));
}

// A key planted without its Korean entry fails; so does one without its
// English entry; a Korean key is its own Korean text.
TEST(TextKeys, PlantedKeyWithoutATranslationIsReported) {
  const auto uses = scanned(R"(AppText::string("Revert"); AppText::string("Planted");
                               AppText::message("취소됨"); AppText::message("없는 문구");)");
  TextTables english;
  english.interface = {{"Revert", "Revert"}, {"Planted", "Planted"}};
  english.messages = {{"취소됨", "Cancelled"}};
  TextTables korean;
  korean.interface = {{"Revert", "되돌리기"}};
  EXPECT_EQ(missingTranslations(uses, english, korean),
            (std::vector<std::string>{"ko Interface \"Planted\" (view.cpp)", "en Messages \"없는 문구\" (view.cpp)"}));
}

// A table that names a key twice keeps only its last entry, silently, so
// two merged lists of entries would leave one text unseen: every shipped
// table names each key once.
TEST(TextKeys, EveryShippedTableNamesEachKeyOnce) {
  const std::regex entry(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*=)re");
  int tables = 0;
  for (const auto& folder : std::filesystem::directory_iterator(sourceDirectory() / "bundle/resources")) {
    if (folder.path().extension() != ".lproj") continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      if (file.path().extension() != ".strings") continue;
      ++tables;
      std::ifstream in(file.path());
      std::set<std::string> keys;
      std::smatch found;
      for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, found, entry)) continue;
        EXPECT_TRUE(keys.insert(found[1]).second)
            << file.path().parent_path().filename().string() << "/" << file.path().filename().string()
            << " names \"" << found[1] << "\" twice";
      }
    }
  }
  EXPECT_GE(tables, 9);
}

// Every key the application's sources name has its English and its Korean
// entry in the shipped tables.
TEST(TextKeys, EveryKeyInTheSourcesHasBothEntries) {
  const auto root = sourceDirectory();
  const auto sources = applicationSources(root);
  const auto uses = scanTextKeys(sources);
  ASSERT_GT(uses.size(), 100u) << "the scan no longer finds the lookups";
  const auto bundle = root / "bundle/resources";
  const auto tablesOf = [&](const char* language) {
    const auto folder = bundle / (std::string(language) + ".lproj");
    const auto read = [&](const char* name) {
      std::ifstream in(folder / name, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return StringsFile::parse(bytes).value_or(std::map<std::string, std::string>{});
    };
    return TextTables{read("Interface.strings"),   read("Messages.strings"), read("Permissions.strings"),
                      read("MacPower.strings"),    read("Localizable.strings"), language};
  };
  const auto english = tablesOf("en");
  auto missing = missingTranslations(uses, english, tablesOf("ko"));
  // The Korean texts a program writes anywhere, an error's or a status
  // line's chosen at run time among them, need their English entries too.
  // Korean texts that nobody reads in another language, and why.
  const std::set<std::string> untranslated = {
      // Names the app gives and then keeps as data: the first profile's, and
      // that of a grant of the shortcuts alone.
      "내 책상", "(단축키)",
      // Looked for among the names the system gives its panels and the
      // actions of its notifications.
      "내장", "모두 지우기", "모든 알림 지우기",
      // A duration's Korean units, written only when the tables are Korean.
      "시간", "분", "초",
      // The text-size sample's second line, the same in every language.
      "가나다",
      // The model's summary line and an agent's dismissal report: read by the
      // runtime status and by the agents, never shown in a window.
      "대의 Mac · ", "개 화면 · 도우미 ", "대", "알림 또는 스택 ", "개를 닫았습니다",
      // A label that no view shows.
      "기준 0%",
  };
  std::vector<TextKeyUse> korean;
  for (auto& use : scanKoreanTexts(sources)) {
    if (!untranslated.contains(use.key)) korean.push_back(std::move(use));
  }
  ASSERT_GT(korean.size(), 500u) << "the scan no longer finds the Korean texts";
  for (auto& line : untranslatedKoreanTexts(korean, english)) missing.push_back(std::move(line));
  std::string listed;
  for (const auto& line : missing) listed += "\n  " + line;
  EXPECT_TRUE(missing.empty()) << missing.size() << " texts without a translation:" << listed;
}

}  // namespace
}  // namespace tw::testing
