#include "lab/routing_lab.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

using RoutingLab::Mode;
using RoutingLab::ModeChoice;

TEST(RoutingLabModeTest, TheFirstMatchingCheckWinsAndAPathOptionStandingLastIsAbsent) {
  const struct {
    std::vector<std::string> arguments;
    std::optional<ModeChoice> chosen;
  } cases[] = {
      {{"app"}, std::nullopt},
      {{"app", "--routing-status"}, ModeChoice{Mode::status, std::nullopt}},
      {{"app", "--routing-status-file"}, ModeChoice{Mode::status, std::nullopt}},
      {{"app", "--routing-status-file", "/tmp/s.json"}, ModeChoice{Mode::status, "/tmp/s.json"}},
      {{"app", "--routing-probe", "p", "--routing-status"}, ModeChoice{Mode::status, std::nullopt}},
      {{"app", "--routing-status", "--routing-status-file", "f"}, ModeChoice{Mode::status, "f"}},
      {{"app", "--routing-request-access", "--routing-status-file"}, ModeChoice{Mode::status, std::nullopt}},
      {{"app", "--routing-fixture", "s", "--routing-request-access"}, ModeChoice{Mode::access, std::nullopt}},
      {{"app", "--routing-probe", "p", "--routing-fixture", "s"}, ModeChoice{Mode::fixture, "s"}},
      {{"app", "--routing-fixture"}, std::nullopt},
      {{"app", "--routing-window-test", "c", "--routing-fixture"}, ModeChoice{Mode::windowTest, "c"}},
      {{"app", "--routing-probe", "c", "--routing-window-test"}, ModeChoice{Mode::probe, "c"}},
      // The first occurrence counts, also when it takes the next option as its path.
      {{"app", "--routing-probe", "--routing-probe", "c"}, ModeChoice{Mode::probe, "--routing-probe"}},
      {{"app", "--routing-probe", "a", "--routing-probe", "b"}, ModeChoice{Mode::probe, "a"}},
      {{"app", "--routing-trial", "--routing-bridge", "x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += argument + " ";
    EXPECT_EQ(RoutingLab::chooseMode(c.arguments), c.chosen) << line;
  }
}

}  // namespace
}  // namespace tw
