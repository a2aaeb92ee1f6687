#pragma once

#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/security/login_password.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The login password of a simulated Mac, kept in auth.json only as a salted
// PBKDF2-SHA256 hash and compared in constant time. A wrong password is
// answered after the file's "wrongPasswordDelayMs" (real time), as the
// system's own check slows guessing down. No record ("password": null), no
// auth.json or an unreadable one: every check fails.
bool verifySimLoginPassword(const SimHome& home, std::string_view password);

// Replaces the login password's record with one for `password` (fresh salt);
// the caller wipes its bytes.
Expected<void> setSimLoginPassword(const SimHome& home, std::string_view password);

class SimLoginPassword final : public LoginPassword {
 public:
  explicit SimLoginPassword(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool verify(std::string_view password) const override;

 private:
  std::optional<SimHome> home_;
};

// An auth.json of a new Mac: no password record, sudo asking for the
// password, lock changes through sysadminctl needing it too.
json::Json initialAuthDocument();

}  // namespace tw::platform::sim
