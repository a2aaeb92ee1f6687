#include "remote/automation/remote_issuer_node_json.hpp"

#include "base/json_scanner.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {

constexpr int64_t kLargestExactInteger = 9'007'199'254'740'991;  // 2^53 - 1
constexpr size_t kNonceBytes = 32;

// Names compare as canonical text, as every strict reader of ours compares
// them: never looser than comparing the decoded bytes.
const json::ScanLimits kLimits{.maximumDepth = 8, .maximumElements = 32, .maximumMembers = 32, .canonicalNames = true};

}  // namespace

Expected<RemoteJSON::Object, RemoteError> JSON::object(std::string_view data) {
  // 1. The byte limit, before anything is read.
  if (data.size() > largestMessage) return Unexpected{failure("protocol")};
  // 2. Structure and limits, then nothing but white space.
  json::JsonScanner scanner(data, kLimits);
  if (!scanner.document()) return Unexpected{failure("protocol")};
  // 3. The full parse, bounded by the scan; its own error text is dropped.
  RemoteJSON::Value parsed = RemoteJSON::Value::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Unexpected{failure("protocol")};
  return std::move(parsed.get_ref<RemoteJSON::Object&>());
}

Expected<int64_t, RemoteError> JSON::integer(std::string_view data, std::string_view key) {
  if (auto checked = object(data); !checked) return Unexpected{checked.error()};
  const auto text = json::topLevelMember(data, key, kLimits);
  if (!text || text->empty() || text->front() < '1' || text->front() > '9') return Unexpected{failure("protocol")};
  int64_t value = 0;
  for (const char digit : *text) {
    if (digit < '0' || digit > '9') return Unexpected{failure("protocol")};
    value = value * 10 + (digit - '0');
    if (value > kLargestExactInteger) return Unexpected{failure("protocol")};
  }
  return value;
}

Expected<std::vector<uint8_t>, RemoteError> decode(std::string_view text, size_t count) {
  // The strict decoder refuses padding, the standard alphabet, white space
  // and spare bits that are not zero, so a text decodes only when it is the
  // one encoding of its bytes.
  auto bytes = RemoteBytes::decode(text, count);
  if (!bytes) return Unexpected{failure("protocol")};
  return std::move(*bytes);
}

std::string encode(std::span<const uint8_t> bytes) { return RemoteBytes::encode(bytes); }

Expected<std::string, RemoteError> randomNonce() {
  const auto bytes = platform::crypto::randomBytes(kNonceBytes);
  if (!bytes) return Unexpected{RemoteError(RemoteError::Platform{"the secure generator failed"})};
  return encode(*bytes);
}

Expected<std::string, RemoteError> compact(const nlohmann::json& value) {
  return RemoteCanonicalJSON::encode(value, RemoteCanonicalJSON::Solidus::plain);
}

}  // namespace tw::RemoteIssuerNodeChannel
