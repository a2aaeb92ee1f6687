#include "remote/protocol/remote_json.hpp"

#include <algorithm>

#include "base/json_scanner.hpp"

namespace tw {
namespace {

constexpr int64_t kLargestExactInteger = 9'007'199'254'740'991;  // 2^53 - 1

const json::ScanLimits kRemoteLimits{.maximumDepth = RemoteJSON::maximumDepth,
                                     .maximumElements = RemoteJSON::maximumElements,
                                     .maximumMembers = RemoteJSON::maximumMembers,
                                     .canonicalNames = true};

RemoteError remoteFailureOfScan(const json::ScanFailure& failure) {
  switch (failure.fault) {
    case json::ScanFault::tooDeep:
    case json::ScanFault::tooManyElements: return RemoteFailure::limited;
    default: return RemoteFailure::protocolError;
  }
}

std::optional<std::string_view> findMember(std::string_view document, std::string_view key) {
  return json::topLevelMember(document, key, kRemoteLimits);
}

}  // namespace

Expected<RemoteJSON::Object, RemoteError> RemoteJSON::object(std::string_view document, size_t maximum) {
  // 1. The byte limit, before anything is read.
  if (document.size() > maximum) return Unexpected{RemoteError(RemoteFailure::limited)};
  // 2, 3. Structure, limits and names, then nothing but white space.
  json::JsonScanner scanner(document, kRemoteLimits);
  if (auto scanned = scanner.document(); !scanned) return Unexpected{remoteFailureOfScan(scanned.error())};
  // 4. The full parse; its own error text is dropped here.
  Value parsed = Value::parse(document.begin(), document.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return std::move(parsed.get_ref<Object&>());
}

Expected<RemoteJSON::Object, RemoteError> RemoteJSON::object(std::string_view document,
                                                             std::span<const std::string_view> keys, size_t maximum) {
  auto members = object(document, maximum);
  if (!members) return members;
  // 5. Exactly the names the protocol fixes: none missing, none extra.
  const bool exact = members->size() == keys.size() &&
                     std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return members->contains(key); });
  if (!exact) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return members;
}

Expected<std::string_view, RemoteError> RemoteJSON::member(std::string_view document, std::string_view key) {
  if (auto checked = object(document, memberMaximum); !checked) return Unexpected{checked.error()};
  const auto found = findMember(document, key);
  if (!found) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return *found;
}

std::optional<int64_t> RemoteJSON::integer(std::string_view document, std::string_view key) {
  const auto found = findMember(document, key);
  if (!found || found->empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : *found) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kLargestExactInteger) return std::nullopt;
  }
  return value;
}

std::optional<bool> RemoteJSON::boolean(const Value* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<bool> RemoteJSON::boolean(const Object& object, std::string_view key) {
  const auto found = object.find(key);
  return boolean(found == object.end() ? nullptr : &found->second);
}

}  // namespace tw
