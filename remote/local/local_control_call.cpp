#include "remote/local/local_control_session.hpp"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>

#include "platform/runtime/crypto/hmac.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {
namespace {

// The longest a call may run after its request arrived.
constexpr int64_t kCallLimitMs = 25'000;

Unexpected<RemoteError> callRefusal(std::string code) {
  return Unexpected{RemoteError(LocalControlError{std::move(code)})};
}

RemoteCapabilitySet everyCapability() {
  RemoteCapabilitySet all;
  for (const auto& [capability, name] : remoteCapabilityNames) all.insert(capability);
  return all;
}

}  // namespace

// What a call's re-check needs of the moment the call started.
struct LocalControlSession::CallBounds {
  std::string name;
  std::string generation;
  std::string authorityID;
  int64_t deadline = 0;          // Unix milliseconds
  double monotonicDeadline = 0;  // monotonic seconds
  platform::CancellationToken cancellation;
};

bool LocalControlSession::stillAuthorized(const CallBounds& bounds) const {
  if (!requireGrant(bounds.name == "twk_lock", true)) return false;
  if (!grant_ || grant_->authorityID != bounds.authorityID || grant_->generation != bounds.generation) return false;
  if (!(functions_.now() < bounds.deadline) || !(functions_.clock() < bounds.monotonicDeadline) ||
      bounds.cancellation.isCancelled()) {
    return false;
  }
  const std::string control = controlDirectory();
  return RemoteAuthority::matches(grant_->authority, control, grant_->authorityID) &&
         RemoteLocalConsent::generation(control) == bounds.generation && !RemoteLocalConsent::active(control);
}

Expected<std::vector<uint8_t>, RemoteError> LocalControlSession::operationDigest(const std::string& name,
                                                                                 const Json& args) const {
  const auto document =
      RemoteCanonicalJSON::encode(Json{{"args", args}, {"name", name}}, RemoteCanonicalJSON::Solidus::escaped);
  if (!document || !secret_) return callRefusal("unavailable");
  const auto* bytes = reinterpret_cast<const uint8_t*>(document->data());
  auto code = platform::crypto::hmacSha256(secret_->bytes(), std::span<const uint8_t>(bytes, document->size()));
  if (!code) return callRefusal("unavailable");
  return std::vector<uint8_t>(code->begin(), code->end());
}

void LocalControlSession::startCall(std::string id, std::string name, Json args, int64_t requested) {
  const Grant& grant = *grant_;
  int64_t deadline = std::min(functions_.now() + kCallLimitMs, requested);
  if (grant.expires) deadline = std::min(deadline, *grant.expires);
  // The clock first, then the wall once more, so the monotonic deadline is
  // never later than the wall one.
  const double clockNow = functions_.clock();
  const int64_t wallNow = functions_.now();
  const double monotonicDeadline =
      std::min(grant.monotonicExpiry.value_or(std::numeric_limits<double>::infinity()),
               clockNow + static_cast<double>(deadline - wallNow) / 1000);

  auto bounds = std::make_shared<CallBounds>(
      CallBounds{name, grant.generation, grant.authorityID, deadline, monotonicDeadline, {}});
  RemoteExecutionContext context;
  context.peer = peer_;
  context.scope = grant.scope;
  context.expiresAt = deadline / 1000;
  context.stillAuthorized = [weak = weak_from_this(), bounds]() -> QCoro::Task<bool> {
    const auto session = weak.lock();
    return [](bool answer) -> QCoro::Task<bool> { co_return answer; }(session && session->stillAuthorized(*bounds));
  };
  context.grantedCaps = everyCapability();
  context.controlsApproved = true;
  context.authorizationID = grant.authorityID;
  context.consentGeneration = grant.generation;
  context.localAuthorityID = grant.authorityID;
  context.sharedGrant = grant.shared;
  context.monotonicDeadline = monotonicDeadline;
  context.clock = &time_;

  active_ = Active{id, name, bounds->cancellation};
  callEnd_ = std::make_shared<CallEnd>();
  // The task starts once `accept` has returned, and until then holds the
  // session only weakly: a session gone by then ends it without a reply.
  platform::postToMainThread([weak = weak_from_this(), id = std::move(id), name = std::move(name),
                              args = std::move(args), context = std::move(context), tools = grant.tools,
                              cancellation = bounds->cancellation, end = callEnd_]() mutable {
    const auto session = weak.lock();
    if (!session) {
      end->finish();
      return;
    }
    runCall(session, std::move(id), std::move(name), std::move(args), std::move(context), std::move(tools),
            cancellation, end);
  });
}

QCoro::Task<> LocalControlSession::runCall(std::shared_ptr<LocalControlSession> self, std::string id, std::string name,
                                           Json args, RemoteExecutionContext context, Tools tools,
                                           platform::CancellationToken cancellation, std::shared_ptr<CallEnd> end) {
  auto performing = self->performCall(name, args, context, tools, cancellation);
  auto outcome = co_await performing;
  if (outcome) {
    self->reply(id, std::move(*outcome));
    // A successful lock ends the approval with it.
    if (name == "twk_lock") self->revoke();
  } else {
    self->replyError(id, outcome.error());
  }
  if (self->active_ && self->active_->id == id) self->active_.reset();
  end->finish();
}

QCoro::Task<Expected<LocalControlSession::Json, RemoteError>> LocalControlSession::performCall(
    const std::string& name, const Json& args, const RemoteExecutionContext& context, const Tools& tools,
    platform::CancellationToken cancellation) {
  const platform::TaskContext task{cancellation};
  if (auto current = co_await context.requireCurrent(task); !current) co_return Unexpected{current.error()};
  if (functions_.authorize) {
    if (auto authorized = functions_.authorize(name, args, context, tools); !authorized) {
      co_return Unexpected{authorized.error()};
    }
  }

  // An operation id given as text is recorded exactly once, across
  // connections; given as anything else it records nothing.
  std::optional<std::string> token;
  const auto operation = args.is_object() ? args.find("operationId") : args.end();
  if (args.is_object() && operation != args.end() && operation->is_string()) {
    const std::string& operationID = operation->get_ref<const std::string&>();
    if (!uuid4(operationID) || !ledger_) co_return callRefusal("invalidRequest");
    auto digest = operationDigest(name, args);
    if (!digest) co_return Unexpected{digest.error()};
    // Named before it is awaited: GCC 12 frees the captures of a lambda
    // built inside the awaited expression twice.
    auto reservation = ledgerQueue_.run([ledger = ledger_, peer = operationPeer_, operationID, digest = *digest] {
      return ledger->reserve(peer, operationID, digest);
    });
    auto reserved = co_await reservation;
    if (!reserved) co_return Unexpected{reserved.error()};
    token = std::move(*reserved);
  }

  auto executing = functions_.execute(name, args, context, tools);
  auto result = co_await executing;
  if (!result) co_return Unexpected{result.error()};
  if (token) {
    auto completion = ledgerQueue_.run([ledger = ledger_, token = *token] { return ledger->complete(token); });
    auto completed = co_await completion;
    if (!completed) co_return callRefusal("indeterminate");
  }
  if (auto outbound = co_await context.requireOutbound(task); !outbound) co_return Unexpected{outbound.error()};
  co_return std::move(*result);
}

}  // namespace tw
