// The demo's controller on another machine, and the relay between it and the
// Mac: the tests' relay (serving the production example origins on
// loopback) in this process, and a controller with the fixed test identity
// (7, 8) that speaks the remote protocol through it, its requests sealed and
// signed and its answers opened and checked as a phone's would be.
//
//   tw_demo_controller HOME
//       Names the relay as the HTTPS proxy of the simulated Mac of HOME and
//       answers the account service's and the relay's steps of a pairing.
//       Prints "card <controller card>", the card a person pastes into the
//       remote setup sheet. Once the Mac opens its sign-in page it signs in
//       there as a person would in the browser and prints "page <id>
//       <callback>", the page's callback for `tarnwick-sim web-auth
//       complete`. Then reads one line, "host <card>": the Mac's card as its
//       sheet shows it. Once the Mac's agent links to the relay it reads
//       the Mac's displays ("displays <name> at <x>,<y>, ..."); on a line
//       "lock" it locks the Mac as one operation ("lock <operation> result
//       <value>"), and on a line "again" it sends that operation once more
//       ("again <operation> error \"<code>\"" or "... result <value>").
//       Exits 0 once its input ends, 1 with "failed <what>" when a step does
//       not answer or the Mac's programs asked the relay for another host.

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/random.hpp"
#include "platform/sim/sim_home.hpp"
#include "platform/sim/sim_web_authentication.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "tests/test_relay.hpp"

namespace {

using Json = nlohmann::json;
using tw::testing::TestRelay;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Asks `done` every 20 ms for up to `seconds`.
template <class Done>
bool waitFor(int seconds, Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void scriptPairing(TestRelay& relay) {
  relay.script("/v1/catalog", TestRelay::json(200, R"({"emailLoginAvailable":true,"plans":[]})"));
  for (const char* operation : {"/register", "/pair"}) relay.scriptEnding(operation, TestRelay::json(200, "{}"));
  relay.scriptEnding("/host-status", TestRelay::json(200, R"({"generation":0,"revoked":false,"expiresAt":null})"));
  const Json enrolled = {{"credential", "h1." + tw::RemoteBytes::encode(std::vector<uint8_t>(32, 0x11))},
                         {"generation", 1},
                         {"expiresAt", wallSeconds() + 86'400}};
  relay.scriptEnding("/host-enroll", TestRelay::json(200, enrolled.dump()));
  relay.scriptEnding("/host-disable", TestRelay::json(200, R"({"ok":true})"));
  // A ticket for each link the agent opens.
  for (int i = 0; i < 4; ++i) {
    const Json ticket = {{"ticket", tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(32).value())},
                         {"expiresAt", wallSeconds() + 30}};
    relay.scriptEnding("/ticket", TestRelay::json(200, ticket.dump()));
  }
}

// The person signs in on the page the Mac opened: the account service sends
// the browser back to the application with a code.
std::optional<std::string> signIn(TestRelay& relay, const std::string& home) {
  const tw::platform::sim::SimHome mac(home);
  std::vector<tw::json::Json> pages;
  if (!waitFor(30, [&] {
        auto listed = tw::platform::sim::openWebAuthPages(mac);
        if (listed) pages = std::move(*listed);
        return !pages.empty();
      })) {
    return std::nullopt;
  }
  const std::string url = pages[0].value("url", "");
  const auto state = url.find("state=");
  if (state == std::string::npos) return std::nullopt;
  const std::string code = tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(32).value());
  const std::string callback =
      "tarnwick://commerce/complete?code=" + code + "&state=" + url.substr(state + 6, url.find('&', state) - state - 6);
  relay.script(url.substr(std::string(TestRelay::accountOrigin).size()),
               TestRelay::Reply{302, {{"Location", callback}}, ""});
  const Json token = {{"accessToken", tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(32).value())},
                      {"expiresAt", wallSeconds() + 300}};
  relay.script("/v1/app/exchange", TestRelay::json(200, token.dump()));
  const auto visit = relay.visit(url);
  if (visit.status != 302) return std::nullopt;
  return pages[0].value("id", "") + " " + visit.location;
}

// One side of the exchange with the Mac: its pin and both epochs.
struct Link {
  TestRelay& relay;
  const tw::RemoteIdentity& controller;
  tw::RemotePin host;
  std::string hostID;
  std::string hostEpoch;
  std::string controllerEpoch;

  // A request of `action`; a change carries the operation it is.
  std::string seal(const std::string& action, tw::RemoteCapability cap,
                   const std::optional<std::string>& operation = std::nullopt) const {
    Json request = {{"action", action}, {"arguments", Json::object()}};
    if (operation) request["operationId"] = *operation;
    const std::string payload = request.dump();
    const std::string id = tw::platform::crypto::newUuid(tw::platform::crypto::LetterCase::lower);
    auto envelope = tw::RemoteEnvelope::seal(
        std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
        {.kind = "request", .host = hostID, .to = host, .sourceEpoch = controllerEpoch, .destinationEpoch = hostEpoch,
         .ref = "-", .cap = cap, .identity = controller, .now = wallSeconds(), .ttl = 30, .id = id});
    return envelope ? envelope->toJson().dump() : std::string();
  }

  // Sends `request` and gives the answer's text, as it came, once it is in.
  std::optional<std::string> send(const std::string& request) const {
    const size_t before = relay.receivedTexts().size();
    relay.sendText(request);
    if (!waitFor(20, [&] { return relay.receivedTexts().size() > before; })) return std::nullopt;
    return relay.receivedTexts()[before];
  }

  // The opened answer: its kind and payload.
  std::optional<std::pair<std::string, Json>> open(const std::string& text) const {
    const auto envelope = tw::RemoteEnvelope::decode(text);
    if (!envelope) return std::nullopt;
    const auto payload = envelope->open(controller, host, wallSeconds());
    if (!payload) return std::make_pair(envelope->kind, Json(payload.error().description()));
    return std::make_pair(envelope->kind, Json::parse(payload->begin(), payload->end(), nullptr, false));
  }
};

int fail(const std::string& what) {
  say("failed " + what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_demo_controller HOME\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  const std::string home = argv[1];
  TestRelay relay;
  if (!relay.routeMac(home)) return fail("the Mac did not take the relay as its proxy");
  scriptPairing(relay);
  const tw::RemoteIdentity controller = tw::testing::identityOf(7, 8);
  say("card " + tw::RemotePairingCard::make(controller, "controller")->toJson().dump());

  const auto signedIn = signIn(relay, home);
  if (!signedIn) return fail("the Mac opened no sign-in page");
  say("page " + *signedIn);

  std::string line;
  if (!std::getline(std::cin, line) || !line.starts_with("host ")) return 0;
  const auto card = tw::RemotePairingCard::decode(line.substr(5), "host");
  if (!card) return fail("the host card does not decode");
  const auto& all = tw::allRemoteCapabilities();
  Link link{relay, controller, {card->signKey, card->boxKey, {all.begin(), all.end()}, std::nullopt}, card->id(),
            tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(16).value()),
            tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(16).value())};
  if (!waitFor(30, [&] { return relay.openSockets() >= 1; })) return fail("the Mac's agent did not link to the relay");
  relay.sendText(Json{{"type", "ready"}, {"deviceId", link.hostID}, {"epoch", link.hostEpoch}}.dump());
  relay.sendText(Json{{"type", "peer"}, {"deviceId", controller.id()}, {"epoch", link.controllerEpoch}}.dump());

  const auto displays = link.send(link.seal("displays", tw::RemoteCapability::displayRead));
  if (!displays) return fail("no answer to displays");
  const auto read = link.open(*displays);
  if (!read) return fail("the answer to displays does not decode");
  if (read->first != "result") return fail("displays: " + read->first + " " + read->second.dump());
  std::string screens;
  for (const auto& screen : read->second["value"]["screens"]) {
    const auto& frame = screen["frame"];
    screens += (screens.empty() ? "" : ", ") + screen.value("name", "") + " at " +
               std::to_string(std::lround(frame.value("x", 0.0))) + "," + std::to_string(std::lround(frame.value("y", 0.0)));
  }
  say("displays " + screens);

  // One operation, sent once and then again as a controller that lost the
  // first answer would: the Mac's ledger answers the repeat.
  const std::string operation = tw::platform::crypto::newUuid(tw::platform::crypto::LetterCase::lower);
  while (std::getline(std::cin, line)) {
    if (line != "lock" && line != "again") continue;
    const auto answer = link.send(link.seal("lock", tw::RemoteCapability::powerLock, operation));
    if (!answer) return fail("no answer to lock");
    const auto opened = link.open(*answer);
    if (!opened) return fail("the answer to lock does not decode");
    const Json& payload = opened->second;
    const std::string said = opened->first == "result" ? "result " + payload["value"].dump()
                                                       : "error \"" + payload.value("error", "") + "\"";
    say(line + " " + operation + " " + said);
  }
  // Everything the Mac's programs sent went to the relay's own hosts.
  for (const auto& connect : relay.connects()) {
    if (connect != std::string(TestRelay::host) + ":443" && connect != std::string(TestRelay::accountHost) + ":443") {
      return fail("the Mac asked the relay for " + connect);
    }
  }
  return 0;
}
