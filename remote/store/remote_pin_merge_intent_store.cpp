#include "remote/store/remote_pin_merge_intent_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/runtime/files/private_directory.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_durable_file.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_deployment.hpp"

namespace tw {

namespace {

constexpr size_t kIntentMaximumBytes = 2'048;
constexpr std::array<std::string_view, 7> kIntentKeys = {"newRecordHash", "newTag",     "oldRecordHash", "oldTag",
                                                         "operation",     "pendingTag", "v"};

Unexpected<RemoteError> intentStoreFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The intent's text members, as the decoder reads them.
Expected<RemotePinMergeIntent, RemoteError> decodeIntent(const RemoteJSON::Object& object) {
  RemotePinMergeIntent intent;
  const auto text = [&](const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->second.is_string()) return false;
    into = found->second.get<std::string>();
    return true;
  };
  if (!text("operation", intent.operation) || !text("oldTag", intent.oldTag) || !text("newTag", intent.newTag) ||
      !text("pendingTag", intent.pendingTag) || !text("oldRecordHash", intent.oldRecordHash) ||
      !text("newRecordHash", intent.newRecordHash)) {
    return Unexpected{RemoteError(RemoteError::Decoding{"a pin merge intent member is not text"})};
  }
  intent.v = 1;
  return intent;
}

}  // namespace

Expected<std::string, RemoteError> RemotePinMergeIntentStore::file() const {
  const auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};
  return directory_ + "/" + origins->storage.pinMergeIntentFile;
}

Expected<std::string, RemoteError> RemotePinMergeIntentStore::authorityPath() const {
  const auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};
  return directory_ + "/" + origins->storage.authorityFile;
}

Expected<std::optional<RemotePinMergeIntent>, RemoteError> RemotePinMergeIntentStore::read() const {
  const auto path = file();
  if (!path) return Unexpected{path.error()};
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<RemotePinMergeIntent>();
    return intentStoreFailure(RemoteFailure::storage);
  }
  const auto bytes = RemotePrivateFile::read(*path, {1, kIntentMaximumBytes});
  if (!bytes) return intentStoreFailure(RemoteFailure::storage);
  const auto object = RemoteJSON::object(*bytes, kIntentKeys, kIntentMaximumBytes);
  if (!object) return Unexpected{object.error()};
  if (RemoteJSON::integer(*bytes, "v") != 1) return intentStoreFailure(RemoteFailure::storage);
  auto intent = decodeIntent(*object);
  if (!intent) return Unexpected{intent.error()};
  if (auto valid = intent->validate(); !valid) return Unexpected{valid.error()};
  return std::optional<RemotePinMergeIntent>(std::move(*intent));
}

Expected<void, RemoteError> RemotePinMergeIntentStore::write(const RemotePinMergeIntent& intent,
                                                             const RemoteAdmission& admission) const {
  if (auto valid = intent.validate(); !valid) return valid;
  const auto stored = read();
  if (!stored) return Unexpected{stored.error()};
  if (*stored) return intentStoreFailure(RemoteFailure::conflict);
  if (auto made = platform::makeDirectories(directory_); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  const auto encoded = intent.encode();
  if (!encoded) return Unexpected{encoded.error()};
  const auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};

  // The operation is fresh for each merge, so this name is never reused; a
  // leftover of a killed write is left alone.
  return RemoteDurableFile::replace(directory_, ".pin-merge-" + intent.operation,
                                    origins->storage.pinMergeIntentFile, *encoded, admission);
}

Expected<void, RemoteError> RemotePinMergeIntentStore::remove(const RemotePinMergeIntent& intent) const {
  const auto stored = read();
  if (!stored) return Unexpected{stored.error()};
  if (!*stored || **stored != intent) return intentStoreFailure(RemoteFailure::conflict);
  const auto path = file();
  if (!path) return Unexpected{path.error()};
  if (::unlink(path->c_str()) != 0) return intentStoreFailure(RemoteFailure::storage);
  return syncDirectory();
}

Expected<void, RemoteError> RemotePinMergeIntentStore::syncDirectory() const {
  return RemoteDurableFile::syncFolder(directory_);
}

Expected<void, RemoteError> RemotePinMergeIntentStore::perform(const RemotePinMergeIntent& intent,
                                                               const WriteRecord& writeRecord,
                                                               const RemoteAdmission& admission) const {
  const auto stepDone = [](int step) {
    if (afterPerformStepForTesting != nullptr) afterPerformStepForTesting(step);
  };
  if (auto written = write(intent, admission); !written) return written;
  stepDone(1);
  if (auto pending = RemoteAuthority::replace(intent.oldTag, intent.pendingTag, directory_, admission); !pending) {
    return pending;
  }
  stepDone(2);
  if (auto admitted = admit(admission); !admitted) return admitted;
  stepDone(3);
  if (auto stored = writeRecord(); !stored) return stored;
  stepDone(4);
  if (auto moved = RemoteAuthority::replace(intent.pendingTag, intent.newTag, directory_, admission); !moved) {
    return moved;
  }
  stepDone(5);
  if (auto removed = remove(intent); !removed) return removed;
  stepDone(6);
  return {};
}

bool RemotePinMergeIntentStore::authorityHoldsPlainTag() const {
  const auto path = authorityPath();
  if (!path) return false;
  const auto bytes = RemotePrivateFile::read(*path, {43, 43});
  return bytes && RemoteBytes::decode(*bytes, 32);
}

Expected<bool, RemoteError> RemotePinMergeIntentStore::recoverEntry(const ReadRecordHash& readRecordHash,
                                                                    const RemoteAdmission& admission) const {
  const auto intent = read();
  if (!intent) return Unexpected{intent.error()};
  const auto recordHash = readRecordHash();
  if (!recordHash) return Unexpected{recordHash.error()};
  if (*recordHash) {
    if (*intent) return recover(**recordHash, admission);
    return authorityHoldsPlainTag();
  }
  // No record: an intent cannot be resolved against it, and stays.
  if (*intent) return false;
  const auto path = authorityPath();
  if (!path) return false;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return errno == ENOENT;
  return authorityHoldsPlainTag();
}

Expected<bool, RemoteError> RemotePinMergeIntentStore::recover(const std::string& recordHash,
                                                               const RemoteAdmission& admission) const {
  const auto stored = read();
  if (!stored) return Unexpected{stored.error()};
  if (!*stored) return authorityHoldsPlainTag();
  const RemotePinMergeIntent& intent = **stored;
  const auto path = authorityPath();
  if (!path) return false;
  // Bytes that are not text match no tag and decode as no tag.
  const auto authority = RemotePrivateFile::read(*path, {43, 46});
  if (!authority) return false;

  if (*authority == intent.pendingTag) {
    if (auto admitted = admit(admission); !admitted) return Unexpected{admitted.error()};
    std::string target;
    if (recordHash == intent.oldRecordHash) {
      target = intent.oldTag;  // S2: the item was not written; undo
    } else if (recordHash == intent.newRecordHash) {
      target = intent.newTag;  // S3: the item was written; finish
    } else {
      return false;
    }
    if (auto moved = RemoteAuthority::replace(intent.pendingTag, target, directory_, admission); !moved) {
      return Unexpected{moved.error()};
    }
    if (auto removed = remove(intent); !removed) return Unexpected{removed.error()};
    return true;
  }

  if (!RemoteBytes::decode(*authority, 32)) return false;
  if (auto admitted = admit(admission); !admitted) return Unexpected{admitted.error()};
  if (*authority == intent.oldTag && recordHash != intent.oldRecordHash) return false;  // S1 needs the old record
  if (*authority == intent.newTag && recordHash != intent.newRecordHash) return false;  // S4 needs the new record
  // S1, S4, or a later save moved the file on and the intent is stale.
  if (auto removed = remove(intent); !removed) return Unexpected{removed.error()};
  return true;
}

}  // namespace tw
