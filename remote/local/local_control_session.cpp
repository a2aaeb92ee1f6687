#include "remote/local/local_control_session.hpp"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// One request past the reading steps that close the connection.
struct LocalControlSession::Request {
  std::string message;  // as it arrived, for the integers read from their digits
  RemoteJSON::Object object;
  std::string id;
  std::string kind;
};

namespace {

Unexpected<RemoteError> localRefusal(std::string code) { return Unexpected{RemoteError(LocalControlError{std::move(code)})}; }

const RemoteJSON::Value* memberOf(const RemoteJSON::Object& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

// Each kind's exact key set.
bool hasExactKeys(const RemoteJSON::Object& object, std::string_view kind) {
  static const std::set<std::string> greeting{"v", "id", "kind"};
  static const std::set<std::string> calling{"v", "id", "kind", "name", "args", "deadlineMs"};
  static const std::set<std::string> cancelling{"v", "id", "kind", "ref"};
  const std::set<std::string>& keys = kind == "call" ? calling : kind == "cancel" ? cancelling : greeting;
  return object.size() == keys.size() &&
         std::all_of(object.begin(), object.end(), [&](const auto& member) { return keys.contains(member.first); });
}

std::vector<uint8_t> requestDigest(std::string_view id) {
  const auto digest = platform::crypto::sha256(id);
  return std::vector<uint8_t>(digest.begin(), digest.end());
}

// 2^53: the first integer a double can no longer tell from its neighbour.
constexpr int64_t kIntegerLimit = int64_t{1} << 53;

}  // namespace

void LocalControlSession::CallEnd::finish() {
  ended = true;
  for (auto handle : std::exchange(waiting, {})) {
    platform::postToMainThread([handle] { handle.resume(); });
  }
}

Expected<std::shared_ptr<LocalControlSession>, RemoteError> LocalControlSession::create(
    std::string directory, std::string operationPeer, std::shared_ptr<RemoteOperationLedger> operations,
    std::shared_ptr<const platform::crypto::SecretBytes> operationKey, Operations functions,
    platform::SerialQueue& ledgerQueue, const platform::Clock& time) {
  const auto connection = platform::crypto::randomBytes(16);
  const auto peer = platform::crypto::randomBytes(32);
  if (!connection || !peer) return Unexpected{RemoteError(RemoteError::Platform{"no random bytes for a session"})};
  return std::shared_ptr<LocalControlSession>(new LocalControlSession(
      std::move(directory), RemoteBytes::encode(*connection), RemoteBytes::encode(*peer), std::move(operationPeer),
      std::move(operations), std::move(operationKey), std::move(functions), ledgerQueue, time));
}

LocalControlSession::LocalControlSession(std::string directory, std::string connectionID, std::string peer,
                                         std::string operationPeer, std::shared_ptr<RemoteOperationLedger> operations,
                                         std::shared_ptr<const platform::crypto::SecretBytes> operationKey,
                                         Operations functions, platform::SerialQueue& ledgerQueue,
                                         const platform::Clock& time)
    : directory_(std::move(directory)),
      connectionID_(std::move(connectionID)),
      peer_(std::move(peer)),
      operationPeer_(std::move(operationPeer)),
      operations_(std::move(operations)),
      secret_(std::move(operationKey)),
      functions_(std::move(functions)),
      ledgerQueue_(ledgerQueue),
      time_(time) {
  if (!functions_.now) {
    functions_.now = [&time] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(time.wallNow()).count();
    };
  }
  if (!functions_.clock) {
    functions_.clock = [&time] { return std::chrono::duration<double>(time.uptime()).count(); };
  }
  if (!functions_.availability) {
    functions_.availability = [](const Tools& tools, const std::optional<ControlSharedGrant>&) {
      return Availability{{}, {}, std::vector<std::string>(tools.begin(), tools.end())};
    };
  }
}

std::string LocalControlSession::controlDirectory() const {
  return std::filesystem::path(directory_).parent_path().parent_path().string();
}

bool LocalControlSession::uuid4(std::string_view text) { return RemoteBytes::uuid(text); }

std::string LocalControlSession::code(const RemoteError& error) {
  if (const auto* local = error.localControlError()) return local->code;
  if (error == RemoteError::Cancelled{}) return "cancelled";
  const auto failure = error.failure();
  if (!failure) return "unavailable";
  switch (*failure) {
    case RemoteFailure::sessionChanged:
    case RemoteFailure::offline:
      return "offline";
    case RemoteFailure::protocolError:
      return "invalidRequest";
    case RemoteFailure::forbidden:
      return "forbidden";
    case RemoteFailure::expired:
      return "expired";
    case RemoteFailure::unsupported:
      return "unsupported";
    case RemoteFailure::authenticationRequired:
    case RemoteFailure::permissionRequired:
      return "permissionRequired";
    case RemoteFailure::conflict:
      return "conflict";
    case RemoteFailure::indeterminate:
    case RemoteFailure::operationAlreadyCompleted:
      return "indeterminate";
    case RemoteFailure::busy:
      return "busy";
    case RemoteFailure::replay:
    case RemoteFailure::limited:
    case RemoteFailure::storage:
      return "unavailable";
  }
  return "unavailable";
}

QCoro::Task<> LocalControlSession::accept(std::string message) {
  // The session outlives every wait of its own request.
  const auto self = shared_from_this();
  auto object = RemoteJSON::object(message, maximumMessage);
  if (!object) {
    close();
    co_return;
  }
  const auto* id = memberOf(*object, "id");
  const auto* kind = memberOf(*object, "kind");
  if (object->empty() || !id || !id->is_string() || !uuid4(id->get_ref<const std::string&>()) ||
      RemoteJSON::integer(message, "v") != 1 || !memberOf(*object, "v") || !kind || !kind->is_string()) {
    close();
    co_return;
  }
  Request request{std::move(message), std::move(*object), id->get<std::string>(), kind->get<std::string>()};
  co_await answer(request);
}

QCoro::Task<> LocalControlSession::answer(const Request& request) {
  const std::string& id = request.id;
  const std::string& kind = request.kind;
  if (kind != "hello" && kind != "list" && kind != "call" && kind != "cancel") co_return replyError(id, LocalControlError{"invalidRequest"});
  if (!hasExactKeys(request.object, kind)) co_return replyError(id, LocalControlError{"invalidRequest"});

  if (kind == "hello") {
    if (hello_) co_return replyError(id, LocalControlError{"invalidRequest"});
    auto reserved = co_await reserveRequest(id);
    if (!reserved) co_return replyError(id, reserved.error());
    hello_ = true;
    co_return reply(id, Json{{"connectionId", connectionID_}, {"protocol", protocol}});
  }

  if (!hello_) co_return replyError(id, LocalControlError{"invalidRequest"});
  const bool observe = kind != "list";
  if (auto granted = requireGrant(false, observe); !granted) co_return replyError(id, granted.error());
  auto reserved = co_await reserveRequest(id);
  if (!reserved) co_return replyError(id, reserved.error());
  // The approval may have ended while the ledger was busy.
  if (auto granted = requireGrant(false, observe); !granted) co_return replyError(id, granted.error());

  if (kind == "cancel") co_return cancel(id, request.object.at("ref"));
  if (kind == "list") co_return list(id);
  call(request);
}

void LocalControlSession::cancel(const std::string& id, const Json& ref) {
  if (!ref.is_string() || !uuid4(ref.get_ref<const std::string&>())) {
    return replyError(id, LocalControlError{"invalidRequest"});
  }
  if (active_ && active_->id == ref.get_ref<const std::string&>()) {
    active_->cancellation.cancel();
    if (functions_.cleanup) functions_.cleanup();
    return reply(id, Json{{"state", "cancellationRequested"}});
  }
  reply(id, Json{{"state", "notPending"}});
}

void LocalControlSession::list(const std::string& id) {
  const Availability sorted = functions_.availability(grant_->tools, grant_->shared);
  reply(id, Json{{"expiresAt", grant_->expires ? Json(*grant_->expires) : Json(nullptr)},
                 {"tools", sorted.available},
                 {"unavailableTools", sorted.unavailable},
                 {"unconfirmedTools", sorted.unconfirmed}});
}

void LocalControlSession::call(const Request& request) {
  const std::string& id = request.id;
  if (active_) return replyError(id, LocalControlError{"busy"});
  const Json& name = request.object.at("name");
  const Json& args = request.object.at("args");
  const auto deadline = RemoteJSON::integer(request.message, "deadlineMs");
  const bool approved = name.is_string() && grant_->tools.contains(name.get_ref<const std::string&>());
  if (!approved || !args.is_object() || !deadline || !(functions_.now() < *deadline) || *deadline >= kIntegerLimit) {
    return replyError(id, LocalControlError{"invalidRequest"});
  }
  auto checked = functions_.validate(name.get<std::string>(), args);
  if (!checked) return replyError(id, checked.error());
  startCall(id, name.get<std::string>(), std::move(*checked), *deadline);
}

QCoro::Task<Expected<void, RemoteError>> LocalControlSession::reserveRequest(std::string id) {
  if (!requestLedger_) {
    if (seen_.size() >= maximumSeen || seen_.contains(id)) co_return localRefusal("invalidRequest");
    seen_.insert(std::move(id));
    co_return Expected<void, RemoteError>();
  }
  const auto self = shared_from_this();
  // Named before it is awaited: GCC 12 frees the captures of a lambda built
  // inside the awaited expression twice.
  auto reservation = ledgerQueue_.run([ledger = requestLedger_, peer = peer_, id] {
    return ledger->reserve(peer, id, requestDigest(id));
  });
  const auto reserved = co_await reservation;
  if (reserved) co_return Expected<void, RemoteError>();
  const auto failure = reserved.error().failure();
  if (failure == RemoteFailure::indeterminate || failure == RemoteFailure::operationAlreadyCompleted ||
      failure == RemoteFailure::conflict) {
    // A replayed id: the connection is not to be trusted any further.
    close();
    co_return localRefusal("invalidRequest");
  }
  co_return localRefusal("unavailable");
}

QCoro::Task<Expected<void, RemoteError>> LocalControlSession::approve(Approval approval) {
  const auto self = shared_from_this();
  if (closed_ || !functions_.connected() || !hello_) co_return localRefusal("forbidden");
  if (!approval.scope.permitsGUI() || functions_.console() != approval.scope) co_return localRefusal("forbidden");
  if (!isUuidText(approval.generation) || !RemoteBytes::uuid(approval.authorityID)) co_return localRefusal("forbidden");
  if (grant_) co_return localRefusal("forbidden");
  if (approval.expires && !(functions_.now() < *approval.expires)) co_return localRefusal("forbidden");

  if (!requestStore_) requestStore_ = std::make_shared<RemoteOperationLedger>(directory_ + "/requests");
  const std::vector<std::string> remembered(seen_.begin(), seen_.end());
  auto reservations = ledgerQueue_.run([ledger = requestStore_, peer = peer_, remembered]() -> Expected<void, RemoteError> {
    for (const auto& id : remembered) {
      if (auto reserved = ledger->reserve(peer, id, requestDigest(id)); !reserved) return Unexpected{reserved.error()};
    }
    return {};
  });
  const auto reserved = co_await reservations;
  if (!reserved) co_return Unexpected{reserved.error()};
  // Closed, or approved by another call, while the ledger was written.
  if (closed_ || grant_) co_return localRefusal("forbidden");

  requestLedger_ = requestStore_;
  ledger_ = operations_;
  seen_.clear();
  Grant grant{std::move(approval), std::nullopt};
  if (grant.expires) {
    grant.monotonicExpiry = functions_.clock() + static_cast<double>(*grant.expires - functions_.now()) / 1000;
  }
  grant_ = std::move(grant);
  co_return Expected<void, RemoteError>();
}

Expected<void, RemoteError> LocalControlSession::requireGrant(bool terminalLock, bool observe) const {
  if (closed_ || !functions_.connected()) return localRefusal("offline");
  if (!grant_) return localRefusal(wasRevoked_ ? "revoked" : "forbidden");
  if (grant_->expires && functions_.now() >= *grant_->expires) return localRefusal("expired");
  if (grant_->monotonicExpiry && !(*grant_->monotonicExpiry > functions_.clock())) return localRefusal("expired");

  const RemoteConsoleScope console = observe ? functions_.console() : grant_->scope;
  const RemoteConsoleScope& approved = grant_->scope;
  const bool toleratedLock = terminalLock && console.confirmedLock &&
                             console.state == RemoteConsoleScope::State::locked &&
                             console.userID == approved.userID && console.sessionID == approved.sessionID &&
                             console.auditID == approved.auditID;
  const bool passes = console == approved ? toleratedLock || approved.permitsGUI() : toleratedLock;
  if (!passes) return localRefusal("permissionRequired");

  const std::string control = controlDirectory();
  if (RemoteLocalConsent::generation(control) != grant_->generation || RemoteLocalConsent::active(control) ||
      !RemoteAuthority::matches(grant_->authority, control, grant_->authorityID)) {
    return localRefusal("revoked");
  }
  return {};
}

void LocalControlSession::revoke() {
  wasRevoked_ = true;
  grant_.reset();
  if (active_) active_->cancellation.cancel();
  if (functions_.cleanup) functions_.cleanup();
}

void LocalControlSession::close() {
  if (closed_) return;
  closed_ = true;
  revoke();
  if (functions_.disconnect) functions_.disconnect();
}

void LocalControlSession::checkValidity() {
  if (!grant_) return;
  const bool terminalLock = active_ && active_->name == "twk_lock";
  if (!requireGrant(terminalLock, true)) revoke();
}

QCoro::Task<> LocalControlSession::drain() {
  struct Ended {
    std::shared_ptr<CallEnd> end;
    bool await_ready() const { return !end || end->ended; }
    void await_suspend(std::coroutine_handle<> handle) { end->waiting.push_back(handle); }
    void await_resume() const {}
  };
  if (!active_) co_return;
  // Named before it is awaited: GCC 12 destroys an awaiter built inside the
  // co_await expression twice, which released the call's end once too often
  // and left `callEnd_` pointing at freed memory.
  Ended ended{callEnd_};
  co_await ended;
}

bool LocalControlSession::isConnected() const { return !closed_ && functions_.connected(); }

LocalControlSession::Tools LocalControlSession::approvedTools() const { return grant_ ? grant_->tools : Tools{}; }

void LocalControlSession::reply(const std::string& id, Json result) {
  write(Json{{"v", 1}, {"id", id}, {"ok", true}, {"result", std::move(result)}});
}

void LocalControlSession::replyError(const std::string& id, const RemoteError& error) {
  write(Json{{"v", 1}, {"id", id}, {"ok", false}, {"error", code(error)}});
}

void LocalControlSession::write(const Json& object) {
  if (closed_ || !functions_.connected()) return;
  auto body = RemoteCanonicalJSON::encode(object, RemoteCanonicalJSON::Solidus::plain);
  // A reply that cannot be encoded, or would not fit a frame, is dropped;
  // the client's own deadline ends its wait.
  if (!body || body->size() > maximumMessage) return;
  if (!functions_.send(*body)) close();
}

}  // namespace tw
