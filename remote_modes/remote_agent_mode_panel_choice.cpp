#include "remote_modes/remote_agent_mode_panel_choice.hpp"

#include <algorithm>

#include "bundle/app_text.hpp"
#include "platform/mac/displays/displays.hpp"
#include "remote/agent/physical_panel_qualification.hpp"

namespace tw::RemoteAgentModeConfiguration {

namespace {

constexpr size_t kLargestDisplayCount = 32;
constexpr double kBoxWidth = 420;
constexpr double kBoxHeight = 26;

std::string nameOf(uint32_t id, const std::vector<platform::ScreenEntry>& screens) {
  for (const auto& screen : screens) {
    if (screen.number && screen.number->is_number_unsigned() && screen.number->get<uint64_t>() == id &&
        screen.localizedName) {
      return *screen.localizedName;
    }
  }
  return std::string(unnamedMonitor);
}

}  // namespace

Expected<std::vector<PanelBinding>, RemoteError> bindings(std::optional<uint32_t> excluding,
                                                          const platform::Displays& displays) {
  const platform::DisplayListing listing = displays.online();
  if (listing.status != 0 || listing.numbers.empty() || listing.numbers.size() > kLargestDisplayCount) {
    return Unexpected{RemoteError(RemoteFailure::unsupported)};
  }
  // The count and the list are one call here; a list that changed between
  // the two has nothing to be told apart from.
  std::vector<uint32_t> ids = listing.numbers;
  if (excluding) ids.erase(std::remove(ids.begin(), ids.end(), *excluding), ids.end());
  if (ids.empty()) return std::vector<PanelBinding>{};

  const auto screens = displays.screens();
  std::vector<PanelBinding> found;
  for (const uint32_t id : ids) {
    const auto facts = displays.facts(id);
    // Sleeping a built-in panel, a mirror or a monitor that cannot be told
    // from its twin could leave the person without a way back; a display
    // gone since the list was read cannot be enrolled either.
    if (!facts || facts->builtIn || facts->inMirrorSet || facts->serial == 0 || !facts->uuid) {
      return Unexpected{RemoteError(RemoteFailure::unsupported)};
    }
    found.push_back({id, *facts->uuid, RemotePhysicalPanelProvider::identity(id, displays), nameOf(id, screens)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const PanelBinding& a, const PanelBinding& b) { return a.uuid < b.uuid; });
  return found;
}

bool PanelChoices::primaryEnabled() const {
  return allowed && !boxes.empty() && std::all_of(boxes.begin(), boxes.end(), [](bool on) { return on; });
}

std::vector<bool> PanelChoices::update(const std::vector<bool>& states) const {
  const PanelChoices now{allowed, states};
  return {now.primaryEnabled(), true, true};
}

platform::Alert choiceAlert(const std::vector<PanelBinding>& bindings, const PanelChoices& choices) {
  platform::Alert alert;
  alert.message = AppText::message(std::string(choiceMessage));
  alert.informativeText = AppText::message(std::string(choiceFirstParagraph) + "\n\n" + std::string(choiceSecondParagraph));
  alert.buttons = {AppText::message(std::string(testButton)), AppText::message(std::string(switchOffButton)),
                   AppText::message(std::string(cancelButton))};
  // A monitor's own name stays as the system gives it; only the stand-in for
  // a monitor without one is ours to translate.
  for (const auto& binding : bindings) {
    alert.switches.push_back(binding.name == unnamedMonitor ? AppText::message(binding.name) : binding.name);
  }
  alert.accessorySize =
      platform::AlertAccessorySize{kBoxWidth, kBoxHeight * static_cast<double>(std::max<size_t>(bindings.size(), 1))};
  alert.enabledButtons = [choices](const std::vector<bool>& states) { return choices.update(states); };
  return alert;
}

platform::Alert confirmationAlert() {
  platform::Alert alert;
  alert.message = AppText::message(std::string(confirmationMessage));
  alert.informativeText = AppText::message(std::string(confirmationText));
  alert.buttons = {AppText::message(std::string(confirmButton)), AppText::message(std::string(discardButton))};
  return alert;
}

}  // namespace tw::RemoteAgentModeConfiguration
