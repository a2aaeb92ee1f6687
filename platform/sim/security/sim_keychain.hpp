#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/security/keychain.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's keychain: one owner-only file per item,
// keychain/items/<sha256 hex of service "\0" account "\0" group>.json in a
// 0700 folder, and keychain/state.json with the lasting switches "locked"
// (every call answers interaction-not-allowed) and "faultStatus" (every call
// answers that status). The store is a plain owner-only file with no
// protection at rest; "locked" is only a flag. Before the state, each call
// consults the counted faults "api:keychain.<call>". Every call, with its
// names and status but never its data, is appended to keychain-log.jsonl.
// The no-interaction flag is recorded there too: the simulation never
// prompts, so there is nothing for it to stop. Writes are transactions of
// the Mac. Without a Mac every call answers not-available.
class SimKeychain final : public Keychain {
 public:
  // The largest item data the keychain keeps.
  static constexpr size_t maximumDataBytes = 65'536;
  // What the keychain answers for a bad parameter.
  static constexpr int32_t badParameter = -50;

  explicit SimKeychain(std::optional<SimHome> home) : home_(std::move(home)) {}

  KeychainRead copyMatching(const KeychainItemQuery& query) override;
  int32_t update(const KeychainItemQuery& query, std::span<const uint8_t> data) override;
  int32_t add(const KeychainItemQuery& query, KeychainAccessibility accessible,
              std::span<const uint8_t> data) override;

 private:
  std::optional<SimHome> home_;
};

// The transaction facility of the item that service, account and group name.
std::string keychainItemFacility(const std::string& service, const std::string& account,
                                 const std::string& accessGroup);

// Creates keychain/ and keychain/items/ as private folders when missing.
Expected<void> prepareKeychainFolders(const SimHome& home);

// keychain/state.json, or its first form when it does not exist yet.
Expected<json::Json> keychainState(const SimHome& home);
json::Json initialKeychainState();

}  // namespace tw::platform::sim
