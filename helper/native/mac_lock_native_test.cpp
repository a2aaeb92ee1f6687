#include "helper/native/mac_lock_native.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tw {
namespace {

struct LockNativeTestCredential final : platform::KeyBagCredential {};

// A key bag held in memory, with every framework present unless removed.
class LockNativeTestKeyBag final : public platform::KeyBag {
 public:
  std::set<Framework> missing;
  mutable int64_t gracePeriod = 300;
  mutable bool oneness = true;
  int32_t deviceConfigurationStatus = 0;
  int64_t gracePeriodAfterConfiguration = 300;  // what a concurrent writer leaves
  mutable int gracePeriodWrites = 0;
  mutable int preferencesChanged = 0;

  bool present(Framework framework) const override { return missing.count(framework) == 0; }
  Configuration configuration() const override {
    return {0, nlohmann::ordered_json{{"GracePeriod", gracePeriod}, {"OnenessAutomaticMode", oneness}}};
  }
  int32_t setGracePeriod(const platform::KeyBagCredential*, int64_t seconds) const override {
    ++gracePeriodWrites;
    gracePeriod = seconds;
    return 0;
  }
  int32_t setDeviceConfiguration(const platform::KeyBagCredential&,
                                 const nlohmann::ordered_json& configuration) const override {
    if (deviceConfigurationStatus != 0) return deviceConfigurationStatus;
    oneness = configuration.at("OnenessAutomaticMode").get<bool>();
    gracePeriod = gracePeriodAfterConfiguration;
    return 0;
  }
  void lockPreferencesChanged() const override { ++preferencesChanged; }
  std::shared_ptr<const platform::KeyBagCredential> credential(std::string_view) const override {
    return std::make_shared<LockNativeTestCredential>();
  }
};

TEST(MacLockNative, WithoutCredentialServicesNoMirroringResolutionAndNoPasswordWrite) {
  LockNativeTestKeyBag keyBag;
  EXPECT_TRUE(QuorvaneCanResolveMirroringLock(keyBag));
  keyBag.missing.insert(platform::KeyBag::Framework::credentialServices);
  EXPECT_FALSE(QuorvaneCanResolveMirroringLock(keyBag));

  MacLockAuthorizationSession::Hooks hooks;
  hooks.now = [] { return 0.0; };
  hooks.scope = [] { return std::optional<std::string>("501:S"); };
  hooks.create = [&](std::string_view password) { return QuorvaneCreateMacLockCredential(keyBag, password); };
  hooks.write = [&](const MacLockCredential& c, int32_t s) { return QuorvaneApplyMacLockCredential(keyBag, c, s); };
  auto session = MacLockAuthorizationSession::make(hooks);
  EXPECT_EQ(session->write(60, "secret\n", false), MacLockStatus::unavailable);
  EXPECT_EQ(keyBag.gracePeriodWrites, 0);
}

TEST(MacLockNative, MirroringWriteKeepsDeviceStatusAndRefusesAMovedGracePeriod) {
  const auto credential = std::make_shared<LockNativeTestCredential>();
  {
    SCOPED_TRACE("written");
    LockNativeTestKeyBag keyBag;
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, credential, 900), 0);
    EXPECT_EQ(keyBag.gracePeriod, 900);
    EXPECT_FALSE(keyBag.oneness);
    EXPECT_EQ(keyBag.preferencesChanged, 1);
  }
  {
    SCOPED_TRACE("the device configuration refused");
    LockNativeTestKeyBag keyBag;
    keyBag.deviceConfigurationStatus = -536870174;
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, credential, 900), -536870174);
    EXPECT_EQ(keyBag.gracePeriodWrites, 0);
  }
  {
    SCOPED_TRACE("the grace period moved meanwhile");
    LockNativeTestKeyBag keyBag;
    keyBag.gracePeriodAfterConfiguration = 60;
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, credential, 900), MacLockStatus::gracePeriodChanged);
    EXPECT_EQ(keyBag.gracePeriodWrites, 0);
  }
  {
    SCOPED_TRACE("no credential, a zero delay or no key store");
    LockNativeTestKeyBag keyBag;
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, nullptr, 900), MacLockStatus::unavailable);
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, credential, 0), MacLockStatus::unavailable);
    keyBag.missing.insert(platform::KeyBag::Framework::appleKeyStore);
    EXPECT_EQ(QuorvaneApplyMacLockConfiguration(keyBag, credential, 900), MacLockStatus::unavailable);
  }
}

TEST(MacLockNative, ConsoleScopeNeedsAllFiveConditions) {
  const nlohmann::ordered_json unlocked = {{"kCGSSessionUserIDKey", 501},
                                           {"kCGSSessionOnConsoleKey", true},
                                           {"kCGSessionLoginDoneKey", true},
                                           {"CGSSessionScreenIsLocked", false},
                                           {"CGSSessionUniqueSessionUUID", "9A1E"}};
  EXPECT_EQ(macConsoleScope(unlocked, 501), "501:9A1E");
  auto withoutLockFlag = unlocked;
  withoutLockFlag.erase("CGSSessionScreenIsLocked");
  EXPECT_EQ(macConsoleScope(withoutLockFlag, 501), "501:9A1E");

  struct Case {
    const char* key;
    nlohmann::ordered_json value;  // null: the key is removed
  };
  const Case refused[] = {
      {"kCGSSessionUserIDKey", "501"},        {"kCGSSessionUserIDKey", 502},
      {"kCGSSessionOnConsoleKey", false},     {"kCGSessionLoginDoneKey", nullptr},
      {"CGSSessionScreenIsLocked", true},     {"CGSSessionScreenIsLocked", 1},
      {"CGSSessionUniqueSessionUUID", nullptr}, {"CGSSessionUniqueSessionUUID", 7},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    auto session = unlocked;
    if (c.value.is_null()) {
      session.erase(c.key);
    } else {
      session[c.key] = c.value;
    }
    EXPECT_FALSE(macConsoleScope(session, 501));
  }
  EXPECT_FALSE(macConsoleScope(std::nullopt, 501));
}

}  // namespace
}  // namespace tw
