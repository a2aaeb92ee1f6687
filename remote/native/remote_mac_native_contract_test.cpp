#include "remote/native/remote_mac_native_contract.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_contract.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {
namespace {

MacPowerChange displayOffChange(MacPowerValue expected, MacPowerValue desired) {
  MacPowerChange change;
  change.machineID = "MAC-1";
  change.field = MacPowerSetting::displayOff;
  change.source = "ac";
  change.expected = expected;
  change.desired = desired;
  return change;
}

// An ok reply of machine MAC-1 whose AC display-off timer now reads `seconds`.
RPCResponse replyWithDisplayOff(std::optional<int64_t> seconds) {
  RPCResponse response;
  response.ok = true;
  MacPowerSnapshot snapshot;
  snapshot.machineID = "MAC-1";
  MacPowerSource source;
  source.id = "ac";
  source.displayOff.seconds = seconds;
  snapshot.sources.push_back(source);
  response.macPower = snapshot;
  return response;
}

TEST(RemoteMacNativeContract, AChangeTheHelperCarriedOutGivesTheThreeKeyResult) {
  const auto change = displayOffChange({600, std::nullopt}, {600, std::nullopt});
  const auto result = RemoteMacNativeContract::powerResult(replyWithDisplayOff(600), change);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"changed":false,"field":"displayOff","value":{"seconds":600}})");

  const auto changed = RemoteMacNativeContract::powerResult(replyWithDisplayOff(600),
                                                            displayOffChange({300, std::nullopt}, {600, std::nullopt}));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["changed"], true);
}

TEST(RemoteMacNativeContract, RefusalsBecomeRemoteFailures) {
  const auto change = displayOffChange({300, std::nullopt}, {600, std::nullopt});
  auto lockDelay = change;
  lockDelay.field = MacPowerSetting::lockDelay;
  auto needsPassword = replyWithDisplayOff(600);
  needsPassword.details = std::string(MacPowerContract::authenticationRequired);
  auto refusedForPassword = replyWithDisplayOff(600);
  refusedForPassword.ok = false;
  refusedForPassword.error = std::string(MacPowerContract::authenticationRequired);
  auto refused = replyWithDisplayOff(600);
  refused.ok = false;
  auto otherMac = replyWithDisplayOff(600);
  otherMac.macPower->machineID = "MAC-2";
  auto noSnapshot = replyWithDisplayOff(600);
  noSnapshot.macPower.reset();
  auto otherSource = change;
  otherSource.source = "battery";

  struct Case {
    const char* name;
    RPCResponse response;
    MacPowerChange change;
    RemoteFailure expected;
  };
  const Case cases[] = {
      {"lock delay", replyWithDisplayOff(600), lockDelay, RemoteFailure::forbidden},
      {"authentication, although ok", needsPassword, change, RemoteFailure::authenticationRequired},
      {"authentication, as a refusal", refusedForPassword, change, RemoteFailure::authenticationRequired},
      {"refused", refused, change, RemoteFailure::conflict},
      {"another machine", otherMac, change, RemoteFailure::conflict},
      {"no snapshot", noSnapshot, change, RemoteFailure::conflict},
      {"no value for the source", replyWithDisplayOff(600), otherSource, RemoteFailure::conflict},
      {"value not the desired one", replyWithDisplayOff(300), change, RemoteFailure::conflict},
  };
  for (const auto& c : cases) {
    const auto result = RemoteMacNativeContract::powerResult(c.response, c.change);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw
