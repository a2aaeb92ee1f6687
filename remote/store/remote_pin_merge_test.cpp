#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/remote_keychain.hpp"
#include "remote/store/remote_pin_merge_intent_store.hpp"
#include "remote/store/testing_remote_keychain.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

RemotePin newPin() { return pinOf(identityOf(9, 10), {RemoteCapability::displayRead}); }

std::string plainTag(uint8_t fill) { return RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

class PinMergeTest : public KeychainStoreTest {
 protected:
  std::string intentPath() const { return directory() + "/remote-pin-merge-intent-v1.production.json"; }
  RemotePinMergeIntentStore intents() const { return RemotePinMergeIntentStore(directory()); }
  // An intent whose tags and commitments name no stored state.
  static RemotePinMergeIntent unrelatedIntent() {
    return RemotePinMergeIntent::create("1b4e28ba-2fa1-41d2-883f-0016d3cca427", plainTag(5), plainTag(6),
                                        plainTag(7), plainTag(8))
        .value();
  }
  Expected<RemoteConfiguration, RemoteError> merge(RemoteKeychain& keychain, const RemoteConfiguration& expected,
                                                   const RemotePin& pin) {
    return finish(keychain.mergeExternalPin(pin, expected, RemoteAuthority::tag(expected).value(), nullptr, {}));
  }
};

TEST_F(PinMergeTest, AMergeStoresTheMergedRecordUnderItsTagAndLeavesNoIntent) {
  auto keychain = store();
  const auto record = mergeableRecord();
  ASSERT_TRUE(finish(keychain.save(record)));
  int admissions = 0;
  const auto merged = finish(keychain.mergeExternalPin(newPin(), record, RemoteAuthority::tag(record).value(),
                                                       [&]() -> Expected<void, RemoteError> {
                                                         ++admissions;
                                                         return {};
                                                       },
                                                       {}));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->pins, (std::vector<RemotePin>{record.pins[0], newPin()}));
  EXPECT_NE(merged->revision, record.revision);
  EXPECT_EQ(finish(keychain.load()).value(), *merged);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(*merged).value());
  EXPECT_FALSE(fs::exists(intentPath()));
  EXPECT_GT(admissions, 3);
}

TEST_F(PinMergeTest, RefusedMergesWriteNoIntent) {
  auto keychain = store();
  const auto record = mergeableRecord();
  auto disabled = record;
  disabled.enabled = false;
  disabled.hostCredential.reset();
  auto disabling = record;
  disabling.enabled = false;
  disabling.pendingHostDisable = 3;
  auto clashing = record.pins[0];
  clashing.caps.insert(RemoteCapability::displayWrite);

  struct Case {
    const char* name;
    RemoteConfiguration stored;
    RemotePin pin;
    RemoteFailure expected;
  };
  const Case cases[] = {
      {"already pinned unchanged", record, record.pins[0], RemoteFailure::conflict},
      {"disabled, no credential", disabled, newPin(), RemoteFailure::conflict},
      {"host disable pending", disabling, newPin(), RemoteFailure::conflict},
      {"same id, other fields", record, clashing, RemoteFailure::conflict},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(finish(keychain.save(c.stored))) << c.name;
    const auto result = merge(keychain, c.stored, c.pin);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_FALSE(fs::exists(intentPath())) << c.name;
    EXPECT_EQ(finish(keychain.load()).value(), c.stored) << c.name;
  }

  ASSERT_TRUE(finish(keychain.save(record)));
  ASSERT_TRUE(RemoteAuthority::write(plainTag(9), directory()));
  EXPECT_EQ(merge(keychain, record, newPin()).error(), RemoteFailure::conflict) << "another tag in force";

  ASSERT_TRUE(finish(keychain.save(record)));
  clock_.setWall(std::chrono::seconds(4'000'000'000));
  EXPECT_EQ(merge(keychain, record, newPin()).error(), RemoteFailure::expired);
  EXPECT_FALSE(fs::exists(intentPath()));
}

TEST_F(PinMergeTest, RecoveryResolvesOnlyWhatItCanProve) {
  auto keychain = store();
  EXPECT_TRUE(finish(keychain.recoverExternalPinMerge(nullptr, {})).value()) << "nothing at all";

  // An intent without a record stays, and remote control stays off.
  ASSERT_TRUE(intents().write(unrelatedIntent(), nullptr));
  EXPECT_FALSE(finish(keychain.recoverExternalPinMerge(nullptr, {})).value());
  EXPECT_TRUE(fs::exists(intentPath()));

  // A later save moved the authority file on: the intent is stale.
  const auto record = mergeableRecord();
  ASSERT_TRUE(finish(keychain.save(record)));
  EXPECT_TRUE(finish(keychain.recoverExternalPinMergeWhileConfigurationLocked()).value());
  EXPECT_FALSE(fs::exists(intentPath()));
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(record).value());

  // Another merge's pending tag: not ours to resolve.
  ASSERT_TRUE(intents().write(unrelatedIntent(), nullptr));
  const std::string otherPending = "p1." + plainTag(10);
  ASSERT_TRUE(RemoteAuthority::replace(RemoteAuthority::tag(record).value(), otherPending, directory(), nullptr));
  EXPECT_FALSE(finish(keychain.recoverExternalPinMerge(nullptr, {})).value());
  EXPECT_TRUE(fs::exists(intentPath()));
  EXPECT_EQ(fileContents(authorityPath()), otherPending);
}

TEST_F(PinMergeTest, ADisableInProgressIsLeftToItsOwnRecovery) {
  auto keychain = store();
  auto disabling = mergeableRecord();
  disabling.enabled = false;
  disabling.pendingHostDisable = 3;
  ASSERT_TRUE(finish(keychain.save(disabling)));
  fs::create_directories(directory());
  std::ofstream(intentPath()) << "not an intent";
  ::chmod(intentPath().c_str(), 0600);
  EXPECT_TRUE(finish(keychain.recoverExternalPinMerge(nullptr, {})).value());
  EXPECT_EQ(fileContents(intentPath()), "not an intent");
}

TEST_F(PinMergeTest, ACancelledCallerStopsTheMergeWhileItWaitsForALock) {
  auto keychain = store();
  const auto record = mergeableRecord();
  ASSERT_TRUE(finish(keychain.save(record)));
  platform::CancellationToken cancellation;
  cancellation.cancel();
  const auto result = finish(
      keychain.mergeExternalPin(newPin(), record, RemoteAuthority::tag(record).value(), nullptr, cancellation));
  EXPECT_EQ(result.error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_FALSE(fs::exists(intentPath()));
}

}  // namespace
}  // namespace tw::testing
