#include "platform/mac/services/defaults.hpp"

#include <QDir>

namespace tw::platform {
namespace {

bool acceptableName(const std::string& domain) {
  if (domain.empty() || domain.size() > 200) return false;
  for (unsigned char c : domain) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<UserDefaults> UserDefaults::suite(const std::string& domain) {
  if (!acceptableName(domain)) return std::nullopt;
  return UserDefaults(domain, QDir::homePath().toStdString());
}

std::optional<UserDefaults> UserDefaults::currentHost(const std::string& domain) {
  if (!acceptableName(domain)) return std::nullopt;
  return UserDefaults(domain, QDir::homePath().toStdString(), true);
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  return typedValueIn(facility(), key);
}

std::optional<UserDefaults::Value> UserDefaults::forced(const std::string& key) const {
  return typedValueIn("preferences/managed/" + domain_, key);
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  const auto value = object(key);
  if (!value || !value->contains("bool") || !(*value)["bool"].is_boolean()) return std::nullopt;
  return (*value)["bool"].get<bool>();
}

bool UserDefaults::set(const std::string& key, const Value& typed) {
  return update([&](Value& values) { values[key] = typed; });
}

bool UserDefaults::remove(const std::string& key) {
  return update([&](Value& values) { values.erase(key); });
}

}  // namespace tw::platform
