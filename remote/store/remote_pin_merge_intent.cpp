#include "remote/store/remote_pin_merge_intent.hpp"

#include <nlohmann/json.hpp>

#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {

namespace {

constexpr char kPinMergeLabel[] = "TWK-REMOTE-PIN-MERGE/1";

Unexpected<RemoteError> intentRefused() { return Unexpected{RemoteError(RemoteFailure::storage)}; }

}  // namespace

Expected<std::string, RemoteError> RemotePinMergeIntent::pendingTagOf(const std::string& operation,
                                                                      const std::string& oldTag,
                                                                      const std::string& newTag,
                                                                      const std::string& oldRecordHash,
                                                                      const std::string& newRecordHash) {
  const nlohmann::json transcript = {kPinMergeLabel, operation, oldRecordHash, newRecordHash, oldTag, newTag};
  const auto text = RemoteCanonicalJSON::encode(transcript, RemoteCanonicalJSON::Solidus::plain);
  if (!text) return Unexpected{text.error()};
  return "p1." + RemoteBytes::encode(platform::crypto::sha256(*text));
}

Expected<RemotePinMergeIntent, RemoteError> RemotePinMergeIntent::create(std::string operation, std::string oldTag,
                                                                         std::string newTag, std::string oldRecordHash,
                                                                         std::string newRecordHash) {
  RemotePinMergeIntent intent;
  intent.operation = std::move(operation);
  intent.oldTag = std::move(oldTag);
  intent.newTag = std::move(newTag);
  intent.oldRecordHash = std::move(oldRecordHash);
  intent.newRecordHash = std::move(newRecordHash);
  auto pending =
      pendingTagOf(intent.operation, intent.oldTag, intent.newTag, intent.oldRecordHash, intent.newRecordHash);
  if (!pending) return Unexpected{pending.error()};
  intent.pendingTag = std::move(*pending);
  if (auto valid = intent.validate(); !valid) return Unexpected{valid.error()};
  return intent;
}

Expected<void, RemoteError> RemotePinMergeIntent::validate() const {
  if (v != 1 || !RemoteBytes::uuid(operation)) return intentRefused();
  if (oldTag == newTag || oldTag == pendingTag || newTag == pendingTag) return intentRefused();
  if (oldRecordHash == newRecordHash) return intentRefused();
  const auto recomputed = pendingTagOf(operation, oldTag, newTag, oldRecordHash, newRecordHash);
  if (!recomputed || *recomputed != pendingTag) return intentRefused();
  for (const std::string* value : {&oldTag, &newTag, &oldRecordHash, &newRecordHash}) {
    if (auto decoded = RemoteBytes::decode(*value, 32); !decoded) return Unexpected{decoded.error()};
  }
  return {};
}

Expected<std::string, RemoteError> RemotePinMergeIntent::encode() const {
  const nlohmann::json object = {{"v", v},
                                 {"operation", operation},
                                 {"oldTag", oldTag},
                                 {"newTag", newTag},
                                 {"pendingTag", pendingTag},
                                 {"oldRecordHash", oldRecordHash},
                                 {"newRecordHash", newRecordHash}};
  return RemoteCanonicalJSON::encode(object, RemoteCanonicalJSON::Solidus::plain);
}

}  // namespace tw
