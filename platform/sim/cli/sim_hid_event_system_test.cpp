#include "platform/sim/input/sim_hid_event_system.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"

namespace tw::platform::sim {
namespace {

class SimHidEventSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initMac(home_, {})); }
  CommandResult hid(std::vector<std::string> words) {
    words.insert(words.begin(), "hid");
    words.insert(words.end(), {"--home", home_.home()});
    return runCommand(words);
  }

  QTemporaryDir dir_;
  SimHome home_{dir_.path().toStdString()};
  SimHidEventSystem events_{home_};
};

TEST_F(SimHidEventSystemTest, CommandsRefuseWhatTheyCannotDo) {
  struct Case {
    std::vector<std::string> words;
    int exit;
  };
  const Case cases[] = {
      {{"service", "add", "--mapping", "{\"array\""}, 2},
      {{"service", "add", "--mapping", "{\"list\":[]}"}, 2},
      {{"service", "remove", "7"}, 1},
      {{"service", "remove", "x"}, 2},
      {{"write-mode", "sometimes"}, 2},
      {{"write-mode", "ok", "--service", "7"}, 1},
      {{"reboot", "now"}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hid(c.words).exit, c.exit) << c.words[0] << " " << c.words[1];
  }
  EXPECT_EQ(events_.services().value().size(), 0u) << "nothing was added";
}

TEST_F(SimHidEventSystemTest, ServicesAnswerUntilTheyAreRemoved) {
  EXPECT_TRUE(events_.api());
  ASSERT_EQ(hid({"service", "add", "--keyboard", "--consumer", "--registry-id", "21"}).exit, 0);
  const auto services = events_.services().value();
  ASSERT_EQ(services.size(), 1u);
  const auto& service = services[0];
  EXPECT_TRUE(events_.conformsTo(service, 1, 6));
  EXPECT_TRUE(events_.conformsTo(service, 12, 1));
  EXPECT_FALSE(events_.conformsTo(service, 1, 2));
  EXPECT_EQ(events_.registryID(service), json::Json({{"uint", 21}}));
  EXPECT_FALSE(events_.copyProperty(service, "UserKeyMapping"));

  const json::Json value = {{"array", json::Json::array()}};
  EXPECT_FALSE(events_.setProperty(service, "Other", value)) << "a property the service does not have";
  EXPECT_FALSE(events_.setProperty(service, "UserKeyMapping", "plain")) << "not a value the system holds";
  EXPECT_TRUE(events_.setProperty(service, "UserKeyMapping", value));
  EXPECT_EQ(events_.copyProperty(service, "UserKeyMapping"), value);
  EXPECT_NE(hid({"show"}).out.find("\"registryID\""), std::string::npos);

  ASSERT_EQ(hid({"service", "remove", std::to_string(service.handle)}).exit, 0);
  EXPECT_FALSE(events_.conformsTo(service, 1, 6));
  EXPECT_FALSE(events_.registryID(service));
  EXPECT_FALSE(events_.copyProperty(service, "UserKeyMapping"));
  EXPECT_FALSE(events_.setProperty(service, "UserKeyMapping", value));
}

}  // namespace
}  // namespace tw::platform::sim
