#include <unistd.h>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/cli/persona_input.hpp"
#include "platform/sim/security/sim_login_password.hpp"

namespace tw::platform::sim {

namespace {

// Changes auth.json in one transaction (creating it for an older Mac).
template <typename Change>
Outcome changeAuthDocument(const SimHome& home, Change change, json::Json data, std::string summary) {
  const auto edit = [&](json::Json& auth) {
    change(auth);
    return std::string();
  };
  return changeStateDocument(home, "auth", initialAuthDocument, edit, std::move(data), std::move(summary));
}

}  // namespace

// `password set`: the new login password, one line on standard input (never
// an argument, so it shows in no command line).
Outcome authPassword(const SimHome& home, const CommandArgs& args) {
  if (args.positional != std::vector<std::string>{"set"}) return Outcome::usage("set?");
  auto password = readPersonaSecretLine(STDIN_FILENO);
  if (!password || password->empty()) return Outcome::usage("the password goes on standard input");
  auto set = setSimLoginPassword(home, *password);
  crypto::wipeSecret(*password);
  if (!set) return Outcome::refused(set.error());
  return Outcome::done({{"password", "set"}}, "auth: password set");
}

// How sudo treats this user: asks for the password, never asks, or refuses.
Outcome authSudo(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 1 || (words[0] != "password" && words[0] != "nopasswd" && words[0] != "never")) {
    return Outcome::usage("password, nopasswd or never?");
  }
  return changeAuthDocument(
      home, [&](json::Json& auth) { auth["sudo"]["mode"] = words[0]; }, {{"sudo", words[0]}}, "auth: sudo " + words[0]);
}

// Whether `sysadminctl -screenLock` needs the password to change the delay.
Outcome authLockChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) return Outcome::usage("on or off?");
  const bool needs = words[0] == "on";
  return changeAuthDocument(
      home, [&](json::Json& auth) { auth["lockChangeNeedsPassword"] = needs; }, {{"lockChangeNeedsPassword", needs}},
      "auth: lock change needs password " + words[0]);
}

}  // namespace tw::platform::sim
