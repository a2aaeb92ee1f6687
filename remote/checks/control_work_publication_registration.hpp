#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/control/control_work_publication_identity.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The registered work display of this Mac, as the identity under which agent
// work on it may be published. There is no registration file of its own: it
// is the two profiles the agent-mode setup writes into the control directory,
// bound to the current console and to the physical displays the caller names.
// Writes nothing and keeps no state; blocks on small file reads.
struct ControlWorkPublicationRegistration {
  static constexpr std::string_view workProfileFileName = "work-display-profile-v1.json";
  static constexpr std::string_view panelProfileFileName = "physical-panel-profile-v1.json";

  // What the registration reads of the decoded work display profile.
  struct WorkProfile {
    std::string identity;  // UUID text
    uint32_t width = 0;
    uint32_t height = 0;
    std::string displayUUID;
  };

  // What it reads of the decoded physical panel profile.
  struct PanelProfile {
    std::string revision;
    uint32_t userID = 0;
    std::string workDisplayUUID;
    std::vector<std::string> panelUUIDs;  // the `uuid` of each panel
    std::optional<std::string> hostID;
    std::optional<std::string> machineID;
  };

  using WorkProfileReader = std::function<Expected<WorkProfile, RemoteError>(const std::filesystem::path& directory)>;
  using PanelProfileReader = std::function<Expected<PanelProfile, RemoteError>(const std::filesystem::path& directory)>;

  // Where the profiles lie and who decodes them. The readers of the agent
  // mode plug in here; until a Mac has them, both answer unsupported, which
  // is their own word for "no approved work display".
  struct Environment {
    std::filesystem::path directory;
    WorkProfileReader readWorkProfile;
    PanelProfileReader readPanelProfile;

    // The control directory and readers that register nothing.
    static Environment standard();
  };

  // The validated identity, or: the readers' own errors unchanged; forbidden
  // for a console that cannot take graphical work or lacks an audit id, a
  // profile of another user, host or work display, a caller set of physical
  // displays other than the profile's panels, a profile file that is not a
  // private regular file of the right size, or one that changed while it was
  // read; the identity's own validation error.
  static Expected<ControlWorkPublicationIdentity, RemoteError> read(
      const std::optional<std::string>& hostID, const RemoteConsoleScope& console,
      const std::set<std::string>& physicalUUIDs, const Environment& environment = Environment::standard());
};

}  // namespace tw
