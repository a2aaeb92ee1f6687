#include "contracts/mac_power_snapshot.hpp"

namespace tw {
namespace {

std::optional<MacPowerValue> timerValue(const MacPowerTimer& timer) {
  if (!timer.available) return std::nullopt;
  return MacPowerValue{timer.seconds, std::nullopt};
}

}  // namespace

MacPowerTimer MacPowerTimer::fromJson(const json::Json& j) {
  return {json::optional<int64_t>(j, "seconds"), json::required<bool>(j, "available"),
          json::required<bool>(j, "managed")};
}

json::Json MacPowerTimer::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "seconds", seconds);
  json::put(j, "available", available);
  json::put(j, "managed", managed);
  return j;
}

MacPowerSource MacPowerSource::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"), json::required<MacPowerTimer>(j, "displayOff"),
          json::optional<int64_t>(j, "systemSleepMinutes")};
}

json::Json MacPowerSource::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "displayOff", displayOff);
  json::put(j, "systemSleepMinutes", systemSleepMinutes);
  return j;
}

const MacPowerSource* MacPowerSnapshot::findSource(const std::optional<std::string>& source) const {
  if (!source) return nullptr;
  for (const MacPowerSource& s : sources) {
    if (s.id == *source) return &s;  // the first entry with the id wins
  }
  return nullptr;
}

std::optional<MacPowerValue> MacPowerSnapshot::value(MacPowerSetting setting,
                                                     const std::optional<std::string>& source) const {
  switch (setting) {
    case MacPowerSetting::screenSaver:
      return timerValue(screenSaver);
    case MacPowerSetting::lockDelay:
      return timerValue(lockDelay);
    case MacPowerSetting::displayOff: {
      const MacPowerSource* s = findSource(source);
      return s ? timerValue(s->displayOff) : std::nullopt;
    }
    case MacPowerSetting::keepWorking: {
      const MacPowerSource* s = findSource(source);
      if (!s || !s->systemSleepMinutes) return std::nullopt;
      return MacPowerValue{std::nullopt, *s->systemSleepMinutes == 0};
    }
  }
  return std::nullopt;
}

bool MacPowerSnapshot::canChange(MacPowerSetting setting, const std::optional<std::string>& source) const {
  if (!value(setting, source)) return false;
  switch (setting) {
    case MacPowerSetting::screenSaver:
      return !screenSaver.managed;
    case MacPowerSetting::displayOff:
    case MacPowerSetting::keepWorking:
      return true;
    case MacPowerSetting::lockDelay:
      if (lockDelay.managed) return false;
      // While automatic authentication is on, only a Mac that can turn it off
      // together with the lock change may change the delay.
      if (mirroringAutomaticAuthentication == true) return canResolveMirroringLock == true;
      return true;
  }
  return false;
}

MacPowerSnapshot MacPowerSnapshot::fromJson(const json::Json& j, DateForm form) {
  MacPowerSnapshot s;
  s.machineID = json::required<std::string>(j, "machineID");
  s.macName = json::required<std::string>(j, "macName");
  s.screenSaver = json::required<MacPowerTimer>(j, "screenSaver");
  s.lockDelay = json::required<MacPowerTimer>(j, "lockDelay");
  s.sources = json::required<std::vector<MacPowerSource>>(j, "sources");
  s.capturedAt = json::required<Date>(j, "capturedAt", form);
  s.mirroringAutomaticAuthentication = json::optional<bool>(j, "mirroringAutomaticAuthentication");
  s.canResolveMirroringLock = json::optional<bool>(j, "canResolveMirroringLock");
  return s;
}

json::Json MacPowerSnapshot::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "machineID", machineID);
  json::put(j, "macName", macName);
  json::put(j, "screenSaver", screenSaver);
  json::put(j, "lockDelay", lockDelay);
  json::put(j, "sources", sources);
  json::put(j, "capturedAt", capturedAt, form);
  json::put(j, "mirroringAutomaticAuthentication", mirroringAutomaticAuthentication);
  json::put(j, "canResolveMirroringLock", canResolveMirroringLock);
  return j;
}

}  // namespace tw
