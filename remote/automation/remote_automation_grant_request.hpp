#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_automation_grant_failure.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

// The contract of a delegated automation grant: a short-lived credential that
// lets one pinned controller use some capabilities until an expiry. It holds
// everything about a grant that does not depend on how the request arrived
// (a private pipe or an issuer-node conversation). Stateless.
namespace tw::RemoteAutomationGrantContract {

using Failure = RemoteAutomationGrantFailure;

// The contract's refusal with `code`, as the one remote error.
inline RemoteError failure(std::string_view code) { return RemoteError(Failure{std::string(code)}); }

// The capability names a delegated grant may carry: every capability but the
// two file capabilities.
const std::set<std::string, std::less<>>& capabilities();

// The pinned controllers: a controller's id to the capability names pinned
// for it. The caller builds it from the configuration's pins.
using Pins = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// One grant asked for: the controller device that receives it, the
// capability names (sorted ascending, no repeats, every one grantable) and
// the expiry in whole seconds since 1970. Immutable once built.
class Request {
 public:
  // The request of a decoded JSON object with exactly "deviceId", "caps" and
  // "expiresAt", at `now` (whole seconds since 1970): the id 43 characters
  // of the base64url alphabet, the caps a non-empty set of grantable names,
  // the expiry any number (never a boolean) of whole value within
  // (now, now + 86,400], and within (now, now + 300] when it names
  // "input.control" or "screen.view". "invalidRequest" otherwise.
  static Expected<Request, RemoteError> init(const RemoteJSON::Object& object, int64_t now);

  // The request still allowed at `now`: unexpired, and the device pinned for
  // every capability it asks for; "forbidden" otherwise. Callers run it
  // again around every step that can take time.
  Expected<void, RemoteError> requirePair(const Pins& pins, int64_t now) const;

  // {"caps": [...], "deviceId": "...", "expiresAt": N}, caps in stored order.
  nlohmann::json body() const;

  const std::string& deviceID() const { return deviceID_; }
  const std::vector<std::string>& caps() const { return caps_; }
  int64_t expiresAt() const { return expiresAt_; }

  friend bool operator==(const Request&, const Request&) = default;

 private:
  Request(std::string deviceID, std::vector<std::string> caps, int64_t expiresAt)
      : deviceID_(std::move(deviceID)), caps_(std::move(caps)), expiresAt_(expiresAt) {}

  std::string deviceID_;
  std::vector<std::string> caps_;
  int64_t expiresAt_ = 0;
};

// Whether a grant of `caps` to a controller speaking `controlVersion` needs
// the console user's shared-desk approval first: only for version 1, and
// only when a shared-desk capability is asked for.
bool needsSharedPreparation(std::optional<int64_t> controlVersion, std::span<const std::string> caps);

// The whole 64-bit value of a JSON number (integral, or a float with no
// fraction that fits); nothing for a boolean, any other value, or a number
// that is not whole.
std::optional<int64_t> wholeNumber(const nlohmann::json& value);

}  // namespace tw::RemoteAutomationGrantContract
