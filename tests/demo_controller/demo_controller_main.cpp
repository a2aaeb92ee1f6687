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
//       the Mac's displays ("displays <name> at <x>,<y>, ..."). Every
//       request goes through the relay, which names its sender with the
//       capabilities the Mac paired it with. On a line "move <display UUID>
//       <x>,<y>" it reads the Mac's layout and moves that display to x, y as
//       one operation ("move <operation> result <layout>" or "... error
//       \"<code>\""), and on a line "again" it sends the first of these
//       operations once more ("again <operation> ...").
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
#include <tuple>
#include <vector>

#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"
#include "platform/sim/state/sim_home.hpp"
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

// One side of the exchange with the Mac: its pin and both epochs, and the
// capabilities the pairing gave this controller, which the relay names in
// its proof of each request.
struct Link {
  TestRelay& relay;
  const tw::RemoteIdentity& controller;
  tw::RemotePin host;
  std::string hostID;
  std::string hostEpoch;
  std::string controllerEpoch;
  std::vector<std::string> paired;

  // A request of `action`; a change carries the operation it is.
  std::string seal(const std::string& action, tw::RemoteCapability cap, const Json& arguments,
                   const std::optional<std::string>& operation) const {
    Json request = {{"action", action}, {"arguments", arguments}};
    if (operation) request["operationId"] = *operation;
    const std::string payload = request.dump();
    const std::string id = tw::platform::crypto::newUuid(tw::platform::crypto::LetterCase::lower);
    auto envelope = tw::RemoteEnvelope::seal(
        std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
        {.kind = "request", .host = hostID, .to = host, .sourceEpoch = controllerEpoch, .destinationEpoch = hostEpoch,
         .ref = "-", .cap = cap, .identity = controller, .now = wallSeconds(), .ttl = 30, .id = id});
    return envelope ? envelope->toJson().dump() : std::string();
  }

  // Sends `request` through the relay and gives the answer's text, as it
  // came, once it is in.
  std::optional<std::string> send(const std::string& request) const {
    const size_t before = relay.receivedTexts().size();
    relay.deliverRequest(request, paired);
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

  // Asks `action` and gives the opened answer, or what went wrong.
  struct Answer {
    bool ok = false;
    Json value;         // the result's value
    std::string words;  // "result <value>", "error \"<code>\"" or what failed
  };
  Answer ask(const std::string& action, tw::RemoteCapability cap, const Json& arguments = Json::object(),
             const std::optional<std::string>& operation = std::nullopt) const {
    const auto answer = send(seal(action, cap, arguments, operation));
    if (!answer) return {false, {}, "no answer to " + action};
    const auto opened = open(*answer);
    if (!opened) return {false, {}, "the answer to " + action + " does not decode"};
    const Json& payload = opened->second;
    if (opened->first == "result" && payload.contains("value")) return {true, payload["value"], "result " + payload["value"].dump()};
    return {false, {}, "error \"" + (payload.is_object() ? payload.value("error", "") : payload.dump()) + "\""};
  }
};

// The capabilities the Mac asked the relay to allow this controller when it
// paired it: the "caps" of its signed "pair" request, whose body travels as
// base64url text.
std::vector<std::string> pairedCapabilities(const TestRelay& relay) {
  std::vector<std::string> caps;
  for (const auto& request : relay.requests()) {
    if (!request.path.ends_with("/pair")) continue;
    caps.clear();
    const Json outer = Json::parse(request.body, nullptr, false);
    if (!outer.is_object() || !outer["body"].is_string()) continue;
    const auto bytes = tw::RemoteBytes::decode(outer["body"].get<std::string>());
    if (!bytes) continue;
    const Json body = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (body.is_object() && body["caps"].is_array()) {
      for (const auto& cap : body["caps"]) {
        if (cap.is_string()) caps.push_back(cap.get<std::string>());
      }
    }
  }
  return caps;
}

std::string rounded(const Json& number) { return std::to_string(std::lround(number.is_number() ? number.get<double>() : 0.0)); }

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
            tw::RemoteBytes::encode(tw::platform::crypto::randomBytes(16).value()), pairedCapabilities(relay)};
  if (link.paired.empty()) return fail("the Mac paired this controller with no capabilities");
  if (!waitFor(30, [&] { return relay.openSockets() >= 1; })) return fail("the Mac's agent did not link to the relay");
  relay.sendText(Json{{"type", "ready"}, {"deviceId", link.hostID}, {"epoch", link.hostEpoch}}.dump());
  relay.sendText(Json{{"type", "peer"}, {"deviceId", controller.id()}, {"epoch", link.controllerEpoch}}.dump());

  const auto displays = link.ask("displays", tw::RemoteCapability::displayRead);
  if (!displays.ok) return fail("displays: " + displays.words);
  std::string screens;
  for (const auto& screen : displays.value["screens"]) {
    const auto& frame = screen["frame"];
    screens += (screens.empty() ? "" : ", ") + screen.value("name", "") + " at " + rounded(frame["x"]) + "," +
               rounded(frame["y"]);
  }
  say("displays " + screens);

  // Each move is one operation. The first is sent again on "again", as a
  // controller that lost its answer would: the Mac's ledger answers the
  // repeat.
  std::optional<std::pair<std::string, Json>> first;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, uuid;
    double x = 0, y = 0;
    char comma = 0;
    words >> verb;
    std::string operation;
    Json move;
    if (verb == "move" && words >> uuid >> x >> comma >> y && comma == ',') {
      // Every display of the Mac stays where it is, but the one moved.
      const auto layout = link.ask("layout", tw::RemoteCapability::displayRead);
      if (!layout.ok) return fail("layout: " + layout.words);
      Json positions = Json::object();
      for (const auto& screen : layout.value["screens"]) {
        const bool moved = screen.value("displayUUID", "") == uuid;
        positions[screen.value("screenID", "")] = {{"x", moved ? x : screen["frame"]["x"].get<double>()},
                                                   {"y", moved ? y : screen["frame"]["y"].get<double>()}};
      }
      operation = tw::platform::crypto::newUuid(tw::platform::crypto::LetterCase::lower);
      move = {{"expected", layout.value["expected"]}, {"positions", positions}};
      if (!first) first = std::make_pair(operation, move);
    } else if (verb == "again" && first) {
      std::tie(operation, move) = *first;
    } else {
      continue;
    }
    const auto answer = link.ask("setLayout", tw::RemoteCapability::displayWrite, move, operation);
    say(verb + " " + operation + " " + answer.words);
  }
  // Everything the Mac's programs sent went to the relay's own hosts.
  for (const auto& connect : relay.connects()) {
    if (connect != std::string(TestRelay::host) + ":443" && connect != std::string(TestRelay::accountHost) + ":443") {
      return fail("the Mac asked the relay for " + connect);
    }
  }
  return 0;
}
