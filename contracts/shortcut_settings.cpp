#include "contracts/shortcut_settings.hpp"

#include <cmath>
#include <limits>

#include <QByteArray>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

// A clock is any whole number from 0 to 2^64 - 1.
uint64_t decodeClock(const json::Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) throw json::DecodeError("integer out of range");
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) throw json::DecodeError("expected an integral number");
    if (d < 0 || d >= 18446744073709551616.0) throw json::DecodeError("integer out of range");
    return static_cast<uint64_t>(d);
  }
  throw json::DecodeError("expected an integer");
}

ShortcutSettings without(const ShortcutSettings& settings, std::initializer_list<ShortcutSetting> dropped) {
  ShortcutSettings out = settings;
  for (ShortcutSetting setting : dropped) out.fields.erase(std::string(ShortcutSettingInfo::rawValue(setting)));
  return out;
}

}  // namespace

bool ShortcutSettingValue::succeeds(const ShortcutSettingValue& present) const {
  if (clock != present.clock) return clock > present.clock;
  // Writers compare as bytes: the same UUID in upper and lower case is two
  // writers, and upper case sorts first.
  if (writer != present.writer) return writer > present.writer;
  return value && !present.value;
}

ShortcutSettingValue ShortcutSettingValue::fromJson(const json::Json& j) {
  ShortcutSettingValue v;
  v.value = json::required<bool>(j, "value");
  auto clock = j.find("clock");
  if (clock == j.end() || clock->is_null()) throw json::DecodeError("clock: missing");
  try {
    v.clock = decodeClock(*clock);
  } catch (const json::DecodeError& e) {
    throw json::DecodeError(json::memberError("clock", e));
  }
  v.writer = json::required<std::string>(j, "writer");
  return v;
}

json::Json ShortcutSettingValue::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "value", value);
  j["clock"] = clock;
  json::put(j, "writer", writer);
  return j;
}

bool ShortcutSettings::operator[](ShortcutSetting setting) const {
  auto it = fields.find(std::string(ShortcutSettingInfo::rawValue(setting)));
  return it == fields.end() ? ShortcutSettingInfo::defaultValue(setting) : it->second.value;
}

std::string ShortcutSettings::revision() const {
  // Compact JSON with keys ascending at every level; nlohmann's plain object
  // keeps its keys sorted.
  nlohmann::json sorted;
  sorted["fields"] = nlohmann::json::object();
  for (const auto& [name, v] : fields) {
    sorted["fields"][name] = {{"clock", v.clock}, {"value", v.value}, {"writer", v.writer}};
  }
  const std::string text = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const QByteArray base64 = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())).toBase64();
  return platform::crypto::sha256Hex(std::string_view(base64.constData(), static_cast<size_t>(base64.size())));
}

Expected<ShortcutSettings, QuorvaneError> ShortcutSettings::validated() const {
  const auto invalid = [] { return Unexpected{QuorvaneError("단축키 설정 형식이 올바르지 않습니다.")}; };
  if (fields.size() > ShortcutSettingInfo::allCases.size()) return invalid();
  for (const auto& [name, v] : fields) {
    // The two largest clocks are refused so that a clock can always advance.
    if (!ShortcutSettingInfo::fromRawValue(name) || v.clock >= std::numeric_limits<uint64_t>::max() - 1 ||
        !isUuidText(v.writer)) {
      return invalid();
    }
  }
  return *this;
}

ShortcutSettings ShortcutSettings::merging(const ShortcutSettings& other) const {
  ShortcutSettings merged = *this;
  for (const auto& [name, candidate] : other.fields) {
    auto [it, inserted] = merged.fields.try_emplace(name, candidate);
    if (!inserted && candidate.succeeds(it->second)) it->second = candidate;
  }
  return merged;
}

ShortcutSettings ShortcutSettings::version2() const {
  return without(*this, {ShortcutSetting::dismissControlEscape});
}

ShortcutSettings ShortcutSettings::legacy() const {
  return without(*this, {ShortcutSetting::dismissControlEscape, ShortcutSetting::dismiss});
}

ShortcutSettings ShortcutSettings::fromJson(const json::Json& j) {
  return {json::required<std::map<std::string, ShortcutSettingValue>>(j, "fields")};
}

json::Json ShortcutSettings::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "fields", fields);
  return j;
}

}  // namespace tw
