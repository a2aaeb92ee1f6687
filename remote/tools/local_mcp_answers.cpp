#include "remote/tools/local_mcp_answers.hpp"

#include <algorithm>

#include "remote/protocol/remote_json.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {

Expected<std::string, RemoteError> label(const Value* value) { return string(value, 180, false, false); }

Expected<bool, RemoteError> flag(const Value* value) {
  const auto read = RemoteJSON::boolean(value);
  if (!read) return failed(RemoteFailure::protocolError);
  return *read;
}

Expected<int64_t, RemoteError> integer(const Value* value, int64_t lower, int64_t upper) {
  const auto read = number(value, static_cast<double>(lower), static_cast<double>(upper), true);
  if (!read) return Unexpected{read.error()};
  return static_cast<int64_t>(*read);
}

Expected<std::string, RemoteError> labelJSON(const Value* value) {
  const auto text = label(value);
  if (!text) return text;
  return json(Value(*text));
}

std::string sortKey(const Object& row, std::string_view key) {
  const Value* value = member(row, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Expected<std::vector<Object>, RemoteError> screenRows(const Value* value, const std::set<std::string_view>& others) {
  auto read = rows(value, 64);
  if (!read) return read;
  std::set<std::string_view> required{"screenID", "displayUUID"};
  required.insert(others.begin(), others.end());
  std::set<std::string> seen;
  for (const auto& row : *read) {
    if (auto shape = keys(row, required); !shape) return Unexpected{shape.error()};
    const auto screen = string(member(row, "screenID"), 180, true, false);
    if (!screen) return Unexpected{screen.error()};
    if (!seen.insert(*screen).second) return failed(RemoteFailure::protocolError);
    if (auto display = string(member(row, "displayUUID"), 180, true, false); !display) {
      return Unexpected{display.error()};
    }
  }
  return read;
}

bool sameValue(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue);
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, element] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !sameValue(element, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace tw::LocalMCPTools
