#include "platform/sim/security/sim_key_bag.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_login_password.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

class SimKeyBagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(runCommand({"mac", "init", "--quiet", "--home", home()}).exit, 0);
    ASSERT_TRUE(setSimLoginPassword(SimHome(home()), "right horse"));
  }
  std::string home() const { return dir_.path().toStdString(); }
  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    ASSERT_EQ(runCommand(words).exit, 0);
  }
  json::Json power() const { return readStateFile(SimHome(home()).path("power.json")).value(); }

  QTemporaryDir dir_;
};

TEST_F(SimKeyBagTest, GracePeriodIsTheLockDelayAndNeedsAGoodCredentialWhenAsked) {
  const SimKeyBag keyBag{SimHome(home())};
  const auto configuration = keyBag.configuration();
  ASSERT_EQ(configuration.status, 0);
  EXPECT_EQ(*configuration.dictionary, (nlohmann::ordered_json{{"GracePeriod", 300}, {"OnenessAutomaticMode", true}}));

  const auto good = keyBag.credential("right horse");
  const auto bad = keyBag.credential("wrong horse");
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(keyBag.setGracePeriod(nullptr, 60), 0);
  EXPECT_EQ(power()["lockDelay"], 60);
  EXPECT_EQ(keyBag.setGracePeriod(bad.get(), 5), SimKeyBag::notAuthorised);

  sim({"power", "keybag", "setGracePeriodNeedsCredential", "true"});
  EXPECT_EQ(keyBag.setGracePeriod(nullptr, 5), SimKeyBag::notAuthorised);
  EXPECT_EQ(keyBag.setGracePeriod(good.get(), SimKeyBag::offGracePeriod), 0);
  EXPECT_TRUE(power()["lockDelay"].is_null());
  EXPECT_EQ(keyBag.configuration().dictionary->at("GracePeriod"), SimKeyBag::offGracePeriod);

  EXPECT_EQ(keyBag.setDeviceConfiguration(*bad, {{"OnenessAutomaticMode", false}}), SimKeyBag::notAuthorised);
  EXPECT_EQ(keyBag.setDeviceConfiguration(*good, {{"OnenessAutomaticMode", false}}), 0);
  EXPECT_EQ(power()["keyBag"]["onenessAutomaticMode"], false);

  sim({"power", "keybag", "configurationStatus", "-2"});
  EXPECT_EQ(keyBag.configuration().status, -2);
  EXPECT_FALSE(keyBag.configuration().dictionary);
  sim({"mac", "set", "framework", "credentialServices", "false"});
  EXPECT_FALSE(keyBag.credential("right horse"));
}

}  // namespace
}  // namespace tw::platform::sim
