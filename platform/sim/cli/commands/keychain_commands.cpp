#include <cstdint>
#include <filesystem>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// Changes keychain/state.json in one transaction of the Mac.
Outcome changeKeychainState(const SimHome& home, const char* key, json::Json value, const std::string& summary) {
  if (auto folders = prepareKeychainFolders(home); !folders) return Outcome::refused(folders.error());
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (!transaction->has("keychain/state")) transaction->create("keychain/state", initialKeychainState());
  auto state = transaction->edit("keychain/state");
  if (!state) return Outcome::refused(state.error());
  (**state)[key] = value;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{key, std::move(value)}}, summary);
}

// Every item file's names and attributes, never its data.
Expected<json::Json> keychainItemNames(const SimHome& home) {
  json::Json items = json::Json::array();
  std::error_code error;
  std::filesystem::directory_iterator folder(home.path("keychain/items"), error);
  if (error) return items;  // no item was ever stored
  for (const auto& entry : folder) {
    if (entry.path().extension() != ".json") continue;
    auto item = readStateFile(entry.path().string());
    if (!item) return Unexpected{item.error()};
    items.push_back({{"service", item->value("service", std::string())},
                     {"account", item->value("account", std::string())},
                     {"accessGroup", item->value("accessGroup", std::string())},
                     {"accessible", item->value("accessible", std::string())},
                     {"synchronizable", item->value("synchronizable", false)}});
  }
  return items;
}

}  // namespace

// lock|unlock: the keychain locks or is unlocked by the user; fault
// <status|none>: every keychain call answers that status until "none".
Outcome keychainChange(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() == 1 && (args.positional[0] == "lock" || args.positional[0] == "unlock")) {
    const bool locked = args.positional[0] == "lock";
    return changeKeychainState(home, "locked", locked, locked ? "keychain locked" : "keychain unlocked");
  }
  if (args.positional.size() == 2 && args.positional[0] == "fault") {
    if (args.positional[1] == "none") return changeKeychainState(home, "faultStatus", nullptr, "keychain fault cleared");
    const auto status = parseSigned(args.positional[1], INT32_MIN, INT32_MAX);
    if (!status) return Outcome::usage("a keychain status is a whole number: " + args.positional[1]);
    return changeKeychainState(home, "faultStatus", *status, "keychain calls answer " + args.positional[1]);
  }
  return Outcome::usage("lock, unlock or fault <status|none>?");
}

Outcome keychainList(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto items = keychainItemNames(home);
  if (!items) return Outcome::refused(items.error());
  return Outcome::shown(std::move(*items));
}

// Removes the items of a service and account, in every access group.
Outcome keychainRemove(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("remove <service> <account>");
  const std::string& service = args.positional[0];
  const std::string& account = args.positional[1];
  auto items = keychainItemNames(home);
  if (!items) return Outcome::refused(items.error());
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  size_t removed = 0;
  for (const auto& item : *items) {
    if (item["service"] != service || item["account"] != account) continue;
    transaction->remove(keychainItemFacility(service, account, item["accessGroup"].get<std::string>()));
    ++removed;
  }
  if (removed == 0) return Outcome::refused("no keychain item of " + service + " " + account);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"removed", removed}}, "removed " + std::to_string(removed) + " keychain item(s)");
}

}  // namespace tw::platform::sim
