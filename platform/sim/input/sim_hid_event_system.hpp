#pragma once

#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/input/hid_event_system.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// The simulated Mac's HID event system, hid.json: {"services": [{"service":
// handle, "registryID": typed or null, "conforms": [[page, usage], ...],
// "UserKeyMapping": typed or null, "writeMode": mode (optional)}],
// "writeMode": mode, "nextService": n}. Only the services' key mappings live
// here; the input devices themselves are input.json's. The write modes say
// what a write of a property does: "ok" (written, reported done),
// "reportFailureUnchanged" (not written, reported failed),
// "reportSuccessNoEffect" (not written, reported done) and
// "reportFailureChanged" (written, reported failed); a service's own mode
// overrides the file's. Every write is one transaction, so a process that is
// killed leaves what it wrote behind, as on the platform.
class SimHidEventSystem final : public HidEventSystem {
 public:
  explicit SimHidEventSystem(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool api() override;
  std::optional<std::vector<HidServiceClient>> services() override;
  bool conformsTo(const HidServiceClient& service, uint32_t usagePage, uint32_t usage) override;
  std::optional<Value> copyProperty(const HidServiceClient& service, const std::string& name) override;
  bool setProperty(const HidServiceClient& service, const std::string& name, const Value& value) override;
  std::optional<Value> registryID(const HidServiceClient& service) override;

 private:
  // The service's entry as hid.json holds it now; none when it has gone.
  std::optional<json::Json> entry(const HidServiceClient& service) const;

  std::optional<SimHome> home_;
};

json::Json initialHidDocument();

// hid.json opened for a change, created for a Mac made before it.
Expected<json::Json*> editHid(Transaction& transaction);

bool isHidWriteMode(std::string_view mode);

}  // namespace tw::platform::sim
