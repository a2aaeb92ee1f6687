// Both ends of the controller link, for the end-to-end tests. Copied into a
// fixture installation in the settings application's and the background
// agent's places, it finds its endpoint and its peer from where it runs.
//
//   tw_controller_peer agent
//       Serves the controller endpoint with a helper request handler that
//       answers {"ok":true,"details":"served <address> <operation>"}; prints
//       "ready" once it listens, or "failed <message>" and exits 1. Exits 0
//       when its standard input closes.
//   tw_controller_peer client ADDRESS OPERATION
//       Sends one helper request through the controller hooks and prints
//       "ok <details>" or "error <message>".
//   tw_controller_peer local-mcp REQUEST
//       Sends one management request of the local MCP broker (a JSON
//       object) and prints "ok <reply>" or "error <message>".

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/shell/app_controller_client.hpp"
#include "app/shell/app_controller_service.hpp"

namespace {

using tw::ControllerTransportError;
using tw::Expected;
using tw::RPCRequest;
using tw::RPCResponse;

int serveAsAgent(QCoreApplication& application) {
  auto rpc = [](std::string address, RPCRequest request) -> tw::ControllerTransport::Result<RPCResponse> {
    co_return RPCResponse{.ok = true, .details = "served " + address + " " + request.operation};
  };
  auto refuse = [](std::string, RPCRequest, std::string_view) -> tw::ControllerTransport::Result<RPCResponse> {
    co_return Expected<RPCResponse, ControllerTransportError>(RPCResponse{.ok = false});
  };
  const auto noMenu = [](bool) { return tw::AppControllerService::ConnectionMenu{}; };
  auto service = tw::AppControllerService::create(
      rpc, refuse, [] {}, nullptr, noMenu);
  if (!service) {
    std::printf("failed %s\n", service.error().message.c_str());
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) application.quit();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  const int status = application.exec();
  (*service)->close();
  return status;
}

int sendAsClient(const std::string& address, const std::string& operation) {
  tw::AppControllerClient::install();
  int status = 1;
  auto run = [](std::string address, std::string operation, int& status) -> QCoro::Task<> {
    // Named before the co_await: GCC 12 frees a braced temporary built
    // inside a co_await expression with a pointer of another copy.
    RPCRequest request;
    request.operation = operation;
    auto sending = tw::ControllerTransport::rpc(address, request);
    const auto response = co_await sending;
    if (response) {
      std::printf("ok %s\n", response->details.value_or("").c_str());
      status = 0;
    } else {
      std::printf("error %s\n", response.error().errorDescription().c_str());
    }
    QCoreApplication::quit();
  };
  QTimer::singleShot(0, [&] { run(address, operation, status); });
  QCoreApplication::exec();
  return status;
}

int sendLocalMCP(const std::string& text) {
  const auto request = tw::json::parse(text);
  if (!request) {
    std::printf("error %s\n", request.error().c_str());
    return 1;
  }
  int status = 1;
  auto run = [](tw::json::Json request, int& status) -> QCoro::Task<> {
    auto sending = tw::AppControllerClient::localMCP(std::move(request));
    const auto reply = co_await sending;
    if (reply) {
      std::printf("ok %s\n", reply->dump().c_str());
      status = 0;
    } else {
      std::printf("error %s\n", reply.error().errorDescription().c_str());
    }
    std::fflush(stdout);
    QCoreApplication::quit();
  };
  QTimer::singleShot(0, [&] { run(*request, status); });
  QCoreApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "agent") return serveAsAgent(application);
  if (mode == "client" && argc == 4) return sendAsClient(argv[2], argv[3]);
  if (mode == "local-mcp" && argc == 3) return sendLocalMCP(argv[2]);
  std::fprintf(stderr, "usage: tw_controller_peer agent | client ADDRESS OPERATION | local-mcp REQUEST\n");
  return 64;
}
