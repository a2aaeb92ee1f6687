#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pin.hpp"
#include "remote/store/remote_operation_ledger.hpp"

namespace tw {

// What the host needs of the rest of the system, given by whoever starts
// remote control; those without a default must be set. The asynchronous ones
// hop to the main thread themselves where they reach the central model,
// shared authority or the dispatcher.
struct RemoteHostFunctions {
  using SharedAuthority = std::function<QCoro::Task<Expected<std::optional<ControlSharedGrant>, RemoteError>>(
      RemoteActorProof proof, RemoteExecutionContext context, RemoteCommand command)>;
  using SharedAuthorityCurrent =
      std::function<QCoro::Task<bool>(ControlSharedGrant grant, RemoteExecutionContext context)>;
  using Execute = std::function<QCoro::Task<Expected<RemoteJSON::Object, RemoteError>>(
      RemoteCommand command, RemoteExecutionContext context)>;

  // The console state now; never fails.
  std::function<RemoteConsoleScope()> scope;
  // The wall clock in whole Unix seconds.
  std::function<int64_t()> now;
  // The last Unix second any command may hold authority; none by default.
  std::function<int64_t()> authorizationDeadline = noDeadline;
  // The local consent generation stamped on every context.
  std::function<std::optional<std::string>()> consentGeneration;
  // Whether this Mac's remote authority as a whole still holds.
  RemoteExecutionContext::Authority liveAuthority = alwaysLive;
  // Ends the native leases and agent work of one peer, or of every peer.
  std::function<void(std::optional<std::string> peer)> invalidateLeases;
  // Whether replies under a capability may leave the Mac now.
  std::function<bool(RemoteCapability)> maySend = alwaysSendable;
  // Told of every verified receipt.
  std::function<void(std::string peer, RemoteCapability cap)> verifiedReceipt;
  // The shared-desk grant of a request that came with an actor proof.
  SharedAuthority sharedAuthority = noSharedGrant;
  // Whether such a grant still holds.
  SharedAuthorityCurrent sharedAuthorityCurrent = noCurrentGrant;
  // Runs one admitted command and gives its result object.
  Execute execute;

  static int64_t noDeadline();
  static QCoro::Task<bool> alwaysLive();
  static bool alwaysSendable(RemoteCapability);
  static QCoro::Task<Expected<std::optional<ControlSharedGrant>, RemoteError>> noSharedGrant(RemoteActorProof,
                                                                                              RemoteExecutionContext,
                                                                                              RemoteCommand);
  static QCoro::Task<bool> noCurrentGrant(ControlSharedGrant, RemoteExecutionContext);
};

// The server side of remote control on this Mac. It opens request envelopes
// of pinned controllers, binds each to the relay link, the sender's epoch and
// the console session, refuses replays, checks the command against the
// schema, its capability, authority and the console, records mutating
// operations once in the ledger, runs the command through the executor it
// was given and seals the answer. Every check runs before the executor: the
// relay only routes.
//
// An actor on its owner's thread (the background agent's main loop): every
// call, and every authority check of the contexts it makes, runs there.
// `control`, `disconnected`, `revoke` and the checks of `receive` from
// decoding to the replay record never wait, so each is atomic with respect
// to the others. Per-link state is bounded and emptied at every link reset.
// Nothing here logs: payloads may hold screen contents and typed text.
class RemoteHost : public std::enable_shared_from_this<RemoteHost> {
 public:
  static constexpr size_t maximumEntries = 4'096;
  static constexpr size_t maximumResultPayload = 60'416;

  // One result that waits for its receipt.
  struct Pending {
    std::string secret;
    std::string resultID;
    std::string peer;
    RemoteCapability cap;
    std::string sourceEpoch;
    int64_t expires = 0;
    std::optional<RemoteConsoleScope> terminalScope;  // a "lock" result's console when sealed
  };

  // Fails for a pin that breaks its rules, and with `conflict` for a pin of
  // this Mac itself or two pins of one peer. Ledger calls run on a serial
  // queue of the host's own; `clock` gives the uptime of admission deadlines
  // and the clock of the contexts it makes.
  static Expected<std::shared_ptr<RemoteHost>, RemoteError> create(
      RemoteIdentity identity, const std::vector<RemotePin>& pins, std::shared_ptr<RemoteOperationLedger> ledger,
      RemoteHostFunctions functions, const platform::Clock& clock = platform::Clock::system());

  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

  // Serves one envelope that came from the relay, with the relay's actor
  // proof for it if one came. Gives the sealed reply envelope, or nothing
  // when nothing is to be sent (a receipt; an answer whose authority or
  // deadline ended). A failure means nothing is sent; `sessionChanged` tells
  // the connection to renew the link.
  QCoro::Task<Expected<std::optional<std::string>, RemoteError>> receive(std::string document,
                                                                          std::optional<RemoteActorProof> actor,
                                                                          platform::TaskContext task = {});

  // One relay control message. A failure changes nothing; the connection
  // ends the link on it.
  Expected<void, RemoteError> control(std::string_view message);

  // Whether a reply made by `receive` may be sent now; each reply at most
  // once. An error reply goes whatever `maySend` says, while its request's
  // authority still holds; a result only while its capability may leave.
  QCoro::Task<bool> authorizeSend(std::string envelope, platform::TaskContext task = {});

  // The link ended: a new generation, no epochs, and every per-link entry
  // and every peer's native work dropped.
  void disconnected();

  // Forgets one peer: its pin, its epoch, the authority of its running
  // commands and its native work.
  void revoke(const std::string& peer);

 private:
  struct Opened;
  struct Request;
  using Outcome = Expected<RemoteJSON::Object, RemoteError>;

  RemoteHost(RemoteIdentity identity, std::shared_ptr<RemoteOperationLedger> ledger, RemoteHostFunctions functions,
             const platform::Clock& clock);

  void linkReset();
  Expected<Opened, RemoteError> open(std::string_view document, const std::optional<RemoteActorProof>& actor);
  Expected<std::optional<std::string>, RemoteError> acceptReceipt(const Opened& opened);
  QCoro::Task<Expected<std::optional<std::string>, RemoteError>> serve(Opened opened,
                                                                       std::optional<RemoteActorProof> actor,
                                                                       platform::TaskContext task);
  RemoteExecutionContext contextFor(const Request& request) const;
  std::optional<RemoteFailure> admissionRefusal(const RemoteCommand& command, const Request& request) const;
  QCoro::Task<Outcome> run(RemoteCommand command, RemoteExecutionContext context, Request request,
                           platform::TaskContext task);
  QCoro::Task<Expected<std::optional<std::string>, RemoteError>> answer(Request request,
                                                                        RemoteExecutionContext context,
                                                                        Outcome outcome);
  Expected<std::optional<std::string>, RemoteError> seal(const Request& request,
                                                         const RemoteExecutionContext& context, Outcome outcome);
  uint64_t peerGeneration(const std::string& peer) const;
  void peerChanged(const std::string& peer);

  // The request's authority check: what it was admitted under, compared
  // with the host as it is now.
  struct Admission;
  static QCoro::Task<bool> stillAuthorized(std::weak_ptr<const RemoteHost> weakHost, std::shared_ptr<const Admission> admission);

  const RemoteIdentity identity_;
  const std::string hostID_;
  std::map<std::string, RemotePin> pins_;
  std::optional<RemoteConsoleScope> transportScope_;
  std::optional<std::string> epoch_;
  std::map<std::string, std::string> peerEpochs_;
  std::map<std::string, int64_t> seen_;
  std::map<std::string, Pending> pendingResults_;
  std::map<std::string, RemoteExecutionContext> outbound_;
  uint64_t generation_ = 0;
  std::map<std::string, uint64_t> peerGenerations_;
  bool executing_ = false;
  const std::shared_ptr<RemoteOperationLedger> ledger_;
  const RemoteHostFunctions functions_;
  const platform::Clock& clock_;
  platform::SerialQueue ledgerQueue_;
};

}  // namespace tw
