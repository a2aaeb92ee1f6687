#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mac/security/key_bag.hpp"

namespace tw {

// A credential made from the login password; opaque outside the key bag.
using MacLockCredential = std::shared_ptr<const platform::KeyBagCredential>;

// The statuses of the lock writes besides the key bag's own.
struct MacLockStatus {
  static constexpr int32_t written = 0;
  // A framework, function or credential is missing or unusable, the
  // password bytes are malformed, or the seconds are out of range.
  static constexpr int32_t unavailable = -10001;
  // The key store's configuration cannot be read, lacks the grace period,
  // or still has automatic authentication on after switching it off.
  static constexpr int32_t configurationUnreadable = -10002;
  // The grace period changed while automatic authentication was switched off.
  static constexpr int32_t gracePeriodChanged = -10003;
  // A mirroring change without a credential at hand.
  static constexpr int32_t credentialMissing = -17;
};

// Writes the screen-lock delay with a credential made from the user's login
// password, and keeps that credential as a short-lived grant: further lock
// changes in the same console session within `lifetime` seconds of the
// password need no password again. The grant's expiry is never extended by
// reuse. The password itself is never kept; only the credential is, for at
// most `lifetime` seconds. Thread-safe: one recursive lock guards the grant,
// the pending grant and the expiry, and the hooks run under it.
class MacLockAuthorizationSession : public std::enable_shared_from_this<MacLockAuthorizationSession> {
 public:
  struct Hooks {
    std::function<double()> now;                                // monotonic seconds, counting sleep
    std::function<std::optional<std::string>()> scope;          // the console scope, none when locked
    std::function<MacLockCredential(std::string_view)> create;  // password bytes without the line feed
    std::function<int32_t(const MacLockCredential&, int32_t)> write;
    // Empty when this Mac cannot switch automatic authentication off.
    std::function<int32_t(const MacLockCredential&, int32_t)> writeResolvingMirroring;
  };

  struct Grant {
    MacLockCredential credential;
    std::string scope;
    double expires = 0;
  };

  // Runs `work` after `delay` seconds, unless the returned cancel is called
  // first; the work then never runs.
  using Schedule = std::function<std::function<void()>(double delay, std::function<void()> work)>;

  static constexpr double defaultLifetime = 300;
  // What "off" is written as.
  static constexpr int32_t offSeconds = 2147483647;

  static std::shared_ptr<MacLockAuthorizationSession> make(Hooks hooks, double lifetime = defaultLifetime,
                                                           Schedule schedule = {});
  // The session with the native hooks of this Mac.
  static std::shared_ptr<MacLockAuthorizationSession> native();

  ~MacLockAuthorizationSession();
  MacLockAuthorizationSession(const MacLockAuthorizationSession&) = delete;
  MacLockAuthorizationSession& operator=(const MacLockAuthorizationSession&) = delete;

  // Writes the delay (none: off) with a credential of `password` (the login
  // password followed by one line feed), or else with the grant when it
  // still holds, and returns the status. A write that succeeded with a
  // credential waits as pending for `confirm`.
  int32_t write(std::optional<int64_t> seconds, std::optional<std::string_view> password,
                bool disableMirroringAutomaticAuthentication);
  // After each write: whether it reported success and the value read back
  // proved it. A proven pending credential becomes the grant.
  void confirm(bool success);
  // Drops the grant and the pending credential and cancels the expiry.
  void invalidate();

  std::optional<Grant> grant() const;
  std::optional<Grant> pending() const;

 private:
  MacLockAuthorizationSession(Hooks hooks, double lifetime, Schedule schedule);
  void cancelExpiry();
  void scheduleExpiry(double delay);
  void expire();

  Hooks hooks_;
  mutable std::recursive_mutex lock_;
  std::optional<Grant> grant_;
  std::optional<Grant> pending_;
  std::function<void()> expiry_;  // cancels the scheduled expiry
  double lifetime_;
  Schedule schedule_;
};

}  // namespace tw
