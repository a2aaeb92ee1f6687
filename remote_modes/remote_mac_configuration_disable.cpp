// Turning remote hosting off: the local half (a rotated authority, the
// record saved disabled, the shared-desk approvals retired) takes effect at
// once; the relay half may wait for a later recovery.

#include <qcoro/qcorotask.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_lock_file.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_host_enrollment.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_mode_frame.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {
namespace {

constexpr std::string_view noLocalIdentityLine = R"({"disabled":true,"serverRevocation":"no-local-identity"})";
constexpr std::string_view pendingLine = R"({"disabled":true,"serverRevocation":"pending"})";

void announceChange(const RemoteModeEnvironment& environment) {
  if (environment.center) RemoteMacConfiguration::postChanged(*environment.center, environment.bundleID);
}

// A value no record's tag can match: the remote host refuses all work.
std::string rotatedAuthority() {
  return RemoteBytes::encode(platform::crypto::sha256(platform::crypto::newUuid(platform::crypto::LetterCase::lower)));
}

RemoteConfiguration disabledRecord(const RemoteConfiguration& given) {
  RemoteConfiguration disabled = given;
  disabled.enabled = false;
  if (!disabled.pendingHostDisable && given.hostCredential) disabled.pendingHostDisable = given.hostCredential->generation;
  disabled.hostCredential.reset();
  platform::crypto::wipeSecret(disabled.nativeToken);
  disabled.nativeToken.clear();
  disabled.disableNeedsLogin.reset();
  disabled.revision = RemoteConfiguration::newRevision();
  return disabled;
}

// The relay half of a record already disabled here. A result that no
// longer applies to the stored record (someone changed it meanwhile) is
// dropped and reported as not settled.
QCoro::Task<Expected<bool, RemoteError>> finishDisable(RemoteConfiguration configuration, RemoteKeychain& store,
                                                      const RemoteModeEnvironment& environment) {
  if (configuration.enabled || !configuration.pendingHostDisable) co_return true;
  if (configuration.disableNeedsLogin.value_or(false)) co_return false;
  auto management = environment.makeManagement(configuration);
  if (!management) co_return Unexpected{management.error()};
  const RemoteManagement& relay = **management;
  const RemoteHostEnrollment::Disable disable = [&relay](int64_t generation) { return relay.disableHost(generation); };
  auto settled = co_await RemoteHostEnrollment::disableGenerations(configuration, disable);
  if (!settled) co_return Unexpected{settled.error()};

  auto loaded = co_await store.load();
  if (!loaded) co_return Unexpected{loaded.error()};
  if (!*loaded) co_return false;
  RemoteConfiguration reloaded = std::move(**loaded);
  if (reloaded.enabled || reloaded.revision != configuration.revision || !reloaded.pendingHostDisable ||
      reloaded.pendingHostDisable != configuration.pendingHostDisable) {
    co_return false;
  }
  const auto identity = reloaded.identity();
  if (!identity) co_return Unexpected{identity.error()};
  if (identity->id() != relay.identity().id()) co_return false;

  reloaded.revision = RemoteConfiguration::newRevision();
  if (*settled) {
    reloaded.pendingHostDisable.reset();
    reloaded.pendingEnrollmentBase.reset();
    reloaded.disableNeedsLogin.reset();
  } else {
    reloaded.disableNeedsLogin = true;
  }
  auto saved = co_await store.save(std::move(reloaded));
  if (!saved) co_return Unexpected{saved.error()};
  announceChange(environment);
  co_return *settled;
}

}  // namespace

QCoro::Task<Expected<bool, RemoteError>> RemoteMacConfiguration::disableHosting(RemoteConfiguration configuration,
                                                                        RemoteKeychain& store,
                                                                        const RemoteModeEnvironment& environment) {
  RemoteConfiguration disabled = disabledRecord(configuration);
  auto saved = co_await store.save(disabled);
  if (!saved) co_return Unexpected{saved.error()};
  if (auto retired = RemoteSharedAuthority::retireAll(RemotePairingSharedApproval::environment(environment));
      !retired) {
    co_return Unexpected{retired.error()};
  }
  announceChange(environment);
  if (!disabled.pendingHostDisable) co_return true;
  auto finished = co_await finishDisable(std::move(disabled), store, environment);
  co_return finished;
}

Expected<void, RemoteError> RemoteMacConfiguration::rotateAuthority(const RemoteModeEnvironment& environment) {
  return RemoteAuthority::write(rotatedAuthority(), environment.directory.string());
}

QCoro::Task<int> RemoteMacConfiguration::runDisable(RemoteModeFrame& frame) {
  const RemoteModeEnvironment& environment = frame.environment();
  if (auto written = rotateAuthority(environment); !written) co_return frame.fail(written.error());
  frame.postChanged();
  // The local half has taken effect: whatever fails now, the relay half is
  // only pending.
  frame.endFailuresWith(std::string(pendingLine));
  auto loaded = co_await frame.prepare(false);
  if (!loaded) co_return frame.fail(loaded.error());
  if (!*loaded) co_return frame.finishFixed(noLocalIdentityLine);
  const RemoteConfiguration& before = **loaded;
  auto settled = co_await disableHosting(before, frame.store(), environment);
  if (!settled) co_return frame.fail(settled.error());

  std::string state;
  if (*settled) {
    state = before.hostCredential || before.pendingHostDisable ? "confirmed" : "not-enrolled";
  } else {
    auto reloaded = co_await frame.store().load();
    if (!reloaded) co_return frame.fail(reloaded.error());
    const bool needsLogin = *reloaded && (*reloaded)->disableNeedsLogin.value_or(false);
    state = needsLogin ? "login-required" : "pending";
  }
  co_return frame.finish(nlohmann::json{{"disabled", true}, {"serverRevocation", state}});
}

QCoro::Task<Expected<bool, RemoteError>> RemoteMacConfiguration::retryPendingDisable(
    const RemoteModeEnvironment& environment) {
  // Taken as a child mode takes it, but the folder is never made here.
  auto lock = openRemoteLockFile((environment.directory / RemoteKeychain::configurationLockName).string());
  if (!lock) co_return Unexpected{RemoteError(RemoteFailure::storage)};
  if (auto locked = lock->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce); !locked) {
    co_return Unexpected{RemoteError(locked.error().kind == platform::LockError::Kind::busy ? RemoteFailure::busy
                                                                                             : RemoteFailure::storage)};
  }
  RemoteKeychain store = environment.makeStore();
  auto recovered = co_await store.recoverExternalPinMergeWhileConfigurationLocked();
  if (!recovered) co_return Unexpected{recovered.error()};
  if (!*recovered) co_return false;
  auto loaded = co_await store.load();
  if (!loaded) co_return Unexpected{loaded.error()};
  if (!*loaded) co_return true;
  RemoteConfiguration configuration = std::move(**loaded);
  if (configuration.pendingHostDisable) {
    auto finished = co_await finishDisable(std::move(configuration), store, environment);
    co_return finished;
  }
  const auto tag = RemoteAuthority::tag(configuration);
  if (!tag) co_return Unexpected{tag.error()};
  if (!RemoteAuthority::matches(*tag, environment.directory.string())) {
    auto disabled = co_await disableHosting(std::move(configuration), store, environment);
    co_return disabled;
  }
  co_return true;
}

}  // namespace tw
