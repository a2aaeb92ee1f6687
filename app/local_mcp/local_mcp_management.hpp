#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/local_mcp/local_mcp_broker_state.hpp"
#include "app/local_mcp/local_mcp_management_error.hpp"
#include "base/expected.hpp"
#include "remote/control/control_publication_screen.hpp"
#include "remote/control/control_work_publication_identity.hpp"
#include "remote/host/remote_console_scope.hpp"

namespace tw {

class LocalControlManagement;
class LocalControlSession;
class LocalMCPChannel;
class QuorvaneModel;

// The requests of the approval sheet, which reach the broker over the
// controller socket: "begin", "pulse" and "end" of the management lease,
// "lookup" of a waiting connection, "approve" of its scope and "revoke".
// Every check runs in an order that decides which code a refusal gets.
// Main thread only. Only "begin" waits before its checks are done; the
// approval waits once, for the session's own ledger, after them.
struct LocalMCPManagement {
  static constexpr size_t maximumRequest = 16'384;

  // One open connection: its session and the channel under the same id
  // (absent when the broker holds none).
  struct Connection {
    std::shared_ptr<LocalControlSession> session;
    std::shared_ptr<LocalMCPChannel> channel;
  };

  // What the requests read and change of the broker. The pointers and
  // functions are the broker's; after a wait nothing is touched unless
  // `alive` still answers true.
  struct Broker {
    std::string directory;  // the control directory
    QuorvaneModel* owner = nullptr;
    LocalMCPPreparedScopes* preparedScopes = nullptr;
    std::map<std::string, LocalMCPAuthority>* authorities = nullptr;  // by session peer
    std::function<bool()> alive;
    std::function<bool()> allowed;
    std::function<LocalControlManagement&()> management;
    std::function<std::vector<Connection>()> connections;
    std::function<std::vector<ControlPublicationScreen>()> localScopeScreens;
    std::function<std::optional<ControlWorkPublicationIdentity>(const RemoteConsoleScope& scope,
                                                                const std::vector<ControlPublicationScreen>& screens)>
        registeredWork;
    std::function<void(const std::string& connectionID)> clearPrepared;
    // A reply's bytes: compact, sorted keys, "/" written "\/".
    std::function<Expected<std::string, RemoteError>(const nlohmann::json& reply)> object;
    std::function<void(LocalControlSession& session)> invalidate;
    std::function<void(const std::string& hostID)> bindHost;
    // Invalidates the native leases of a session's peer. Run by a channel's
    // close handler, which may come on another thread and after the broker.
    std::function<void(const std::string& peer)> invalidateLeases;
    // Wall time in Unix milliseconds.
    std::function<int64_t()> now;
    // For tests: runs after the approval's choices and the consent
    // generation were read and before the generation is read again.
    std::function<void()> beforeFinalChecks;
  };

  // Answers one request: the reply's bytes (compact JSON, sorted keys, "/"
  // written "\/"), or the refusal.
  static QCoro::Task<Expected<std::string, LocalMCPManagementError>> handle(Broker broker, std::string request);
};

}  // namespace tw
