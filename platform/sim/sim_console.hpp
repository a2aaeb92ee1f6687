#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/console.hpp"
#include "platform/sim/sim_home.hpp"

namespace tw::platform::sim {

// The login session of a simulated Mac, from console.json: its "session" is
// the session dictionary as tagged values (null: no session). The call first
// consults the staged faults under "api:console.session": a failing rule
// leaves no session, and a rule's "value" (a tagged dictionary) is the
// session instead. Without a Mac, or with an unreadable file, there is none.
class SimConsole final : public Console {
 public:
  explicit SimConsole(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::optional<json::Json> currentSession() const override;

 private:
  std::optional<SimHome> home_;
};

// A console.json with this user's unlocked session on the console.
json::Json initialConsoleDocument();

// The session dictionary of this user, unlocked, on the console, as tagged values.
json::Json defaultConsoleSession();

}  // namespace tw::platform::sim
