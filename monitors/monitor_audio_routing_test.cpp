#include "monitors/monitor_audio_routing.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

MonitorControlState monitor(std::string id, std::string name, std::optional<double> volume = 0.3, bool builtIn = false) {
  return {.id = std::move(id), .name = std::move(name), .builtIn = builtIn, .volume = volume};
}

TEST(MonitorAudioRoutingTest, MatchesTheOneMonitorOfTheOutputsName) {
  const std::vector<MonitorControlState> desk = {monitor("LG", "LG UltraFine"), monitor("U", "umlaut display"),
                                                 monitor("P", "Studio Panel", 0.5, true),
                                                 monitor("Q", "Quiet Screen", std::nullopt)};
  const struct {
    const char* output;
    std::vector<MonitorControlState> rows;
    std::optional<std::string> target;
  } cases[] = {
      {"LG Ultra-Fine", desk, "LG"},
      {"lg ultrafine", desk, "LG"},
      {"Ümlaut Display", desk, "U"},
      {"Studio Panel", desk, std::nullopt},
      {"Quiet Screen", desk, std::nullopt},
      {"-- !! --", {monitor("X", "")}, std::nullopt},
      {"Office 27", {monitor("A", "Office 27"), monitor("B", "office-27")}, std::nullopt},
      {"Office 27", {monitor("A", "Office 27"), monitor("B", "Office 27", std::nullopt)}, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(MonitorAudioRouting::target(c.output, c.rows), c.target) << c.output;
}

}  // namespace
}  // namespace tw
