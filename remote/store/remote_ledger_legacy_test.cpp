#include "remote/store/remote_ledger_legacy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_test_hooks.hpp"
#include "remote/store/testing_remote_ledger.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::filledDigest;
using testing::ledgerCallFailure;
using testing::kLedgerPeer;
using testing::LedgerFolder;
using testing::LegacyEntrySpec;
using testing::RawLedgerDatabase;

const std::string kOtherPeer = RemoteBytes::encode(filledDigest(0x11));
constexpr char kFirstId[] = "0b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";
constexpr char kSecondId[] = "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";
constexpr char kNewId[] = "5b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";

// Two peers, three entries: completed, reserved, and the first id again
// from the other peer.
const std::vector<LegacyEntrySpec> kThreeEntries = {
    {kLedgerPeer, kFirstId, 0x31, 1},
    {kLedgerPeer, kSecondId, 0x32, 0},
    {kOtherPeer, kFirstId, 0x33, 1},
};

class RemoteLedgerLegacyTest : public ::testing::Test {
 protected:
  Expected<std::string, RemoteError> reserveWithLegacy(const std::string& peer, const std::string& id,
                                                       uint8_t legacyByte) {
    const auto digest = filledDigest(0x77);
    const auto legacy = filledDigest(legacyByte);
    return RemoteOperationLedger(folder_.ledger().string()).reserve(peer, id, digest, legacy);
  }

  bool isMarker(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 64;
  }

  LedgerFolder folder_;
};

TEST_F(RemoteLedgerLegacyTest, MigratesEveryEntryIntoARowOfTheOlderScheme) {
  const auto rows = testing::writeLegacyLedger(folder_.ledger(), kThreeEntries);
  EXPECT_EQ(ledgerCallFailure(reserveWithLegacy(kLedgerPeer, kNewId, 0x31)), RemoteFailure::storage);

  ASSERT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));
  EXPECT_TRUE(isMarker(folder_.ledger()));
  EXPECT_FALSE(fs::exists(folder_.store() / "legacy"));
  RawLedgerDatabase raw(folder_.database());
  EXPECT_EQ(raw.operations(), rows);
  EXPECT_EQ(raw.integer("SELECT ready FROM metadata"), 1);

  EXPECT_EQ(ledgerCallFailure(reserveWithLegacy(kLedgerPeer, kFirstId, 0x31)),
            RemoteFailure::operationAlreadyCompleted);
  EXPECT_EQ(ledgerCallFailure(reserveWithLegacy(kLedgerPeer, kSecondId, 0x32)), RemoteFailure::indeterminate);
  EXPECT_EQ(ledgerCallFailure(reserveWithLegacy(kOtherPeer, kFirstId, 0x31)), RemoteFailure::conflict);
  EXPECT_TRUE(reserveWithLegacy(kLedgerPeer, kNewId, 0x31));
  // A second pass finds a finished store and leaves it as it is.
  EXPECT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));
}

TEST_F(RemoteLedgerLegacyTest, AnEmptyLegacyDirectoryBecomesAnEmptyReadyStore) {
  testing::writeLegacyLedger(folder_.ledger(), {});
  ASSERT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));
  EXPECT_TRUE(isMarker(folder_.ledger()));
  EXPECT_FALSE(fs::exists(folder_.store() / "legacy"));
  RawLedgerDatabase raw(folder_.database());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM operations"), 0);
  EXPECT_EQ(raw.integer("SELECT ready FROM metadata"), 1);
  EXPECT_EQ(raw.integer("SELECT legacy_count FROM metadata"), 0);
}

TEST_F(RemoteLedgerLegacyTest, AnyRefusedEntryFailsTheMigrationAndLeavesTheDirectoryUntouched) {
  const LegacyEntrySpec extra{kLedgerPeer, kNewId, 0x44, 0};
  struct Case {
    std::string_view what;
    std::function<void(const fs::path&)> spoil;
  };
  const Case cases[] = {
      {"an entry of 32 bytes", [&](const fs::path& d) { testing::writeLegacyEntry(d, extra, std::string(32, 'a')); }},
      {"an entry of 34 bytes", [&](const fs::path& d) { testing::writeLegacyEntry(d, extra, std::string(34, 0)); }},
      {"a state byte 2",
       [&](const fs::path& d) { testing::writeLegacyEntry(d, extra, std::string(32, 'a') + '\x02'); }},
      {"a name of 31 bytes",
       [&](const fs::path& d) {
         fs::rename(testing::writeLegacyEntry(d, extra), d / kLedgerPeer / RemoteBytes::encode(filledDigest(1, 31)));
       }},
      {"a group-readable entry",
       [&](const fs::path& d) { fs::permissions(testing::writeLegacyEntry(d, extra), fs::perms(0644)); }},
      {"an entry with a second link",
       [&](const fs::path& d) { fs::create_hard_link(testing::writeLegacyEntry(d, extra), d.parent_path() / "x"); }},
      {"a link in place of a peer directory",
       [&](const fs::path& d) {
         const auto elsewhere = d.parent_path() / "elsewhere";
         testing::writeLegacyEntry(elsewhere, {RemoteBytes::encode(filledDigest(0x66)), kNewId, 0x44, 0});
         fs::create_directory_symlink(elsewhere / RemoteBytes::encode(filledDigest(0x66)),
                                      d / RemoteBytes::encode(filledDigest(0x66)));
       }},
  };
  for (const auto& c : cases) {
    const LedgerFolder folder;
    testing::writeLegacyLedger(folder.ledger(), kThreeEntries);
    c.spoil(folder.ledger());
    const auto before = testing::treeListing(folder.ledger());

    EXPECT_EQ(ledgerCallFailure(RemoteOperationLedger::migrate(folder.ledger().string())), RemoteFailure::storage)
        << c.what;
    EXPECT_EQ(testing::treeListing(folder.ledger()), before) << c.what;
    EXPECT_FALSE(fs::exists(folder.store() / "legacy")) << c.what;
  }
}

// The commits the trace hook saw, by entries handled so far.
std::vector<int64_t> importCommits;
void recordImportCommit(int64_t entries) { importCommits.push_back(entries); }

TEST_F(RemoteLedgerLegacyTest, ImportsCommitEvery128Entries) {
  const auto rows = testing::writeLegacyLedger(folder_.ledger(), testing::manyLegacyEntries(300));
  importCommits.clear();
  RemoteLedgerTestHooks::legacyImportCommitted = recordImportCommit;
  const auto migrated = RemoteOperationLedger::migrate(folder_.ledger().string());
  RemoteLedgerTestHooks::legacyImportCommitted = nullptr;

  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(importCommits, (std::vector<int64_t>{128, 256, 300}));
  EXPECT_EQ(RawLedgerDatabase(folder_.database()).operations(), rows);
}

TEST_F(RemoteLedgerLegacyTest, ADirectoryChangedAfterItsManifestWasRecordedIsRefusedUntilItIsBack) {
  testing::writeLegacyLedger(folder_.ledger(), kThreeEntries);
  // An archive slot that holds no marker stops the first pass right after it
  // recorded the manifest.
  fs::create_directories(folder_.store() / "legacy");
  fs::permissions(folder_.store(), fs::perms::owner_all);
  fs::permissions(folder_.store() / "legacy", fs::perms::owner_all);
  ASSERT_EQ(ledgerCallFailure(RemoteOperationLedger::migrate(folder_.ledger().string())), RemoteFailure::storage);
  {
    RawLedgerDatabase raw(folder_.database());
    EXPECT_EQ(raw.integer("SELECT had_legacy FROM metadata"), 1);
    EXPECT_EQ(raw.integer("SELECT legacy_count FROM metadata"), 3);
  }
  fs::remove(folder_.store() / "legacy");

  const auto added = testing::writeLegacyEntry(folder_.ledger(), {kOtherPeer, kNewId, 0x55, 0});
  EXPECT_EQ(ledgerCallFailure(RemoteOperationLedger::migrate(folder_.ledger().string())), RemoteFailure::storage);
  EXPECT_EQ(RawLedgerDatabase(folder_.database()).integer("SELECT ready FROM metadata"), 0);
  EXPECT_TRUE(fs::is_directory(folder_.ledger()));

  fs::remove(added);
  ASSERT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));
  EXPECT_EQ(RawLedgerDatabase(folder_.database()).integer("SELECT count(*) FROM operations"), 3);
}

TEST_F(RemoteLedgerLegacyTest, MaintenanceFinishesAStoreThatWasLeftUnready) {
  ASSERT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));  // a new, empty store
  RawLedgerDatabase(folder_.database()).exec("UPDATE metadata SET ready=0");
  fs::remove(folder_.ledger());

  RemoteOperationLedger ledger(folder_.ledger().string());
  EXPECT_EQ(ledgerCallFailure(ledger.reserve(kLedgerPeer, kNewId, filledDigest(0x22))), RemoteFailure::storage);
  ASSERT_TRUE(RemoteOperationLedger::migrate(folder_.ledger().string()));
  EXPECT_TRUE(isMarker(folder_.ledger()));
  EXPECT_TRUE(ledger.reserve(kLedgerPeer, kNewId, filledDigest(0x22)));
}

TEST_F(RemoteLedgerLegacyTest, RetiringNothingCreatesNothing) {
  ASSERT_TRUE(RemoteOperationLedger::retire(folder_.ledger().string()));
  EXPECT_TRUE(fs::is_empty(folder_.root()));
}

TEST_F(RemoteLedgerLegacyTest, ARetiredStoreRefusesEverythingButAnotherRetire) {
  RemoteOperationLedger ledger(folder_.ledger().string());
  const auto token = ledger.reserve(kLedgerPeer, kFirstId, filledDigest(0x22));
  ASSERT_TRUE(token) << token.error();
  ASSERT_TRUE(RemoteOperationLedger::retire(folder_.ledger().string()));

  EXPECT_EQ(ledgerCallFailure(RemoteOperationLedger::migrate(folder_.ledger().string())), RemoteFailure::storage);
  EXPECT_EQ(ledgerCallFailure(ledger.reserve(kLedgerPeer, kSecondId, filledDigest(0x22))), RemoteFailure::storage);
  EXPECT_EQ(ledgerCallFailure(ledger.complete(*token)), RemoteFailure::indeterminate);
  EXPECT_TRUE(RemoteOperationLedger::retire(folder_.ledger().string()));
  EXPECT_EQ(RawLedgerDatabase(folder_.database()).integer("SELECT retired FROM metadata"), 1);
}

}  // namespace
}  // namespace tw
