// The control lines of a local agent's connection ("TWK-LOCAL/1"), one
// request a line, read by a session as the broker runs one: over operations
// that answer at once, in a control folder of the scratch folder holding the
// consent generation and the authority its approval names. A session whose
// first line greets it is approved for the tools "a" and "b" before the rest
// is read. Every reply is one object naming the request it answers, a
// request gets at most one, and a session that closed sends nothing more.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_loop.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/protocol/remote_json.hpp"

namespace {

using namespace std::chrono_literals;
using tw::LocalControlSession;
using Json = LocalControlSession::Json;

constexpr std::string_view kGeneration = "6F1C1E44-3C0B-4B8E-9E22-0C1D2E3F4A5B";
constexpr std::string_view kAuthorityID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr std::string_view kTag = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY";

const tw::RemoteConsoleScope kConsole{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D",
                                      tw::RemoteConsoleScope::State::unlocked, "AAAAAQ.100007", 100007, false};

struct Scene {
  tw::platform::SerialQueue queue{"fuzz-local-control-ledger"};
  tw::platform::ManualClock clock{1'700'000'000'000ms, 1h};
  std::shared_ptr<const tw::platform::crypto::SecretBytes> key =
      std::make_shared<const tw::platform::crypto::SecretBytes>(std::vector<uint8_t>(32, 1));
};

Scene& scene() {
  static Scene* made = new Scene;
  return *made;
}

// What one session sent, and whether it was let go.
struct Peer {
  std::vector<std::string> sent;
  bool disconnected = false;
  bool sentAfterDisconnect = false;
};

QCoro::Task<tw::Expected<Json, tw::RemoteError>> runTool(std::string name, Json) { co_return Json{{"ran", name}}; }

LocalControlSession::Operations operations(Peer& peer) {
  LocalControlSession::Operations made;
  made.validate = [](const std::string&, const Json& args) -> tw::Expected<Json, tw::RemoteError> { return args; };
  made.authorize = [](const std::string&, const Json&, const tw::RemoteExecutionContext&,
                      const LocalControlSession::Tools&) -> tw::Expected<void, tw::RemoteError> { return {}; };
  made.execute = [](std::string name, Json args, tw::RemoteExecutionContext, LocalControlSession::Tools) {
    return runTool(std::move(name), std::move(args));
  };
  made.connected = [&peer] { return !peer.disconnected; };
  made.console = [] { return kConsole; };
  made.send = [&peer](std::string_view frame) -> tw::Expected<void, tw::ControllerSocketError> {
    if (peer.disconnected) peer.sentAfterDisconnect = true;
    peer.sent.emplace_back(frame);
    return {};
  };
  made.disconnect = [&peer] { peer.disconnected = true; };
  made.cleanup = [] {};
  return made;
}

QCoro::Task<> approve(std::shared_ptr<LocalControlSession> session) {
  LocalControlSession::Approval approval{{"a", "b"},          kConsole, std::string(kGeneration), std::string(kAuthorityID),
                                         std::string(kTag), std::nullopt, std::nullopt};
  auto approving = session->approve(std::move(approval));
  const auto approved = co_await approving;
  (void)approved;
}

// A fresh control folder: the consent generation and the authority.
std::string controlFolder() {
  namespace fs = std::filesystem;
  const fs::path control = tw::fuzz::scratchFolder() / "control";
  fs::remove_all(control);
  fs::create_directories(control / "local-authorities");
  if (!tw::platform::writeFileAtomically((control / "remote-consent-generation").string(), kGeneration, 0600) ||
      !tw::platform::writeFileAtomically((control / "local-authorities" / kAuthorityID).string(), kTag, 0600)) {
    tw::fuzz::broken("the control folder can be made");
  }
  return control.string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::fuzz::require;
  if (size > 4 * LocalControlSession::maximumMessage) return 0;
  const auto lines = tw::fuzz::linesOf(tw::fuzz::textOf(data, size));
  if (lines.empty() || lines.size() > 64) return 0;
  Scene& own = scene();
  const std::string control = controlFolder();
  const std::string peerName(43, 'A');
  auto ledger = std::make_shared<tw::RemoteOperationLedger>(control + "/local-operation-reservations/" + peerName);
  Peer peer;
  auto made = LocalControlSession::create(control + "/local-active-connections/00000000-0000-4000-8000-000000000999",
                                          peerName, ledger, own.key, operations(peer), own.queue, own.clock);
  require(made.hasValue(), "a session can be made");
  const auto session = *made;

  for (size_t i = 0; i < lines.size() && !peer.disconnected; ++i) {
    tw::fuzz::runToEnd(session->accept(lines[i]));
    if (i == 0 && !peer.sent.empty()) tw::fuzz::runToEnd(approve(session));
  }
  tw::fuzz::runToEnd(session->drain());
  session->close();

  require(!peer.sentAfterDisconnect, "a session that closed sends nothing more");
  require(peer.sent.size() <= lines.size(), "a request gets one reply at most");
  for (const std::string& frame : peer.sent) {
    const auto reply = tw::RemoteJSON::object(frame);
    require(reply.hasValue() && tw::RemoteJSON::integer(frame, "v") == 1, "a reply is one object of version 1");
    const auto ok = tw::RemoteJSON::boolean(*reply, "ok");
    require(ok.has_value() && reply->contains("id") && reply->at("id").is_string() &&
                reply->contains(*ok ? "result" : "error"),
            "a reply names its request and its outcome");
  }
  return 0;
}
