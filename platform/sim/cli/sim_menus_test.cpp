#include "platform/sim/apps/sim_menus.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/apps/sim_alerts.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::platform::sim {
namespace {

class SimMenusTest : public testing::SimMacTest {
 protected:
  json::Json listed(const std::string& facility) const {
    const auto run = command({facility, "list", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }

  // `menu choose` from another thread, as from another process: this loop
  // serves the choice meanwhile.
  CommandResult choose(const std::string& id, const std::string& title) const {
    auto choosing = std::async(std::launch::async, [=, this] { return command({"menu", "choose", id, title}); });
    EXPECT_TRUE(testing::spinUntil(
        [&] { return choosing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return choosing.get();
  }

 private:
  testing::TestApplication app_;
};

TEST_F(SimMenusTest, AChoiceFromOutsideRunsTheCommandAndTheMenuStaysOffered) {
  int connects = 0;
  int abouts = 0;
  auto menu = presentSimMenu(SimHome(home()), "Studio", [&] {
    return std::vector<MenuCommand>{{"About", true, [&] { ++abouts; }},
                                    {"로컬 MCP 연결…", true, [&] { ++connects; }},
                                    {"Later", false, [&] { ADD_FAILURE() << "a disabled command ran"; }}};
  });
  ASSERT_TRUE(menu) << menu.error();

  const auto menus = listed("menu");
  ASSERT_EQ(menus.size(), 1u) << menus.dump();
  EXPECT_EQ(menus[0]["id"], (*menu)->id());
  EXPECT_EQ(menus[0]["window"], "Studio");
  EXPECT_EQ(menus[0]["commands"][1]["title"], "로컬 MCP 연결…");
  EXPECT_EQ(menus[0]["commands"][2]["enabled"], false);
  EXPECT_EQ(listed("alert"), json::Json::array());  // a menu is no alert

  for (int round = 1; round <= 2; ++round) {
    const auto chosen = choose((*menu)->id(), "로컬 MCP 연결…");
    ASSERT_EQ(chosen.exit, 0) << chosen.err;
    EXPECT_TRUE(testing::spinUntil([&] { return connects == round; }));
  }
  EXPECT_EQ(abouts, 0);

  for (const char* refused : {"Later", "Missing"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(choose((*menu)->id(), refused).exit, 1);
  }
  EXPECT_TRUE(testing::drainMainThread());
  EXPECT_EQ(connects, 2);

  menu->reset();
  EXPECT_EQ(listed("menu"), json::Json::array());
  EXPECT_EQ(choose("1-1", "About").exit, 1);
}

TEST_F(SimMenusTest, AnAlertCannotBeChosenAsAMenu) {
  Alert alert;
  alert.message = "Quit?";
  AlertPanel panel(alert);
  auto presented = presentSimPanel(SimHome(home()), panel, "alert", {});
  ASSERT_TRUE(presented) << presented.error();
  EXPECT_EQ(listed("menu"), json::Json::array());
  EXPECT_EQ(choose((*presented)->id(), "OK").exit, 1);
  EXPECT_FALSE(panel.response().button);
}

}  // namespace
}  // namespace tw::platform::sim
