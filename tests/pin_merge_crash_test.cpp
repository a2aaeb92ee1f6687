#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/mac/services/tool.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/remote_pin_merge_intent_store.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class PinMergeCrashTest : public KeychainStoreTest {
 protected:
  std::string intentPath() const { return directory() + "/remote-pin-merge-intent-v1.production.json"; }
  ProgramRun crashProgram(const QStringList& args) const { return runBuilt("tw_pin_merge_crash", args, home()); }
  QStringList withDirectory(QStringList args) const {
    args.insert(1, QString::fromStdString(directory()));
    return args;
  }
};

TEST_F(PinMergeCrashTest, AMergeKilledAfterAnyStepIsUndoneOrFinishedByTheNextProcess) {
  auto keychain = store();
  const auto record = mergeableRecord();
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(finish(keychain.save(record)));
    const auto killed = crashProgram(withDirectory({"merge", QString::number(step)}));
    EXPECT_EQ(killed.exit, -1) << "step " << step << ": " << killed.err;
    ASSERT_TRUE(fs::exists(intentPath())) << step;

    const auto recovered = crashProgram(withDirectory({"recover"}));
    EXPECT_EQ(recovered.out, "true\n") << "step " << step << ": " << recovered.err;
    EXPECT_FALSE(fs::exists(intentPath())) << step;

    const auto stored = finish(keychain.load()).value().value();
    if (step <= 3) {
      EXPECT_EQ(stored, record) << step;  // S0: the item was never written
    } else {
      EXPECT_EQ(stored.pins.size(), 2u) << step;  // S5: the merged record
    }
    EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(stored).value()) << step;
  }
}

TEST_F(PinMergeCrashTest, ASaveDuringAMergePrevailsAndItsIntentBecomesStale) {
  auto keychain = store();
  const auto record = mergeableRecord();
  ASSERT_TRUE(finish(keychain.save(record)));

  HeldDetachedWork::reset();
  // The merge is held after its item write (S3).
  RemotePinMergeIntentStore::afterPerformStepForTesting = [](int step) {
    if (step == 4) HeldDetachedWork::hold();
  };
  auto merged = std::make_shared<std::optional<Expected<RemoteConfiguration, RemoteError>>>();
  [](QCoro::Task<Expected<RemoteConfiguration, RemoteError>> running, auto into) -> QCoro::Task<> {
    into->emplace(co_await running);
  }(keychain.mergeExternalPin(pinOf(identityOf(9, 10), {RemoteCapability::displayRead}), record,
                              RemoteAuthority::tag(record).value(), nullptr, {}),
    merged);
  ASSERT_TRUE(spinUntil(HeldDetachedWork::reached));
  const std::string mergePending = fileContents(authorityPath());
  ASSERT_EQ(mergePending.size(), 46u);

  // Another process saves: its pending tag replaces the merge's at once, and
  // it waits for the store lock the merge holds.
  const std::string revision = "2c5f39cb-3ab2-42e3-994f-1127e4dda538";
  QProcess saver;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home()));
  saver.setProcessEnvironment(environment);
  saver.start(QString::fromStdString(platform::buildDirectory() + "/tw_pin_merge_crash"),
              withDirectory({"save", QString::fromStdString(revision)}));
  // Once its pending tag is in place and it let go of the authority writer's
  // lock, the saver waits for the store lock.
  ASSERT_TRUE(spinUntil([&] {
    if (fileContents(authorityPath()) == mergePending) return false;
    const auto probe = platform::LockFile::probe(directory() + "/remote-authority-write.lock");
    return probe && !probe->held;
  }));

  HeldDetachedWork::release();
  ASSERT_TRUE(spinUntil([&] { return merged->has_value(); }));
  RemotePinMergeIntentStore::afterPerformStepForTesting = nullptr;
  EXPECT_EQ((*merged)->error(), RemoteFailure::conflict);
  ASSERT_TRUE(saver.waitForFinished(30'000));
  EXPECT_EQ(saver.exitCode(), 0) << saver.readAllStandardError().toStdString();

  // The saver stored what it read, the merge's item write included, under
  // its own revision and tag.
  const auto saved = finish(keychain.load()).value().value();
  EXPECT_EQ(saved.revision, revision);
  EXPECT_EQ(fileContents(authorityPath()), RemoteAuthority::tag(saved).value());
  EXPECT_TRUE(fs::exists(intentPath()));
  EXPECT_TRUE(finish(keychain.recoverExternalPinMerge(nullptr, {})).value());
  EXPECT_FALSE(fs::exists(intentPath()));
}

}  // namespace
}  // namespace tw::testing
