#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "bundle/app_bundle.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote_modes/remote_agent_mode_panel_choice.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw::RemoteAgentModeConfiguration {

// The background executable as a one-shot child of the settings window
// that enrols this Mac's monitors for agent mode: the person confirms every
// external monitor, they really sleep for about three seconds under the
// panel worker and wake again, the person confirms that they did, and only
// then are the panel profile and the work display profile saved. The same
// dialog switches the mode off. The recovery marker stays truthful on every
// way out, so that panels a failed test may have left dark must be tested
// again before agent mode uses them.

inline constexpr std::string_view option = "--remote-agent-config";
inline constexpr std::string_view result = "{\"configured\":true}\n";
inline constexpr std::string_view failureMessage = "Monitor sleep enrollment was not completed.\n";
inline constexpr std::string_view peer = "local-enrollment";

// False when the command line does not ask for this mode. Otherwise it
// never returns: a refused command line or handshake ends the process with
// status 1 and nothing written, and the mode ends it with its own status.
bool handle(const std::vector<std::string>& arguments, const AppBundle& main);

// The mode under `environment`; success when the profiles were saved or the
// mode switched off. The panel worker is `executable`.
QCoro::Task<Expected<void, RemoteError>> configure(const RemoteModeEnvironment& environment, std::string executable);

// `record` as compact JSON in an owner-only file at `path`, the missing
// folders above it made 0700; the file is 0600 before its first byte.
Expected<void, RemoteError> save(const json::Json& record, const std::filesystem::path& path);

// Whether the recovery marker lets `chosen` be tested: nothing is dark, or
// every chosen monitor is among those a failed run left to be tested again.
bool recoveryAllowsTest(const RemoteAgentModeRecovery& marker, const std::vector<PanelBinding>& chosen);

// The change notification, with the main bundle's identifier as its object.
void changed(const RemoteModeEnvironment& environment);

}  // namespace tw::RemoteAgentModeConfiguration
