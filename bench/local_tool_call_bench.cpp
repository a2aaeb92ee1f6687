// How long a local agent waits for one tool call: a client speaking the
// local control lines to the installed bridge, which carries them to the
// background agent of the build on a fresh simulated Mac, where the
// connection has been approved as the approval sheet approves it. Each call
// is a ratio to the same request and reply bytes relayed in the same run
// through a bare pair of Unix sockets by a trivial relay process: the
// client's line goes through the relay to a server end that answers with
// the reply the agent gave. `twk_status` stays in the agent; `twk_displays`
// reaches the helper. The agent serves the product's own endpoints in the
// run folder of that Mac, which nothing outside the benchmark reaches.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/call_timing.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "tests/launched_app.hpp"
#include "tests/local_mcp_sheet.hpp"
#include "tests/peer_process.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tw::testing::PeerProcess;
using tw::testing::SimulatedMac;

constexpr char kRootID[] = "com.vesk.Quorvane";
constexpr char kAgentRelativePath[] = "Contents/Library/LoginItems/Tarnwick Background.app";
constexpr char kBridgeRelativePath[] = "Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One request line of `kind` with `members`, under a new id.
std::string requestLine(const std::string& kind, Json members = Json::object()) {
  members["v"] = 1;
  members["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  members["kind"] = kind;
  return members.dump();
}
std::string callLine(const std::string& tool) {
  return requestLine("call", {{"name", tool}, {"args", Json::object()}, {"deadlineMs", nowMs() + 20'000}});
}

// The installed product on a simulated Mac of two displays: a copy of the
// installed tree in the Mac's home, signed as a release is, with the
// management client at the root application's program (the only program the
// controller socket admits for management), and its background agent running.
class InstalledAgent {
 public:
  // The empty text once the agent serves, or what failed.
  std::string start() {
    const fs::path installed = tw::testing::buildDirectory() / "Tarnwick.app";
    if (!fs::exists(installed / kAgentRelativePath / "Contents/MacOS/Tarnwick Background")) {
      return "not installed; build with scripts/build";
    }
    if (!mac_.initialized()) return "no simulated Mac";
    home_.emplace(mac_.home());
    endpoint_ = tw::LocalMCPIdentity::endpoint(kRootID);
    if (const auto linked = linkOnce(); !linked.empty()) return linked;
    const auto permitted =
        mac_.sim({"permissions", "set", "com.vesk.Quorvane.background", "post", "on", "capture", "on"});
    if (permitted.exit != 0) return "permissions: " + permitted.err;

    app_ = fs::path(mac_.home()) / "Applications/Tarnwick.app";
    fs::create_directories(app_.parent_path());
    fs::copy(installed, app_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(tw::testing::buildDirectory() / "tw_controller_peer", app_ / "Contents/MacOS/Tarnwick",
                  fs::copy_options::overwrite_existing);
    for (const QStringList& signing :
         {QStringList{QString::fromStdString((app_ / "Contents/Helpers/Tarnwick Helper.app").string()),
                      "--identifier", "com.vesk.Quorvane.helper"},
          QStringList{QString::fromStdString((app_ / kAgentRelativePath).string()), "--identifier",
                      "com.vesk.Quorvane.background"},
          QStringList{QString::fromStdString((app_ / kBridgeRelativePath).string()), "--identifier",
                      "com.vesk.Quorvane.local-mcp-bridge"},
          QStringList{QString::fromStdString(app_.string()), "--identifier", kRootID}}) {
      const auto signed_ = mac_.sim(QStringList{"bundle", "sign", "--anchor", "test-maker", "--quiet"} + signing);
      if (signed_.exit != 0) return "signing: " + signed_.err;
    }
    // One snapshot while linked keeps this Mac's own device for the helper.
    PeerProcess helper(app_ / "Contents/Helpers/Tarnwick Helper", {});
    helper.send(R"({"operation":"snapshot"})");
    std::string snapshot;
    for (const auto& line : helper.finish()) snapshot += line;
    helper.wait();
    const auto answered = Json::parse(snapshot, nullptr, false);
    if (!answered.is_object() || !answered.value("ok", false)) return "the helper's snapshot: " + snapshot;
    const auto unlinked = mac_.sim(QStringList{"desk", "unlink"} + link_);
    if (unlinked.exit != 0) return "unlink: " + unlinked.err;
    agent_ = tw::testing::launchApp(app_ / kAgentRelativePath / "Contents/MacOS/Tarnwick Background", mac_.home());
    if (agent_ <= 0) return "the agent did not finish launching";
    if (!tw::testing::spinUntil([&] { return static_cast<bool>(tw::ControllerSocket::connect(endpoint_)); },
                                20'000)) {
      return "the agent does not serve " + endpoint_;
    }
    return "";
  }
  ~InstalledAgent() {
    if (agent_ > 0) {
      const auto quit = tw::testing::runApplicationProgram(
          tw::testing::buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick", {"--quit"}, mac_.home());
      if (quit.exit != 0 || !tw::testing::waitForExit(agent_, 10'000)) ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    home_.reset();
  }

  fs::path bridgeProgram() const {
    return fs::path(tw::LocalMCPIdentity::bridge(app_.string())) / "Contents/MacOS" /
           tw::LocalMCPIdentity::executable;
  }

  // Approves `connection` for `tools` on every local screen as the sheet
  // does. The empty text, or what refused.
  std::string approve(const std::string& connection, const std::vector<std::string>& tools) const {
    const Json scope = {{"tools", tools},
                        {"durationSeconds", 900},
                        {"sharedReads", Json::array()},
                        {"sharedPublications", Json::array()},
                        {"shortcutFields", Json::array()}};
    return tw::testing::approveThroughSheet(app_, connection, scope,
                                            [](const Json&, const Json&) { return std::string(); });
  }

 private:
  // Links this Mac by Universal Control to a home of one more panel, so that
  // its helper, once it has seen the link, knows this Mac's own device (a Mac
  // never linked has no arrangement to observe); the link goes again after
  // the helper's first snapshot, and the Mac forms its desk alone.
  std::string linkOnce() {
    if (!laptop_.initialized() || laptop_.sim({"display", "remove", "2"}).exit != 0) return "no second Mac";
    const QString desk = QString::fromStdString(mac_.home()) + "/desk";
    fs::create_directories(desk.toStdString());
    fs::permissions(desk.toStdString(), fs::perms::owner_all);
    if (mac_.sim({"desk", "create", desk}).exit != 0 || laptop_.sim({"desk", "join", desk}).exit != 0) {
      return "no shared desk";
    }
    const auto end = [](const SimulatedMac& mac, size_t display, const std::string& edge) {
      return QString::fromStdString(mac.deviceID() + ":" + mac.displayUUID(display) + ":" + edge + "@0.5");
    };
    link_ = QStringList{end(mac_, 1, "right"), end(laptop_, 0, "left")};
    const auto linked = mac_.sim(QStringList{"desk", "link"} + link_);
    return linked.exit == 0 ? "" : "link: " + linked.err;
  }

  tw::testing::TestApplication application_;
  SimulatedMac mac_;
  SimulatedMac laptop_;
  QStringList link_;
  std::optional<tw::testing::ScopedHome> home_;
  fs::path app_;
  pid_t agent_ = -1;
  std::string endpoint_;
};

// A trivial relay process between two Unix socket pairs: whatever comes on
// one side goes out on the other, both ways, until either side closes.
class TrivialRelay {
 public:
  TrivialRelay() {
    int client[2], server[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, client) != 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, server) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(client[0]);
      ::close(server[0]);
      relay(client[1], server[1]);
      ::_exit(0);
    }
    ::close(client[1]);
    ::close(server[1]);
    client_ = client[0];
    server_ = server[0];
  }
  ~TrivialRelay() {
    ::close(client_);
    ::close(server_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  TrivialRelay(const TrivialRelay&) = delete;
  TrivialRelay& operator=(const TrivialRelay&) = delete;

  bool running() const { return pid_ > 0; }

  // The request goes from the client's end through the relay to the server's
  // end, which answers with `reply`; the client's end reads it back.
  size_t roundTrip(const std::string& request, const std::string& reply) {
    writeAll(client_, request);
    if (readLine(server_).size() != request.size()) return 0;
    writeAll(server_, reply);
    return readLine(client_).size();
  }

 private:
  static void relay(int a, int b) {
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char chunk[65536];
    for (;;) {
      if (::poll(ends, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t count = ::read(ends[i].fd, chunk, sizeof chunk);
        if (count <= 0) return;
        if (!writeAll(ends[1 - i].fd, std::string_view(chunk, static_cast<size_t>(count)))) return;
      }
    }
  }
  static bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t count = ::write(fd, bytes.data(), bytes.size());
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
  }
  // Up to and with the next newline.
  std::string readLine(int fd) {
    std::string& buffered = fd == client_ ? clientBuffer_ : serverBuffer_;
    for (;;) {
      if (const size_t end = buffered.find('\n'); end != std::string::npos) {
        std::string line = buffered.substr(0, end + 1);
        buffered.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t count = ::read(fd, chunk, sizeof chunk);
      if (count <= 0) return {};
      buffered.append(chunk, static_cast<size_t>(count));
    }
  }

  pid_t pid_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::string clientBuffer_;
  std::string serverBuffer_;
};

void toolCallThroughTheBridge(benchmark::State& state, const std::string& tool) {
  InstalledAgent agent;
  if (const auto failed = agent.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  PeerProcess bridge(agent.bridgeProgram(), {});
  const auto ask = [&](const std::string& line) {
    bridge.send(line);
    const auto reply = bridge.line();
    return reply ? *reply + "\n" : std::string();
  };
  const auto greeted = Json::parse(ask(requestLine("hello")), nullptr, false);
  const std::string connection = greeted.is_object() ? greeted["result"].value("connectionId", "") : "";
  if (connection.empty()) {
    state.SkipWithError(("the bridge was not greeted: " + greeted.dump()).c_str());
    return;
  }
  if (const auto refused = agent.approve(connection, {tool}); !refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  const std::string request = callLine(tool) + "\n";
  const std::string reply = ask(request.substr(0, request.size() - 1));
  const auto answered = Json::parse(reply, nullptr, false);
  if (!answered.is_object() || !answered.value("ok", false)) {
    state.SkipWithError((tool + " failed: " + reply).c_str());
    return;
  }
  // The relay's process holds copies of this process's descriptors, the
  // bridge's input among them: it ends before the bridge is let go.
  auto relay = std::make_unique<TrivialRelay>();
  if (!relay->running()) {
    state.SkipWithError("the relay did not start");
    return;
  }
  // Every call a new request id and deadline, as an agent sends them.
  const auto call = [&] { return ask(callLine(tool)).size(); };
  const auto relayed = [&] { return relay->roundTrip(request, reply); };
  for (auto _ : state) benchmark::DoNotOptimize(call());
  state.counters["vs_trivial_relay"] = tw::bench::interleavedMedianRatio(call, relayed, 101);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
  relay.reset();
  bridge.closeInput();
  bridge.wait();
}

void BM_LocalToolCallStatus(benchmark::State& state) { toolCallThroughTheBridge(state, "twk_status"); }
void BM_LocalToolCallDisplays(benchmark::State& state) { toolCallThroughTheBridge(state, "twk_displays"); }

BENCHMARK(BM_LocalToolCallStatus)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalToolCallDisplays)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
