// Stands in for a process that uses the remote configuration store of a
// simulated Mac (its HOME) with the build's production relay deployment, for
// the tests that stop a pin merge half-way and recover in another process.
//
//   tw_pin_merge_crash merge DIRECTORY STEP
//     Adds the pin of identity (9, 10) to the stored record and is killed
//     (SIGKILL) right after step STEP (1 to 5) of the merge's crash-safe
//     sequence. Exit status 2 when the merge ended without reaching it.
//   tw_pin_merge_crash recover DIRECTORY
//     Recovers under both locks and prints "true", "false" or the error.
//   tw_pin_merge_crash save DIRECTORY REVISION
//     Stores the stored record again with REVISION. Exit status 1 on failure.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sim/security/sim_keychain.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/store/remote_keychain.hpp"
#include "remote/store/remote_pin_merge_intent_store.hpp"

namespace {

int killAfterStep = 0;

void killAtTheChosenStep(int step) {
  if (step == killAfterStep) ::raise(SIGKILL);
}

// Runs one store operation to its end on this program's event loop.
template <class T>
T runToEnd(QCoro::Task<T> task) {
  std::optional<T> result;
  [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<> {
    into.emplace(co_await running);
  }(std::move(task), result);
  while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return std::move(*result);
}

int merge(tw::RemoteKeychain& store, int step) {
  const auto stored = runToEnd(store.load());
  if (!stored || !*stored) return 64;
  const auto tag = tw::RemoteAuthority::tag(**stored);
  if (!tag) return 64;
  killAfterStep = step;
  tw::RemotePinMergeIntentStore::afterPerformStepForTesting = killAtTheChosenStep;
  const auto merged = runToEnd(store.mergeExternalPin(
      tw::testing::pinOf(tw::testing::identityOf(9, 10), {tw::RemoteCapability::displayRead}), **stored, *tag,
      nullptr, {}));
  std::fprintf(stderr, "merge ended: %s\n", merged ? "merged" : merged.error().description().c_str());
  return 2;
}

int recover(tw::RemoteKeychain& store) {
  const auto recovered = runToEnd(store.recoverExternalPinMerge(nullptr, {}));
  std::printf("%s\n", recovered ? (*recovered ? "true" : "false") : recovered.error().description().c_str());
  return 0;
}

int save(tw::RemoteKeychain& store, const std::string& revision) {
  auto stored = runToEnd(store.load());
  if (!stored || !*stored) return 1;
  (*stored)->revision = revision;
  const auto saved = runToEnd(store.save(**stored));
  if (!saved) std::fprintf(stderr, "save failed: %s\n", saved.error().description().c_str());
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto home = tw::platform::sim::SimHome::fromEnvironment();
  if (!home) return 64;
  tw::platform::sim::SimKeychain keychain(*home);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3) return 64;
  tw::RemoteKeychain store("com.vesk.Quorvane.remote-host", "K7W2P9X4QZ.com.vesk.Quorvane", argv[2], keychain);
  if (mode == "merge" && argc == 4) return merge(store, std::atoi(argv[3]));
  if (mode == "recover" && argc == 3) return recover(store);
  if (mode == "save" && argc == 4) return save(store, argv[3]);
  std::fprintf(stderr,
               "usage: tw_pin_merge_crash merge DIRECTORY STEP | recover DIRECTORY | save DIRECTORY REVISION\n");
  return 64;
}
