#include "monitors/monitor_ddc_routing.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(MonitorDDCRoutingTest, GivesAServiceOnlyToTheOneDisplayOfItsPanel) {
  const DisplayPanelIdentity office(0x10AC, 41137, 7);
  const DisplayPanelIdentity other(0x10AC, 41137, 8);
  const struct {
    const char* what;
    std::map<std::string, DisplayPanelIdentity> displays;
    std::vector<DisplayPanelIdentity> services;
    std::optional<std::string> target;
  } cases[] = {
      {"one display, one service", {{"A", office}, {"B", other}}, {office, other}, "A"},
      {"twin panels, one service", {{"A", office}, {"B", office}}, {office}, std::nullopt},
      {"one display, twin services", {{"A", office}}, {office, office}, std::nullopt},
      {"no display", {{"B", other}}, {office}, std::nullopt},
      {"vendor compared in 15 bits", {{"A", DisplayPanelIdentity(0x90AC, 41137, 7)}}, {office}, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(MonitorDDCRouting::target(office, c.displays, c.services), c.target) << c.what;
}

}  // namespace
}  // namespace tw
