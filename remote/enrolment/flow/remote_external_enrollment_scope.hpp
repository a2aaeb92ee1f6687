#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// What an outside controller's delegated credential will allow: capability
// names, tool names and actions, each list strictly ascending, and
// consistent with one another through the tool map. A Scope exists only in
// checked form, and keeps the lists exactly as received: the request
// transcript hashes them in that order. A plain value; any thread.
class Scope {
 public:
  // The longest lifetime of a credential, and the shorter one of a scope
  // that holds a sensitive capability, in seconds.
  static constexpr int64_t longestLifetime = 900;
  static constexpr int64_t sensitiveLifetime = 300;
  // The most entries of `caps`: every grantable capability once.
  static constexpr size_t mostCapabilities = 13;

  // The scope of the three lists, or forbidden for any rule they break:
  // every refusal is the same code, so a caller learns nothing of which.
  static Expected<Scope, RemoteError> make(std::vector<std::string> caps, std::vector<std::string> tools,
                                           std::vector<std::string> actions);

  const std::vector<std::string>& caps() const { return caps_; }
  const std::vector<std::string>& tools() const { return tools_; }
  const std::vector<std::string>& actions() const { return actions_; }

  // Whether any action is one of the shared-desk actions.
  bool requiresSharedApproval() const;
  // longestLifetime, or sensitiveLifetime when `caps` holds a sensitive
  // capability.
  int64_t maximumLifetime() const;

  friend bool operator==(const Scope&, const Scope&) = default;

 private:
  Scope(std::vector<std::string> caps, std::vector<std::string> tools, std::vector<std::string> actions)
      : caps_(std::move(caps)), tools_(std::move(tools)), actions_(std::move(actions)) {}

  std::vector<std::string> caps_;
  std::vector<std::string> tools_;
  std::vector<std::string> actions_;
};

}  // namespace tw::RemoteExternalEnrollmentProtocol
