#include "connection_menu/display_connection_transport.hpp"

#include <nlohmann/json.hpp>

#include "platform/mac/services/network_interfaces.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::DisplayConnectionTransport {

namespace {

constexpr std::string_view kLocTablePath =
    "/System/Library/ExtensionKit/Extensions/DisplaysExt.appex/Contents/Resources/Localizable.loctable";

}  // namespace

Sections keyboardAndMouseSections(std::string_view locTable) {
  Sections sections = {DisplayConnectionEntry::canonical(kKeyboardAndMouseTitle)};
  const auto table = platform::decodePropertyList(locTable);
  if (!table || !table->is_object()) return sections;
  for (const auto& language : *table) {
    if (!language.is_object()) continue;
    const auto title = language.find(kKeyboardAndMouseTitle);
    if (title != language.end() && title->is_string()) {
      sections.insert(DisplayConnectionEntry::canonical(title->get<std::string>()));
    }
  }
  return sections;
}

const Sections& keyboardAndMouseSections() {
  static const Sections sections = [] {
    const auto path = platform::macPath(kLocTablePath);
    const auto bytes = path ? platform::readFileContents(*path) : Expected<std::string>(Unexpected{path.error()});
    return keyboardAndMouseSections(bytes ? std::string_view(*bytes) : std::string_view());
  }();
  return sections;
}

std::optional<bool> enabled(const std::optional<std::vector<uint32_t>>& flags) {
  if (!flags || flags->empty()) return std::nullopt;
  const bool up = ((*flags)[0] & 1u) != 0;
  for (const uint32_t word : *flags) {
    if (((word & 1u) != 0) != up) return std::nullopt;
  }
  return up;
}

std::optional<bool> localAWDLEnabled(const platform::NetworkInterfaces& interfaces) {
  const auto addresses = interfaces.addresses();
  if (!addresses) return std::nullopt;
  std::vector<uint32_t> flags;
  for (const auto& address : *addresses) {
    if (address.name == "awdl0") flags.push_back(address.flags);
  }
  return enabled(flags);
}

std::optional<bool> localAWDLEnabled() { return localAWDLEnabled(platform::NetworkInterfaces::system()); }

Expected<void, DisplayConnectionError> validate(const DisplayConnectionEntry& entry, std::optional<bool> awdlEnabled,
                                                const Sections& sections) {
  // Pressing a checked row disconnects, which needs no link; an unreadable
  // state or an unknown AWDL state is left for the press to find out.
  if (!entry.checked || *entry.checked) return {};
  if (!awdlEnabled || *awdlEnabled) return {};
  if (sections.contains(DisplayConnectionEntry::canonical(entry.section))) {
    return Unexpected{DisplayConnectionError::awdlDisabled};
  }
  return {};
}

}  // namespace tw::DisplayConnectionTransport
