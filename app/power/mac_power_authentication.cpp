#include "app/power/mac_power_authentication.hpp"

#include <string>

#include "app/power/mac_power_text.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/apps/application.hpp"

namespace tw {
namespace {

constexpr const char* kTitle = "Change Mac settings";
constexpr const char* kLockPrompt =
    "Enter the login password for %@. Lock-setting authorization is reused for up to 5 minutes.";
constexpr const char* kOneChangePrompt = "Enter the login password for %@. It will only be used for this change.";
constexpr const char* kMirroringNote = "iPhone Mirroring will ask you to authenticate each time.";
constexpr const char* kChange = "Change";
constexpr const char* kCancel = "Cancel";

}  // namespace

platform::Alert MacPowerAuthentication::alert(const MacPowerHost& host, MacPowerSetting setting) {
  const bool lock = setting == MacPowerSetting::lockDelay;
  platform::Alert alert;
  alert.message = MacPowerText::string(kTitle);
  // The name is the only argument, filled once: a name that itself holds a
  // placeholder stays as it is.
  alert.informativeText = AppText::formatted(MacPowerText::string(lock ? kLockPrompt : kOneChangePrompt), {host.name});
  if (lock && host.snapshot && host.snapshot->mirroringAutomaticAuthentication.value_or(false)) {
    alert.informativeText += "\n\n" + MacPowerText::string(kMirroringNote);
  }
  alert.buttons = {MacPowerText::string(kChange), MacPowerText::string(kCancel)};
  alert.fields = {platform::AlertField{.label = MacPowerText::string(fieldKey), .secure = true}};
  alert.returnButton = 0;
  alert.escapeButton = 1;
  alert.accessorySize = platform::AlertAccessorySize{.width = 300, .height = 26};
  return alert;
}

std::optional<MacPowerSecret> MacPowerAuthentication::request(platform::Application& application,
                                                               const MacPowerHost& host, MacPowerSetting setting) {
  const platform::Alert shown = alert(host, setting);
  application.activate(true);
  platform::AlertResponse response = application.runModalAlert(shown);
  std::optional<MacPowerSecret> secret;
  if (response.answered(0) && !response.fieldTexts.empty()) secret = MacPowerSecret::taking(response.fieldTexts[0]);
  // Whatever the answer, the field holds nothing afterwards.
  for (std::string& text : response.fieldTexts) wipeString(text);
  return secret;
}

std::optional<MacPowerSecret> MacPowerAuthentication::request(const MacPowerHost& host, MacPowerSetting setting) {
  platform::Application* application = platform::Application::current();
  if (!application) return std::nullopt;
  return request(*application, host, setting);
}

}  // namespace tw
