#include "remote/host/remote_host.hpp"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/host/remote_operation_digest.hpp"
#include "remote/host/remote_relay_control.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {

// An envelope that passed every check up to the replay record.
struct RemoteHost::Opened {
  RemoteEnvelope envelope;
  RemotePin pin;
  std::string payload;
  RemoteConsoleScope console;  // the console read at the binding check
};

// What a request was admitted under; its authority check compares the host
// with this after every wait.
struct RemoteHost::Admission {
  uint64_t generation = 0;
  uint64_t peerGeneration = 0;
  std::string hostEpoch;
  std::string sourceEpoch;
  std::string peer;
  RemoteConsoleScope scope;
  bool lock = false;
};

struct RemoteHost::Request {
  RemoteEnvelope envelope;
  RemotePin pin;
  std::shared_ptr<const Admission> admission;
  int64_t expiresAt = 0;
};

namespace {

Unexpected<RemoteError> hostRefusal(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// Actions that read, or end work, and so may run while the console is locked.
bool runsWithoutConsole(const RemoteCommand& command) {
  static const std::set<std::string_view> actions = {
      "status", "capabilities", "displays",  "displayModes", "power",           "layout",
      "displayNames", "textSize", "shortcuts", "rotation", "monitorControls", "releaseCapture",
  };
  if (command.action == "setAgentMode") return RemoteJSON::boolean(command.arguments, "enabled") == false;
  return actions.contains(command.action);
}

template <class Value>
void pruneExpired(std::map<std::string, Value>& entries, int64_t now, int64_t (*end)(const Value&)) {
  std::erase_if(entries, [&](const auto& entry) { return end(entry.second) <= now; });
}

Expected<std::string, RemoteError> freshReplyID() {
  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!id) return Unexpected{RemoteError(RemoteError::Platform{id.error()})};
  return *id;
}

nlohmann::json errorPayload(const RemoteError& error) {
  return nlohmann::json{{"ok", false}, {"error", std::string(error.code())}};
}

}  // namespace

int64_t RemoteHostFunctions::noDeadline() { return std::numeric_limits<int64_t>::max(); }

QCoro::Task<bool> RemoteHostFunctions::alwaysLive() { co_return true; }

bool RemoteHostFunctions::alwaysSendable(RemoteCapability) { return true; }

QCoro::Task<Expected<std::optional<ControlSharedGrant>, RemoteError>> RemoteHostFunctions::noSharedGrant(
    RemoteActorProof, RemoteExecutionContext, RemoteCommand) {
  co_return std::optional<ControlSharedGrant>();
}

QCoro::Task<bool> RemoteHostFunctions::noCurrentGrant(ControlSharedGrant, RemoteExecutionContext) { co_return false; }

Expected<std::shared_ptr<RemoteHost>, RemoteError> RemoteHost::create(RemoteIdentity identity,
                                                                       const std::vector<RemotePin>& pins,
                                                                       std::shared_ptr<RemoteOperationLedger> ledger,
                                                                       RemoteHostFunctions functions,
                                                                       const platform::Clock& clock) {
  std::shared_ptr<RemoteHost> host(new RemoteHost(std::move(identity), std::move(ledger), std::move(functions), clock));
  for (const auto& pin : pins) {
    if (auto valid = pin.validate(); !valid) return Unexpected{valid.error()};
    const auto id = pin.id();
    if (id == host->hostID_ || host->pins_.contains(id)) return hostRefusal(RemoteFailure::conflict);
    host->pins_.emplace(id, pin);
  }
  return host;
}

RemoteHost::RemoteHost(RemoteIdentity identity, std::shared_ptr<RemoteOperationLedger> ledger,
                       RemoteHostFunctions functions, const platform::Clock& clock)
    : identity_(std::move(identity)),
      hostID_(identity_.id()),
      ledger_(std::move(ledger)),
      functions_(std::move(functions)),
      clock_(clock),
      ledgerQueue_("remote-operation-ledger") {}

void RemoteHost::linkReset() {
  ++generation_;
  epoch_.reset();
  transportScope_.reset();
  peerEpochs_.clear();
  seen_.clear();
  pendingResults_.clear();
  outbound_.clear();
  peerGenerations_.clear();
  functions_.invalidateLeases(std::nullopt);
}

void RemoteHost::disconnected() { linkReset(); }

uint64_t RemoteHost::peerGeneration(const std::string& peer) const {
  const auto found = peerGenerations_.find(peer);
  return found == peerGenerations_.end() ? 0 : found->second;
}

void RemoteHost::peerChanged(const std::string& peer) {
  ++peerGenerations_[peer];
  functions_.invalidateLeases(peer);
}

void RemoteHost::revoke(const std::string& peer) {
  pins_.erase(peer);
  peerEpochs_.erase(peer);
  peerChanged(peer);
}

Expected<void, RemoteError> RemoteHost::control(std::string_view message) {
  auto parsed = RemoteRelayControl::parse(message);
  if (!parsed) return Unexpected{parsed.error()};
  switch (parsed->type) {
    case RemoteRelayControl::Type::ready:
      if (parsed->deviceId != hostID_) return hostRefusal(RemoteFailure::protocolError);
      linkReset();
      epoch_ = parsed->epoch;
      transportScope_ = functions_.scope();
      break;
    case RemoteRelayControl::Type::peer:
      if (!epoch_) return hostRefusal(RemoteFailure::protocolError);
      // The relay may announce devices this Mac does not trust; they change nothing.
      if (pins_.contains(parsed->deviceId)) {
        peerEpochs_[parsed->deviceId] = parsed->epoch;
        peerChanged(parsed->deviceId);
      }
      break;
    case RemoteRelayControl::Type::offline:
      peerEpochs_.erase(parsed->deviceId);
      peerChanged(parsed->deviceId);
      break;
    case RemoteRelayControl::Type::error:
      break;
  }
  return {};
}

QCoro::Task<Expected<std::optional<std::string>, RemoteError>> RemoteHost::receive(
    std::string document, std::optional<RemoteActorProof> actor, platform::TaskContext task) {
  // A call in progress keeps the host; contexts that outlive the call (held
  // by native work) hold it only weakly.
  const auto self = shared_from_this();
  const bool live = co_await functions_.liveAuthority();
  if (!live) {
    linkReset();
    co_return hostRefusal(RemoteFailure::forbidden);
  }
  // From here to the replay record nothing waits, so of two copies of one
  // envelope at most one passes.
  auto opened = open(document, actor);
  if (!opened) co_return Unexpected{opened.error()};
  if (opened->envelope.kind == "receipt") co_return acceptReceipt(*opened);
  co_return co_await serve(std::move(*opened), std::move(actor), std::move(task));
}

Expected<RemoteHost::Opened, RemoteError> RemoteHost::open(std::string_view document,
                                                           const std::optional<RemoteActorProof>& actor) {
  auto envelope = RemoteEnvelope::decode(document);
  if (!envelope) return Unexpected{envelope.error()};
  if (envelope->host != hostID_ || envelope->to != hostID_) return hostRefusal(RemoteFailure::forbidden);
  const auto pin = pins_.find(envelope->from);
  if (pin == pins_.end()) return hostRefusal(RemoteFailure::forbidden);
  if (epoch_ != envelope->dstEpoch) return hostRefusal(RemoteFailure::forbidden);
  const auto peerEpoch = peerEpochs_.find(envelope->from);
  if (peerEpoch == peerEpochs_.end() || peerEpoch->second != envelope->srcEpoch) {
    return hostRefusal(RemoteFailure::forbidden);
  }
  const bool request = envelope->kind == "request" && envelope->ref == "-";
  if (!request && envelope->kind != "receipt") return hostRefusal(RemoteFailure::forbidden);

  const int64_t now = functions_.now();
  auto plaintext = envelope->open(identity_, pin->second, now);
  if (!plaintext) return Unexpected{plaintext.error()};
  if (actor) {
    if (auto covered = actor->require(*envelope, hostID_, now); !covered) return Unexpected{covered.error()};
    // The relay's proof may narrow what the pin grants, never widen it.
    if (!std::includes(pin->second.caps.begin(), pin->second.caps.end(), actor->caps.begin(), actor->caps.end())) {
      return hostRefusal(RemoteFailure::forbidden);
    }
  }

  // The link is bound to the console session read at "ready"; only the
  // receipt of a lock result may arrive in the console that lock made.
  const auto console = functions_.scope();
  if (transportScope_ != console) {
    const auto pending = pendingResults_.find(envelope->ref);
    const bool lockReceipt = envelope->kind == "receipt" && pending != pendingResults_.end() &&
                             pending->second.terminalScope == console;
    if (!lockReceipt) {
      linkReset();
      return hostRefusal(RemoteFailure::sessionChanged);
    }
  }

  pruneExpired<int64_t>(seen_, now, [](const int64_t& end) { return end; });
  if (seen_.contains(envelope->id)) return hostRefusal(RemoteFailure::replay);
  if (seen_.size() >= maximumEntries) return hostRefusal(RemoteFailure::limited);
  seen_[envelope->id] = envelope->ts + envelope->ttl;
  pruneExpired<Pending>(pendingResults_, now, [](const Pending& entry) { return entry.expires; });

  return Opened{std::move(*envelope), pin->second, std::string(plaintext->begin(), plaintext->end()), console};
}

Expected<std::optional<std::string>, RemoteError> RemoteHost::acceptReceipt(const Opened& opened) {
  static constexpr std::string_view keys[] = {"verified"};
  const auto& envelope = opened.envelope;
  auto receipt = RemoteJSON::object(opened.payload, keys);
  if (!receipt) return Unexpected{receipt.error()};
  if (RemoteJSON::boolean(*receipt, "verified") != true) return hostRefusal(RemoteFailure::forbidden);
  const auto pending = pendingResults_.find(envelope.ref);
  if (pending == pendingResults_.end()) return hostRefusal(RemoteFailure::forbidden);
  const Pending& entry = pending->second;
  if (envelope.id != entry.secret || entry.peer != envelope.from || entry.cap != envelope.cap ||
      entry.sourceEpoch != envelope.srcEpoch) {
    return hostRefusal(RemoteFailure::forbidden);
  }
  auto resultID = RemoteEnvelope::resultID(envelope.ref, envelope.id);
  if (!resultID) return Unexpected{resultID.error()};
  if (*resultID != entry.resultID) return hostRefusal(RemoteFailure::forbidden);
  pendingResults_.erase(pending);
  functions_.verifiedReceipt(envelope.from, envelope.cap);
  return std::optional<std::string>();
}

QCoro::Task<Expected<std::optional<std::string>, RemoteError>> RemoteHost::serve(
    Opened opened, std::optional<RemoteActorProof> actor, platform::TaskContext task) {
  auto command = RemoteCommand::parse(opened.payload, opened.envelope.cap);
  const std::string peer = opened.envelope.from;

  Request request{std::move(opened.envelope), std::move(opened.pin), nullptr, 0};
  request.admission = std::make_shared<const Admission>(
      Admission{generation_, peerGeneration(peer), *epoch_, request.envelope.srcEpoch, peer, opened.console,
                command && command->action == "lock"});
  request.expiresAt = std::min(request.envelope.ts + request.envelope.ttl, functions_.authorizationDeadline());
  if (actor) request.expiresAt = std::min(request.expiresAt, actor->expiresAt);

  auto context = contextFor(request);
  if (actor) {
    RemoteCapabilitySet both;
    std::ranges::set_intersection(context.grantedCaps, actor->caps, std::inserter(both, both.end()));
    context.grantedCaps = std::move(both);
  }
  if (!command) {
    Unexpected refusal{command.error()};
    co_return co_await answer(std::move(request), std::move(context), std::move(refusal));
  }

  if (actor) {
    auto grant = co_await functions_.sharedAuthority(*actor, context, *command);
    if (!grant) {
      Unexpected refusal{grant.error()};
      co_return co_await answer(std::move(request), std::move(context), std::move(refusal));
    }
    context.sharedGrant = *grant;
    if (*grant) {
      auto copy = context.validationCopy();
      copy.additionalAuthority = nullptr;
      context.additionalAuthority = [current = functions_.sharedAuthorityCurrent, grant = **grant, copy] {
        return current(grant, copy);
      };
    }
  }

  if (const auto refusal = admissionRefusal(*command, request)) {
    co_return co_await answer(std::move(request), std::move(context), hostRefusal(*refusal));
  }
  // The test above and this mark run without a wait between them: one
  // command at a time, a second is refused rather than queued.
  executing_ = true;
  auto outcome = co_await run(std::move(*command), context, request, std::move(task));
  executing_ = false;
  co_return co_await answer(std::move(request), std::move(context), std::move(outcome));
}

RemoteExecutionContext RemoteHost::contextFor(const Request& request) const {
  const Admission& admission = *request.admission;
  RemoteExecutionContext context;
  context.peer = admission.peer;
  context.scope = admission.scope;
  context.expiresAt = request.expiresAt;
  context.stillAuthorized = [weakHost = weak_from_this(), captured = request.admission] {
    return stillAuthorized(weakHost, captured);
  };
  context.grantedCaps = request.pin.caps;
  context.controlsApproved = request.pin.controlVersion == 1;
  context.authorizationID = std::to_string(admission.generation) + ":" + std::to_string(admission.peerGeneration) +
                            ":" + admission.hostEpoch + ":" + admission.sourceEpoch;
  context.consentGeneration = functions_.consentGeneration();
  const int64_t left = request.expiresAt - functions_.now();
  context.monotonicDeadline = platform::uptimeSeconds(clock_) + static_cast<double>(std::max<int64_t>(left, 0));
  context.clock = &clock_;
  return context;
}

std::optional<RemoteFailure> RemoteHost::admissionRefusal(const RemoteCommand& command,
                                                          const Request& request) const {
  if (command.expanded() && request.pin.controlVersion != 1) return RemoteFailure::permissionRequired;
  if (executing_) return RemoteFailure::busy;
  if (!runsWithoutConsole(command) && !request.admission->scope.permitsGUI()) {
    return RemoteFailure::authenticationRequired;
  }
  return std::nullopt;
}

QCoro::Task<RemoteHost::Outcome> RemoteHost::run(RemoteCommand command, RemoteExecutionContext context,
                                                 Request request, platform::TaskContext task) {
  if (auto current = co_await context.requireCurrent(task); !current) co_return Unexpected{current.error()};

  // A mutating command is reserved before it runs, so that a repeat is
  // answered from the ledger and never runs twice. The ledger blocks on
  // SQLite and fsync, so it runs on its own queue; the checks after the wait
  // cover whatever changed meanwhile.
  std::optional<std::string> token;
  if (command.operationId) {
    const std::string& peer = request.admission->peer;
    const auto canonical = canonicalCommandDocument(command);
    if (!canonical) co_return hostRefusal(RemoteFailure::indeterminate);
    const auto digest = operationDigest(identity_, peer, *command.operationId, *canonical);
    if (!digest) co_return Unexpected{digest.error()};
    const auto legacy = legacyOperationDigest(identity_, command.action, peer, *command.operationId, *canonical);
    if (!legacy) co_return Unexpected{legacy.error()};
    // The future is awaited as a named local: GCC 12 destroyed the job's
    // captured strings twice when the whole call stood inside `co_await`.
    auto reservation = ledgerQueue_.run(
        [ledger = ledger_, peer, id = *command.operationId, digest = *digest, legacy = *legacy] {
          return ledger->reserve(peer, id, digest, std::span<const uint8_t>(legacy));
        });
    auto reserved = co_await reservation;
    if (!reserved) co_return Unexpected{reserved.error()};
    token = std::move(*reserved);
  }

  // A failed execution leaves its reservation open: a repeat of the same
  // operation is indeterminate for good, since its effect is unknown.
  auto result = co_await functions_.execute(command, context);
  if (!result) co_return Unexpected{result.error()};
  if (command.action == "lock") functions_.invalidateLeases(std::nullopt);
  if (token) {
    auto completion = ledgerQueue_.run([ledger = ledger_, token = *token] { return ledger->complete(token); });
    auto completed = co_await completion;
    if (!completed) co_return hostRefusal(RemoteFailure::indeterminate);
  }
  if (auto current = co_await context.requireCurrent(task); !current) co_return Unexpected{current.error()};
  co_return std::move(*result);
}

QCoro::Task<Expected<std::optional<std::string>, RemoteError>> RemoteHost::answer(Request request,
                                                                                  RemoteExecutionContext context,
                                                                                  Outcome outcome) {
  // An answer whose authority or deadline ended is dropped, although its
  // command may have run.
  const bool authorized = co_await context.stillAuthorized();
  if (!authorized || functions_.now() >= request.expiresAt) {
    co_return std::optional<std::string>();
  }
  co_return seal(request, context, std::move(outcome));
}

Expected<std::optional<std::string>, RemoteError> RemoteHost::seal(const Request& request,
                                                                   const RemoteExecutionContext& context,
                                                                   Outcome outcome) {
  const RemoteEnvelope& asked = request.envelope;
  bool result = outcome.hasValue();
  nlohmann::json payload;
  if (result) {
    payload = nlohmann::json{{"ok", true}, {"value", std::move(*outcome)}};
    // A result that cannot be written, or is too long, is replaced; its
    // command has run and its operation is completed all the same.
    const auto written = RemoteCanonicalJSON::encode(payload);
    if (!written || written->size() > maximumResultPayload) {
      result = false;
      payload = errorPayload(RemoteFailure::limited);
    }
  } else {
    payload = errorPayload(outcome.error());
  }

  std::string replyID;
  if (result) {
    if (pendingResults_.size() >= maximumEntries) return hostRefusal(RemoteFailure::limited);
    auto secret = freshReplyID();
    if (!secret) return Unexpected{secret.error()};
    auto resultID = RemoteEnvelope::resultID(asked.id, *secret);
    if (!resultID) return Unexpected{resultID.error()};
    payload["_twkReceipt"] = *secret;
    std::optional<RemoteConsoleScope> terminalScope;
    if (request.admission->lock) terminalScope = functions_.scope();
    pendingResults_[asked.id] = Pending{*secret,          *resultID, asked.from, asked.cap, asked.srcEpoch,
                                        request.expiresAt, std::move(terminalScope)};
    replyID = std::move(*resultID);
  } else {
    auto id = freshReplyID();
    if (!id) return Unexpected{id.error()};
    replyID = std::move(*id);
  }

  const auto bytes = RemoteCanonicalJSON::encode(payload);
  if (!bytes) return Unexpected{bytes.error()};
  const int64_t now = functions_.now();
  auto sealed = RemoteEnvelope::seal(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                                     {.kind = result ? "result" : "error",
                                      .host = hostID_,
                                      .to = request.pin,
                                      .sourceEpoch = request.admission->hostEpoch,
                                      .destinationEpoch = asked.srcEpoch,
                                      .ref = asked.id,
                                      .cap = asked.cap,
                                      .identity = identity_,
                                      .now = now,
                                      .ttl = std::min<int64_t>(RemoteEnvelope::longestLifetime, request.expiresAt - now),
                                      .id = replyID});
  if (!sealed) return Unexpected{sealed.error()};

  std::erase_if(outbound_, [&](const auto& entry) { return entry.second.expiresAt <= now; });
  if (outbound_.size() >= maximumEntries) return hostRefusal(RemoteFailure::limited);
  outbound_.insert_or_assign(replyID, context);
  return std::optional<std::string>(sealed->toJson().dump());
}

QCoro::Task<bool> RemoteHost::authorizeSend(std::string envelope, platform::TaskContext task) {
  const auto self = shared_from_this();
  const auto reply = RemoteEnvelope::decode(envelope);
  if (!reply) co_return false;
  // Taken out before the first wait: a reply is authorised at most once.
  const auto stored = outbound_.find(reply->id);
  if (stored == outbound_.end()) co_return false;
  const RemoteExecutionContext context = std::move(stored->second);
  outbound_.erase(stored);

  const bool error = reply->kind == "error";
  if (!error && !functions_.maySend(reply->cap)) co_return false;
  if (!reply->validate(functions_.now())) co_return false;
  const auto outbound = co_await context.requireOutbound(std::move(task));
  if (!outbound) co_return false;
  co_return error || functions_.maySend(reply->cap);
}

QCoro::Task<bool> RemoteHost::stillAuthorized(std::weak_ptr<const RemoteHost> weakHost,
                                              std::shared_ptr<const Admission> admission) {
  RemoteExecutionContext::Authority live;
  std::function<void(std::optional<std::string>)> invalidate;
  {
    const auto host = weakHost.lock();
    if (!host) co_return false;
    live = host->functions_.liveAuthority;
    invalidate = host->functions_.invalidateLeases;
  }
  // The host is not held while the answer is pending: a host released
  // meanwhile withdraws the authority of its commands.
  const bool authority = co_await live();
  if (!authority) {
    invalidate(std::nullopt);
    co_return false;
  }
  const auto host = weakHost.lock();
  if (!host) co_return false;

  const RemoteConsoleScope current = host->functions_.scope();
  const RemoteConsoleScope& admitted = admission->scope;
  // A lock keeps its authority once the screen has locked, for the same
  // user, session and audit session, and only for a lock every source confirms.
  const bool lockHeld = admission->lock && current.userID == admitted.userID &&
                        current.sessionID == admitted.sessionID && current.auditID == admitted.auditID &&
                        current.state == RemoteConsoleScope::State::locked && current.confirmedLock;
  const auto peerEpoch = host->peerEpochs_.find(admission->peer);
  const bool sameLink = host->generation_ == admission->generation &&
                        host->peerGeneration(admission->peer) == admission->peerGeneration &&
                        host->pins_.contains(admission->peer) && host->epoch_ == admission->hostEpoch &&
                        peerEpoch != host->peerEpochs_.end() && peerEpoch->second == admission->sourceEpoch;
  co_return sameLink && (lockHeld || current == admitted);
}

}  // namespace tw
