#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Whether a shared grant covers one settings action or one publication plan.
// Both refuse with expired for an elapsed grant and forbidden for every other
// refusal; neither changes the grant or the context. They differ on purpose:
// `require` ignores capabilities and frees shortcut actions from the profile,
// `requirePublication` checks the schema's capability, the profile always and
// the work display binding. Pure apart from reading `clock` once (whole
// seconds) and resolving the storage path; safe from any thread.
struct ControlSharedGrantCheck {
  static Expected<void, RemoteError> require(const ControlSharedGrant& grant, const RemoteExecutionContext& context,
                                             std::string_view action, const std::filesystem::path& storage,
                                             std::string_view profileName, const std::set<std::string>& screenIDs,
                                             const std::set<std::string>& fields, const platform::Clock& clock);

  // Also passes on the error of the plan's work binding check.
  static Expected<void, RemoteError> requirePublication(const ControlSharedGrant& grant,
                                                        const ControlPublicationPlan& plan,
                                                        const RemoteExecutionContext& context,
                                                        const std::filesystem::path& storage,
                                                        std::string_view profileName, const platform::Clock& clock);

  // Whether `storage`, standardised with its links resolved, is exactly the
  // grant's `storage`, compared whole; a path that cannot be resolved is not.
  static bool storageMatches(const ControlSharedGrant& grant, const std::filesystem::path& storage);
  // The text a grant's `storage` holds for `storage`: absolute, standardised,
  // with its links resolved; none for a relative path or one that cannot be
  // resolved.
  static std::optional<std::string> resolvedStorage(const std::filesystem::path& storage);
};

}  // namespace tw
