#include "app/shell/app_controller_service.hpp"

#include <QCoreApplication>
#include <future>
#include <optional>

#include "app/common/app_presentation.hpp"
#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "contracts/mac_power_contract.hpp"
#include "links/app_controller_reply.hpp"
#include "links/app_controller_request.hpp"
#include "links/controller_socket.hpp"
#include "links/helper_session_password.hpp"

namespace tw {
namespace {

using Action = AppControllerRequest::Action;
using ControllerOutcome = Expected<std::string, ControllerTransportError>;

// The largest management request passed on to the local MCP broker, and the
// largest password part (the password and its final line feed).
constexpr size_t kLocalMCPRequestLimit = 16'384;
constexpr size_t kPasswordPartLimit = 4'096;

struct ServiceOperations {
  AppControllerService::RPC rpc;
  AppControllerService::AuthenticatedRPC authenticatedRPC;
  AppControllerService::Read read;
  AppControllerService::Toggle toggle;
  AppControllerService::LocalMCP localMCP;
};

Unexpected<ControllerTransportError> serviceRefusal(std::string message) {
  return Unexpected{ControllerTransportError(QuorvaneError(std::move(message)))};
}

template <class T, class... Form>
ControllerOutcome encodedResult(const Expected<T, ControllerTransportError>& result, Form... form) {
  if (!result) return Unexpected{result.error()};
  try {
    return json::encode(*result, form...);
  } catch (const std::exception& failure) {
    return serviceRefusal(failure.what());
  }
}

// The action a request names, once its fields fit the action.
QCoro::Task<ControllerOutcome> performControllerAction(const AppControllerRequest& request,
                                                       std::optional<std::string_view> passwordPart,
                                                       const ServiceOperations& operations) {
  if (request.schema != 1) co_return serviceRefusal("앱을 업데이트해 주세요.");
  if (passwordPart.has_value() != (request.action == Action::authenticatedRPC)) {
    co_return serviceRefusal("잘못된 인증 요청입니다.");
  }
  switch (request.action) {
    case Action::rpc: {
      if (!request.rpc || !request.address || request.payload || request.prepareSettings) {
        co_return serviceRefusal("잘못된 백그라운드 요청입니다.");
      }
      const auto response = co_await operations.rpc(*request.address, *request.rpc);
      co_return encodedResult(response, DateForm::iso8601);
    }
    case Action::authenticatedRPC: {
      if (!request.rpc || !request.address || request.payload || request.prepareSettings ||
          request.rpc->operation != MacPowerContract::write) {
        co_return serviceRefusal("잘못된 인증 요청입니다.");
      }
      // A copy of its own, wiped once the handler is done with it.
      HelperSessionPassword password(*passwordPart);
      if (password.empty() || password.size() > kPasswordPartLimit || password.bytes().back() != '\n') {
        password.wipe();
        co_return serviceRefusal("잘못된 인증 요청입니다.");
      }
      const auto response = co_await operations.authenticatedRPC(*request.address, *request.rpc, password.bytes());
      password.wipe();
      co_return encodedResult(response, DateForm::iso8601);
    }
    case Action::connectionsRead: {
      if (request.rpc || request.address || request.payload) co_return serviceRefusal("잘못된 연결 조회입니다.");
      const auto entries = co_await operations.read(request.prepareSettings.value_or(false));
      co_return encodedResult(entries);
    }
    case Action::connectionToggle: {
      if (!request.payload || request.rpc || request.address || request.prepareSettings) {
        co_return serviceRefusal("잘못된 연결 요청입니다.");
      }
      const auto entry = json::decode<DisplayConnectionEntry>(*request.payload);
      if (!entry) co_return serviceRefusal(entry.error());
      const auto toggled = co_await operations.toggle(*entry);
      if (!toggled) co_return Unexpected{toggled.error()};
      co_return std::string();
    }
    case Action::localMCP: {
      if (!request.payload || request.payload->size() > kLocalMCPRequestLimit || request.rpc || request.address ||
          request.prepareSettings) {
        co_return serviceRefusal("잘못된 로컬 연결 요청입니다.");
      }
      if (!operations.localMCP) co_return serviceRefusal("로컬 MCP를 사용할 수 없습니다.");
      co_return co_await operations.localMCP(*request.payload);
    }
  }
  co_return serviceRefusal("잘못된 백그라운드 요청입니다.");
}

std::string controllerReplyBody(const ControllerOutcome& outcome) {
  AppControllerReply reply;
  if (outcome) {
    reply.payload = *outcome;
  } else {
    reply.error = outcome.error().errorDescription();
    reply.permissionRequired = outcome.error().permissionRequired();
  }
  try {
    return json::encode(reply);
  } catch (const std::exception&) {
    return {};  // an empty body cannot be sent: the client sees its connection closed
  }
}

// Runs `perform` on the main thread for a client's thread and waits for the
// reply. The body stays the server's buffer, valid while this waits.
Expected<std::string, QuorvaneError> performOnMainThread(std::string_view body, const ServiceOperations& operations) {
  auto* application = QCoreApplication::instance();
  if (application == nullptr) return Unexpected{QuorvaneError("no event loop serves the controller")};
  auto reply = std::make_shared<std::promise<std::string>>();
  auto replied = reply->get_future();
  const bool posted = QMetaObject::invokeMethod(
      application,
      [body, operations, reply] {
        [](std::string_view body, ServiceOperations operations,
           std::shared_ptr<std::promise<std::string>> reply) -> QCoro::Task<> {
          reply->set_value(co_await AppControllerService::perform(body, operations.rpc, operations.authenticatedRPC,
                                                                  operations.read, operations.toggle,
                                                                  operations.localMCP));
        }(body, operations, reply);
      },
      Qt::QueuedConnection);
  if (!posted) return Unexpected{QuorvaneError("no event loop serves the controller")};
  return replied.get();
}

}  // namespace

AppControllerService::Place AppControllerService::Place::current() {
  const std::string root = AppBuildScope::rootURL(AppBundle::main()).string();
  return {ControllerSocket::endpoint(AppPresentation::rootID()),
          [root](int fd) { return ControllerSocket::peerMatches(fd, root, ControllerSocket::PeerRole::settings); }};
}

Expected<std::unique_ptr<AppControllerService>, QuorvaneError> AppControllerService::create(
    RPC rpc, AuthenticatedRPC authenticatedRPC, ConnectionChanged connectionChanged, LocalMCP localMCP,
    const ConnectionMenuFactory& connectionMenu, Place place) {
  const ConnectionMenu launching = connectionMenu(true);
  const ConnectionMenu quiet = connectionMenu(false);
  ServiceOperations operations{
      std::move(rpc),
      std::move(authenticatedRPC),
      [launching, quiet](bool prepareSettings) { return prepareSettings ? launching.read() : quiet.read(); },
      [launching, connectionChanged](DisplayConnectionEntry entry) {
        return launching.toggle(std::move(entry), connectionChanged);
      },
      std::move(localMCP),
  };
  auto server = std::make_unique<ControllerSocketServer>(
      std::move(place.endpoint), std::move(place.authenticate),
      [operations](std::string_view body) { return performOnMainThread(body, operations); });
  if (auto started = server->start(); !started) return Unexpected{started.error()};
  return std::unique_ptr<AppControllerService>(new AppControllerService(std::move(server)));
}

size_t AppControllerService::pendingCount() const { return server_ ? server_->pendingCount() : 0; }

void AppControllerService::setAccepting(bool accepting) {
  if (server_) server_->setAccepting(accepting);
}

void AppControllerService::close() {
  if (server_) server_->close();
}

QCoro::Task<std::string> AppControllerService::perform(std::string_view body, RPC rpc,
                                                       AuthenticatedRPC authenticatedRPC, Read read, Toggle toggle,
                                                       LocalMCP localMCP) {
  const ServiceOperations operations{std::move(rpc), std::move(authenticatedRPC), std::move(read), std::move(toggle),
                                     std::move(localMCP)};
  const auto frame = AppControllerFrame::split(body);
  const auto request = json::decode<AppControllerRequest>(frame.json);
  if (!request) co_return controllerReplyBody(serviceRefusal(request.error()));
  const auto reply = co_await performControllerAction(*request, frame.passwordPart, operations);
  co_return controllerReplyBody(reply);
}

}  // namespace tw
