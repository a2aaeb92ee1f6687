#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "diagnostics/runtime_diagnostics.hpp"

namespace tw {

// How a one-shot process asks the running application to turn its displays
// off ("on": blank them), back on ("off"), or to switch ("toggle"): a
// distributed notification with a fresh token and the action, answered by a
// reply file named after the token in the user's own temporary folder.
struct DisplayBlankingCommand {
  // The bundle identifier (else "com.vesk.Quorvane") followed by ".displayBlanking".
  static std::string requestedName(const std::optional<std::string>& bundleIdentifier);
  // The request's name in this process, from the running executable's bundle.
  static const std::string& requested();

  static bool valid(std::string_view action);

  // Posts `requested()` (the context's own notification name is not used)
  // with a new upper-case UUID token and {"requestedAt", "action"}, then
  // waits up to 12 s of uptime for the reply, polling every 10 ms. The
  // reply's bytes, its file deleted; a refused action posts nothing.
  static Expected<std::string, QuorvaneError> request(const std::string& action,
                                                      const RuntimeDiagnostics::RequestContext& context);
};

}  // namespace tw
