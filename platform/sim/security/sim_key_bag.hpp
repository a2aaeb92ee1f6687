#pragma once

#include <optional>

#include "platform/mac/security/key_bag.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The key bag of a simulated Mac. Framework presence comes from mac.json's
// "frameworks" ("mobileKeyBag", "appleKeyStore", "credentialServices",
// "login"); the grace period is power.json's "lockDelay" (null: off, written
// and read as 2,147,483,647), so that it always agrees with what
// `sysadminctl` reports; "keyBag" holds the automatic-authentication flag
// (null: the key is missing) and the statuses each call answers with.
// A credential is a handle that only records whether the password it was made
// from was the login password; the password itself is never kept. Calls
// consult the faults "api:keybag.configuration", "api:keybag.setGracePeriod"
// and "api:keybag.setDeviceConfiguration" first (a failing rule's status is
// the answer). Without a Mac every framework is missing.
class SimKeyBag final : public KeyBag {
 public:
  explicit SimKeyBag(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool present(Framework framework) const override;
  Configuration configuration() const override;
  int32_t setGracePeriod(const KeyBagCredential* credential, int64_t seconds) const override;
  int32_t setDeviceConfiguration(const KeyBagCredential& credential,
                                 const nlohmann::ordered_json& configuration) const override;
  void lockPreferencesChanged() const override {}
  std::shared_ptr<const KeyBagCredential> credential(std::string_view password) const override;

  // The status of a write that comes without a usable credential when one
  // is needed: the framework's "not authorised".
  static constexpr int32_t notAuthorised = -17;
  // The grace period that stands for "off".
  static constexpr int64_t offGracePeriod = 2147483647;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
