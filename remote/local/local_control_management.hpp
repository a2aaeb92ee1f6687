#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The one lease under which the approval sheet for local agents works. A
// lease takes the local console consent, which withdraws every local
// session's approval, waits until no GUI operation runs, and must be pulsed
// less than 10 s after the previous pulse: a lease left longer is stale and
// ended by the next operation that looks at it. Lives on the main thread.
class LocalControlManagement {
 public:
  // True from the start of a `begin` until its lease ends. The consent of
  // a lease reads the console only while its lifetime is current.
  class Lifetime {
   public:
    bool current = true;
  };
  struct Lease {
    std::string id;            // a lower-case UUID
    RemoteConsoleScope scope;  // the console when the consent was taken
  };

  static constexpr double staleAfter = 10;  // seconds since the last pulse
  static constexpr auto drainMaximum = RemoteLocalConsent::defaultDrainMaximum;

  // `clock` gives monotonic seconds (empty: the uptime of `time`);
  // `invalidate` is called whenever a lease has taken the consent.
  LocalControlManagement(std::string directory, std::function<RemoteConsoleScope()> console,
                         std::function<double()> clock, std::function<void()> invalidate,
                         const platform::Clock& time = platform::Clock::system());
  ~LocalControlManagement();
  LocalControlManagement(const LocalControlManagement&) = delete;
  LocalControlManagement& operator=(const LocalControlManagement&) = delete;

  // Opens a lease: LocalControlError "busy" while one is held, "forbidden"
  // when it was superseded while it waited, "unavailable" without a finite
  // clock reading, the consent's own failures, or Cancelled with `task`.
  // After any failure no lease is held and the consent's locks are free.
  QCoro::Task<Expected<Lease, RemoteError>> begin(platform::TaskContext task = {});
  // The consent of the current lease `id` ("forbidden" for any other id),
  // checked against the live console with `checkScope`.
  Expected<std::shared_ptr<RemoteLocalConsent>, RemoteError> require(std::string_view id, bool checkScope);
  Expected<void, RemoteError> pulse(std::string_view id);
  Expected<void, RemoteError> end(std::string_view id);
  void expireIfNeeded();
  void close();
  // Whether a lease holds the consent now, from the start of its `begin`
  // until it ends (a stale lease still holds it until something ends it).
  bool holdsLease() const { return fence_ != nullptr; }

 private:
  bool stale() const;
  // Undoes a `begin` that took `consent` and then failed.
  void abandon(const std::shared_ptr<RemoteLocalConsent>& consent, const std::shared_ptr<Lifetime>& lifetime);

  const std::string directory_;
  const std::function<RemoteConsoleScope()> console_;
  std::function<double()> clock_;
  const std::function<void()> invalidate_;
  const platform::Clock& time_;

  std::shared_ptr<RemoteLocalConsent> fence_;
  std::optional<std::string> managementID_;
  double lastPulse_ = 0;
  std::shared_ptr<Lifetime> lifetime_;
};

}  // namespace tw
