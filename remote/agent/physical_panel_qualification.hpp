#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_profile.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/checks/control_work_publication_registration.hpp"

namespace tw::platform {
class Displays;
class Host;
}  // namespace tw::platform

// Monitor sleep is allowed only on the Mac, for the user, under the system
// build and for the monitor set that the person at the Mac enrolled. These
// checks bind a request to the enrolled profile, or, for the sleep test that
// runs before a profile exists, to a short-lived qualification. They run
// again before every sleep write, every watchdog claim and every worker
// admission, possibly in another process; nothing is cached, so each check
// sees the files and displays of that moment. Safe from any thread.
namespace tw::RemotePhysicalPanelProvider {

inline constexpr std::string_view localProfileFileName = ControlWorkPublicationRegistration::panelProfileFileName;
inline constexpr std::string_view qualificationFileName = "physical-panel-qualification-v1.json";
// The largest profile, qualification or live lease file that is read.
inline constexpr size_t maximumFileSize = 16'384;

// The two files in the remote state directory of this process.
std::filesystem::path localProfileURL();
std::filesystem::path qualificationURL();

// The bytes of an owner-private file of 1 to `maximum` bytes (read without
// following a link, never blocking on what lies at the path); cancelled for
// every refusal.
Expected<std::string, PhysicalPanelError> privateData(const std::filesystem::path& url, size_t maximum);

// The enrolled profile: cancelled when the file cannot be read privately,
// the reader's error for a document that does not decode, and
// `validateProfile`'s refusal.
Expected<LocalProfile, PhysicalPanelError> readLocalProfile(const Environment& environment = Environment::standard());

// invalidRequest unless the profile is switched on for the effective user,
// names this Mac's platform UUID and system build and a host, lists 1 to 8
// distinct panels that are not the work display and are put in a sleep mode,
// carries an identity for exactly those panels, and the online displays other
// than the work display are exactly those panels: external, with a serial
// number, each with its enrolled identity.
Expected<void, PhysicalPanelError> validateProfile(const LocalProfile& profile,
                                                   const Environment& environment = Environment::standard());

// The profile of the qualification file, for a request of the same console
// session, epoch and audit session that ends no later than the
// qualification, which ends within the next 60 s, while the console permits
// GUI work in that session and a local consent session holds the consent
// lock. cancelled for an unreadable file or a consent lock that is missing
// or free; invalidRequest for a stale or foreign qualification; the decoding
// and validation failures passed on.
Expected<LocalProfile, PhysicalPanelError> qualificationProfile(
    const PhysicalPanelRequest& request, const Environment& environment = Environment::standard());

// Nothing for a read-only request; otherwise the request must name the
// revision, user, work display and panels (in order, with their modes) of the
// profile (or qualification) and have qualified exactly those panels.
Expected<void, PhysicalPanelError> requireLocalProfile(const PhysicalPanelRequest& request,
                                                       const Environment& environment = Environment::standard());

// The platform UUID and the system build of this Mac, when it gives them.
std::optional<std::string> currentMachineID(const platform::Host& host);
std::optional<std::string> currentOSBuild(const platform::Host& host);
std::optional<std::string> currentMachineID();
std::optional<std::string> currentOSBuild();

// The panel identity text of a display: vendor (its low 15 bits), product and
// serial in decimal, joined by ":". A display that is gone reads as zeros,
// as the display system answers for it.
std::string identity(uint32_t displayID, const platform::Displays& displays);
std::string identity(uint32_t displayID);

// The registration's reader of the panel profile: `readLocalProfile` over
// the directory it is given, its panel failures as unsupported (the
// registration's word for "no approved work display"), every other error
// unchanged.
ControlWorkPublicationRegistration::PanelProfileReader registrationPanelProfileReader();

}  // namespace tw::RemotePhysicalPanelProvider
