#include "update/client/personal_update_identity_store.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <latch>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::testing {
namespace {

using platform::sim::SimHome;

class PersonalUpdateIdentityStoreTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_EQ(sim({"mac", "init", "--quiet"}).exit, 0);
  }

  std::string home() const { return home_.path().toStdString(); }
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home()});
    return platform::sim::runCommand(words);
  }
  json::Json keychainLog() const {
    auto records = platform::sim::readRecords(SimHome(home()), "keychain-log.jsonl");
    json::Json calls = json::Json::array();
    if (records) {
      for (auto& record : *records) calls.push_back({{"call", record["call"]}, {"status", record["status"]}});
    }
    return calls;
  }
  json::Json listed() const {
    const auto shown = sim({"keychain", "list", "--json"});
    EXPECT_EQ(shown.exit, 0);
    return json::Json::parse(shown.out);
  }
  Expected<PersonalUpdateIdentity, PersonalUpdateError> identityOf(PersonalUpdateIdentityStore& store) {
    auto result = start(store.identity());
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
    return std::move(**result);
  }

  QTemporaryDir home_;
  platform::sim::SimKeychain keychain_{SimHome(home_.path().toStdString())};
};

TEST_F(PersonalUpdateIdentityStoreTest, MakesOneDeviceOnlyKeyOnFirstUseAndThenAnswersFromTheCache) {
  PersonalUpdateIdentityStore store(PersonalUpdateIdentityStore::defaultService, keychain_);
  const auto first = identityOf(store);
  ASSERT_TRUE(first);

  const auto items = listed();
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["service"], "com.vesk.Quorvane.personal-updates");
  EXPECT_EQ(items[0]["account"], "device-signing-key");
  EXPECT_EQ(items[0]["accessGroup"], "");
  EXPECT_EQ(items[0]["accessible"], "afterFirstUnlockThisDeviceOnly");
  EXPECT_EQ(items[0]["synchronizable"], false);
  const auto stored = keychain_.copyMatching(store.itemQuery());
  ASSERT_EQ(stored.status, 0);
  ASSERT_EQ(stored.data.size(), 32u);
  EXPECT_EQ(PersonalUpdateIdentity::fromRaw(stored.data.bytes()).value().deviceID(), first->deviceID());

  const auto calls = keychainLog();
  const auto second = identityOf(store);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->deviceID(), first->deviceID());
  EXPECT_EQ(keychainLog(), calls);

  // Another store of the same Mac finds the stored key.
  PersonalUpdateIdentityStore later(PersonalUpdateIdentityStore::defaultService, keychain_);
  EXPECT_EQ(identityOf(later).value().deviceID(), first->deviceID());
}

TEST_F(PersonalUpdateIdentityStoreTest, AStoredItemOfAnotherSizeIsIdentityAndStaysAsItWas) {
  for (const size_t size : {31, 33}) {
    PersonalUpdateIdentityStore store("com.vesk.Quorvane.size-" + std::to_string(size), keychain_);
    const std::vector<uint8_t> bytes(size, 0x5a);
    ASSERT_EQ(keychain_.add(store.itemQuery(), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, bytes),
              0);
    EXPECT_EQ(identityOf(store).error(), PersonalUpdateError::identity) << size;
    const auto kept = keychain_.copyMatching(store.itemQuery());
    ASSERT_EQ(kept.status, 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kept.data.bytes().begin(), kept.data.bytes().end())) << size;
  }
}

TEST_F(PersonalUpdateIdentityStoreTest, AKeychainFaultIsIdentityAndAddsNothingUntilItClears) {
  PersonalUpdateIdentityStore store(PersonalUpdateIdentityStore::defaultService, keychain_);
  ASSERT_EQ(sim({"keychain", "fault", "-25308"}).exit, 0);
  EXPECT_EQ(identityOf(store).error(), PersonalUpdateError::identity);
  EXPECT_EQ(keychainLog(), json::Json::parse(R"([{"call":"copyMatching","status":-25308}])"));

  // The failure was not cached: the next call tries the keychain again.
  ASSERT_EQ(sim({"keychain", "fault", "none"}).exit, 0);
  EXPECT_TRUE(identityOf(store));
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(PersonalUpdateIdentityStoreTest, OfTwoRacingFirstCallsTheLoserLoadsTheWinnersKey) {
  std::latch bothLoaded(2);
  const auto hold = [&] { bothLoaded.arrive_and_wait(); };
  PersonalUpdateIdentityStore a(PersonalUpdateIdentityStore::defaultService, keychain_, hold);
  PersonalUpdateIdentityStore b(PersonalUpdateIdentityStore::defaultService, keychain_, hold);
  auto first = start(a.identity());
  auto second = start(b.identity());
  ASSERT_TRUE(spinUntil([&] { return first->has_value() && second->has_value(); }));
  ASSERT_TRUE(**first);
  ASSERT_TRUE(**second);
  EXPECT_EQ((**first)->deviceID(), (**second)->deviceID());

  // Both loads came before either add; the log lines of the two adds may
  // land in either order.
  const auto calls = keychainLog();
  ASSERT_EQ(calls.size(), 5u) << calls.dump();
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(calls[0], json::Json::parse(R"({"call":"copyMatching","status":-25300})"));
  std::vector<std::string> rest;
  for (size_t i = 2; i < calls.size(); ++i) rest.push_back(calls[i].dump());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{R"({"call":"add","status":-25299})", R"({"call":"add","status":0})",
                                            R"({"call":"copyMatching","status":0})"}));
  EXPECT_EQ(listed().size(), 1u);
}

}  // namespace
}  // namespace tw::testing
