// The background agent's local agent broker, for the end-to-end tests of the
// local control socket. Copied into a fixture installation as its
// background agent, it serves the product's socket for that installation.
//
//   tw_local_mcp_host STORAGE
//       Starts a broker over a model of the desk storage folder STORAGE,
//       serves the controller endpoint of its installation with the
//       broker's management requests, and prints "started <control
//       directory>" (or "failed <message>" and exits 1). Then reads one
//       command a line from its standard input:
//         approve CONNECTION TOOL[,TOOL...]   approves the session of that
//             connection id as the approval sheet would; prints "approved"
//             or "refused <code>"
//         prepare CONNECTION                  records a prepared scope of the
//             connection under a lease id of its own; prints "prepared"
//         state                               prints "sessions <n>
//             authorities <n> prepared <n>"
//       Once its standard input ends it closes the broker, prints "closed"
//       and exits 0.

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "app/shell/app_controller_service.hpp"
#include "app/local_mcp/local_mcp_broker.hpp"
#include "app/input/notification_dismiss_controller.hpp"
#include "app/local_mcp/testing_local_mcp_broker.hpp"
#include "controller/model/quorvane_model.hpp"
#include "remote/local/local_control_session.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QCoro::Task<> approve(QPointer<tw::LocalMCPBroker> broker, std::string connection, std::string list) {
  const auto session = broker ? tw::testing::sessionOf(*broker, connection) : nullptr;
  if (!session) co_return say("refused unknown");
  std::set<std::string> tools;
  std::stringstream names(list);
  for (std::string tool; std::getline(names, tool, ',');) tools.insert(tool);
  auto approving = tw::testing::approveSession(broker, session, std::move(tools));
  const auto approved = co_await approving;
  say(approved ? "approved" : "refused " + tw::LocalControlSession::code(approved.error()));
}

void command(tw::LocalMCPBroker& broker, const std::string& line) {
  std::stringstream words(line);
  std::string verb, connection, tools;
  words >> verb >> connection >> tools;
  if (verb == "approve") {
    approve(QPointer<tw::LocalMCPBroker>(&broker), connection, tools);
  } else if (verb == "prepare") {
    broker.preparedScopes["00000000-0000-4000-8000-00000000feed"][connection] = nullptr;
    say("prepared");
  } else if (verb == "state") {
    size_t prepared = 0;
    for (const auto& [lease, scopes] : broker.preparedScopes) prepared += scopes.size();
    say("sessions " + std::to_string(broker.sessions.size()) + " authorities " +
        std::to_string(broker.authorities.size()) + " prepared " + std::to_string(prepared));
  } else {
    say("unknown " + verb);
  }
}

tw::ControllerTransport::Result<std::string> manage(QPointer<tw::LocalMCPBroker> broker, std::string request) {
  if (!broker) co_return tw::Unexpected{tw::ControllerTransportError(tw::QuorvaneError("closed"))};
  auto managing = broker->manage(std::move(request));
  co_return co_await managing;
}

QCoro::Task<> closeAndQuit(tw::AppControllerService& service, tw::LocalMCPBroker& broker) {
  service.close();
  auto closing = broker.close();
  co_await closing;
  say("closed");
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_local_mcp_host STORAGE\n");
    return 64;
  }
  tw::QuorvaneModel model(std::nullopt, std::filesystem::path(argv[1]), std::nullopt, true);
  tw::NotificationDismissController notifications;
  tw::LocalMCPBroker broker(model, [] { return true; }, [] { return nullptr; }, notifications);
  if (auto started = broker.start(); !started) {
    say("failed " + started.error().message);
    return 1;
  }
  // The settings program's management requests, as the background agent
  // answers them; helper requests are not served here.
  const QPointer<tw::LocalMCPBroker> managed(&broker);
  auto refuse = [](auto...) -> tw::ControllerTransport::Result<tw::RPCResponse> {
    co_return tw::Unexpected{tw::ControllerTransportError(tw::QuorvaneError("unsupported"))};
  };
  auto service = tw::AppControllerService::create(
      refuse, refuse, [] {}, [managed](std::string request) { return manage(managed, std::move(request)); },
      [](bool) { return tw::AppControllerService::ConnectionMenu{}; });
  if (!service) {
    say("failed " + service.error().message);
    return 1;
  }
  say("started " + broker.directory().string());

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (count <= 0) {
      input.setEnabled(false);
      closeAndQuit(**service, broker);
      return;
    }
    pending.append(buffer, static_cast<size_t>(count));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      command(broker, pending.substr(0, end));
    }
  });
  return application.exec();
}
