#include "helper/native/mac_lock_authorization_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>
#include <vector>

#include "helper/native/mac_lock_native.hpp"
#include "links/helper_session_password.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

// One scheduled expiry: the waiting thread ends early once cancelled.
struct MacLockExpiryTicket {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
};

// Waits on a thread of its own, so that no caller's thread is held; the
// thread is detached, and a cancel wakes it at once, so a session that goes
// away leaves nothing behind that waits long.
std::function<void()> scheduleOnMacLockThread(double delay, std::function<void()> work) {
  auto ticket = std::make_shared<MacLockExpiryTicket>();
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::clamp(delay, 0.0, 1e9)));
  std::thread([ticket, due, work = std::move(work)] {
    std::unique_lock guard(ticket->mutex);
    if (ticket->changed.wait_until(guard, due, [&] { return ticket->cancelled; })) return;
    guard.unlock();
    work();
  }).detach();
  return [ticket] {
    std::lock_guard guard(ticket->mutex);
    ticket->cancelled = true;
    ticket->changed.notify_all();
  };
}

}  // namespace

std::shared_ptr<MacLockAuthorizationSession> MacLockAuthorizationSession::make(Hooks hooks, double lifetime,
                                                                               Schedule schedule) {
  if (!schedule) schedule = scheduleOnMacLockThread;
  return std::shared_ptr<MacLockAuthorizationSession>(
      new MacLockAuthorizationSession(std::move(hooks), lifetime, std::move(schedule)));
}

std::shared_ptr<MacLockAuthorizationSession> MacLockAuthorizationSession::native() {
  const platform::KeyBag& keyBag = platform::KeyBag::system();
  Hooks hooks;
  hooks.now = [] { return std::chrono::duration<double>(platform::Clock::system().continuous()).count(); };
  hooks.scope = [] { return macConsoleScope(platform::Console::system().currentSession(), ::geteuid()); };
  hooks.create = [&keyBag](std::string_view password) { return QuorvaneCreateMacLockCredential(keyBag, password); };
  hooks.write = [&keyBag](const MacLockCredential& credential, int32_t seconds) {
    return QuorvaneApplyMacLockCredential(keyBag, credential, seconds);
  };
  hooks.writeResolvingMirroring = [&keyBag](const MacLockCredential& credential, int32_t seconds) {
    return QuorvaneApplyMacLockConfiguration(keyBag, credential, seconds);
  };
  return make(std::move(hooks));
}

MacLockAuthorizationSession::MacLockAuthorizationSession(Hooks hooks, double lifetime, Schedule schedule)
    : hooks_(std::move(hooks)), lifetime_(lifetime), schedule_(std::move(schedule)) {}

MacLockAuthorizationSession::~MacLockAuthorizationSession() { cancelExpiry(); }

int32_t MacLockAuthorizationSession::write(std::optional<int64_t> seconds, std::optional<std::string_view> password,
                                           bool disableMirroringAutomaticAuthentication) {
  std::lock_guard guard(lock_);
  pending_.reset();
  const double now = hooks_.now();
  const auto scope = hooks_.scope();
  if (grant_ && !(scope && *scope == grant_->scope && now < grant_->expires)) grant_.reset();

  std::optional<Grant> candidate;
  if (password) {
    invalidate();
    if (password->empty() || password->back() != '\n') return MacLockStatus::unavailable;
    // The framework gets the password without its line feed, in a copy that
    // is wiped whatever it made of it.
    std::vector<char> copy(password->begin(), password->end() - 1);
    MacLockCredential credential = hooks_.create(std::string_view(copy.data(), copy.size()));
    wipeBytes(copy.data(), copy.size());
    if (!credential) return MacLockStatus::unavailable;
    candidate = Grant{std::move(credential), scope.value_or(""), now + lifetime_};
  } else {
    candidate = grant_;
  }

  if (seconds && (*seconds < std::numeric_limits<int32_t>::min() || *seconds > std::numeric_limits<int32_t>::max())) {
    return MacLockStatus::unavailable;
  }
  const int32_t written = seconds ? static_cast<int32_t>(*seconds) : offSeconds;
  int32_t status = MacLockStatus::unavailable;
  if (disableMirroringAutomaticAuthentication) {
    if (!hooks_.writeResolvingMirroring) {
      invalidate();
      return MacLockStatus::unavailable;
    }
    if (!candidate) return MacLockStatus::credentialMissing;
    status = hooks_.writeResolvingMirroring(candidate->credential, written);
  } else {
    status = hooks_.write(candidate ? candidate->credential : nullptr, written);
  }

  if (status != MacLockStatus::written) {
    invalidate();
  } else if (candidate && scope && candidate->scope == *scope) {
    pending_ = std::move(candidate);
  }
  return status;
}

void MacLockAuthorizationSession::confirm(bool success) {
  std::lock_guard guard(lock_);
  if (!success) {
    invalidate();
    return;
  }
  if (pending_) {
    const auto scope = hooks_.scope();
    const double now = hooks_.now();
    if (scope && *scope == pending_->scope && now < pending_->expires) {
      grant_ = pending_;
      cancelExpiry();
      scheduleExpiry(std::max(0.0, grant_->expires - hooks_.now()));
    }
  }
  if (grant_) {
    const auto scope = hooks_.scope();
    if (!scope || *scope != grant_->scope || hooks_.now() >= grant_->expires) invalidate();
  }
  pending_.reset();
}

void MacLockAuthorizationSession::invalidate() {
  std::lock_guard guard(lock_);
  cancelExpiry();
  grant_.reset();
  pending_.reset();
}

std::optional<MacLockAuthorizationSession::Grant> MacLockAuthorizationSession::grant() const {
  std::lock_guard guard(lock_);
  return grant_;
}

std::optional<MacLockAuthorizationSession::Grant> MacLockAuthorizationSession::pending() const {
  std::lock_guard guard(lock_);
  return pending_;
}

void MacLockAuthorizationSession::cancelExpiry() {
  if (expiry_) expiry_();
  expiry_ = nullptr;
}

void MacLockAuthorizationSession::scheduleExpiry(double delay) {
  // The work item reaches the session only while it still exists.
  std::weak_ptr<MacLockAuthorizationSession> session = weak_from_this();
  expiry_ = schedule_(delay, [session] {
    if (auto alive = session.lock()) alive->expire();
  });
}

void MacLockAuthorizationSession::expire() {
  std::lock_guard guard(lock_);
  if (grant_ && grant_->expires <= hooks_.now()) invalidate();
}

}  // namespace tw
