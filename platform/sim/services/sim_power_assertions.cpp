#include "platform/sim/services/sim_power_assertions.hpp"

#include <unistd.h>

#include <string>

#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// Opens power.json for a change, creating it for a Mac made before it
// existed, and drops the assertions of processes that have ended.
Expected<json::Json*> editPower(Transaction& transaction) {
  if (!transaction.has("power")) transaction.create("power", initialPowerDocument());
  auto document = transaction.edit("power");
  if (!document) return document;
  sweepEndedOwners((**document)["assertions"]);
  return document;
}

}  // namespace

std::optional<uint32_t> SimPowerAssertions::create(std::string_view type, uint32_t level, std::string_view name) {
  if (!home_) return std::nullopt;
  FaultSubject subject;
  subject.fields["type"] = std::string(type);
  if (consultApiFault(*home_, "api:power.createAssertion", subject).failedStatus) return std::nullopt;
  const auto start = stableStartOf(::getpid());
  if (!start) return std::nullopt;

  auto transaction = Transaction::begin(*home_);
  if (!transaction) return std::nullopt;
  auto document = editPower(*transaction);
  if (!document) return std::nullopt;
  json::Json& power = **document;
  const uint32_t id = static_cast<uint32_t>(countOf(power.value("nextAssertionID", json::Json(1))).value_or(1));
  power["nextAssertionID"] = static_cast<uint64_t>(id) + 1;
  power["assertions"].push_back({{"id", id},
                                 {"type", type},
                                 {"level", level},
                                 {"name", name},
                                 {"pid", static_cast<int64_t>(::getpid())},
                                 {"start", *start}});
  if (!transaction->commit()) return std::nullopt;
  return id;
}

bool SimPowerAssertions::release(uint32_t id) {
  if (!home_) return false;
  FaultSubject subject;
  subject.fields["id"] = std::to_string(id);
  if (consultApiFault(*home_, "api:power.releaseAssertion", subject).failedStatus) return false;

  auto transaction = Transaction::begin(*home_);
  if (!transaction) return false;
  auto document = editPower(*transaction);
  if (!document) return false;
  json::Json& assertions = (**document)["assertions"];
  const auto before = assertions.size();
  for (size_t i = 0; i < assertions.size(); ++i) {
    if (countOf(assertions[i].value("id", json::Json())) == id) {
      assertions.erase(i);
      break;
    }
  }
  const bool released = assertions.size() != before;
  return transaction->commit() && released;
}

json::Json initialPowerDocument() {
  return {
      {"schema", kStateSchema},
      {"generation", 0},
      {"sources",
       {{"ac",
         {{"present", true}, {"settings", {{"displaysleep", 10}, {"sleep", 0}, {"disksleep", 10}, {"lidwake", 1}}}}},
        {"battery", {{"present", true}, {"settings", {{"displaysleep", 2}, {"sleep", 1}}}}},
        {"ups", {{"present", false}, {"settings", json::Json::object()}}}}},
      {"lockDelay", 300},
      {"keyBag",
       {{"configurationStatus", 0},
        {"onenessAutomaticMode", true},
        {"setGracePeriodStatus", 0},
        {"setGracePeriodNeedsCredential", false},
        {"setDeviceConfigurationStatus", 0}}},
      {"assertions", json::Json::array()},
      {"nextAssertionID", 1},
      {"systemAsleep", false},
      {"displaysAsleep", false}};
}

}  // namespace tw::platform::sim

namespace tw::platform {

PowerAssertions& PowerAssertions::system() {
  static sim::SimPowerAssertions facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
