#include "platform/sim/security/sim_keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform::sim {
namespace {

class SimKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(runCommand({"mac", "init", "--quiet", "--home", home()}).exit, 0); }
  std::string home() const { return dir_.path().toStdString(); }
  CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home()});
    return runCommand(words);
  }
  static KeychainItemQuery itemQuery() { return {"svc", "acct", "TEAM.group"}; }
  static std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  QTemporaryDir dir_;
};

TEST_F(SimKeychainTest, StoresOneOwnerOnlyItemPerNameAndNeverShowsItsData) {
  SimKeychain keychain{SimHome(home())};
  EXPECT_EQ(keychain.copyMatching(itemQuery()).status, Keychain::itemNotFound);
  EXPECT_EQ(keychain.update(itemQuery(), bytesOf("first")), Keychain::itemNotFound);
  ASSERT_EQ(keychain.add(itemQuery(), KeychainAccessibility::whenUnlockedThisDeviceOnly, bytesOf("secret-one")),
            Keychain::success);
  EXPECT_EQ(keychain.add(itemQuery(), KeychainAccessibility::whenUnlockedThisDeviceOnly, bytesOf("x")),
            Keychain::duplicateItem);
  ASSERT_EQ(keychain.update(itemQuery(), bytesOf("secret-two")), Keychain::success);
  const auto read = keychain.copyMatching(itemQuery());
  ASSERT_EQ(read.status, Keychain::success);
  EXPECT_EQ(std::string(read.data.bytes().begin(), read.data.bytes().end()), "secret-two");
  EXPECT_EQ(keychain.update(itemQuery(), std::vector<uint8_t>(SimKeychain::maximumDataBytes + 1)),
            SimKeychain::badParameter);

  struct stat item {}, folder {};
  const std::string facility = keychainItemFacility("svc", "acct", "TEAM.group");
  ASSERT_EQ(::stat((SimHome(home()).path(facility) + ".json").c_str(), &item), 0);
  ASSERT_EQ(::stat(SimHome(home()).path("keychain/items").c_str(), &folder), 0);
  EXPECT_EQ(item.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const auto listed = sim({"keychain", "list", "--json"});
  EXPECT_EQ(listed.exit, 0);
  EXPECT_NE(listed.out.find("TEAM.group"), std::string::npos);
  EXPECT_EQ(listed.out.find("data"), std::string::npos);
  const auto log = readRecords(SimHome(home()), "keychain-log.jsonl");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 7u);
  for (const auto& record : *log) EXPECT_FALSE(record.contains("data"));

  EXPECT_EQ(sim({"keychain", "remove", "svc", "acct"}).exit, 0);
  EXPECT_EQ(keychain.copyMatching(itemQuery()).status, Keychain::itemNotFound);
  EXPECT_EQ(sim({"keychain", "remove", "svc", "acct"}).exit, 1);
}

TEST_F(SimKeychainTest, LockAndFaultsDecideTheStatus) {
  SimKeychain keychain{SimHome(home())};
  ASSERT_EQ(keychain.add(itemQuery(), KeychainAccessibility::whenUnlockedThisDeviceOnly, bytesOf("s")),
            Keychain::success);
  ASSERT_EQ(sim({"keychain", "lock"}).exit, 0);
  EXPECT_EQ(keychain.copyMatching(itemQuery()).status, Keychain::interactionNotAllowed);
  ASSERT_EQ(sim({"keychain", "unlock"}).exit, 0);
  EXPECT_EQ(keychain.copyMatching(itemQuery()).status, Keychain::success);

  ASSERT_EQ(sim({"keychain", "fault", "-25291"}).exit, 0);
  EXPECT_EQ(keychain.copyMatching(itemQuery()).status, Keychain::notAvailable);
  EXPECT_EQ(keychain.update(itemQuery(), bytesOf("t")), Keychain::notAvailable);
  ASSERT_EQ(sim({"keychain", "fault", "none"}).exit, 0);

  ASSERT_EQ(sim({"fault", "add", "api:keychain.update", "--status", "-34018", "--count", "1"}).exit, 0);
  EXPECT_EQ(keychain.update(itemQuery(), bytesOf("t")), -34018);
  EXPECT_EQ(keychain.update(itemQuery(), bytesOf("t")), Keychain::success);
  EXPECT_EQ(sim({"keychain", "fault", "sometimes"}).exit, 2);
}

}  // namespace
}  // namespace tw::platform::sim
