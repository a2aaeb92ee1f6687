#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "platform/testing_event_loop.hpp"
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
