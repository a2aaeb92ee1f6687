#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/local_mcp/local_mcp_management_error.hpp"
#include "base/expected.hpp"
#include "desk/desk_profile_target.hpp"
#include "remote/control/control_publication_screen.hpp"
#include "remote/control/control_work_publication_identity.hpp"

namespace tw {

// What the approval sheet showed the user when it looked a connection up:
// the desk storage, the profile and its files, this Mac's screens and the
// registered work display. An approval re-checks the live state against it
// so that nothing the user did not see can be approved. In memory only;
// never changes after capture.
class LocalMCPPreparedScope {
 public:
  LocalMCPPreparedScope(std::string storage, std::string profileName, std::optional<DeskProfileTarget> profileTarget,
                        std::vector<ControlPublicationScreen> screens,
                        std::optional<ControlWorkPublicationIdentity> workIdentity);

  // Records the state now. Never fails: a profile that cannot be observed
  // leaves `profileTarget` absent, which every later check needing the
  // profile refuses.
  static LocalMCPPreparedScope capture(const std::filesystem::path& storage, std::string profileName,
                                       std::vector<ControlPublicationScreen> screens,
                                       std::optional<ControlWorkPublicationIdentity> workIdentity);

  // Whether the live state is still the captured one, as far as the
  // approval needs it: "forbidden" for every difference this record
  // decides, and the desk store's or the work identity's own error for
  // theirs. The first check that fails decides.
  Expected<void, LocalMCPManagementError> require(const std::filesystem::path& storage, std::string_view profileName,
                                                  const std::vector<ControlPublicationScreen>& currentScreens,
                                                  const std::optional<ControlWorkPublicationIdentity>& currentWorkIdentity,
                                                  const std::set<std::string>& selectedScreenIDs, bool requiresProfile,
                                                  bool requiresWork) const;

  // The screens reduced to what makes them the same screens (owner, screen
  // id, display UUID; no display number or rotation), sorted by screen id.
  static std::vector<ControlPublicationScreen> identities(std::vector<ControlPublicationScreen> screens);

  const std::string& storage() const { return storage_; }
  const std::string& profileName() const { return profileName_; }
  const std::optional<DeskProfileTarget>& profileTarget() const { return profileTarget_; }
  const std::vector<ControlPublicationScreen>& screens() const { return screens_; }
  const std::optional<ControlWorkPublicationIdentity>& workIdentity() const { return workIdentity_; }

 private:
  std::string storage_;  // absolute, standardised, links resolved
  std::string profileName_;
  std::optional<DeskProfileTarget> profileTarget_;
  std::vector<ControlPublicationScreen> screens_;  // by screen id
  std::optional<ControlWorkPublicationIdentity> workIdentity_;
};

}  // namespace tw
