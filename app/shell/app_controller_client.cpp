#include "app/shell/app_controller_client.hpp"

#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <coroutine>
#include <nlohmann/json.hpp>

#include "app/common/app_presentation.hpp"
#include "base/date.hpp"
#include "base/json_finite.hpp"
#include "links/app_controller_reply.hpp"
#include "links/controller_socket.hpp"
#include "links/helper_session_password.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Action = AppControllerRequest::Action;
using Place = AppControllerClient::Place;

// How long a call waits for the agent's socket file to appear, and how often
// it looks.
constexpr auto kSocketFileWait = 6s;
constexpr auto kSocketFileLook = 100ms;

Unexpected<ControllerTransportError> clientFailure(std::string message) {
  return Unexpected{ControllerTransportError(QuorvaneError(std::move(message)))};
}

// A body whose bytes are zeroed before its memory is given back.
std::shared_ptr<std::string> wipingBody() {
  return std::shared_ptr<std::string>(new std::string(), [](std::string* body) {
    wipeString(*body);
    delete body;
  });
}

// Zeroes the body when the exchange ends, unless the socket work still holds
// it: that work zeroes it itself when it is done.
struct ExchangeBodyWipe {
  std::shared_ptr<std::string> body;
  bool inFlight = false;

  ~ExchangeBodyWipe() {
    if (!inFlight) wipeBytes(body->data(), body->size());
  }
};

bool socketFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One look's pause in the wait for the agent's socket, ended early when the
// application starts to quit: its loop would never turn again for the next
// look, and the call would be left waiting as the process ends. True when
// the pause ended for the quit.
class SocketFileLook {
 public:
  bool await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }
  void await_suspend(std::coroutine_handle<> waiting) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, waiting] { end(waiting, false); });
    quit_ = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &timer_,
                             [this, waiting] { end(waiting, true); });
    timer_.start(kSocketFileLook);
  }
  bool await_resume() const noexcept { return quitting_; }

 private:
  void end(std::coroutine_handle<> waiting, bool quitting) {
    timer_.stop();
    QObject::disconnect(quit_);
    quitting_ = quitting;
    waiting.resume();
  }

  QTimer timer_;
  QMetaObject::Connection quit_;
  bool quitting_ = false;
};

AppControllerRequest requestFor(Action action) {
  AppControllerRequest request;
  request.action = action;
  return request;
}

AppControllerClient::Result<RPCResponse> rpcThroughController(Place place, std::string address, RPCRequest rpc,
                                                              std::optional<std::string_view> password) {
  auto request = requestFor(password ? Action::authenticatedRPC : Action::rpc);
  request.address = std::move(address);
  request.rpc = std::move(rpc);
  const auto payload = co_await AppControllerClient::send(std::move(request), password, std::move(place));
  if (!payload) co_return Unexpected{payload.error()};
  auto response = json::decode<RPCResponse>(*payload, DateForm::iso8601);
  if (!response) co_return clientFailure(response.error());
  // A password-carrying request's caller reads `ok` and `error` itself.
  if (!password && !response->ok) {
    co_return clientFailure(response->error.value_or("백그라운드 요청을 완료하지 못했습니다."));
  }
  co_return std::move(response).value();
}

AppControllerClient::Result<std::string> connectionsReadThroughController(Place place, bool prepareSettings) {
  auto request = requestFor(Action::connectionsRead);
  request.prepareSettings = prepareSettings;
  co_return co_await AppControllerClient::send(std::move(request), std::nullopt, std::move(place));
}

AppControllerClient::Result<void> connectionToggleThroughController(Place place, std::string entry) {
  auto request = requestFor(Action::connectionToggle);
  request.payload = std::move(entry);
  const auto payload = co_await AppControllerClient::send(std::move(request), std::nullopt, std::move(place));
  if (!payload) co_return Unexpected{payload.error()};
  co_return Expected<void, ControllerTransportError>();
}

}  // namespace

Place Place::current() {
  const std::string background = AppPresentation::backgroundURL().string();
  return {ControllerSocket::endpoint(AppPresentation::rootID()), [background](int fd) {
            return ControllerSocket::peerMatches(fd, background, ControllerSocket::PeerRole::background);
          }};
}

void AppControllerClient::install(Place place) {
  // Each hook hands over to a free coroutine that owns its arguments, so a
  // call in flight never depends on the hook object itself.
  ControllerTransport::rpc = [place](std::string address, RPCRequest rpc) {
    return rpcThroughController(place, std::move(address), std::move(rpc), std::nullopt);
  };
  ControllerTransport::authenticatedRPC = [place](std::string address, RPCRequest rpc, std::string_view password) {
    return rpcThroughController(place, std::move(address), std::move(rpc), password);
  };
  ControllerTransport::connectionsRead = [place](bool prepareSettings) {
    return connectionsReadThroughController(place, prepareSettings);
  };
  ControllerTransport::connectionToggle = [place](std::string entry) {
    return connectionToggleThroughController(place, std::move(entry));
  };
}

QCoro::Task<Expected<json::Json, ControllerTransportError>> AppControllerClient::localMCP(json::Json request,
                                                                                          Place place) {
  if (!json::allNumbersFinite(request)) co_return clientFailure("a number in the request is not finite");
  auto message = requestFor(Action::localMCP);
  try {
    // nlohmann's unordered form keeps object keys sorted.
    message.payload =
        nlohmann::json::parse(request.dump()).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& failure) {
    co_return clientFailure(failure.what());
  }
  const auto payload = co_await send(std::move(message), std::nullopt, std::move(place));
  if (!payload) co_return Unexpected{payload.error()};
  auto answer = json::parse(*payload);
  if (!answer) co_return clientFailure(answer.error());
  if (!answer->is_object()) co_return clientFailure("로컬 연결 응답을 확인하지 못했습니다.");
  co_return std::move(answer).value();
}

AppControllerClient::Result<std::string> AppControllerClient::send(AppControllerRequest request,
                                                                   std::optional<std::string_view> password,
                                                                   Place place) {
  auto body = wipingBody();
  try {
    *body = json::encode(request);
  } catch (const std::exception& failure) {
    co_return clientFailure(failure.what());
  }
  if (password) {
    body->reserve(body->size() + 1 + password->size());
    body->push_back('\n');
    body->append(*password);
  }
  co_return co_await exchange(std::move(body), std::move(place));
}

AppControllerClient::Result<std::string> AppControllerClient::exchange(std::shared_ptr<std::string> body, Place place) {
  ExchangeBodyWipe wipe{body};
  const auto waitStarted = place.clock->uptime();
  while (!socketFileExists(place.endpoint) && place.clock->uptime() - waitStarted < kSocketFileWait) {
    SocketFileLook look;
    if (co_await look) co_return clientFailure("백그라운드 제어기에 연결하지 못했습니다.");
  }

  wipe.inFlight = true;
  auto exchanged = QtConcurrent::run([body, endpoint = place.endpoint, authenticate = place.authenticate] {
    std::optional<Expected<std::string, ControllerSocketError>> reply =
        ControllerSocket::request(*body, endpoint, authenticate);
    wipeBytes(body->data(), body->size());
    return reply;
  });
  const auto raw = co_await exchanged;
  wipe.inFlight = false;
  if (!raw || !*raw) co_return clientFailure(raw ? (*raw).error().message : "백그라운드 연결이 끊겼습니다.");

  const auto reply = json::decode<AppControllerReply>(**raw);
  if (!reply) co_return clientFailure(reply.error());
  if (reply->schema != 1) co_return clientFailure("백그라운드 앱을 업데이트해 주세요.");
  if (reply->permissionRequired) co_return Unexpected{ControllerTransportError(DisplayConnectionError::permission)};
  if (reply->error) co_return clientFailure(*reply->error);
  if (reply->payload) co_return *reply->payload;
  co_return clientFailure("백그라운드 응답을 확인하지 못했습니다.");
}

}  // namespace tw
