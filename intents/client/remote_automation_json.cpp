#include "intents/client/remote_automation_json.hpp"

#include <optional>

#include "base/json_scanner.hpp"

namespace tw::RemoteAutomationIntentClient::JSON {
namespace {

constexpr int64_t kIntegerBound = 9'007'199'254'740'992;  // 2^53, itself refused

constexpr json::ScanLimits kLimits{.maximumDepth = maximumDepth,
                                   .maximumElements = maximumElements,
                                   .maximumMembers = maximumMembers,
                                   .canonicalNames = false};

Unexpected<Failure> protocol() { return fail("protocol"); }

}  // namespace

Expected<nlohmann::json, Failure> object(std::string_view bytes, size_t maximum) {
  if (bytes.size() > maximum) return protocol();
  json::JsonScanner scanner(bytes, kLimits);
  if (!scanner.document()) return protocol();
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    // The parser's message may quote the input; it never leaves.
    return protocol();
  }
  if (!parsed.is_object()) return protocol();
  return parsed;
}

Expected<int64_t, Failure> integer(std::string_view bytes, std::string_view key) {
  if (bytes.size() > integerInputMaximum) return protocol();
  json::JsonScanner scanner(bytes, kLimits);
  if (!scanner.document()) return protocol();
  const auto literal = json::topLevelMember(bytes, key, kLimits);
  if (!literal || literal->empty() || literal->front() < '1' || literal->front() > '9') return protocol();
  int64_t value = 0;
  for (const char digit : *literal) {
    if (digit < '0' || digit > '9') return protocol();
    value = value * 10 + (digit - '0');
    if (value >= kIntegerBound) return protocol();
  }
  return value;
}

bool hasExactly(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto name : names) {
    if (!object.contains(name)) return false;
  }
  return true;
}

}  // namespace tw::RemoteAutomationIntentClient::JSON
