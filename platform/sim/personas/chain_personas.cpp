#include "platform/sim/personas/chain_personas.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/cli/persona_input.hpp"
#include "platform/sim/security/sim_login_password.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

PersonaRun chainFails(int exit, const std::string& line) {
  writeAll(STDERR_FILENO, line + "\n");
  return {exit, std::nullopt};
}

// The persona a program argument names: a bare persona name, or a link in
// this build's sim-bin/ folder. Never a program outside tarnwick-sim.
std::optional<std::string> chainedPersona(const std::string& program) {
  const auto slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (!isPersona(name) || name == "ssh") return std::nullopt;
  if (slash != std::string::npos && program.substr(0, slash) != buildDirectory() + "/sim-bin") return std::nullopt;
  return name;
}

double simWallSeconds(const SimHome& mac) { return static_cast<double>(SimClock(mac).wallNow().count()) / 1e9; }

// Notes a good password: no password is asked again for "cacheSeconds".
void stampSudo(const SimHome& mac, const json::Json& auth) {
  auto transaction = Transaction::begin(mac);
  if (!transaction) return;
  auto document = transaction->edit("auth");
  if (!document) return;
  const auto cache = countOf(auth.value("sudo", json::Json::object()).value("cacheSeconds", json::Json(300)));
  (**document)["sudo"]["cachedUntil"] = simWallSeconds(mac) + static_cast<double>(cache.value_or(300));
  (void)transaction->commit();
}

bool sudoStampValid(const SimHome& mac, const json::Json& sudo) {
  const auto until = sudo.value("cachedUntil", json::Json());
  return until.is_number() && until.get<double>() > simWallSeconds(mac);
}

}  // namespace

PersonaRun playEnv(const std::vector<std::string>& args) {
  size_t at = 0;
  while (at < args.size() && args[at].find('=') != std::string::npos && args[at][0] != '=') {
    const auto equals = args[at].find('=');
    ::setenv(args[at].substr(0, equals).c_str(), args[at].substr(equals + 1).c_str(), 1);
    ++at;
  }
  if (at == args.size()) return chainFails(64, "usage: env NAME=VALUE ... <program> [args]");
  const auto persona = chainedPersona(args[at]);
  if (!persona) return chainFails(127, "env: '" + args[at] + "': No such file or directory");
  return runNestedPersona(*persona, {args.begin() + static_cast<long>(at) + 1, args.end()}, false);
}

PersonaRun playSudo(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  const bool never = args.size() >= 3 && args[0] == "-n" && args[1] == "--";
  const bool askPassword = args.size() >= 5 && args[0] == "-S" && args[1] == "-p" && args[2].empty() && args[3] == "--";
  if (!never && !askPassword) return chainFails(1, "usage: sudo -n -- <program> | sudo -S -p \"\" -- <program>");
  if (!mac) return chainFails(1, "sudo: no simulated Mac");
  const size_t programAt = never ? 2 : 4;
  const auto auth = readStateFile(mac->path("auth.json"));
  const json::Json sudo = auth ? auth->value("sudo", json::Json::object()) : json::Json::object();
  const std::string mode = sudo.value("mode", std::string("password"));
  if (mode == "never") {
    const json::Json user = auth ? auth->value("user", json::Json()) : json::Json();
    return chainFails(1, (user.is_string() ? user.get<std::string>() : std::string("user")) +
                             " is not in the sudoers file.");
  }
  if (never) {
    if (mode != "nopasswd" && !sudoStampValid(*mac, sudo)) return chainFails(1, "sudo: a password is required");
  } else {
    auto password = readPersonaSecretLine(STDIN_FILENO);
    const bool verified = password && verifySimLoginPassword(*mac, *password);
    if (password) crypto::wipeSecret(*password);
    if (!verified) return chainFails(1, "Sorry, try again.\nsudo: 1 incorrect password attempt");
    if (auth) stampSudo(*mac, *auth);
  }
  const auto persona = chainedPersona(args[programAt]);
  if (!persona) return chainFails(1, "sudo: " + args[programAt] + ": command not found");
  return runNestedPersona(*persona, {args.begin() + static_cast<long>(programAt) + 1, args.end()}, true);
}

}  // namespace tw::platform::sim
