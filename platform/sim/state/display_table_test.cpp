#include "platform/sim/state/display_table.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <functional>

#include "platform/sim/state/display_factory.hpp"

namespace tw::platform::sim {
namespace {

json::Json desk() {
  return {
      {"schema", 1},
      {"generation", 1},
      {"nextNumber", 3},
      {"displays",
       {makeDisplayEntry(builtInPanel(), 1, 0, 0).value(), makeDisplayEntry(externalMonitor(), 2, 1512, 0).value()}},
      {"unplugged", json::Json::array()}};
}

TEST(DisplayTable, CommitRefusesABrokenDisplaySystem) {
  ASSERT_TRUE(checkDisplayInvariants(desk()));
  const std::pair<const char*, std::function<void(json::Json&)>> cases[] = {
      {"overlap",
       [](json::Json& d) {
         d["displays"][1]["origin"] = {1000, 0};
       }},
      {"nothing at (0, 0)",
       [](json::Json& d) {
         d["displays"][0]["origin"] = {0, 982};
       }},
      {"nothing active at (0, 0)", [](json::Json& d) { d["displays"][0]["active"] = false; }},
      {"mirror of a mirror",
       [](json::Json& d) {
         d["displays"][0]["mirrorOf"] = d["displays"][1]["uuid"];
         d["displays"][1]["mirrorOf"] = d["displays"][0]["uuid"];
       }},
      {"current mode not listed", [](json::Json& d) { d["displays"][1]["currentMode"] = 99; }},
      {"UUID twice", [](json::Json& d) { d["displays"][1]["uuid"] = d["displays"][0]["uuid"]; }},
      {"number reused by an unplugged display", [](json::Json& d) { d["unplugged"].push_back(d["displays"][1]); }},
      {"nextNumber behind", [](json::Json& d) { d["nextNumber"] = 2; }},
      {"wrong kind of value", [](json::Json& d) { d["displays"][0]["builtIn"] = 1; }},
  };
  for (const auto& [name, breakIt] : cases) {
    SCOPED_TRACE(name);
    json::Json document = desk();
    breakIt(document);
    EXPECT_FALSE(checkDisplayInvariants(document));
  }
}

TEST(DisplayTable, FindsDisplaysByNumberOrUuidInEitherCase) {
  const json::Json document = desk();
  const std::string uuid = document["displays"][1]["uuid"];
  EXPECT_EQ(findDisplay(document, "2"), 1u);
  EXPECT_EQ(findDisplay(document, uuid), 1u);
  EXPECT_EQ(findDisplay(document, QString::fromStdString(uuid).toLower().toStdString()), 1u);
  EXPECT_EQ(findDisplay(document, "3"), std::nullopt);
  EXPECT_EQ(findDisplay(document, "2", "unplugged"), std::nullopt);
}

}  // namespace
}  // namespace tw::platform::sim
