#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/automation/testing_remote_automation.hpp"

#include <gtest/gtest.h>

namespace tw::RemoteAutomationGrantContract {
namespace {

constexpr int64_t kRequestNow = testing::automationNow;
const std::string kRequestDevice(43, 'A');

RemoteJSON::Object object(const nlohmann::json& value) { return value.get<RemoteJSON::Object>(); }

nlohmann::json body(nlohmann::json caps, nlohmann::json expiresAt, nlohmann::json device = kRequestDevice) {
  return {{"deviceId", std::move(device)}, {"caps", std::move(caps)}, {"expiresAt", std::move(expiresAt)}};
}

nlohmann::json list(std::initializer_list<const char*> names) {
  nlohmann::json out = nlohmann::json::array();
  for (const char* name : names) out.push_back(name);
  return out;
}


TEST(RemoteAutomationGrantRequest, RefusesEveryBrokenRule) {
  nlohmann::json extra = body(list({"status.read"}), kRequestNow + 60);
  extra["note"] = 1;
  nlohmann::json missing = body(list({"status.read"}), kRequestNow + 60);
  missing.erase("caps");
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"an extra key", extra},
      {"a key missing", missing},
      {"a 42-character id", body(list({"status.read"}), kRequestNow + 60, std::string(42, 'A'))},
      {"a 44-character id", body(list({"status.read"}), kRequestNow + 60, std::string(44, 'A'))},
      {"an id with +", body(list({"status.read"}), kRequestNow + 60, std::string(42, 'A') + "+")},
      {"an id with /", body(list({"status.read"}), kRequestNow + 60, std::string(42, 'A') + "/")},
      {"an id that is no text", body(list({"status.read"}), kRequestNow + 60, 42)},
      {"no caps", body(nlohmann::json::array(), kRequestNow + 60)},
      {"a cap twice", body(list({"status.read", "status.read"}), kRequestNow + 60)},
      {"files.read", body(list({"files.read"}), kRequestNow + 60)},
      {"an unknown cap", body(list({"status.write"}), kRequestNow + 60)},
      {"caps that are no list", body("status.read", kRequestNow + 60)},
      {"an expiry of true", body(list({"status.read"}), true)},
      {"an expiry of 1.5", body(list({"status.read"}), 1.5)},
      {"an expiry in text", body(list({"status.read"}), std::to_string(kRequestNow + 60))},
      {"an expiry of now", body(list({"status.read"}), kRequestNow)},
      {"an expiry past a day", body(list({"status.read"}), kRequestNow + 86'401)},
      {"input.control past five minutes", body(list({"input.control"}), kRequestNow + 301)},
      {"screen.view past five minutes", body(list({"status.read", "screen.view"}), kRequestNow + 301)},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    const auto request = Request::init(object(value), kRequestNow);
    ASSERT_FALSE(request);
    EXPECT_EQ(testing::automationCode(request.error()), "invalidRequest");
  }
}

TEST(RemoteAutomationGrantRequest, TakesExpiriesAtTheEdgesOfTheWindowAndSortsItsCaps) {
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"a day", body(list({"status.read"}), kRequestNow + 86'400)},
      {"five minutes of input", body(list({"input.control"}), kRequestNow + 300)},
      {"five minutes of the screen", body(list({"screen.view"}), kRequestNow + 300)},
      {"a number written with a fraction", body(list({"status.read"}), static_cast<double>(kRequestNow + 60))},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Request::init(object(value), kRequestNow));
  }

  const auto request = Request::init(object(body(list({"status.read", "agent.mode", "display.read"}), 1.7e9 + 60)), kRequestNow);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->expiresAt(), kRequestNow + 60);
  EXPECT_EQ(request->body(),
            body(list({"agent.mode", "display.read", "status.read"}), kRequestNow + 60));
  EXPECT_TRUE(request->body()["expiresAt"].is_number_integer());
}

TEST(RemoteAutomationGrantRequest, PassesThePairOnlyForAPinnedDeviceWithinItsCapsAndExpiry) {
  const auto request = Request::init(object(body(list({"status.read", "display.read"}), kRequestNow + 60)), kRequestNow);
  ASSERT_TRUE(request);
  const Pins pinned{{kRequestDevice, {"status.read", "display.read", "power.read"}}};
  EXPECT_TRUE(request->requirePair(pinned, kRequestNow));
  EXPECT_TRUE(request->requirePair(pinned, kRequestNow + 59));

  const std::pair<const char*, std::pair<Pins, int64_t>> refused[] = {
      {"one capability more than pinned", {Pins{{kRequestDevice, {"status.read"}}}, kRequestNow}},
      {"another device pinned", {Pins{{std::string(43, 'B'), {"status.read", "display.read"}}}, kRequestNow}},
      {"no pins", {Pins{}, kRequestNow}},
      {"a clock at the expiry", {pinned, kRequestNow + 60}},
  };
  for (const auto& [name, arguments] : refused) {
    SCOPED_TRACE(name);
    const auto checked = request->requirePair(arguments.first, arguments.second);
    ASSERT_FALSE(checked);
    EXPECT_EQ(testing::automationCode(checked.error()), "forbidden");
  }
}

TEST(RemoteAutomationGrantRequest, NeedsSharedPreparationOnlyForVersionOneAndSharedDeskCaps) {
  const std::vector<std::string> shared{"display.write"};
  const std::vector<std::string> plain{"status.read", "power.read"};
  EXPECT_TRUE(needsSharedPreparation(1, shared));
  EXPECT_TRUE(needsSharedPreparation(1, std::vector<std::string>{"power.read", "agent.mode"}));
  EXPECT_FALSE(needsSharedPreparation(1, plain));
  EXPECT_FALSE(needsSharedPreparation(2, shared));
  EXPECT_FALSE(needsSharedPreparation(std::nullopt, shared));
}

TEST(RemoteAutomationGrantRequest, GrantsEveryCapabilityButTheFileOnes) {
  EXPECT_EQ(capabilities().size(), 13u);
  EXPECT_FALSE(capabilities().contains("files.read"));
  EXPECT_FALSE(capabilities().contains("files.write"));
  EXPECT_TRUE(capabilities().contains("power.lock"));
}

}  // namespace
}  // namespace tw::RemoteAutomationGrantContract
