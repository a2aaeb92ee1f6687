#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/services/login_items.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's login items: login-items.json, keyed by service
// identifier, each entry {"status", "registerError", "unregisterError"}. A
// service without an entry is not registered. Registering makes a service
// enabled (one that waits for approval keeps waiting); unregistering makes it
// not registered; an error text in the entry makes that call fail with it,
// and a service that is not found can be neither. Every register, unregister
// and settings call is recorded in launches.jsonl. Without a Mac every
// service is not found and every change fails.
class SimLoginItems final : public LoginItems {
 public:
  explicit SimLoginItems(std::optional<SimHome> home) : home_(std::move(home)) {}

  LoginItemStatus status(const std::string& identifier) override;
  Expected<void> registerService(const std::string& identifier) override;
  Expected<void> unregisterService(const std::string& identifier) override;
  void openSettings() override;

 private:
  Expected<void> change(const std::string& identifier, bool registering);

  std::optional<SimHome> home_;
};

// The status named by its text in login-items.json, if it is one.
std::optional<LoginItemStatus> loginItemStatusNamed(const std::string& name);

// A login-items.json entry in its first form.
json::Json initialLoginItem();

}  // namespace tw::platform::sim
