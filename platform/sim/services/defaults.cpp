// The user defaults of the simulated Mac: every domain is a state file of the
// Mac, read at each call and written in one of its transactions.

#include "platform/mac/services/defaults.hpp"

#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform {
namespace {

constexpr std::string_view kUniversalControlDomain = "com.apple.universalcontrol";

bool hasValues(const UserDefaults::Value& document) {
  return document.contains("values") && document["values"].is_object();
}

}  // namespace

std::optional<UserDefaults::Value> UserDefaults::copyAll() const {
  const sim::SimHome home(home_);
  const std::string path = home.path(facility() + ".json");
  Value all = Value::object();
  try {
    if (sim::stampOf(path)) {
      const auto document = sim::readStateFile(path);
      if (!document || !hasValues(*document)) return std::nullopt;
      for (const auto& [key, typed] : (*document)["values"].items()) all[key] = sim::plainValue(typed);
    }
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
  if (currentHost_ && domain_ == kUniversalControlDomain) {
    // The desk holds the arrangement every member reads.
    all.erase("Configuration");
    all.erase("ConfigurationID");
    const auto desk = sim::SimDesk::of(home);
    if (!desk) return std::nullopt;
    const auto configuration = desk->readConfiguration();
    if (!configuration) return std::nullopt;
    const auto data = [](const std::string& bytes) { return Value::binary(std::vector<uint8_t>(bytes.begin(), bytes.end())); };
    if (configuration->blob) all["Configuration"] = data(*configuration->blob);
    if (configuration->id) all["ConfigurationID"] = data(*configuration->id);
  }
  return all;
}

bool UserDefaults::synchronize() const {
  const sim::SimHome home(home_);
  return !sim::consultApiFault(home, "api:prefs.synchronize", {{}, {{"domain", domain_}}}).failedStatus;
}

std::optional<UserDefaults::Value> UserDefaults::typedValueIn(const std::string& facility, const std::string& key) const {
  const auto document = sim::readStateFile(sim::SimHome(home_).path(facility + ".json"));
  if (!document || !hasValues(*document)) return std::nullopt;
  const auto& values = (*document)["values"];
  const auto it = values.find(key);
  if (it == values.end() || !it->is_object() || it->size() != 1) return std::nullopt;
  return *it;
}

bool UserDefaults::update(const std::function<void(Value& values)>& change) {
  const sim::SimHome home(home_);
  auto transaction = sim::Transaction::begin(home);
  if (!transaction || !makePrivateDirectory(home.path("preferences")) ||
      !makePrivateDirectory(home.path(scopeFolder()))) {
    return false;
  }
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
