#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/installed_child.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {

// The alerts open on `mac` once there is one, as a person would see them;
// none once `child` has ended without showing one.
inline nlohmann::json awaitAlerts(const SimulatedMac& mac, InstalledChild& child) {
  QElapsedTimer waited;
  waited.start();
  nlohmann::json alerts;
  while (waited.elapsed() < realTimeLimit(20'000)) {
    alerts = nlohmann::json::parse(mac.sim({"alert", "list", "--json"}).out, nullptr, false);
    if ((alerts.is_array() && !alerts.empty()) || child.ended(0)) break;
  }
  return alerts;
}

// The person signs in on the page that a run on the Mac of `home` opens, the
// account service answering with `token` until `expiresAt`.
inline void signInOnThePage(const std::string& home, TestRelay& relay, const std::string& token, int64_t expiresAt) {
  const platform::sim::SimHome sim(home);
  std::vector<json::Json> pages;
  ASSERT_TRUE(spinUntil([&] {
    auto listed = platform::sim::openWebAuthPages(sim);
    if (listed) pages = std::move(*listed);
    return !pages.empty();
  }));
  const std::string url = pages[0].value("url", "");
  const QUrlQuery query(QUrl(QString::fromStdString(url)));
  const std::string state = query.queryItemValue("state").toStdString();
  const std::string code = RemoteBytes::encode(std::vector<uint8_t>(32, 0xC0));
  const std::string callback = "tarnwick://commerce/complete?code=" + code + "&state=" + state;
  relay.script(url.substr(std::string(TestRelay::accountOrigin).size()),
               TestRelay::Reply{302, {{"Location", callback}}, ""});
  relay.script("/v1/app/exchange",
               TestRelay::json(200, nlohmann::json{{"accessToken", token}, {"expiresAt", expiresAt}}.dump()));
  const auto visit = relay.visit(url);
  ASSERT_EQ(visit.status, 302);
  const auto completed = runBuilt(
      "tarnwick-sim", {"web-auth", "complete", QString::fromStdString(pages[0].value("id", ""))}, home,
      visit.location + "\n");
  ASSERT_EQ(completed.exit, 0) << completed.err;
}

// The alerts open on `mac`, as `tarnwick-sim alert list` shows them.
inline std::vector<nlohmann::json> openAlerts(const SimulatedMac& mac) {
  const auto listed = nlohmann::json::parse(mac.sim({"alert", "list", "--json"}).out, nullptr, false);
  if (!listed.is_array()) return {};
  return {listed.begin(), listed.end()};
}

// The one alert open on `mac`, once it is listed.
inline nlohmann::json awaitOneAlert(const SimulatedMac& mac) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < realTimeLimit(20'000)) {
    const auto open = openAlerts(mac);
    if (open.size() == 1) return open[0];
  }
  ADD_FAILURE() << "no alert";
  return nlohmann::json::object();
}

// Pairs this Mac with a controller through the installed agent, the person
// connecting once the consent alert shows, the relay answering every step, with the
// controller `identityOf(7, 8)` pinned for `caps`; the run's result line.
inline void pairThroughTheMacsRoute(SimulatedMac& mac, const std::filesystem::path& agent, const std::string& home,
                                    TestRelay& relay, const std::vector<std::string>& caps, nlohmann::json& result) {
  for (const char* operation : {"/register", "/pair"}) relay.scriptEnding(operation, TestRelay::json(200, "{}"));
  relay.scriptEnding("/host-status", TestRelay::json(200, R"({"generation":0,"revoked":false,"expiresAt":null})"));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  relay.scriptEnding("/host-enroll", TestRelay::json(200, R"({"credential":"h1.)" +
                                                             RemoteBytes::encode(std::vector<uint8_t>(32, 0x11)) +
                                                             R"(","generation":1,"expiresAt":)" +
                                                             std::to_string(now.count() + 86'400) + "}"));
  const RemoteIdentity controller = identityOf(7, 8);
  const nlohmann::json request = {
      {"origin", "https://relay.example"},
      {"nativeToken", RemoteBytes::encode(std::vector<uint8_t>(32, 0x22))},
      {"controllerCard", nlohmann::json::parse(RemotePairingCard::make(controller, "controller")->toJson().dump())},
      {"caps", caps}};

  InstalledChild child(agent, {"--remote-pair"}, home, "1");
  ASSERT_TRUE(child.started());
  child.write(QByteArray(1, '\x01') + QByteArray::fromStdString(request.dump()));
  child.closeInput();
  // The person at the Mac connects once the consent alert is shown.
  const auto alerts = awaitAlerts(mac, child);
  ASSERT_TRUE(alerts.is_array() && alerts.size() == 1) << alerts.dump();
  EXPECT_EQ(alerts[0]["message"], "원격 기기를 연결하시겠습니까?");
  mac.sim({"alert", "answer", QString::fromStdString(alerts[0].value("id", "")), "연결"});

  const auto run = child.result();
  EXPECT_EQ(run.exit, 0) << run.err;
  result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  EXPECT_EQ(run.out, result.dump() + "\n");
  EXPECT_EQ(result["controllerId"], controller.id());
  EXPECT_EQ(result["enabled"], true);
  EXPECT_EQ(result["sharedApproved"], false);
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string host = "/v1/remote/" + result.value("hostId", "");
  EXPECT_EQ(requests[0].path, host + "/register");
  EXPECT_EQ(requests[1].path, host + "/pair");
  EXPECT_EQ(requests[2].path, host + "/host-status");
  EXPECT_EQ(requests[3].path, host + "/host-enroll");
  for (const auto& connect : relay.connects()) EXPECT_EQ(connect, "relay.example:443");
}

}  // namespace tw::testing
