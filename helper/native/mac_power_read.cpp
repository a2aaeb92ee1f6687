#include <QString>
#include <chrono>

#include "contracts/mac_power_contract.hpp"
#include "helper/native/mac_lock_native.hpp"
#include "helper/native/mac_power_control.hpp"
#include "links/process_runner.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

// Output of the platform's tools is outside input: invalid bytes are replaced.
std::string macPowerToolText(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// The number a typed preference value holds, whole seconds.
std::optional<int64_t> macPowerPreferenceNumber(const std::optional<platform::UserDefaults::Value>& typed) {
  if (!typed || !typed->is_object() || typed->size() != 1) return std::nullopt;
  const auto entry = typed->begin();
  const std::string& kind = entry.key();
  const auto& value = entry.value();
  if ((kind == "int" || kind == "uint") && value.is_number_integer()) return value.get<int64_t>();
  if (kind == "real" && value.is_number()) return static_cast<int64_t>(value.get<double>());
  return std::nullopt;
}

MacPowerTimer readScreenSaver(const std::string& domain) {
  const auto currentHost = platform::UserDefaults::currentHost(domain);
  const auto anyHost = platform::UserDefaults::suite(domain);
  if (!currentHost || !anyHost) return {std::nullopt, false, false};
  currentHost->synchronize();
  const auto forced = currentHost->forced("idleTime");
  std::optional<platform::UserDefaults::Value> value = forced;
  if (!forced) {
    value = currentHost->object("idleTime");
    if (!value) value = anyHost->object("idleTime");
  }
  const auto seconds = macPowerPreferenceNumber(value);
  if (!seconds) return {std::nullopt, false, forced.has_value()};
  return {*seconds == 0 ? std::nullopt : seconds, *seconds >= 0, forced.has_value()};
}

MacPowerTimer readLockDelay(const platform::Clock& clock) {
  const auto sysadminctl = platform::tool("/usr/sbin/sysadminctl");
  if (!sysadminctl) return {std::nullopt, false, false};
  const auto run = runProcess(*sysadminctl, {"-screenLock", "status"}, std::nullopt, MacPowerControl::readTimeout, clock);
  if (!run) return {std::nullopt, false, false};
  return MacPowerContract::parseLock(macPowerToolText(run->output + run->error), run->status);
}

bool lockPolicyForced(const std::string& domain) {
  const auto saver = platform::UserDefaults::suite(domain);
  if (!saver) return false;
  return saver->forced("askForPassword").has_value() || saver->forced("askForPasswordDelay").has_value();
}

std::vector<MacPowerSource> readPowerSources(const platform::Clock& clock) {
  const auto pmset = platform::tool("/usr/bin/pmset");
  if (!pmset) return {};
  const auto output = checkedProcess(*pmset, {"-g", "custom"}, std::nullopt, MacPowerControl::readTimeout, clock);
  if (!output) return {};
  return MacPowerContract::parseSources(macPowerToolText(*output));
}

std::optional<bool> readMirroringAutomaticAuthentication(const platform::KeyBag& keyBag) {
  if (!keyBag.present(platform::KeyBag::Framework::appleKeyStore)) return std::nullopt;
  const auto configuration = keyBag.configuration();
  if (configuration.status != 0 || !configuration.dictionary) return std::nullopt;
  const auto it = configuration.dictionary->find("OnenessAutomaticMode");
  return it != configuration.dictionary->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

MacPowerFacilities MacPowerFacilities::system() {
  return {platform::Clock::system(), platform::KeyBag::system(), platform::Host::system()};
}

MacPowerSnapshot MacPowerControl::read(const std::string& machineID, const MacPowerFacilities& facilities) {
  const std::string domain(saverDomain);
  MacPowerSnapshot snapshot;
  snapshot.screenSaver = readScreenSaver(domain);
  snapshot.lockDelay = readLockDelay(facilities.clock);
  // The policy decides whether the delay is managed; what the tool says of it does not.
  snapshot.lockDelay.managed = lockPolicyForced(domain);
  snapshot.sources = readPowerSources(facilities.clock);
  snapshot.machineID = machineID;
  snapshot.macName = facilities.host.localizedName().value_or("Mac");
  snapshot.mirroringAutomaticAuthentication = readMirroringAutomaticAuthentication(facilities.keyBag);
  snapshot.canResolveMirroringLock = QuorvaneCanResolveMirroringLock(facilities.keyBag);
  snapshot.capturedAt =
      Date::fromUnixSeconds(std::chrono::duration<double>(facilities.clock.wallNow()).count());
  return snapshot;
}

const std::shared_ptr<MacLockAuthorizationSession>& MacPowerControl::lockSession() {
  static const std::shared_ptr<MacLockAuthorizationSession> session = MacLockAuthorizationSession::native();
  return session;
}

}  // namespace tw
