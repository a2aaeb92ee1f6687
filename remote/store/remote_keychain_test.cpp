#include "remote/store/remote_keychain.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/state_file.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/remote_keychain_test_hooks.hpp"
#include "remote/store/testing_remote_keychain.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// A record that may be stored: identity (5, 6), disabled, no pins.
RemoteConfiguration storableRecord() { return configurationOf(5, 6); }

size_t encodedSize(const RemoteConfiguration& record) { return record.encode().value().size(); }

// A disabled record whose JSON is exactly `size` bytes (from about 1 KiB):
// pins fill it, extra capabilities and the digits of a pending disable
// generation make up the rest.
RemoteConfiguration recordOfSize(size_t size) {
  auto record = storableRecord();
  while (encodedSize(record) + 400 < size) {
    record.pins.push_back(pinOf(RemoteIdentity::generate().value(), {RemoteCapability::statusRead}));
  }
  constexpr size_t kMember = std::string_view(R"(,"pendingHostDisable":)").size();
  for (auto& pin : record.pins) {
    for (const auto capability : allRemoteCapabilities()) {
      const size_t gap = size - encodedSize(record);
      if (gap < kMember + 16) break;
      if (pin.caps.count(capability) != 0) continue;
      const size_t grows = rawValue(capability).size() + 3;
      if (gap - grows >= kMember + 1) pin.caps.insert(capability);
    }
  }
  const size_t digits = size - encodedSize(record) - kMember;
  record.pendingHostDisable = std::stoll(std::string(digits, '1'));
  return record;
}

TEST_F(KeychainStoreTest, AnEmptyAccessGroupTouchesNothing) {
  auto keychain = store("");
  EXPECT_EQ(finish(keychain.load()).error(), RemoteFailure::storage);
  EXPECT_EQ(finish(keychain.save(storableRecord())).error(), RemoteFailure::storage);
  EXPECT_EQ(finish(keychain.mergeExternalPin(pinOf(identityOf(9, 10), {RemoteCapability::statusRead}),
                                             storableRecord(), std::string(43, 'A'), nullptr, {}))
                .error(),
            RemoteFailure::storage);
  EXPECT_EQ(finish(keychain.recoverExternalPinMerge(nullptr, {})).error(), RemoteFailure::storage);
  EXPECT_EQ(finish(keychain.recoverExternalPinMergeWhileConfigurationLocked()).error(), RemoteFailure::storage);
  EXPECT_EQ(keychainCalls(), 0u);
  EXPECT_FALSE(fs::exists(directory()));
}

TEST_F(KeychainStoreTest, LoadAnswersNothingLockedOrStorage) {
  auto keychain = store();
  EXPECT_EQ(finish(keychain.load()).value(), std::nullopt);

  ASSERT_EQ(sim({"keychain", "lock"}).exit, 0);
  EXPECT_EQ(finish(keychain.load()).error(), RemoteKeychainReadFailure::locked);
  ASSERT_EQ(sim({"keychain", "unlock"}).exit, 0);
  ASSERT_EQ(sim({"keychain", "fault", "-25291"}).exit, 0);
  EXPECT_EQ(finish(keychain.load()).error(), RemoteKeychainReadFailure::locked);
  ASSERT_EQ(sim({"keychain", "fault", "-1"}).exit, 0);
  EXPECT_EQ(finish(keychain.load()).error(), RemoteFailure::storage);
}

TEST_F(KeychainStoreTest, SaveAddsThenUpdatesAndNamesTheRecordInTheAuthorityFile) {
  auto keychain = store();
  const auto first = mergeableRecord();
  ASSERT_TRUE(finish(keychain.save(first)));
  EXPECT_EQ(finish(keychain.load()).value(), first);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(first).value());

  const std::string itemPath =
      simHome().path(platform::sim::keychainItemFacility(kKeychainService, "remote-host-v1.production",
                                                         kKeychainGroup)) +
      ".json";
  const auto item = platform::sim::readStateFile(itemPath).value();
  EXPECT_EQ(item["accessible"], "whenUnlockedThisDeviceOnly");
  EXPECT_EQ(item["dataProtection"], true);
  EXPECT_EQ(item["synchronizable"], false);

  auto second = first;
  second.revision = RemoteConfiguration::newRevision();
  ASSERT_TRUE(finish(keychain.save(second)));
  EXPECT_EQ(finish(keychain.load()).value(), second);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(second).value());
  EXPECT_EQ(platform::sim::readStateFile(itemPath).value()["createdAt"], item["createdAt"]);
  const auto calls = platform::sim::readRecords(simHome(), "keychain-log.jsonl").value();
  size_t adds = 0;
  for (const auto& call : calls) adds += call["call"] == "add" ? 1 : 0;
  EXPECT_EQ(adds, 1u);
}

TEST_F(KeychainStoreTest, TheStoredRecordIsLimitedTo65536Bytes) {
  auto keychain = store();
  const auto largest = recordOfSize(RemoteKeychain::maximumRecordBytes);
  ASSERT_EQ(encodedSize(largest), RemoteKeychain::maximumRecordBytes);
  ASSERT_TRUE(finish(keychain.save(largest)));
  EXPECT_EQ(finish(keychain.load()).value(), largest);

  auto tooLarge = largest;
  *tooLarge.pendingHostDisable = *tooLarge.pendingHostDisable * 10 + 1;
  ASSERT_EQ(encodedSize(tooLarge), RemoteKeychain::maximumRecordBytes + 1);
  EXPECT_EQ(finish(keychain.save(tooLarge)).error(), RemoteFailure::limited);
  EXPECT_EQ(finish(keychain.load()).value(), largest);
}

TEST_F(KeychainStoreTest, ARecordWithATokenIsNeverStored) {
  auto keychain = store();
  ASSERT_TRUE(finish(keychain.save(storableRecord())));
  const std::string before = fileContents(authorityPath());
  auto withToken = storableRecord();
  withToken.nativeToken = "x";
  EXPECT_EQ(finish(keychain.save(withToken)).error(), RemoteFailure::storage);
  EXPECT_EQ(fileContents(authorityPath()), before);
}

TEST_F(KeychainStoreTest, OfTwoRacingSavesTheOneWhosePendingTagWasReplacedFails) {
  auto keychain = store();
  auto a = mergeableRecord();
  auto b = mergeableRecord();
  b.revision = RemoteConfiguration::newRevision();

  HeldDetachedWork::reset();
  RemoteKeychainTestHooks::saveAfterPendingTag = HeldDetachedWork::hold;
  auto resultA = std::make_shared<std::optional<Expected<void, RemoteError>>>();
  [](QCoro::Task<Expected<void, RemoteError>> running, auto into) -> QCoro::Task<> {
    into->emplace(co_await running);
  }(keychain.save(a), resultA);
  ASSERT_TRUE(spinUntil(HeldDetachedWork::reached));
  RemoteKeychainTestHooks::saveAfterPendingTag = nullptr;

  EXPECT_TRUE(finish(keychain.save(b)));
  HeldDetachedWork::release();
  ASSERT_TRUE(spinUntil([&] { return resultA->has_value(); }));
  EXPECT_EQ((*resultA)->error(), RemoteFailure::conflict);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(b).value());
  EXPECT_EQ(finish(keychain.load()).value(), b);
}

TEST_F(KeychainStoreTest, AHeldStoreLockIsBusyAfterFiveSecondsOfUptime) {
  auto keychain = store();
  ASSERT_TRUE(finish(keychain.save(storableRecord())));
  const platform::UniqueFd holder(::open((directory() + "/remote-configuration-store.lock").c_str(), O_RDWR));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  const auto started = clock_.uptime();
  EXPECT_EQ(finish(keychain.save(storableRecord())).error(), RemoteFailure::busy);
  const auto waited = clock_.uptime() - started;
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_LE(waited, std::chrono::milliseconds(5500));
}

TEST_F(KeychainStoreTest, ALockFileThatIsNotAnEmptyPrivateFileIsStorage) {
  fs::create_directories(directory());
  const fs::path lock = fs::path(directory()) / "remote-configuration-store.lock";
  const auto wait = steppedWait();
  const auto storeLockFailure = [&] {
    const auto taken = RemoteKeychain::storeLock(directory(), RemoteKeychain::storeLockName, nullptr, wait);
    return taken ? std::nullopt : taken.error().failure();
  };
  const auto reset = [&] {
    fs::remove(lock);
    fs::remove(fs::path(directory()) / "other");
  };

  std::ofstream(fs::path(directory()) / "other") << "";
  fs::create_symlink(fs::path(directory()) / "other", lock);
  EXPECT_EQ(storeLockFailure(), RemoteFailure::storage) << "symbolic link";
  reset();
  std::ofstream(lock) << "";
  ::chmod(lock.c_str(), 0600);
  fs::create_hard_link(lock, fs::path(directory()) / "other");
  EXPECT_EQ(storeLockFailure(), RemoteFailure::storage) << "second link";
  reset();
  std::ofstream(lock) << "";
  ::chmod(lock.c_str(), 0640);
  EXPECT_EQ(storeLockFailure(), RemoteFailure::storage) << "group-readable";
  reset();
  std::ofstream(lock) << "x";
  ::chmod(lock.c_str(), 0600);
  EXPECT_EQ(storeLockFailure(), RemoteFailure::storage) << "not empty";
  reset();
  EXPECT_EQ(storeLockFailure(), std::nullopt) << "created";
}

TEST_F(KeychainStoreTest, CommitmentIgnoresOnlyTheOrderOfPinsAndCapabilities) {
  auto record = configurationOf(5, 6);
  record.enabled = true;
  auto pin = pinOf(identityOf(7, 8), {RemoteCapability::statusRead, RemoteCapability::displayRead});
  pin.controlVersion = 1;
  record.pins.push_back(pin);
  EXPECT_EQ(RemoteKeychain::configurationCommitment(record).value(), "fDjDd5f40HCslOjIwYE-b2iWUTRXAHok4jOoZoswLi0");

  auto twoPins = record;
  twoPins.pins.push_back(pinOf(identityOf(9, 10), {RemoteCapability::displayWrite, RemoteCapability::controlRead}));
  auto reordered = twoPins;
  std::swap(reordered.pins[0], reordered.pins[1]);
  EXPECT_EQ(RemoteKeychain::configurationCommitment(reordered).value(),
            RemoteKeychain::configurationCommitment(twoPins).value());

  auto revised = record;
  revised.revision = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  EXPECT_NE(RemoteKeychain::configurationCommitment(revised).value(),
            RemoteKeychain::configurationCommitment(record).value());
}

}  // namespace
}  // namespace tw::testing
