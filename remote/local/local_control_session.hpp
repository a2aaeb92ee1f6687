#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/remote_operation_ledger.hpp"

namespace tw {

// The server side of one connection of the local control socket: it speaks
// "TWK-LOCAL/1" (one reply per accepted request, none when it closes the
// connection instead), holds the connection's approval, checks it before
// every request, keeps request ids single-use, and runs at most one tool call
// at a time.
//
// Everything outside the session (the channel, the clocks, the console, the
// tool table, the executor) is an injected operation. The session lives on
// the main thread and is used there only; the ledgers' blocking calls run on
// the owner's serial queue. Requests and replies carry tool arguments and
// results: nothing of them is ever logged.
class LocalControlSession : public std::enable_shared_from_this<LocalControlSession> {
 public:
  using Tools = std::set<std::string>;
  using Json = nlohmann::json;

  struct Availability {
    std::vector<std::string> available;
    std::vector<std::string> unavailable;
    std::vector<std::string> unconfirmed;
  };

  // The injected operations, in the order the session is built with them.
  struct Operations {
    // Wall time in Unix milliseconds, and monotonic seconds; empty: the
    // session's clock.
    std::function<int64_t()> now;
    std::function<double()> clock;
    // The tool's argument check: the checked arguments, or the reply's error.
    std::function<Expected<Json, RemoteError>(const std::string& name, const Json& args)> validate;
    // Refuses a call the approval does not cover.
    std::function<Expected<void, RemoteError>(const std::string& name, const Json& args,
                                              const RemoteExecutionContext& context, const Tools& tools)>
        authorize;
    std::function<bool()> connected;
    std::function<RemoteConsoleScope()> console;
    // Writes one frame; may fail.
    std::function<Expected<void, ControllerSocketError>(std::string_view frame)> send;
    std::function<void()> disconnect;
    // Releases what the execution layer holds under the session's peer.
    std::function<void()> cleanup;
    // Empty: nothing available or unavailable, every tool unconfirmed.
    std::function<Availability(const Tools& tools, const std::optional<ControlSharedGrant>& shared)> availability;
    // Runs the tool: its result object, or its failure.
    std::function<QCoro::Task<Expected<Json, RemoteError>>(std::string name, Json args,
                                                           RemoteExecutionContext context, Tools tools)>
        execute;
  };

  // What the user approved for this connection.
  struct Approval {
    Tools tools;
    RemoteConsoleScope scope;         // the console at approval
    std::string generation;           // the local consent generation (UUID text)
    std::string authorityID;          // the local authority record's identifier
    std::string authority;            // that record's tag
    std::optional<ControlSharedGrant> shared;
    std::optional<int64_t> expires;   // Unix milliseconds
  };
  struct Grant : Approval {
    std::optional<double> monotonicExpiry;  // the same expiry in monotonic seconds
  };

  static constexpr std::string_view protocol = "TWK-LOCAL/1";
  static constexpr size_t maximumMessage = 65'536;
  // Request ids remembered before the approval.
  static constexpr size_t maximumSeen = 64;

  // A session for the connection whose own folder is `directory` (inside the
  // control directory's "local-active-connections"). Draws the connection
  // id and the peer name; fails when the generator cannot give them.
  // `operations` is the ledger of operation ids shared by every session,
  // kept under `operationPeer` and keyed by `operationKey`; `ledgerQueue`
  // runs every ledger call and `time` gives both clocks, and they must
  // outlive the session.
  static Expected<std::shared_ptr<LocalControlSession>, RemoteError> create(
      std::string directory, std::string operationPeer, std::shared_ptr<RemoteOperationLedger> operations,
      std::shared_ptr<const platform::crypto::SecretBytes> operationKey, Operations functions,
      platform::SerialQueue& ledgerQueue, const platform::Clock& time = platform::Clock::system());

  LocalControlSession(const LocalControlSession&) = delete;
  LocalControlSession& operator=(const LocalControlSession&) = delete;

  // Handles one request; the owner awaits it before the next one.
  QCoro::Task<> accept(std::string message);
  // Installs the approval; LocalControlError "forbidden" for a session that
  // cannot take it, or the request ledger's own failure.
  QCoro::Task<Expected<void, RemoteError>> approve(Approval approval);
  // Withdraws the approval and stops the running call.
  void revoke();
  // Once: revokes and disconnects.
  void close();
  // Revokes when the approval no longer holds.
  void checkValidity();
  // Until the running call, if any, has ended.
  QCoro::Task<> drain();
  bool isConnected() const;
  Tools approvedTools() const;

  const std::string& connectionID() const { return connectionID_; }
  const std::string& peer() const { return peer_; }

  // Keeps a request id single-use: remembered (at most 64) before the
  // approval, reserved in the request ledger after it.
  QCoro::Task<Expected<void, RemoteError>> reserveRequest(std::string id);

  // The reply code of any failure.
  static std::string code(const RemoteError& error);
  // A lower-case version-4 UUID in canonical text.
  static bool uuid4(std::string_view text);

 private:
  // The running call.
  struct Active {
    std::string id;
    std::string name;
    platform::CancellationToken cancellation;
  };
  // The end of the running call, for `drain`.
  struct CallEnd {
    bool ended = false;
    std::vector<std::coroutine_handle<>> waiting;
    void finish();
  };
  struct Request;

  LocalControlSession(std::string directory, std::string connectionID, std::string peer, std::string operationPeer,
                      std::shared_ptr<RemoteOperationLedger> operations,
                      std::shared_ptr<const platform::crypto::SecretBytes> operationKey, Operations functions,
                      platform::SerialQueue& ledgerQueue, const platform::Clock& time);

  Expected<void, RemoteError> requireGrant(bool terminalLock, bool observe) const;
  QCoro::Task<> answer(const Request& request);
  void list(const std::string& id);
  void cancel(const std::string& id, const Json& ref);
  void call(const Request& request);
  // Fixes the call's deadlines and context, sets `active`, and queues the
  // call's task, which sends the call's one reply.
  void startCall(std::string id, std::string name, Json args, int64_t requested);
  struct CallBounds;
  // The re-check of a running call's authority.
  bool stillAuthorized(const CallBounds& bounds) const;
  Expected<std::vector<uint8_t>, RemoteError> operationDigest(const std::string& name, const Json& args) const;
  static QCoro::Task<> runCall(std::shared_ptr<LocalControlSession> self, std::string id, std::string name, Json args,
                               RemoteExecutionContext context, Tools tools, platform::CancellationToken cancellation,
                               std::shared_ptr<CallEnd> end);
  QCoro::Task<Expected<Json, RemoteError>> performCall(const std::string& name, const Json& args,
                                                       const RemoteExecutionContext& context, const Tools& tools,
                                                       platform::CancellationToken cancellation);
  void reply(const std::string& id, Json result);
  void replyError(const std::string& id, const RemoteError& error);
  void write(const Json& object);
  std::string controlDirectory() const;

  const std::string directory_;
  const std::string connectionID_;
  const std::string peer_;
  const std::string operationPeer_;
  const std::shared_ptr<RemoteOperationLedger> operations_;
  const std::shared_ptr<const platform::crypto::SecretBytes> secret_;
  Operations functions_;
  platform::SerialQueue& ledgerQueue_;
  const platform::Clock& time_;

  bool hello_ = false;
  bool closed_ = false;
  bool wasRevoked_ = false;
  std::set<std::string> seen_;
  std::shared_ptr<RemoteOperationLedger> ledger_;         // operation ids, from the approval on
  std::shared_ptr<RemoteOperationLedger> requestStore_;   // made at the first approval and kept
  std::shared_ptr<RemoteOperationLedger> requestLedger_;  // set once an approval reserved `seen` in it
  std::optional<Active> active_;
  std::shared_ptr<CallEnd> callEnd_;
  std::optional<Grant> grant_;
};

}  // namespace tw
