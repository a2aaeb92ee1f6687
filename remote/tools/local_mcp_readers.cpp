#include "remote/tools/local_mcp_readers.hpp"

#include <QString>
#include <algorithm>
#include <cmath>

#include "remote/protocol/remote_bytes.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr size_t kIdentifierBytes = 180;

Unexpected<RemoteError> refused() { return Unexpected{RemoteError(RemoteFailure::protocolError)}; }

size_t utf16Length(std::string_view text) {
  return static_cast<size_t>(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size());
}

// ASCII bytes only: never a locale's idea of a letter.
bool isIdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-';
}

bool isIdentifier(std::string_view text) {
  return text.size() <= kIdentifierBytes && std::all_of(text.begin(), text.end(), isIdentifierByte);
}

bool isRevisionText(std::string_view text, bool hex) {
  if (hex) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || isIdentifierByte(c); });
}

// A text of 1 to `max` UTF-16 units.
const std::string* text(const Value* value, size_t max) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& given = value->get_ref<const std::string&>();
  if (given.empty() || utf16Length(given) > max) return nullptr;
  return &given;
}

}  // namespace

const Value* member(const Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

Expected<void, RemoteError> keys(const Object& object, const std::set<std::string_view>& required,
                                 const std::set<std::string_view>& optional) {
  for (const auto key : required) {
    if (!object.contains(key)) return refused();
  }
  for (const auto& [key, value] : object) {
    if (!required.contains(key) && !optional.contains(key)) return refused();
  }
  return {};
}

Expected<std::string, RemoteError> string(const Value* value, size_t max, bool empty, bool identifier) {
  if (value == nullptr || !value->is_string()) return refused();
  const auto& given = value->get_ref<const std::string&>();
  if (given.empty() && !empty) return refused();
  if (utf16Length(given) > max) return refused();
  if (identifier && !isIdentifier(given)) return refused();
  return given;
}

Expected<std::string, RemoteError> screenID(const Value* value) {
  const std::string* given = text(value, kIdentifierBytes);
  if (given == nullptr) return refused();
  // One identifier, or two joined by one "/": a second "/" is no identifier
  // character, so it fails the second piece.
  const std::string_view whole(*given);
  const auto slash = whole.find('/');
  const auto first = whole.substr(0, slash);
  const auto second = slash == std::string_view::npos ? std::string_view() : whole.substr(slash + 1);
  const bool valid = !first.empty() && isIdentifier(first) &&
                     (slash == std::string_view::npos || (!second.empty() && isIdentifier(second)));
  if (!valid) return refused();
  return *given;
}

Expected<double, RemoteError> number(const Value* value, double lower, double upper, bool integer) {
  // is_number is false for booleans.
  if (value == nullptr || !value->is_number()) return refused();
  const double n = value->get<double>();
  if (!std::isfinite(n) || n < lower || n > upper) return refused();
  if (integer && std::trunc(n) != n) return refused();
  return n;
}

Expected<std::string, RemoteError> uuid(const Value* value) {
  const std::string* given = text(value, 36);
  if (given == nullptr || !RemoteBytes::uuid(*given)) return refused();
  return *given;
}

Expected<Object, RemoteError> dict(const Value* value) {
  if (value == nullptr || !value->is_object()) return refused();
  return value->get_ref<const Object&>();
}

Expected<std::vector<Object>, RemoteError> rows(const Value* value, size_t max) {
  if (value == nullptr || !value->is_array() || value->size() > max) return refused();
  std::vector<Object> read;
  read.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_object()) return refused();
    read.push_back(element.get_ref<const Object&>());
  }
  return read;
}

Expected<std::vector<std::string>, RemoteError> strings(const Value* value, size_t max) {
  if (value == nullptr || !value->is_array() || value->size() > max) return refused();
  std::vector<std::string> read;
  read.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return refused();
    read.push_back(element.get_ref<const std::string&>());
  }
  return read;
}

Expected<std::string, RemoteError> revision(const Value* value, size_t max, bool hex) {
  const std::string* given = text(value, max);
  if (given == nullptr || !isRevisionText(*given, hex)) return refused();
  return *given;
}

Expected<std::string, RemoteError> modeKey(const Object& mode) {
  struct Side {
    std::string_view key;
    double upper;
  };
  static constexpr Side kSides[] = {{"width", 32'768}, {"height", 32'768}, {"pixelWidth", 65'536}, {"pixelHeight", 65'536}};
  static constexpr std::string_view kJoints[] = {"x", "@", "x", ""};
  std::string key;
  for (size_t i = 0; i < std::size(kSides); ++i) {
    const auto side = number(member(mode, kSides[i].key), 1, kSides[i].upper, true);
    if (!side) return Unexpected{side.error()};
    key += std::to_string(static_cast<int64_t>(*side));
    key += kJoints[i];
  }
  return key;
}

}  // namespace tw::LocalMCPTools
