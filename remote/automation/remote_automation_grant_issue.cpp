#include "remote/automation/remote_automation_grant_issue.hpp"

#include "base/scope_exit.hpp"

namespace tw::RemoteAutomationGrantContract {
namespace {

using Failed = Unexpected<RemoteError>;

// The answer of `current`: an error passes through, false is "revoked".
Expected<void, RemoteError> stillCurrent(const Expected<bool, RemoteError>& answer) {
  if (!answer) return Failed{answer.error()};
  if (!*answer) return Failed{failure("revoked")};
  return {};
}

}  // namespace

QCoro::Task<Expected<void, RemoteError>> recoverOwnerState(
    Check requireOutput, std::function<QCoro::Task<Expected<bool, RemoteError>>(Check cancelled)> recover,
    platform::CancellationToken cancellation) {
  if (auto output = requireOutput(); !output) co_return output;
  Check cancelled = [cancellation]() -> Expected<void, RemoteError> {
    if (cancellation.isCancelled()) return Failed{RemoteError(RemoteError::Cancelled{})};
    return {};
  };
  const auto recovered = co_await recover(std::move(cancelled));
  if (!recovered) co_return Failed{recovered.error()};
  if (!*recovered) co_return Failed{failure("forbidden")};
  co_return requireOutput();
}

QCoro::Task<Expected<void, RemoteError>> issue(Request request, Pins pins, IssueSteps steps) {
  std::shared_ptr<platform::crypto::SecretBytes> credential;
  const ScopeExit wipe([&] {
    if (credential) platform::crypto::wipeSecret(credential->bytes());
  });
  const auto pair = [&] { return request.requirePair(pins, steps.now()); };

  // 1, 2.
  if (auto allowed = pair(); !allowed) co_return allowed;
  const auto first = co_await steps.current();
  if (auto fresh = stillCurrent(first); !fresh) co_return fresh;
  // 3. The person's consent, between two checks of the pair.
  if (auto allowed = pair(); !allowed) co_return allowed;
  const auto approved = steps.approve();
  if (!approved) co_return Failed{approved.error()};
  if (!*approved) co_return Failed{failure("cancelled")};
  if (auto allowed = pair(); !allowed) co_return allowed;
  // 4.
  const auto second = co_await steps.current();
  if (auto fresh = stillCurrent(second); !fresh) co_return fresh;
  if (auto allowed = pair(); !allowed) co_return allowed;
  // 5. The credential; wiped from here on, whatever happens.
  auto sent = co_await steps.send();
  if (!sent) co_return Failed{sent.error()};
  credential = std::move(*sent);
  if (!credential) co_return Failed{RemoteError(RemoteError::Decoding{"no credential was obtained"})};
  // 6.
  if (auto allowed = pair(); !allowed) co_return allowed;
  const auto third = co_await steps.current();
  if (auto fresh = stillCurrent(third); !fresh) co_return fresh;
  if (auto allowed = pair(); !allowed) co_return allowed;
  // 7.
  if (auto prepared = steps.beforeDeliver(credential->bytes()); !prepared) co_return prepared;
  if (auto allowed = pair(); !allowed) co_return allowed;
  co_return steps.delivery(credential->bytes());
}

}  // namespace tw::RemoteAutomationGrantContract
