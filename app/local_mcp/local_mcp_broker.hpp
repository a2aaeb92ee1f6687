#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/local_mcp/local_mcp_broker_state.hpp"
#include "app/local_mcp/local_mcp_management.hpp"
#include "app/remote_mac/native_action_services.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/controller_transport.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

class LocalControlManagement;
class LocalControlSession;
class LocalMCPChannel;
class LocalMCPListener;
class NativeControlDispatcher;
class RemoteError;
struct ControlPublicationScreen;
struct ControlWorkPublicationIdentity;
struct RemoteConsoleScope;
struct LocalMCPEnvironment;
struct RemoteExecutionContext;
namespace platform {
class SerialQueue;
namespace crypto {
class SecretBytes;
}
}  // namespace platform

// The background agent's server of local agents: it listens on the local
// control socket for the bridge of its own installation, gives every admitted
// connection a local control session, checks each tool call against the
// session's approval and runs it through its one native control dispatcher.
// It also holds what the approval requests of the settings window read and
// write: the local authorities, the prepared scopes and the one management
// lease; a watch ends stale leases and revokes sessions whose grant or
// connection is gone.
//
// Construction does no I/O; `start()` opens the folder and the socket. Its
// three operations are virtual so that tests that must not serve can stand
// in. Main thread only: every task and callback holds the broker weakly.
class LocalMCPBroker : public QObject {
 public:
  using Authority = LocalMCPAuthority;
  using Sessions = std::map<std::string, std::shared_ptr<LocalControlSession>>;
  using Channels = std::map<std::string, std::shared_ptr<LocalMCPChannel>>;
  using PreparedScopes = LocalMCPPreparedScopes;

  static constexpr std::string_view activeConnectionsFolder = "local-active-connections";

  LocalMCPBroker(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                 NotificationDismissController& notifications);
  LocalMCPBroker(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                 NotificationDismissController& notifications, LocalMCPEnvironment environment);
  ~LocalMCPBroker() override;
  LocalMCPBroker(const LocalMCPBroker&) = delete;
  LocalMCPBroker& operator=(const LocalMCPBroker&) = delete;

  // Makes the control directory private to this user (refusing one that is
  // not: "unavailable", nothing repaired), starts listening, becomes
  // `current()`, binds agent mode to this Mac's panel host and starts the
  // watch. Nothing happens while it already listens.
  virtual Expected<void, QuorvaneError> start();
  // Stops listening, ends the watch, every session's approval, the
  // management lease and the prepared scopes, then closes the dispatcher and
  // returns once no execution runs.
  virtual QCoro::Task<> close();
  // Answers one management request of the settings window (its JSON bytes):
  // the reply's text, or the refusal's as the host's refusal.
  virtual ControllerTransport::Result<std::string> manage(std::string request);

  // The started broker of this process, if any.
  static LocalMCPBroker* current();

  // The life of one admitted channel: its session is made (the channel is
  // closed without a word when that fails), fed the channel's frames one at a
  // time, and at the stream's end closed, invalidated, drained and removed
  // with its folder.
  static QCoro::Task<> serve(QPointer<LocalMCPBroker> broker, std::shared_ptr<LocalMCPChannel> channel);
  // The session of one channel, wired to this broker; fails when the
  // operation key is unavailable.
  Expected<std::shared_ptr<LocalControlSession>, RemoteError> makeSession(
      const std::shared_ptr<LocalMCPChannel>& channel);
  // Drops the session's authority (entry and file) and revokes it.
  void invalidate(LocalControlSession& session);
  void clearPrepared(const std::string& connectionID);
  Expected<std::shared_ptr<const platform::crypto::SecretBytes>, RemoteError> operationKey();
  // The owner's connected screens of this Mac, in the owner's order.
  std::vector<ControlPublicationScreen> localScopeScreens() const;
  static std::vector<ControlPublicationScreen> localScopeScreens(const QuorvaneModel& owner);
  // This Mac's registered work display for the console `scope` and the
  // physical displays of `screens`; none when it cannot be read.
  static std::optional<ControlWorkPublicationIdentity> registeredWork(const RemoteConsoleScope& scope,
                                                                      const std::vector<ControlPublicationScreen>& screens);
  // A management reply: compact, sorted keys, "/" written "\/".
  static Expected<std::string, RemoteError> object(const nlohmann::json& reply);

  // Both made on first use.
  LocalControlManagement& management();
  NativeControlDispatcher& dispatcher();
  // The control directory, and the name every connection reserves its calls
  // under; the environment is resolved on first use.
  const std::filesystem::path& directory();
  std::string operationPeer();
  bool listening() const { return listener_ != nullptr; }
  // What the management requests read and change of this broker.
  LocalMCPManagement::Broker managementView();

  const NativeActionServices services;
  // Keyed by channel id; each channel's loop removes its own entries.
  Sessions sessions;
  Channels channels;
  // Keyed by a session's peer.
  std::map<std::string, Authority> authorities;
  PreparedScopes preparedScopes;
  // For tests: run by an approval after its choices and the consent
  // generation were read and before the generation is read again.
  std::function<void()> beforeFinalChecks;

 private:
  const LocalMCPEnvironment& environment();
  // Removes the authority of `peer` and its file, ignoring errors.
  void removeAuthority(const std::string& peer);
  // What a new management lease does: every approval before it ends.
  void invalidateAll();
  void tick();
  // The session's cleanup: the peer's native leases at once, its captures
  // and agent mode in a task of their own.
  void release(const std::string& peer);
  std::optional<std::string> authorityFor(const RemoteExecutionContext& context);

  static QCoro::Task<> watch(QPointer<LocalMCPBroker> broker, platform::CancellationToken stop);

  std::unique_ptr<LocalMCPEnvironment> given_;
  std::unique_ptr<LocalMCPEnvironment> environment_;
  // Runs every ledger call of the sessions; shared with their loops, which
  // may outlive the broker.
  std::shared_ptr<platform::SerialQueue> ledgerQueue_;
  std::unique_ptr<LocalMCPListener> listener_;
  platform::CancellationToken watchStop_;
  std::unique_ptr<LocalControlManagement> management_;
  std::unique_ptr<NativeControlDispatcher> dispatcher_;

  static inline QPointer<LocalMCPBroker> current_;
};

}  // namespace tw
