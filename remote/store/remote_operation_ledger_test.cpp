#include "remote/store/remote_operation_ledger.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_sql.hpp"
#include "remote/store/remote_ledger_test_hooks.hpp"
#include "remote/store/testing_remote_ledger.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::filledDigest;
using testing::ledgerCallFailure;
using testing::kLedgerOperation;
using testing::kLedgerPeer;
using testing::LedgerFolder;
using testing::RawLedgerDatabase;

mode_t ledgerModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string ledgerFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeLedgerFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
  ASSERT_TRUE(fd) << path;
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::fchmod(fd.get(), mode);
}

class RemoteOperationLedgerTest : public ::testing::Test {
 protected:
  Expected<std::string, RemoteError> reserve(uint8_t digest, std::string_view peer = kLedgerPeer,
                                             std::string_view id = kLedgerOperation) {
    return ledger_.reserve(peer, id, filledDigest(digest));
  }

  LedgerFolder folder_;
  RemoteOperationLedger ledger_{folder_.ledger().string()};
};

TEST_F(RemoteOperationLedgerTest, FirstReserveCreatesThePrivateStoreItsMarkerAndToken) {
  const auto token = reserve(0x22);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token,
            "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q.LMCrnVd5QKWIFyFAZIcQXuB__r99OOQF1OyzbQAb6Ts."
            "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI");

  EXPECT_EQ(ledgerModeOf(folder_.parent()), 0700u);
  EXPECT_EQ(ledgerModeOf(folder_.store()), 0700u);
  EXPECT_EQ(ledgerModeOf(folder_.store() / "owner.lock"), 0600u);
  EXPECT_EQ(ledgerModeOf(folder_.database()), 0600u);
  EXPECT_EQ(ledgerModeOf(folder_.ledger()), 0600u);

  const std::string marker = ledgerFileBytes(folder_.ledger());
  ASSERT_EQ(marker.size(), 64u);
  EXPECT_TRUE(marker.starts_with("TWK-REMOTE-LEDGER/2\n"));
  EXPECT_EQ(marker.back(), '\n');
  RawLedgerDatabase raw(folder_.database());
  const auto id = raw.rows("SELECT dbid FROM metadata");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(marker.substr(20, 43), RemoteBytes::encode(id[0][0]));

  EXPECT_EQ(raw.integer("PRAGMA application_id"), 1415007026);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(raw.rows("SELECT name,sql FROM sqlite_master ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"metadata", ledger_sql::kCreateMetadata},
                                                   {"operations", ledger_sql::kCreateOperations}}));
  EXPECT_EQ(raw.integer("SELECT ready FROM metadata"), 1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM operations WHERE tag_scheme=2 AND state=0"), 1);
}

TEST_F(RemoteOperationLedgerTest, RepeatsAreAnsweredFromTheLedger) {
  const auto token = reserve(0x22);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(ledgerCallFailure(reserve(0x22)), RemoteFailure::indeterminate);
  EXPECT_EQ(ledgerCallFailure(reserve(0x33)), RemoteFailure::conflict);

  ASSERT_TRUE(ledger_.complete(*token));
  EXPECT_EQ(ledgerCallFailure(reserve(0x22)), RemoteFailure::operationAlreadyCompleted);
  EXPECT_EQ(ledgerCallFailure(reserve(0x33)), RemoteFailure::conflict);

  // The same operation id of another peer is another operation.
  const std::string otherPeer = RemoteBytes::encode(filledDigest(0x11));
  const auto other = reserve(0x33, otherPeer);
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->starts_with(otherPeer + "."));
  EXPECT_TRUE(ledger_.complete(*other));
}

TEST_F(RemoteOperationLedgerTest, MalformedReservationsAreRefusedBeforeAnyFileIsMade) {
  const auto digest = filledDigest(0x22);
  const auto shortDigest = filledDigest(0x22, 31);
  const std::string shortPeer = RemoteBytes::encode(filledDigest(0x11, 31));
  const std::string paddedPeer = std::string(kLedgerPeer) + "=";
  struct Case {
    std::string_view what;
    std::string_view peer;
    std::string_view id;
    std::span<const uint8_t> digest;
    std::optional<std::span<const uint8_t>> legacyDigest;
  };
  const Case cases[] = {
      {"a peer of 31 bytes", shortPeer, kLedgerOperation, digest, std::nullopt},
      {"a peer padded", paddedPeer, kLedgerOperation, digest, std::nullopt},
      {"an upper-case id", kLedgerPeer, "3F2504E0-4F89-41D3-9A0C-0305E82C3301", digest, std::nullopt},
      {"an id of version 1", kLedgerPeer, "3f2504e0-4f89-11d3-9a0c-0305e82c3301", digest, std::nullopt},
      {"a digest of 31 bytes", kLedgerPeer, kLedgerOperation, shortDigest, std::nullopt},
      {"a legacy digest of 31 bytes", kLedgerPeer, kLedgerOperation, digest, shortDigest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ledgerCallFailure(ledger_.reserve(c.peer, c.id, c.digest, c.legacyDigest)),
              RemoteFailure::protocolError)
        << c.what;
  }
  EXPECT_FALSE(fs::exists(folder_.parent()));
}

TEST_F(RemoteOperationLedgerTest, CompleteAnswersIndeterminateForAnyTokenItCannotFinish) {
  const auto token = reserve(0x22);
  ASSERT_TRUE(token) << token.error();
  const std::string peer = kLedgerPeer;
  const std::string key = token->substr(44, 43);
  const std::string tag = token->substr(88);
  const std::string short31 = RemoteBytes::encode(filledDigest(0x44, 31));
  const std::string neverReserved = RemoteBytes::encode(filledDigest(0x55));
  const std::string otherTag = RemoteBytes::encode(filledDigest(0x33));
  const std::string cases[] = {
      peer + "." + key,
      peer + "." + key + "." + tag + "." + tag,
      peer + ".." + tag,
      peer + "." + key + "." + short31,
      peer + "." + neverReserved + "." + tag,
      peer + "." + key + "." + otherTag,
  };
  for (const auto& bad : cases)
    EXPECT_EQ(ledgerCallFailure(ledger_.complete(bad)), RemoteFailure::indeterminate) << bad;

  ASSERT_TRUE(ledger_.complete(*token));
  EXPECT_EQ(ledgerCallFailure(ledger_.complete(*token)), RemoteFailure::indeterminate);
  EXPECT_EQ(ledgerCallFailure(reserve(0x22)), RemoteFailure::operationAlreadyCompleted);
}

TEST_F(RemoteOperationLedgerTest, ADamagedStoreIsRefusedAndLeftAsItIs) {
  const auto otherMarker = [](const LedgerFolder& f) {
    fs::remove(f.ledger());
    writeLedgerFile(f.ledger(), "TWK-REMOTE-LEDGER/2\n" + RemoteBytes::encode(filledDigest(0x77)) + "\n", 0600);
  };
  struct Case {
    std::string_view what;
    std::function<void(const LedgerFolder&)> damage;
  };
  const Case cases[] = {
      {"a group-readable database", [](const LedgerFolder& f) { fs::permissions(f.database(), fs::perms(0640)); }},
      {"a second link to the database",
       [](const LedgerFolder& f) { fs::create_hard_link(f.database(), f.store() / "copy"); }},
      {"a group-readable journal",
       [](const LedgerFolder& f) { writeLedgerFile(f.store() / "operations.sqlite3-journal", "", 0644); }},
      {"a group-readable write-ahead log",
       [](const LedgerFolder& f) { writeLedgerFile(f.store() / "operations.sqlite3-wal", "", 0644); }},
      {"an open store directory", [](const LedgerFolder& f) { fs::permissions(f.store(), fs::perms(0750)); }},
      {"a group-writable parent", [](const LedgerFolder& f) { fs::permissions(f.parent(), fs::perms(0770)); }},
      {"a deleted marker", [](const LedgerFolder& f) { fs::remove(f.ledger()); }},
      {"a marker of another store", otherMarker},
      {"a schema text changed by one character",
       [](const LedgerFolder& f) {
         RawLedgerDatabase(f.database())
             .exec(
                 "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=replace(sql,'length(peer)=32',"
                 "'length(peer)=33') WHERE name='operations'");
       }},
      {"another application id",
       [](const LedgerFolder& f) { RawLedgerDatabase(f.database()).exec("PRAGMA application_id=1"); }},
      {"another user version",
       [](const LedgerFolder& f) { RawLedgerDatabase(f.database()).exec("PRAGMA user_version=3"); }},
      {"metadata that breaks its rules",
       [](const LedgerFolder& f) {
         RawLedgerDatabase(f.database()).exec("PRAGMA ignore_check_constraints=ON; UPDATE metadata SET legacy_count=5");
       }},
  };
  for (const auto& c : cases) {
    const LedgerFolder folder;
    RemoteOperationLedger ledger(folder.ledger().string());
    const auto token = ledger.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22));
    ASSERT_TRUE(token) << c.what << ": " << token.error();
    c.damage(folder);
    const auto before = ledgerFileBytes(folder.database());

    const std::string otherOperation = "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";
    EXPECT_EQ(ledgerCallFailure(ledger.reserve(kLedgerPeer, otherOperation, filledDigest(0x22))),
              RemoteFailure::storage)
        << c.what;
    EXPECT_EQ(ledgerCallFailure(ledger.complete(*token)), RemoteFailure::indeterminate) << c.what;
    EXPECT_EQ(ledgerFileBytes(folder.database()), before) << c.what;
  }
}

// The ledger keeps its connection between calls: a store whose database was
// replaced or removed since must be the one the next call writes to, never
// the file the connection still holds.
TEST_F(RemoteOperationLedgerTest, ADatabaseReplacedOrRemovedBetweenCallsIsNotWrittenThroughTheOldConnection) {
  struct Case {
    std::string_view what;
    std::function<void(const LedgerFolder&)> change;
    int64_t rowsAfter;
  };
  const Case cases[] = {
      {"replaced by a copy of itself",
       [](const LedgerFolder& f) {
         fs::copy_file(f.database(), f.store() / "copy");
         fs::rename(f.store() / "copy", f.database());
       },
       2},
      {"removed with its store and marker",
       [](const LedgerFolder& f) {
         fs::remove_all(f.store());
         fs::remove(f.ledger());
       },
       1},
  };
  for (const auto& c : cases) {
    const LedgerFolder folder;
    RemoteOperationLedger ledger(folder.ledger().string());
    const auto first = ledger.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22));
    ASSERT_TRUE(first) << c.what << ": " << first.error();
    c.change(folder);

    const auto second = ledger.reserve(kLedgerPeer, "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d", filledDigest(0x22));
    ASSERT_TRUE(second) << c.what << ": " << second.error();
    EXPECT_TRUE(ledger.complete(*second)) << c.what;
    RawLedgerDatabase raw(folder.database());
    EXPECT_EQ(raw.integer("SELECT count(*) FROM operations"), c.rowsAfter) << c.what;
    EXPECT_EQ(raw.integer("SELECT count(*) FROM operations WHERE state=1"), 1) << c.what;
  }
}

TEST_F(RemoteOperationLedgerTest, TwoLedgersOfOneStoreSeeEachOthersWritesAndHoldNoLockBetweenCalls) {
  RemoteOperationLedger other(folder_.ledger().string());
  const auto token = reserve(0x22);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(ledgerCallFailure(other.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22))),
            RemoteFailure::indeterminate);
  ASSERT_TRUE(other.complete(*token));
  EXPECT_EQ(ledgerCallFailure(reserve(0x22)), RemoteFailure::operationAlreadyCompleted);
  EXPECT_EQ(ledgerCallFailure(other.complete(*token)), RemoteFailure::indeterminate);

  // Neither connection holds a lock while no call runs: another writer gets
  // the whole database at once, and what it wrote is seen by the next call.
  RawLedgerDatabase writer(folder_.database());
  writer.exec("BEGIN EXCLUSIVE");
  writer.exec("UPDATE metadata SET retired=1");
  writer.exec("COMMIT");
  EXPECT_EQ(ledgerCallFailure(reserve(0x33, kLedgerPeer, "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d")),
            RemoteFailure::storage);
  EXPECT_EQ(ledgerCallFailure(other.reserve(kLedgerPeer, "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d", filledDigest(0x33))),
            RemoteFailure::storage);
}

TEST_F(RemoteOperationLedgerTest, AParentThatCannotBeMadeGivesThePlatformsError) {
  writeLedgerFile(folder_.root() / "file", "", 0600);
  RemoteOperationLedger ledger((folder_.root() / "file" / "ledgers" / "L").string());
  const auto result = ledger.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure(), std::nullopt) << result.error();
  EXPECT_NE(result.error().description().find("Not a directory"), std::string::npos) << result.error();
}

// The ledger that the hook below calls into while a reservation is running,
// and what those calls answered.
RemoteOperationLedger* runningLedger = nullptr;
std::vector<std::optional<RemoteFailure>> answersWhileRunning;

void callAgainFromAnotherThread() {
  std::thread([] {
    const auto digest = filledDigest(0x33);
    const std::string id = "9b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";
    answersWhileRunning.push_back(ledgerCallFailure(runningLedger->reserve(kLedgerPeer, id, digest)));
    RemoteOperationLedger sameStore(runningLedger->directory());
    answersWhileRunning.push_back(ledgerCallFailure(sameStore.reserve(kLedgerPeer, id, digest)));
  }).join();
}

TEST_F(RemoteOperationLedgerTest, CallsThatMeetARunningOneAreBusyAtOnce) {
  ASSERT_TRUE(reserve(0x11, kLedgerPeer, "0b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d"));  // the store exists
  runningLedger = &ledger_;
  answersWhileRunning.clear();
  RemoteLedgerTestHooks::beforeReserveCommit = callAgainFromAnotherThread;
  const auto token = reserve(0x22);
  RemoteLedgerTestHooks::beforeReserveCommit = nullptr;

  EXPECT_TRUE(token) << token.error();
  EXPECT_EQ(answersWhileRunning, (std::vector<std::optional<RemoteFailure>>{RemoteFailure::busy, RemoteFailure::busy}));
}

TEST_F(RemoteOperationLedgerTest, AnotherConnectionWritingMakesReserveBusyNotStorage) {
  ASSERT_TRUE(reserve(0x11, kLedgerPeer, "0b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d"));
  RawLedgerDatabase writer(folder_.database());
  writer.exec("BEGIN IMMEDIATE");
  EXPECT_EQ(ledgerCallFailure(reserve(0x22)), RemoteFailure::busy);
  writer.exec("ROLLBACK");
  EXPECT_TRUE(reserve(0x22));
}

}  // namespace
}  // namespace tw
