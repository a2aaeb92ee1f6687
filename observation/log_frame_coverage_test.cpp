#include "observation/log_frame_coverage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

std::vector<Screen> coverageDesk() {
  return {makeScreen("A", "1", {0, 0, 1512, 982}), makeScreen("A", "2", {1512, 0, 2560, 1440})};
}

TEST(LogFrameCoverageTest, CaptureNeedsScreensValidForCoverageAndABootSession) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const auto captured = LogFrameCoverage::capture(coverageDesk(), 500, "boot-1");
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, (LogFrameCoverage{"boot-1", 500, ExternalLayout::fingerprint(coverageDesk())}));

  struct Case {
    const char* why;
    std::function<void(std::vector<Screen>&)> change;
  };
  const std::vector<Case> invalid = {
      {"no screens", [](auto& s) { s.clear(); }},
      {"a duplicate display key", [](auto& s) { s[1].uuid = "1"; }},
      {"a disconnected screen", [](auto& s) { s[1].connected = false; }},
      {"a zero width", [](auto& s) { s[0].frame.width = 0; }},
      {"a negative height", [](auto& s) { s[0].frame.height = -1; }},
      {"an infinite origin", [](auto& s) { s[1].frame.x = kInf; }},
      {"a size that is not a number", [](auto& s) { s[1].frame.height = kNaN; }},
  };
  for (const auto& c : invalid) {
    auto screens = coverageDesk();
    c.change(screens);
    EXPECT_FALSE(LogFrameCoverage::capture(screens, 500, "boot-1")) << c.why;
  }
  EXPECT_FALSE(LogFrameCoverage::capture(coverageDesk(), 500, std::nullopt));
  EXPECT_FALSE(LogFrameCoverage::capture(coverageDesk(), 500, ""));
  EXPECT_FALSE(LogFrameCoverage::capture(coverageDesk(), -1, "boot-1"));
  EXPECT_FALSE(LogFrameCoverage::capture(coverageDesk(), kNaN, "boot-1"));
  EXPECT_TRUE(LogFrameCoverage::capture(coverageDesk(), 0, "boot-1"));
}

TEST(LogFrameCoverageTest, AWindowOnlyForTheSameScreensInTheSameBootSession) {
  const LogFrameCoverage coverage = *LogFrameCoverage::capture(coverageDesk(), 1000, "boot-1");
  EXPECT_EQ(coverage.queryWindow(coverageDesk(), 1200, "boot-1"), "4m");
  EXPECT_EQ(coverage.queryWindow(coverageDesk(), 1200, "boot-2"), std::nullopt);
  EXPECT_EQ(coverage.queryWindow(coverageDesk(), 1200, std::nullopt), std::nullopt);
  auto moved = coverageDesk();
  moved[1].frame.y = 131;
  EXPECT_EQ(coverage.queryWindow(moved, 1200, "boot-1"), std::nullopt);
  EXPECT_EQ(coverage.queryWindow(coverageDesk(), 1000 + 3300, "boot-1"), std::nullopt);

  for (const auto& [now, covered] : std::vector<std::pair<double, bool>>{
           {1000, true}, {1089.9, true}, {1090, false}, {999, false}}) {
    EXPECT_EQ(coverage.covers(coverageDesk(), now, "boot-1"), covered) << now;
  }
  EXPECT_FALSE(coverage.covers(moved, 1010, "boot-1"));
  EXPECT_FALSE(coverage.covers(coverageDesk(), 1010, "boot-2"));
}

TEST(LogFrameCoverageTest, DecodingIsStrict) {
  const LogFrameCoverage coverage{"boot-1", 12.5, "abc"};
  EXPECT_EQ(json::encode(coverage), R"({"bootSession":"boot-1","observedThrough":12.5,"fingerprint":"abc"})");
  EXPECT_EQ(json::decode<LogFrameCoverage>(json::encode(coverage)).value(), coverage);
  for (const char* text : {
           R"({"observedThrough":12.5,"fingerprint":"abc"})",
           R"({"bootSession":"boot-1","fingerprint":"abc"})",
           R"({"bootSession":"boot-1","observedThrough":12.5})",
           R"({"bootSession":"","observedThrough":12.5,"fingerprint":"abc"})",
           R"({"bootSession":"boot-1","observedThrough":-0.5,"fingerprint":"abc"})",
           R"({"bootSession":"boot-1","observedThrough":"12.5","fingerprint":"abc"})",
           R"({"bootSession":"boot-1","observedThrough":null,"fingerprint":"abc"})",
       }) {
    EXPECT_FALSE(json::decode<LogFrameCoverage>(text)) << text;
  }
}

}  // namespace
}  // namespace tw
