#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection_menu/display_connection_entry.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/controller_socket_server.hpp"
#include "links/controller_transport.hpp"

namespace tw {

// The background controller's side of the controller socket: it serves the
// controller endpoint, lets only the settings application in, and answers
// each request frame with one reply frame built by `perform`.
class AppControllerService {
 public:
  template <class T>
  using Result = ControllerTransport::Result<T>;

  using RPC = ControllerTransport::RPC;
  // The password part (the password's bytes and a final line feed) stays
  // valid until the returned task has finished, and is wiped afterwards.
  using AuthenticatedRPC = ControllerTransport::AuthenticatedRPC;
  using ConnectionChanged = std::function<void()>;
  using LocalMCP = std::function<Result<std::string>(std::string request)>;
  using Read = std::function<Result<std::vector<DisplayConnectionEntry>>(bool prepareSettings)>;
  using Toggle = std::function<Result<void>(DisplayConnectionEntry entry)>;

  // A reader and driver of System Settings' display-connection menu; one that
  // may open System Settings itself, and a quiet one that may not.
  struct ConnectionMenu {
    std::function<Result<std::vector<DisplayConnectionEntry>>()> read;
    std::function<Result<void>(DisplayConnectionEntry entry, std::function<void()> onRequest)> toggle;
  };
  using ConnectionMenuFactory = std::function<ConnectionMenu(bool launchSettingsIfNeeded)>;

  // Where the service listens and whom it lets in.
  struct Place {
    std::string endpoint;
    ControllerSocketServer::Authenticate authenticate;

    // The controller endpoint of the root application, open to the root
    // application's own settings program.
    static Place current();
  };

  // Creates the service and starts its server; fails with the server's start
  // error. Without `localMCP` such requests fail with "로컬 MCP를 사용할 수
  // 없습니다.". Must run on the main thread, whose event loop runs every
  // `perform`.
  static Expected<std::unique_ptr<AppControllerService>, QuorvaneError> create(
      RPC rpc, AuthenticatedRPC authenticatedRPC, ConnectionChanged connectionChanged, LocalMCP localMCP,
      const ConnectionMenuFactory& connectionMenu, Place place = Place::current());

  size_t pendingCount() const;
  void setAccepting(bool accepting);
  void close();

  // The reply frame body for one request frame body; never fails. Runs on
  // the main thread; `body` must stay valid until the task has finished.
  static QCoro::Task<std::string> perform(std::string_view body, RPC rpc, AuthenticatedRPC authenticatedRPC, Read read,
                                          Toggle toggle, LocalMCP localMCP);

 private:
  explicit AppControllerService(std::unique_ptr<ControllerSocketServer> server) : server_(std::move(server)) {}

  std::unique_ptr<ControllerSocketServer> server_;
};

}  // namespace tw
