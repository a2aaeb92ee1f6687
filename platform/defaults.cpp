#include "platform/defaults.hpp"

#include <QDir>

#include "platform/private_directory.hpp"
#include "platform/sim/sim_home.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/sim/transaction.hpp"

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

bool hasValues(const UserDefaults::Value& document) {
  return document.contains("values") && document["values"].is_object();
}

}  // namespace

std::optional<UserDefaults> UserDefaults::suite(const std::string& domain) {
  if (!acceptableName(domain)) return std::nullopt;
  return UserDefaults(domain, QDir::homePath().toStdString());
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  const auto document = sim::readStateFile(sim::SimHome(home_).path(facility() + ".json"));
  if (!document || !hasValues(*document)) return std::nullopt;
  const auto& values = (*document)["values"];
  const auto it = values.find(key);
  if (it == values.end() || !it->is_object() || it->size() != 1) return std::nullopt;
  return *it;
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

bool UserDefaults::update(const std::function<void(Value& values)>& change) {
  const sim::SimHome home(home_);
  auto transaction = sim::Transaction::begin(home);
  if (!transaction || !makePrivateDirectory(home.path("preferences/any"))) return false;
  Value* document = nullptr;
  if (transaction->has(facility())) {
    auto edited = transaction->edit(facility());
    if (!edited || !hasValues(**edited)) return false;
    document = *edited;
  } else {
    document = &transaction->create(
        facility(), Value{{"schema", 1}, {"generation", 0}, {"domain", domain_}, {"values", Value::object()}});
  }
  change((*document)["values"]);
  return bool(transaction->commit());
}

}  // namespace tw::platform
