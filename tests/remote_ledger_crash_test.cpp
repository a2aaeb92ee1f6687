#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote/store/testing_remote_ledger.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFirstOperation[] = "0b2c4e6a-8d0f-4a1b-8c3d-5e7f9a1b3c5d";

std::string crashProgram() { return (buildDirectory() / "tw_ledger_crash").string(); }

// The wait status of the crash program run with `arguments` to its end.
int runCrashProgram(const std::vector<std::string>& arguments) {
  const auto pid = platform::spawnProgram(crashProgram(), arguments, std::nullopt, {});
  EXPECT_TRUE(pid);
  if (!pid) return -1;
  int status = 0;
  ::waitpid(*pid, &status, 0);
  return status;
}

TEST(RemoteLedgerCrash, AReservationKilledBeforeItsCommitLeavesNoRow) {
  const LedgerFolder folder;
  RemoteOperationLedger ledger(folder.ledger().string());
  const auto first = ledger.reserve(kLedgerPeer, kFirstOperation, filledDigest(0x11));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(ledger.complete(*first));

  const int status = runCrashProgram(
      {"reserve", folder.ledger().string(), kLedgerPeer, kLedgerOperation, RemoteBytes::encode(filledDigest(0x22))});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  // The killed transaction left its journal behind, for the next connection
  // to roll back.
  EXPECT_TRUE(fs::exists(folder.database().string() + "-journal"));

  const auto again = ledger.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(ledger.complete(*again));
  EXPECT_EQ(ledger.reserve(kLedgerPeer, kFirstOperation, filledDigest(0x11)).error(),
            RemoteFailure::operationAlreadyCompleted);
  RawLedgerDatabase raw(folder.database());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM operations WHERE state=1"), 2);
  EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
}

// A migration killed at `mode`'s point is finished by the next pass, which
// accepts the rows already committed and removes the archive.
void expectAKilledMigrationToBeResumed(const std::string& mode, int entries, int64_t rowsBeforeResume) {
  const LedgerFolder folder;
  const auto rows = writeLegacyLedger(folder.ledger(), manyLegacyEntries(entries));
  const int status = runCrashProgram({mode, folder.ledger().string()});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << mode << " status " << status;

  // Swapped: the marker stands at D, the legacy directory in the archive
  // slot, and the store is not ready for ordinary calls yet.
  EXPECT_TRUE(fs::is_regular_file(folder.ledger())) << mode;
  EXPECT_TRUE(fs::is_directory(folder.store() / "legacy")) << mode;
  EXPECT_EQ(RawLedgerDatabase(folder.database()).integer("SELECT count(*) FROM operations"), rowsBeforeResume) << mode;
  RemoteOperationLedger ledger(folder.ledger().string());
  EXPECT_EQ(ledger.reserve(kLedgerPeer, kFirstOperation, filledDigest(0x11)).error(), RemoteFailure::storage) << mode;

  const auto migrated = RemoteOperationLedger::migrate(folder.ledger().string());
  ASSERT_TRUE(migrated) << mode << ": " << migrated.error();
  EXPECT_FALSE(fs::exists(folder.store() / "legacy")) << mode;
  EXPECT_EQ(RawLedgerDatabase(folder.database()).operations(), rows) << mode;
  EXPECT_TRUE(ledger.reserve(kLedgerPeer, kFirstOperation, filledDigest(0x11))) << mode;
}

TEST(RemoteLedgerCrash, AMigrationKilledAfterTheSwapIsFinishedByTheNextPass) {
  expectAKilledMigrationToBeResumed("migrate-after-swap", 3, 0);
}

TEST(RemoteLedgerCrash, AMigrationKilledInsideTheImportResumesAfterItsFirstBatch) {
  expectAKilledMigrationToBeResumed("migrate-in-import", 300, 128);
}

TEST(RemoteLedgerCrash, AnotherProcessHoldingTheStoreMakesCallsBusy) {
  const LedgerFolder folder;
  RemoteOperationLedger ledger(folder.ledger().string());
  const auto token = ledger.reserve(kLedgerPeer, kFirstOperation, filledDigest(0x11));
  ASSERT_TRUE(token) << token.error();

  auto input = platform::makePipe();
  auto output = platform::makePipe();
  ASSERT_TRUE(input && output);
  const auto pid = platform::spawnProgram(crashProgram(), {"hold-lock", (folder.store() / "owner.lock").string()},
                                          std::nullopt, {input->read.get(), output->write.get(), -1});
  ASSERT_TRUE(pid);
  input->read.reset();
  output->write.reset();
  char held[5] = {};
  ASSERT_EQ(::read(output->read.get(), held, sizeof held), 5);

  EXPECT_EQ(ledger.reserve(kLedgerPeer, kLedgerOperation, filledDigest(0x22)).error(), RemoteFailure::busy);
  EXPECT_EQ(ledger.complete(*token).error(), RemoteFailure::indeterminate);

  input->write.reset();
  int status = 0;
  ::waitpid(*pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(ledger.complete(*token));
}

}  // namespace
}  // namespace tw::testing
