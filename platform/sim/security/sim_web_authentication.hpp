#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/security/web_authentication_session.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's sign-in pages. The Mac never fetches a page: like a
// browser, whoever plays the person fetches it from the service and hands
// over the address the browser was sent back to. Each open page is one
// file `web-auth/<id>.json` (0600): the page's address, the callback
// scheme, whether the session is ephemeral, the window it is attached to,
// the program with its process and start. Never the address it comes back
// with: that carries the service's one-time code and travels only over the
// program's socket `<run folder>/web-auth/<id>.sock`. A page goes when it is
// answered, cancelled or its program ends; a page whose program was killed
// is swept at the next listing.
std::unique_ptr<WebAuthenticationSession> makeSimWebAuthentication(std::optional<SimHome> home,
                                                                   WebAuthenticationSession::Completion completion);

// The open pages of the Mac, oldest first, once those whose program has
// ended are removed.
Expected<std::vector<json::Json>> openWebAuthPages(const SimHome& home);

// The browser came back from page `id` with `callbackURL`, which must be
// of the page's callback scheme. A clear error, with nothing changed, for
// an unknown or closed page or an address of another scheme.
Expected<void, std::string> completeSimWebAuth(const SimHome& home, const std::string& id,
                                               const std::string& callbackURL);
// The person closed page `id`.
Expected<void, std::string> closeSimWebAuth(const SimHome& home, const std::string& id);

}  // namespace tw::platform::sim
