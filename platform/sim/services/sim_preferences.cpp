#include "platform/sim/services/sim_preferences.hpp"

#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

Expected<void> setSimPreference(const SimHome& home, const std::string& scope, const std::string& domain,
                                const std::string& key, const std::optional<json::Json>& typed) {
  if (scope != "any" && scope != "current" && scope != "managed") return Unexpected{"no preferences scope " + scope};
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  if (!makePrivateDirectory(home.path("preferences")) || !makePrivateDirectory(home.path("preferences/" + scope))) {
    return Unexpected{"cannot make the preferences folder"};
  }
  const std::string facility = "preferences/" + scope + "/" + domain;
  json::Json* document = nullptr;
  if (transaction->has(facility)) {
    auto edited = transaction->edit(facility);
    if (!edited) return Unexpected{edited.error()};
    document = *edited;
  } else {
    document = &transaction->create(facility, {{"schema", kStateSchema},
                                               {"generation", 0},
                                               {"domain", domain},
                                               {"values", json::Json::object()}});
  }
  json::Json& values = (*document)["values"];
  if (!values.is_object()) values = json::Json::object();
  if (typed) {
    values[key] = *typed;
  } else {
    values.erase(key);
  }
  return transaction->commit();
}

}  // namespace tw::platform::sim
