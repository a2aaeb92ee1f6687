#include "remote/store/remote_keychain.hpp"

#include <cerrno>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <thread>
#include <vector>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_lock_file.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "remote/enrolment/remote_external_enrollment_pairing.hpp"
#include "remote/store/remote_detached_cancellation.hpp"
#include "remote/store/remote_keychain_test_hooks.hpp"
#include "remote/store/remote_pin_merge_intent_store.hpp"

namespace tw {

namespace {

using platform::crypto::SecretBytes;

Unexpected<RemoteError> keychainFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

std::string_view textOfSecret(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Overwrites every text inside a parsed copy of the record before it goes.
void wipeJsonTexts(nlohmann::json& value) {
  if (value.is_string()) {
    platform::crypto::wipeSecret(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& member : value) wipeJsonTexts(member);
  }
}

// The pins of a commitment: sorted by id, each with its capabilities sorted.
nlohmann::json commitmentPins(const std::vector<RemotePin>& pins) {
  std::vector<const RemotePin*> sorted;
  for (const auto& pin : pins) sorted.push_back(&pin);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RemotePin* a, const RemotePin* b) { return a->id() < b->id(); });
  nlohmann::json array = nlohmann::json::array();
  for (const RemotePin* pin : sorted) {
    std::vector<std::string> caps;
    for (const auto capability : pin->caps) caps.emplace_back(rawValue(capability));
    std::sort(caps.begin(), caps.end());
    nlohmann::json entry = {{"signKey", pin->signKey}, {"boxKey", pin->boxKey}, {"caps", caps}};
    if (pin->controlVersion) entry["controlVersion"] = *pin->controlVersion;
    array.push_back(std::move(entry));
  }
  return array;
}

// Stores the bytes in place of the item's data, or creates the item.
Expected<void, RemoteError> updateOrAddKeychainItem(platform::Keychain& keychain,
                                                    const platform::KeychainItemQuery& query,
                                                    std::span<const uint8_t> bytes) {
  const int32_t updated = keychain.update(query, bytes);
  if (updated == platform::Keychain::success) return {};
  if (updated != platform::Keychain::itemNotFound) return keychainFailure(RemoteFailure::storage);
  // An add carries no authentication context.
  platform::KeychainItemQuery add = query;
  add.noInteraction = false;
  if (keychain.add(add, platform::KeychainAccessibility::whenUnlockedThisDeviceOnly, bytes) !=
      platform::Keychain::success) {
    return keychainFailure(RemoteFailure::storage);
  }
  return {};
}

// The encoded record, refused past the size the keychain item may hold.
Expected<SecretBytes, RemoteError> encodeStoredRecord(const RemoteConfiguration& configuration) {
  auto encoded = configuration.encode();
  if (!encoded) return Unexpected{encoded.error()};
  if (encoded->size() > RemoteKeychain::maximumRecordBytes) return keychainFailure(RemoteFailure::limited);
  return encoded;
}

// The checks a record must pass each time before it is stored.
Expected<void, RemoteError> checkStorableRecord(const RemoteConfiguration& configuration) {
  if (!configuration.nativeToken.empty()) return keychainFailure(RemoteFailure::storage);
  return configuration.validate();
}

// Whether a stored record may receive a pin: enabled, no disable or
// enrolment pending, no token, named by `authorityTag` in the authority file
// and by its own tag, with a live host credential.
Expected<void, RemoteError> recordMayReceivePin(const RemoteConfiguration& record, const std::string& authorityTag,
                                            const std::string& directory, const RemoteKeychain::LockWait& wait) {
  if (!record.enabled || record.pendingHostDisable || record.pendingEnrollmentBase ||
      record.disableNeedsLogin == true || !record.nativeToken.empty() || !record.hostCredential ||
      !RemoteAuthority::matches(authorityTag, directory)) {
    return keychainFailure(RemoteFailure::conflict);
  }
  const auto tag = RemoteAuthority::tag(record);
  if (!tag || *tag != authorityTag) return keychainFailure(RemoteFailure::conflict);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(wait.clock->wallNow()).count();
  return record.hostCredential->requireLive(now);
}

// The record with `pin` added and a fresh revision; conflict when the pin
// is already there unchanged.
Expected<RemoteConfiguration, RemoteError> mergedRecord(const RemoteConfiguration& record, const RemotePin& pin) {
  auto pins = RemoteExternalEnrollmentPairing::mergePins(record.pins, pin);
  if (!pins) return Unexpected{pins.error()};
  if (*pins == record.pins) return keychainFailure(RemoteFailure::conflict);
  RemoteConfiguration merged = record;
  merged.pins = std::move(*pins);
  merged.revision = RemoteConfiguration::newRevision();
  if (auto valid = merged.validate(); !valid) return Unexpected{valid.error()};
  return merged;
}

void sleepForLockPoll(const RemoteKeychain::LockWait& wait, std::chrono::nanoseconds duration) {
  if (wait.sleep) {
    wait.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace

RemoteKeychain::RemoteKeychain(std::string service, std::string accessGroup, std::string directory,
                               platform::Keychain& keychain)
    : RemoteKeychain(std::move(service), std::move(accessGroup), std::move(directory), keychain, LockWait()) {}

RemoteKeychain::RemoteKeychain(std::string service, std::string accessGroup, std::string directory,
                               platform::Keychain& keychain, LockWait lockWait)
    : service_(std::move(service)),
      accessGroup_(std::move(accessGroup)),
      directory_(std::move(directory)),
      keychain_(&keychain),
      lockWait_(std::move(lockWait)) {}

Expected<platform::KeychainItemQuery, RemoteError> RemoteKeychain::query() const {
  const auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};
  platform::KeychainItemQuery query;
  query.service = service_;
  query.account = origins->storage.keychainAccount;
  query.accessGroup = accessGroup_;
  query.dataProtection = true;
  query.synchronizable = false;
  query.noInteraction = true;
  return query;
}

Expected<platform::KeychainItemQuery, RemoteError> RemoteKeychain::prologue() const {
  if (accessGroup_.empty()) return keychainFailure(RemoteFailure::storage);
  return query();
}

QCoro::Task<Expected<std::optional<RemoteConfiguration>, RemoteError>> RemoteKeychain::load() {
  const auto itemQuery = prologue();
  if (!itemQuery) co_return Unexpected{itemQuery.error()};
  platform::Keychain* keychain = keychain_;
  // The detached work is named before it is awaited: a lambda that is a
  // temporary of a co_await expression is destroyed twice by GCC 12.
  auto reading = QtConcurrent::run([keychain, query = *itemQuery] { return read(*keychain, query); });
  auto result = co_await reading;
  co_return result;
}

QCoro::Task<Expected<void, RemoteError>> RemoteKeychain::save(RemoteConfiguration configuration) {
  if (accessGroup_.empty()) co_return keychainFailure(RemoteFailure::storage);
  if (auto storable = checkStorableRecord(configuration); !storable) co_return storable;
  const auto itemQuery = query();
  if (!itemQuery) co_return Unexpected{itemQuery.error()};

  // From here until the record's own tag replaces it, the authority file
  // names no record, so the stored one is not taken as current.
  const std::string pendingTag =
      RemoteBytes::encode(platform::crypto::sha256(platform::crypto::newUuid(platform::crypto::LetterCase::lower)));
  if (auto written = RemoteAuthority::write(pendingTag, directory_); !written) co_return written;

  platform::Keychain* keychain = keychain_;
  auto saving = QtConcurrent::run(
      [keychain, configuration = std::move(configuration), query = *itemQuery, directory = directory_, pendingTag,
       wait = lockWait_]() -> Expected<void, RemoteError> {
        if (RemoteKeychainTestHooks::saveAfterPendingTag != nullptr) RemoteKeychainTestHooks::saveAfterPendingTag();
        return write(*keychain, configuration, query, directory, pendingTag, wait);
      });
  auto result = co_await saving;
  co_return result;
}

QCoro::Task<Expected<RemoteConfiguration, RemoteError>> RemoteKeychain::mergeExternalPin(
    RemotePin pin, RemoteConfiguration expected, std::string authorityTag, RemoteAdmission admission,
    platform::CancellationToken cancellation) {
  const auto itemQuery = prologue();
  if (!itemQuery) co_return Unexpected{itemQuery.error()};
  const RemoteDetachedCancellation detached(std::move(cancellation));
  auto merging = QtConcurrent::run([keychain = keychain_, query = *itemQuery, directory = directory_,
                                    wait = lockWait_, pin = std::move(pin), expected = std::move(expected),
                                    authorityTag = std::move(authorityTag), admission = std::move(admission),
                                    cancelled = detached.flag()]() -> Expected<RemoteConfiguration, RemoteError> {
    const auto configurationLock = storeLock(directory, configurationLockName, admission, wait, cancelled.get());
    if (!configurationLock) return Unexpected{configurationLock.error()};
    const auto lock = storeLock(directory, storeLockName, admission, wait, cancelled.get());
    if (!lock) return Unexpected{lock.error()};
    // The store lock goes before the configuration lock: reverse order of
    // declaration.
    return RemoteExternalEnrollmentPairing::commit(
        expected, [&] { return read(*keychain, query); },
        [](const RemoteConfiguration& a, const RemoteConfiguration& b) { return a == b; },
        [&](const RemoteConfiguration& record) { return recordMayReceivePin(record, authorityTag, directory, wait); },
        [&](const RemoteConfiguration& record) { return mergedRecord(record, pin); },
        [&](const RemoteConfiguration& merged) {
          return writePinMerge(*keychain, merged, expected, authorityTag, query, directory, admission);
        },
        [&] { return admit(admission); });
  });
  auto result = co_await merging;
  co_return result;
}

QCoro::Task<Expected<bool, RemoteError>> RemoteKeychain::recoverExternalPinMerge(
    RemoteAdmission admission, platform::CancellationToken cancellation) {
  const auto itemQuery = prologue();
  if (!itemQuery) co_return Unexpected{itemQuery.error()};
  const RemoteDetachedCancellation detached(std::move(cancellation));
  auto recovering = QtConcurrent::run([keychain = keychain_, query = *itemQuery, directory = directory_,
                                       wait = lockWait_, admission = std::move(admission),
                                       cancelled = detached.flag()]() -> Expected<bool, RemoteError> {
    const auto configurationLock = storeLock(directory, configurationLockName, admission, wait, cancelled.get());
    if (!configurationLock) return Unexpected{configurationLock.error()};
    const auto lock = storeLock(directory, storeLockName, admission, wait, cancelled.get());
    if (!lock) return Unexpected{lock.error()};
    return recoverPinMerge(*keychain, query, directory, admission);
  });
  auto result = co_await recovering;
  co_return result;
}

QCoro::Task<Expected<bool, RemoteError>> RemoteKeychain::recoverExternalPinMergeWhileConfigurationLocked() {
  const auto itemQuery = prologue();
  if (!itemQuery) co_return Unexpected{itemQuery.error()};
  // The caller holds the configuration lock; this ignores cancellation.
  auto recovering = QtConcurrent::run([keychain = keychain_, query = *itemQuery, directory = directory_,
                                       wait = lockWait_]() -> Expected<bool, RemoteError> {
    const auto lock = storeLock(directory, storeLockName, nullptr, wait);
    if (!lock) return Unexpected{lock.error()};
    return recoverPinMerge(*keychain, query, directory, nullptr);
  });
  auto result = co_await recovering;
  co_return result;
}

Expected<bool, RemoteError> RemoteKeychain::recoverPinMerge(platform::Keychain& keychain,
                                                            const platform::KeychainItemQuery& query,
                                                            const std::string& directory,
                                                            const RemoteAdmission& admission) {
  const auto record = read(keychain, query);
  if (!record) return Unexpected{record.error()};
  // A host disable is in progress: its own recovery owns the files.
  if (*record && !(*record)->enabled && (*record)->pendingHostDisable) return true;
  return RemotePinMergeIntentStore(directory).recoverEntry(
      [&]() -> Expected<std::optional<std::string>, RemoteError> {
        if (!*record) return std::optional<std::string>();
        auto commitment = configurationCommitment(**record);
        if (!commitment) return Unexpected{commitment.error()};
        return std::optional<std::string>(std::move(*commitment));
      },
      admission);
}

Expected<void, RemoteError> RemoteKeychain::writePinMerge(platform::Keychain& keychain,
                                                          const RemoteConfiguration& merged,
                                                          const RemoteConfiguration& expected,
                                                          const std::string& expectedTag,
                                                          const platform::KeychainItemQuery& query,
                                                          const std::string& directory,
                                                          const RemoteAdmission& admission) {
  const auto newTag = RemoteAuthority::tag(merged);
  if (!newTag) return Unexpected{newTag.error()};
  const auto oldRecordHash = configurationCommitment(expected);
  if (!oldRecordHash) return Unexpected{oldRecordHash.error()};
  const auto newRecordHash = configurationCommitment(merged);
  if (!newRecordHash) return Unexpected{newRecordHash.error()};
  const auto intent =
      RemotePinMergeIntent::create(platform::crypto::newUuid(platform::crypto::LetterCase::lower), expectedTag,
                                   *newTag, *oldRecordHash, *newRecordHash);
  if (!intent) return Unexpected{intent.error()};
  if (auto storable = checkStorableRecord(merged); !storable) return storable;
  const auto encoded = encodeStoredRecord(merged);
  if (!encoded) return Unexpected{encoded.error()};
  if (intent->oldTag != expectedTag || intent->newTag != *newTag || intent->newRecordHash != *newRecordHash) {
    return keychainFailure(RemoteFailure::conflict);
  }
  return RemotePinMergeIntentStore(directory).perform(
      *intent,
      [&]() -> Expected<void, RemoteError> {
        // A merge never creates the item.
        const int32_t status = keychain.update(query, encoded->bytes());
        if (status == platform::Keychain::success) return {};
        return keychainFailure(status == platform::Keychain::itemNotFound ? RemoteFailure::conflict
                                                                          : RemoteFailure::storage);
      },
      admission);
}

Expected<std::optional<RemoteConfiguration>, RemoteError> RemoteKeychain::read(
    platform::Keychain& keychain, const platform::KeychainItemQuery& query) {
  // The read bytes are wiped whatever happens: they go with `found`.
  const platform::KeychainRead found = keychain.copyMatching(query);
  switch (found.status) {
    case platform::Keychain::success:
      break;
    case platform::Keychain::itemNotFound:
      return std::optional<RemoteConfiguration>();
    case platform::Keychain::interactionNotAllowed:
    case platform::Keychain::notAvailable:
      return Unexpected{RemoteError(RemoteKeychainReadFailure::locked)};
    default:
      return keychainFailure(RemoteFailure::storage);
  }
  if (found.data.size() > maximumRecordBytes) return keychainFailure(RemoteFailure::storage);
  auto record = RemoteConfiguration::decode(textOfSecret(found.data));
  if (!record) return Unexpected{record.error()};
  if (auto valid = record->validate(); !valid) return Unexpected{valid.error()};
  return std::optional<RemoteConfiguration>(std::move(*record));
}

Expected<platform::LockFile, RemoteError> RemoteKeychain::storeLock(const std::string& directory,
                                                                    std::string_view name,
                                                                    const RemoteAdmission& admission,
                                                                    const LockWait& wait,
                                                                    const std::atomic<bool>* cancelled) {
  if (auto made = platform::makeDirectories(directory); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  auto file = openRemoteLockFile(directory + "/" + std::string(name));
  if (!file) return Unexpected{file.error()};

  const auto isCancelled = [cancelled] { return cancelled != nullptr && cancelled->load(); };
  const auto started = wait.clock->uptime();
  if (isCancelled()) return Unexpected{RemoteError(RemoteError::Cancelled{})};
  for (;;) {
    const auto locked = file->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce);
    if (locked) {
      if (auto admitted = admit(admission); !admitted) return Unexpected{admitted.error()};
      return std::move(*file);
    }
    // Only a lock that another holder has is waited for, and not for ever.
    if (locked.error().kind != platform::LockError::Kind::busy || wait.clock->uptime() - started >= lockWaitLimit) {
      return keychainFailure(RemoteFailure::busy);
    }
    if (isCancelled()) return Unexpected{RemoteError(RemoteError::Cancelled{})};
    if (auto admitted = admit(admission); !admitted) return Unexpected{admitted.error()};
    sleepForLockPoll(wait, lockPollInterval);
  }
}

Expected<std::string, RemoteError> RemoteKeychain::configurationCommitment(const RemoteConfiguration& configuration) {
  const auto encoded = configuration.encode();
  if (!encoded) return Unexpected{encoded.error()};
  nlohmann::json record = nlohmann::json::parse(textOfSecret(*encoded), nullptr, false);
  if (!record.is_object()) {
    wipeJsonTexts(record);
    return keychainFailure(RemoteFailure::storage);
  }
  record["pins"] = commitmentPins(configuration.pins);
  auto canonical = RemoteCanonicalJSON::encode(record, RemoteCanonicalJSON::Solidus::plain);
  wipeJsonTexts(record);
  if (!canonical) return Unexpected{canonical.error()};
  std::string commitment = RemoteBytes::encode(platform::crypto::sha256(*canonical));
  platform::crypto::wipeSecret(*canonical);
  return commitment;
}

Expected<void, RemoteError> RemoteKeychain::write(platform::Keychain& keychain,
                                                  const RemoteConfiguration& configuration,
                                                  const platform::KeychainItemQuery& query,
                                                  const std::string& directory, const std::string& pendingTag,
                                                  const LockWait& wait) {
  const auto lock = storeLock(directory, storeLockName, nullptr, wait);
  if (!lock) return Unexpected{lock.error()};
  if (auto storable = checkStorableRecord(configuration); !storable) return storable;
  const auto encoded = encodeStoredRecord(configuration);
  if (!encoded) return Unexpected{encoded.error()};
  // Another writer of the authority file got in between: its change stands.
  if (!RemoteAuthority::matches(pendingTag, directory)) return keychainFailure(RemoteFailure::conflict);
  if (auto stored = updateOrAddKeychainItem(keychain, query, encoded->bytes()); !stored) return stored;
  const auto tag = RemoteAuthority::tag(configuration);
  if (!tag) return Unexpected{tag.error()};
  return RemoteAuthority::replace(pendingTag, *tag, directory, nullptr);
}

}  // namespace tw
