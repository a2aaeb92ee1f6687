#include "platform/sim/services/launchd_state.hpp"

#include <filesystem>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

json::Json initialLaunchdDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"disabledServices", {{kSshdLabel, "disabled"}}}};
}

bool isLaunchdServiceValue(const std::string& value) {
  return value == "enabled" || value == "disabled" || value == "true" || value == "false";
}

Expected<void> writeSshPlist(const SimHome& home, std::optional<bool> disabled) {
  auto path = macPath("/System/Library/LaunchDaemons/ssh.plist", home.home());
  if (!path) return Unexpected{path.error()};
  PropertyListValue plist = {{"Label", kSshdLabel},
                             {"Program", "/usr/libexec/sshd-keygen-wrapper"},
                             {"SessionCreate", true}};
  if (disabled) plist["Disabled"] = *disabled;
  auto bytes = encodeXmlPropertyList(plist);
  if (!bytes) return Unexpected{bytes.error()};
  if (auto folder = makePrivateDirectory(std::filesystem::path(*path).parent_path().string()); !folder) return folder;
  return writeFileAtomically(*path, *bytes, 0600);
}

}  // namespace tw::platform::sim
