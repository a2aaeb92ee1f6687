#include "platform/sim/services/log_predicate.hpp"

#include <gtest/gtest.h>

namespace tw::platform::sim {
namespace {

json::Json logEntry(const char* process, const char* subsystem, const char* message) {
  return {{"process", process}, {"subsystem", subsystem}, {"category", "Layout"}, {"message", message}};
}

TEST(LogPredicateTest, ReadsTheComparisonsAndJoinsOfTheStreamsPredicates) {
  const auto links = logEntry("UniversalControl", "com.apple.universalcontrol", "Connected links changed: [] to []");
  const auto rects = logEntry("UniversalControl", "com.apple.other", "display layout RECTS: []");
  const auto other = logEntry("Finder", "com.apple.universalcontrol", "Display Layout Rects: []");
  const std::string watched =
      R"((subsystem == "com.apple.universalcontrol" AND eventMessage CONTAINS "Connected links changed") OR )"
      R"((process == "UniversalControl" AND eventMessage CONTAINS[c] "Display Layout Rects"))";
  struct Case {
    std::string predicate;
    bool links, rects, other;
  };
  const std::vector<Case> cases = {
      {watched, true, true, false},
      {R"(subsystem == "com.apple.universalcontrol" AND eventMessage CONTAINS "Connected links changed")", true, false,
       false},
      {R"(eventMessage CONTAINS "Display Layout Rects")", false, false, true},
      {R"(process BEGINSWITH "Universal" and category == "Layout")", true, true, false},
      {R"(process == "Finder" OR process == "UniversalControl" AND subsystem == "com.apple.other")", false, true,
       true},  // AND binds closer than OR
      {R"(eventMessage CONTAINS "\"")", false, false, false},
      {"", true, true, true},
  };
  for (const auto& c : cases) {
    const auto predicate = LogPredicate::parse(c.predicate);
    ASSERT_TRUE(predicate) << c.predicate << ": " << predicate.error();
    EXPECT_EQ(predicate->matches(links), c.links) << c.predicate;
    EXPECT_EQ(predicate->matches(rects), c.rects) << c.predicate;
    EXPECT_EQ(predicate->matches(other), c.other) << c.predicate;
  }
}

TEST(LogPredicateTest, RefusesWhatItCannotRead) {
  for (const char* text : {R"(subsystem ==)", R"(subsystem == "x)", R"(sender == "x")", R"((process == "x")",
                           R"(process = "x")", R"(process == "x" AND)", R"(process == "x" "y")",
                           R"(process CONTAINS[d] "x")"}) {
    EXPECT_FALSE(LogPredicate::parse(text)) << text;
  }
}

}  // namespace
}  // namespace tw::platform::sim
