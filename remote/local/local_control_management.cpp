#include "remote/local/local_control_management.hpp"

#include <cmath>

#include "platform/runtime/crypto/random.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

Unexpected<RemoteError> leaseRefusal(std::string code) { return Unexpected{RemoteError(LocalControlError{std::move(code)})}; }

// What an ended lease's consent sees: a console that permits no GUI work.
RemoteConsoleScope noConsole() { return RemoteConsoleScope{0, "", RemoteConsoleScope::State::unknown, "", std::nullopt, false}; }

}  // namespace

LocalControlManagement::LocalControlManagement(std::string directory, std::function<RemoteConsoleScope()> console,
                                               std::function<double()> clock, std::function<void()> invalidate,
                                               const platform::Clock& time)
    : directory_(std::move(directory)),
      console_(std::move(console)),
      clock_(std::move(clock)),
      invalidate_(std::move(invalidate)),
      time_(time) {
  if (!clock_) clock_ = [&time] { return std::chrono::duration<double>(time.uptime()).count(); };
}

LocalControlManagement::~LocalControlManagement() {
  if (lifetime_) lifetime_->current = false;
  if (fence_) fence_->finish();
}

bool LocalControlManagement::stale() const {
  const double reading = clock_();
  const double since = reading - lastPulse_;
  return !std::isfinite(reading) || !std::isfinite(since) || since < 0 || since >= staleAfter;
}

void LocalControlManagement::close() {
  if (lifetime_) lifetime_->current = false;
  lifetime_.reset();
  const auto held = std::move(fence_);
  fence_.reset();
  managementID_.reset();
  lastPulse_ = 0;
  if (held) held->finish();
}

void LocalControlManagement::abandon(const std::shared_ptr<RemoteLocalConsent>& consent,
                                     const std::shared_ptr<Lifetime>& lifetime) {
  if (fence_ == consent) {
    close();
    return;
  }
  lifetime->current = false;
  consent->finish();
}

QCoro::Task<Expected<LocalControlManagement::Lease, RemoteError>> LocalControlManagement::begin(
    platform::TaskContext task) {
  if (fence_ && stale()) close();
  if (fence_) co_return leaseRefusal("busy");

  auto lifetime = std::make_shared<Lifetime>();
  auto started = RemoteLocalConsent::start(directory_, [lifetime, console = console_] {
    return lifetime->current ? console() : noConsole();
  });
  if (!started) co_return Unexpected{started.error()};
  const std::shared_ptr<RemoteLocalConsent> consent = std::move(*started);
  fence_ = consent;
  lifetime_ = lifetime;
  lastPulse_ = clock_();
  // Every approval given before this lease is withdrawn now, even when the
  // lease then fails: it fails closed.
  if (invalidate_) invalidate_();

  const auto superseded = [&] { return !lifetime->current || fence_ != consent; };
  if (superseded()) {
    abandon(consent, lifetime);
    co_return leaseRefusal("forbidden");
  }
  if (task.cancellation.isCancelled()) {
    abandon(consent, lifetime);
    co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
  }

  auto draining = consent->drain(drainMaximum, time_, task);
  const auto drained = co_await draining;
  if (task.cancellation.isCancelled()) {
    abandon(consent, lifetime);
    co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
  }
  if (!drained) {
    abandon(consent, lifetime);
    co_return Unexpected{drained.error()};
  }
  if (superseded()) {
    abandon(consent, lifetime);
    co_return leaseRefusal("forbidden");
  }
  if (auto same = consent->requireSameConsole(); !same) {
    abandon(consent, lifetime);
    co_return Unexpected{same.error()};
  }

  const double reading = clock_();
  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!std::isfinite(reading) || !id) {
    abandon(consent, lifetime);
    co_return leaseRefusal("unavailable");
  }
  managementID_ = *id;
  lastPulse_ = reading;
  co_return Lease{std::move(*id), consent->scope()};
}

Expected<std::shared_ptr<RemoteLocalConsent>, RemoteError> LocalControlManagement::require(std::string_view id,
                                                                                          bool checkScope) {
  if (fence_ && stale()) close();
  if (!fence_ || !managementID_ || *managementID_ != id || !RemoteBytes::uuid(id)) return leaseRefusal("forbidden");
  if (checkScope) {
    if (auto same = fence_->requireSameConsole(); !same) return Unexpected{same.error()};
  }
  return fence_;
}

Expected<void, RemoteError> LocalControlManagement::pulse(std::string_view id) {
  if (auto held = require(id, true); !held) return Unexpected{held.error()};
  const double reading = clock_();
  if (!std::isfinite(reading)) {
    close();
    return leaseRefusal("unavailable");
  }
  lastPulse_ = reading;
  return {};
}

Expected<void, RemoteError> LocalControlManagement::end(std::string_view id) {
  if (auto held = require(id, false); !held) return Unexpected{held.error()};
  close();
  return {};
}

void LocalControlManagement::expireIfNeeded() {
  if (fence_ && stale()) close();
}

}  // namespace tw
