// The watchdog that reverts a preview nobody kept, even when the request
// process that applied it is gone: a copy of the helper in a session of its
// own, holding nothing of its starter.

#include <filesystem>
#include <thread>

#include "base/uuid_text.hpp"
#include "helper/native/display_settings_control_preview.hpp"
#include "platform/mac/displays/display_configuration.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/spawn.hpp"

namespace tw {

DisplaySettingsPreviewFacilities DisplaySettingsPreviewFacilities::system(
    std::function<std::string()> machineIdentity, std::function<std::optional<std::string>()> savedOwnDevice) {
  return {DisplaySettingsFacilities::system(std::move(machineIdentity), std::move(savedOwnDevice)),
          platform::DisplayConfiguration::system(),
          DisplaySettingsPreviewStore{dataDirectory()},
          platform::Clock::system(),
          DisplaySettingsControl::startWatchdog,
          [](std::chrono::nanoseconds interval) { std::this_thread::sleep_for(interval); }};
}

}  // namespace tw

namespace tw::DisplaySettingsControl {
namespace {

bool watchdogDeadlinePassed(const platform::Clock& clock, platform::Clock::Nanoseconds wallDeadline,
                            platform::Clock::Nanoseconds uptimeDeadline) {
  return clock.wallNow() >= wallDeadline || clock.uptime() >= uptimeDeadline;
}

// One check: done when nothing of this token is pending any more, or its
// expired preview went back. Every failure (a busy lock, an unreadable file,
// a revert that did not hold) only means "try again".
bool watchdogCheck(const DisplaySettingsPreviewFacilities& facilities, const std::string& token) {
  bool done = false;
  (void)facilities.store.locked([&] {
    const auto read = facilities.store.read(true);
    if (!read) return;
    if (!*read || (*read)->token != token) {
      done = true;
      return;
    }
    const Date now = Date::fromUnixSeconds(std::chrono::duration<double>(facilities.clock.wallNow()).count());
    if (now < (*read)->expiresAt) return;
    done = restore(facilities, **read, false).hasValue();
  });
  return done;
}

}  // namespace

Expected<void, QuorvaneError> startWatchdog(const std::string& token) {
  // This executable as the kernel knows it, never as its starter named it.
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Unexpected{QuorvaneError("/proc/self/exe: " + error.message())};
  platform::ChildStreams detached;
  detached.newSession = true;
  const auto started =
      platform::spawnProgram(executable.string(), {std::string(watchdogArgument), token}, std::nullopt, detached);
  if (!started) return Unexpected{QuorvaneError(executable.string() + ": " + started.error().message())};
  return {};
}

void watchdog(const DisplaySettingsPreviewFacilities& facilities, const std::string& token) {
  if (!isUuidText(token)) return;
  const platform::Clock& clock = facilities.clock;
  const auto wallDeadline = clock.wallNow() + watchdogLifetime;
  const auto uptimeDeadline = clock.uptime() + watchdogLifetime;
  while (!watchdogCheck(facilities, token)) {
    if (watchdogDeadlinePassed(clock, wallDeadline, uptimeDeadline)) return;
    facilities.pause(watchdogInterval);
  }
}

}  // namespace tw::DisplaySettingsControl
