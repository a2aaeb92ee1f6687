#include "platform/sim/personas/power_personas.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/cli/command_args.hpp"
#include "platform/sim/cli/persona_input.hpp"
#include "platform/sim/security/sim_login_password.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

struct PmsetSection {
  std::string_view id;
  std::string_view header;
  std::string_view flag;
};

// The order pmset lists the sources in, and the flag that names each.
constexpr std::array<PmsetSection, 3> kPmsetSections{{
    {"battery", "Battery Power:", "-b"},
    {"ac", "AC Power:", "-c"},
    {"ups", "UPS Power:", "-u"},
}};

constexpr int64_t kPmsetLargestMinutes = 525600;

PersonaRun powerPersonaFails(const std::string& line) {
  writeAll(STDERR_FILENO, line + "\n");
  return {1, std::nullopt};
}

// "2025-01-31 09:30:00.123 sysadminctl[812:4411] ": the log prefix the real
// tool writes before its message, in the Mac's wall time.
std::string sysadminctlPrefix(const std::optional<SimHome>& mac) {
  const auto now = SimClock(mac).wallNow().count();
  const std::time_t seconds = static_cast<std::time_t>(now / 1'000'000'000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d sysadminctl[%d:%d] ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>((now / 1'000'000) % 1000), static_cast<int>(::getpid()), static_cast<int>(::gettid()));
  return text;
}

// "off", "immediate" or whole seconds: the lock delay a write names, as
// power.json keeps it (null: off).
std::optional<json::Json> requestedLockDelay(const std::string& word) {
  if (word == "off") return json::Json();
  if (word == "immediate") return json::Json(0);
  if (auto seconds = parseUnsigned(word, INT32_MAX)) return json::Json(static_cast<int64_t>(*seconds));
  return std::nullopt;
}

PersonaRun writeScreenLock(const SimHome& mac, const std::vector<std::string>& args) {
  const auto delay = requestedLockDelay(args[1]);
  const bool withPassword = args.size() == 4 && args[2] == "-password" && args[3] == "-";
  if (!delay || (args.size() != 2 && !withPassword)) return powerPersonaFails("usage: sysadminctl -screenLock off|immediate|<seconds> [-password -]");
  const auto auth = readStateFile(mac.path("auth.json"));
  if (withPassword) {
    auto password = readPersonaSecretLine(STDIN_FILENO);
    const bool verified = password && verifySimLoginPassword(mac, *password);
    if (password) crypto::wipeSecret(*password);
    if (!verified) return powerPersonaFails(sysadminctlPrefix(mac) + "### Error: authentication failed for the user");
  } else if (!auth || auth->value("lockChangeNeedsPassword", true)) {
    return powerPersonaFails(sysadminctlPrefix(mac) + "### Error: a password is required (use -password)");
  }
  auto transaction = Transaction::begin(mac);
  if (!transaction || !transaction->has("power")) return powerPersonaFails("sysadminctl: power settings unavailable");
  auto power = transaction->edit("power");
  if (!power) return powerPersonaFails("sysadminctl: power settings unavailable");
  (**power)["lockDelay"] = *delay;
  if (!transaction->commit()) return powerPersonaFails("sysadminctl: power settings unavailable");
  return {0, std::nullopt};
}

const PmsetSection* pmsetSectionOfFlag(std::string_view flag) {
  for (const auto& section : kPmsetSections) {
    if (section.flag == flag) return &section;
  }
  return nullptr;
}

PersonaRun writePmset(const SimHome& mac, const std::vector<std::string>& args, bool privileged) {
  const PmsetSection* section = pmsetSectionOfFlag(args[0]);
  const auto minutes = parseUnsigned(args.size() == 3 ? args[2] : "", kPmsetLargestMinutes);
  if (section == nullptr || (args[1] != "displaysleep" && args[1] != "sleep") || !minutes) {
    return powerPersonaFails("Usage: pmset -c|-b|-u displaysleep|sleep <minutes>");
  }
  if (!privileged) return powerPersonaFails("pmset: must be run as root to change settings");
  auto transaction = Transaction::begin(mac);
  if (!transaction || !transaction->has("power")) return powerPersonaFails("pmset: power settings unavailable");
  auto power = transaction->edit("power");
  if (!power) return powerPersonaFails("pmset: power settings unavailable");
  json::Json& source = (**power)["sources"][std::string(section->id)];
  if (!source.value("present", false)) return powerPersonaFails("pmset: no such power source");
  source["settings"][args[1]] = static_cast<int64_t>(*minutes);
  if (!transaction->commit()) return powerPersonaFails("pmset: power settings unavailable");
  return {0, std::nullopt};
}

}  // namespace

std::string screenLockStatusWords(const json::Json& lockDelay) {
  if (!lockDelay.is_number_integer()) return "screenLock is off";
  const auto seconds = lockDelay.get<int64_t>();
  if (seconds == 0) return "screenLock delay is immediate";
  return "screenLock delay is " + std::to_string(seconds) + " seconds";
}

std::string pmsetCustomListing(const json::Json& power) {
  std::string text;
  const auto sources = power.value("sources", json::Json::object());
  for (const auto& section : kPmsetSections) {
    const auto source = sources.value(std::string(section.id), json::Json::object());
    if (!source.value("present", false)) continue;
    text += std::string(section.header) + "\n";
    const json::Json settings = source.value("settings", json::Json::object());
    for (const auto& [key, value] : settings.items()) {
      char line[96];
      std::snprintf(line, sizeof line, " %-20s %s\n", key.c_str(), value.dump().c_str());
      text += line;
    }
  }
  return text;
}

PersonaRun playSysadminctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "-screenLock") {
    return powerPersonaFails("usage: sysadminctl -screenLock status|off|immediate|<seconds> [-password -]");
  }
  if (!mac) return powerPersonaFails("sysadminctl: no simulated Mac");
  if (args.size() > 2 || args[1] != "status") return writeScreenLock(*mac, args);
  const auto power = readStateFile(mac->path("power.json"));
  if (!power) return powerPersonaFails("sysadminctl: power settings unavailable");
  writeAll(STDERR_FILENO, sysadminctlPrefix(mac) + screenLockStatusWords(power->value("lockDelay", json::Json())) + "\n");
  return {0, std::nullopt};
}

PersonaRun playPmset(const std::optional<SimHome>& mac, const std::vector<std::string>& args, bool privileged) {
  if (!mac) return powerPersonaFails("pmset: no simulated Mac");
  if (args == std::vector<std::string>{"-g", "custom"}) {
    const auto power = readStateFile(mac->path("power.json"));
    if (!power) return powerPersonaFails("pmset: power settings unavailable");
    writeAll(STDOUT_FILENO, pmsetCustomListing(*power));
    return {0, std::nullopt};
  }
  if (args.size() == 3) return writePmset(*mac, args, privileged);
  return powerPersonaFails("Usage: pmset -g custom | -c|-b|-u displaysleep|sleep <minutes>");
}

}  // namespace tw::platform::sim
