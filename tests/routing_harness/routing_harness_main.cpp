// The routing test harness: a test program that stands in as the installed
// application on a simulated Mac, since the shipped entry refuses the bridge
// mode. Staged as "Contents/MacOS/Tarnwick" of a bundle, it answers the
// remote command that a routing link sends to that path.
//
//   --routing-bridge                         the bridge on this Mac's routing socket
//   bridge <socket>                          the bridge on another socket
//   listen <device> <status text> [<socket>] a routing server that greets every
//                                            client with the hello of <device> and
//                                            answers every status request with the
//                                            text; prints "listening" once it is
//   status [<socket>]                        prints the status text of the server
//   link <address> <device> <executable>     one status request through SSH; prints
//                                            the reply's status text
//   inject [<bundle id>]                     injects every routed input of standard
//                                            input (one JSON object a line) over this
//                                            Mac's active displays, with a heartbeat a
//                                            line, as the bundle (this one's by default)
//   runtime                                  starts the routing runtime on this Mac's
//                                            data directory and runs until SIGTERM or
//                                            SIGINT, printing every published state as
//                                            a JSON line ("active", "message")
//   desk                                     runs the routing runtime as the application
//                                            would: the central model of this Mac's data
//                                            directory, every Mac read once a second and
//                                            the runtime synchronized with the model after
//                                            each read; prints every published state as
//                                            `runtime` does, until SIGTERM or SIGINT
//   trial <seconds> [--window-drag]          posts the routing trial notification on
//                                            this Mac's bus with that text as object
//   fixture <state>                          shows the routing fixture window until it
//                                            closes, reporting to the state file
//   probe <config>                           runs the routing probe of the configuration
//                                            file until it stops; exits with 1 when it
//                                            failed or its report could not be saved
//   lab <arguments…>                         the routing experiments, given these
//                                            arguments after a program name as the
//                                            whole argument list; when none matches,
//                                            says so on standard error and exits with 2
//                                            (`fixture` and `probe` are the experiments
//                                            "--routing-fixture <state>" and
//                                            "--routing-probe <config>")
//
// Failures print their description on standard error and exit with 1; so
// does `inject` at the end of its input after any refusal. The experiments
// (`lab`, `fixture`, `probe`) print theirs as one JSON line on standard
// output instead.

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/date.hpp"
#include "bundle/app_bundle.hpp"
#include "controller/model/quorvane_model.hpp"
#include "lab/routing_lab.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/thread_state.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "routing/native/routing_native_injector.hpp"
#include "routing/native/routing_native_system.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"
#include "routing/transport/routing_bridge.hpp"
#include "routing/transport/routing_control.hpp"
#include "routing/transport/routing_socket.hpp"
#include "routing/transport/routing_ssh_client.hpp"
#include "routing/transport/routing_unix_server.hpp"

namespace tw {
namespace {

using Arguments = std::vector<std::string>;

std::string socketArgument(const Arguments& arguments, size_t index) {
  return index < arguments.size() ? arguments[index] : RoutingSocket::path(dataDirectory().string());
}

int failWith(const std::string& description) {
  std::cerr << description << std::endl;
  return 1;
}

int runBridge(const std::string& socketPath) {
  const auto ended = RoutingBridge::run(socketPath);
  return ended ? 0 : failWith(ended.error().errorDescription());
}

int runStatus(const std::string& socketPath) {
  const auto reply = RoutingControl::status(socketPath);
  if (!reply) return failWith(reply.error().errorDescription());
  std::cout << reply->status.value_or("") << std::endl;
  return 0;
}

// Greets with a hello that a link expecting `device` accepts, and answers
// every status request with `text`.
void serve(const std::shared_ptr<RoutingConnection>& connection, const std::string& device, const std::string& text) {
  const std::weak_ptr<RoutingConnection> weak = connection;
  connection->onMessage = [weak, text](const RoutingWireMessage& message) {
    const auto open = weak.lock();
    if (!open || message.kind != RoutingWireKind::status) return;
    RoutingWireMessage reply{RoutingWireKind::status};
    reply.requestID = message.requestID;
    reply.status = text;
    (void)open->send(reply);
  };
  RoutingWireMessage hello{RoutingWireKind::hello};
  hello.hello = RoutingWireHello{RoutingWireHello::currentProtocolVersion, device, {}, {}, "inactive"};
  (void)connection->send(hello);
}

int runListen(QCoreApplication& application, const std::string& device, const std::string& text,
              const std::string& socketPath) {
  RoutingUnixServer server(socketPath, [&](const std::shared_ptr<RoutingConnection>& connection) {
    serve(connection, device, text);
  });
  if (auto started = server.start(); !started) return failWith(started.error().errorDescription());
  std::cout << "listening" << std::endl;
  return application.exec();
}

int runLink(QCoreApplication& application, const std::string& address, const std::string& device,
            const std::string& executable) {
  auto connection = RoutingSSHClient::connect(address, executable, device);
  if (!connection) return failWith(describe(connection.error()));
  const std::shared_ptr<RoutingConnection> link = *connection;
  RoutingWireMessage request{RoutingWireKind::status};
  request.requestID = platform::crypto::newUuid();
  link->onMessage = [&application, &link, id = request.requestID](const RoutingWireMessage& message) {
    if (message.kind != RoutingWireKind::status || message.requestID != id) return;
    std::cout << message.status.value_or("") << std::endl;
    link->onClose = nullptr;
    link->close();
    application.exit(0);
  };
  link->onClose = [&application](std::optional<RoutingTransportError> error) {
    failWith(error.value_or(RoutingTransportError::Case::closed).errorDescription());
    application.exit(1);
  };
  if (auto sent = link->send(request); !sent) {
    // A link that closed meanwhile has reported why already.
    return link->isClosed() ? 1 : failWith(sent.error().errorDescription());
  }
  return application.exec();
}

// One line of input as a native input, or why it is refused.
Expected<RoutingNativeInput, std::string> routedInput(const std::string& line) {
  try {
    const auto wire = nativeInput(RoutingWireInput::fromJson(json::Json::parse(line)));
    if (!wire) return Unexpected(wire.error().errorDescription());
    return *wire;
  } catch (const std::exception&) {
    return Unexpected(RoutingTransportError(RoutingTransportError::Case::invalidMessage).errorDescription());
  }
}

int runInject(const std::string& bundleID) {
  std::vector<Frame> frames;
  for (const auto& [uuid, frame] : RoutingNativeSystem::displays()) frames.push_back(frame);
  auto injector = RoutingNativeInjector::make(frames, {platform::EventPoster::system(), platform::Clock::system(), bundleID});
  if (!injector) return failWith(injector.error().message);
  bool refused = false;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    (*injector)->heartbeat();
    const auto input = routedInput(line);
    std::optional<std::string> refusal;
    if (!input) {
      refusal = input.error();
    } else if (auto injected = (*injector)->inject(*input); !injected) {
      refusal = injected.error().message;
    }
    if (refusal) {
      failWith(*refusal);
      refused = true;
    }
  }
  (*injector)->end();
  // The session's events are delivered after posting; they must all be out
  // before this process ends.
  platform::sim::SimEventPoster::waitForSessionDeliveries();
  return refused ? 1 : 0;
}

// The termination signals are taken by a thread of their own, which asks
// the loop to quit, so that the runtime closes before the process ends.
void quitOnTermination() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int number = 0;
    ::sigwait(&signals, &number);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }).detach();
}

// Prints every published state as one JSON line; `last` keeps the message.
void printStates(DeskRoutingRuntime& runtime, std::optional<std::string>& last) {
  runtime.onState = [&last](bool active, const std::optional<std::string>& message) {
    const json::Json line = {{"active", active}, {"message", message ? json::Json(*message) : json::Json(nullptr)}};
    std::cout << line.dump() << std::endl;
    last = message;
  };
}

int runRuntime(QCoreApplication& application) {
  quitOnTermination();
  // Declared first, so that it outlives the runtime, whose close publishes.
  std::optional<std::string> lastMessage;
  DeskRoutingRuntime runtime(platform::Clock::system());
  printStates(runtime, lastMessage);
  runtime.start();
  if (!runtime.isStarted()) return failWith(lastMessage.value_or("the routing runtime did not start"));
  const int status = application.exec();
  runtime.close();
  return status;
}

// One read of every Mac, as the delegate's poll reads them, and then the
// runtime's configuration from what the model holds.
QCoro::Task<> readDesk(QuorvaneModel& model, DeskRoutingRuntime& runtime, bool& reading) {
  reading = true;
  const Date now = Date::fromUnixSeconds(platform::wallSeconds(platform::Clock::system()));
  const ControlContext context;
  co_await model.checkConnections(now, false, false, context);
  runtime.synchronize(model);
  reading = false;
}

int runDesk(QCoreApplication& application) {
  quitOnTermination();
  // The model of this Mac's data directory, with the helper of this bundle.
  QuorvaneModel model(std::nullopt, std::nullopt, std::nullopt, false);
  std::optional<std::string> lastMessage;
  DeskRoutingRuntime runtime(platform::Clock::system());
  printStates(runtime, lastMessage);
  runtime.start();
  if (!runtime.isStarted()) return failWith(lastMessage.value_or("the routing runtime did not start"));
  bool reading = false;
  QTimer reads;
  reads.setInterval(1000);
  QObject::connect(&reads, &QTimer::timeout, [&] {
    if (!reading) readDesk(model, runtime, reading);
  });
  reads.start();
  readDesk(model, runtime, reading);
  const int status = application.exec();
  reads.stop();
  runtime.close();
  return status;
}

int runTrial(const std::string& seconds, bool windowDrag) {
  const auto bus = platform::notificationBusFolder();
  if (!bus) return failWith(bus.error());
  const platform::DistributedCenter centre(*bus);
  const json::Json userInfo = windowDrag ? json::Json{{"windowDrag", true}} : json::Json::object();
  if (auto posted = centre.post(DeskRoutingRuntime::trialNotification, seconds, userInfo); !posted) {
    return failWith(posted.error());
  }
  return 0;
}

int run(QCoreApplication& application, const Arguments& arguments) {
  const std::string mode = arguments.empty() ? "" : arguments[0];
  if (mode == "--routing-bridge" && arguments.size() == 1) return runBridge(socketArgument(arguments, 1));
  if (mode == "bridge" && arguments.size() == 2) return runBridge(arguments[1]);
  if (mode == "status" && arguments.size() <= 2) return runStatus(socketArgument(arguments, 1));
  if (mode == "listen" && (arguments.size() == 3 || arguments.size() == 4)) {
    return runListen(application, arguments[1], arguments[2], socketArgument(arguments, 3));
  }
  if (mode == "link" && arguments.size() == 4) return runLink(application, arguments[1], arguments[2], arguments[3]);
  if (mode == "inject" && arguments.size() <= 2) {
    return runInject(arguments.size() == 2 ? arguments[1] : AppBundle::main().identifier().value_or(""));
  }
  if (mode == "runtime" && arguments.size() == 1) return runRuntime(application);
  if (mode == "desk" && arguments.size() == 1) return runDesk(application);
  if (mode == "trial" && (arguments.size() == 2 || (arguments.size() == 3 && arguments[2] == "--window-drag"))) {
    return runTrial(arguments[1], arguments.size() == 3);
  }
  return failWith(
      "usage: tw_routing_harness --routing-bridge | bridge SOCKET | listen DEVICE STATUS [SOCKET] | "
      "status [SOCKET] | link ADDRESS DEVICE EXECUTABLE | inject [BUNDLE-ID] | runtime | desk | "
      "trial SECONDS [--window-drag] | fixture STATE | probe CONFIG | lab ARGUMENTS...");
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  // The simulated Mac's session deliveries run on a thread that lives until
  // the process ends; OpenSSL torn down before it would lose its state.
  tw::platform::crypto::skipOpenSslTeardownAtExit();
  // The experiments make their own application objects (the fixture a GUI
  // one) and end the process themselves.
  if (argc >= 2 && std::string(argv[1]) == "lab") {
    tw::Arguments arguments{"app"};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    tw::RoutingLab::handle(arguments);
    std::cerr << "no routing experiment matched" << std::endl;
    return 2;
  }
  if (argc == 3 && std::string(argv[1]) == "fixture") tw::RoutingLab::handle({"app", "--routing-fixture", argv[2]});
  if (argc == 3 && std::string(argv[1]) == "probe") tw::RoutingLab::handle({"app", "--routing-probe", argv[2]});
  QCoreApplication application(argc, argv);
  return tw::run(application, tw::Arguments(argv + 1, argv + argc));
}
