#include "bundle/testing_text_keys.hpp"

#include <gtest/gtest.h>

#include "platform/testing_build_paths.hpp"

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
  const auto missing = missingTranslations(uses, tablesOf("en"), tablesOf("ko"));
  std::string listed;
  for (const auto& line : missing) listed += "\n  " + line;
  EXPECT_TRUE(missing.empty()) << missing.size() << " texts without a translation:" << listed;
}

}  // namespace
}  // namespace tw::testing
