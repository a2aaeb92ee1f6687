#include "remote/enrolment/flow/remote_external_enrollment_flow.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/scope_exit.hpp"
#include "remote/host/remote_command.hpp"

namespace tw::RemoteExternalEnrollmentFlow {
namespace {

RemoteError expired() { return RemoteError(RemoteFailure::expired); }

// The three checks that stand between any two effects of a run: the gate
// (cancellation, the run's window, the quick preconditions), the pending
// challenge's lasting, and the request's window. Each check joins once what
// it needs exists, so that a step added later gets them all.
class Gates {
 public:
  Gates(const Effects& effects, const RemoteExternalEnrollmentClocks& clocks, const platform::TaskContext& context)
      : effects_(effects),
        clocks_(clocks),
        context_(context),
        startUptime_(clocks.uptime()),
        wallDeadline_(clocks.now() + window) {}

  void challenge(std::shared_ptr<Pending> pending) { pending_ = std::move(pending); }
  // The request's expiry carried over to the uptime, from readings taken
  // once, right after its scope was checked.
  void request(const Request& request) {
    expiresAt_ = request.expiresAt;
    lifetime_ = request.scope.maximumLifetime();
    baseUptime_ = clocks_.uptime();
    baseWall_ = clocks_.wallTime ? clocks_.wallTime() : static_cast<double>(clocks_.now());
  }

  Expected<void, RemoteError> check() const {
    // G: cancellation, the run's window on both clocks, the preconditions.
    if (context_.cancellation.isCancelled()) return Unexpected{RemoteError(RemoteError::Cancelled{})};
    if (!(clocks_.uptime() < startUptime_ + window) || !(clocks_.now() < wallDeadline_)) return Unexpected{expired()};
    if (auto cheap = effects_.requireCheap(); !cheap) return cheap;
    // P: the challenge, consumed or not, until its expiry or deadline.
    if (pending_) {
      if (auto lasting = pending_->requireDeadline(clocks_.now(), clocks_.uptime()); !lasting) return lasting;
    }
    // W: the credential's expiry ahead on both clocks, and within the lifetime.
    if (expiresAt_) {
      if (!(clocks_.uptime() < baseUptime_ + (static_cast<double>(*expiresAt_) - baseWall_))) {
        return Unexpected{expired()};
      }
      const int64_t now = clocks_.now();
      if (!(now < *expiresAt_) || !(*expiresAt_ <= now + lifetime_)) return Unexpected{expired()};
    }
    return {};
  }

 private:
  const Effects& effects_;
  const RemoteExternalEnrollmentClocks& clocks_;
  const platform::TaskContext& context_;
  const double startUptime_;
  const int64_t wallDeadline_;
  std::shared_ptr<Pending> pending_;
  std::optional<int64_t> expiresAt_;
  int64_t lifetime_ = 0;
  double baseUptime_ = 0;
  double baseWall_ = 0;
};

bool subset(const std::vector<std::string>& names, const std::set<std::string_view>& of) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return of.contains(name); });
}

// The request against what the controller announced and what its pin allows.
Expected<void, RemoteError> scopeAllowed(const Request& request, const Begin& begin, const RemotePin& pin) {
  const std::set<std::string_view> announced(begin.caps.begin(), begin.caps.end());
  std::set<std::string_view> pinned;
  for (const RemoteCapability cap : pin.caps) pinned.insert(rawValue(cap));
  const auto& actions = request.scope.actions();
  const bool basic = std::all_of(actions.begin(), actions.end(),
                                 [](const std::string& action) { return RemoteCommand::legacy().contains(action); });
  const bool allowed = subset(request.scope.caps(), announced) && subset(request.scope.caps(), pinned) &&
                       (basic || pin.controlVersion == 1) &&
                       (!request.scope.requiresSharedApproval() || begin.sharedApproval);
  if (!allowed) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  return {};
}

}  // namespace

QCoro::Task<Expected<void, RemoteError>> run(Begin begin, Effects effects, platform::crypto::P256PrivateKey agreement,
                                             RemoteExternalEnrollmentClocks clocks, platform::TaskContext context) {
  using Failed = Unexpected<RemoteError>;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<platform::crypto::SecretBytes> credential;
  const ScopeExit cleanUp([&] {
    if (credential) platform::crypto::wipeSecret(credential->bytes());
    if (pending) pending->cancel();
  });
  Gates gates(effects, clocks, context);

  // 1-3. The configuration as captured, and the controller's pin.
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto pin = co_await effects.resolvePair(begin);
  if (!pin) co_return Failed{pin.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};

  // 4, 5. The challenge, written.
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto made = effects.makePending(*pin);
  if (!made) co_return Failed{made.error()};
  pending = std::move(*made);
  gates.challenge(pending);
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto line = pending->challenge().line();
  if (!line) co_return Failed{line.error()};
  if (auto written = effects.outputChallenge(*line); !written) co_return Failed{written.error()};

  // 6, 7. The one request the challenge takes.
  auto bytes = co_await effects.readRequest();
  if (!bytes) co_return Failed{bytes.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto request = pending->consume(*bytes, clocks.now(), clocks.uptime());
  if (!request) co_return Failed{request.error()};

  // 8, 9. Its scope, and its window from here on.
  if (auto allowed = scopeAllowed(*request, begin, *pin); !allowed) co_return Failed{allowed.error()};
  gates.request(*request);

  // 10-13. The person's approval, a sign-in, the credential.
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto approved = effects.approve(*request); !approved) co_return Failed{approved.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto signedIn = co_await effects.authorize(); !signedIn) co_return Failed{signedIn.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto issued = co_await effects.delegate(*request);
  if (!issued) co_return Failed{issued.error()};
  credential = std::move(*issued);
  if (!credential) co_return Failed{RemoteError(RemoteError::Decoding{"the delegate response is missing"})};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto fresh = co_await effects.current(); !fresh) co_return Failed{fresh.error()};

  // 14-16. Sealed, the delegation recorded, and written.
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  auto sealed = request->seal(credential->bytes(), agreement);
  if (!sealed) co_return Failed{sealed.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto published = effects.publish(*request, credential->bytes()); !published) co_return Failed{published.error()};
  if (auto open = gates.check(); !open) co_return Failed{open.error()};
  if (auto written = effects.outputSealed(*sealed); !written) co_return Failed{written.error()};
  // 17. The clean-up wipes the credential and cancels the challenge.
  co_return {};
}

}  // namespace tw::RemoteExternalEnrollmentFlow
