#include "routing/native/routing_native_system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::native_system_test {
namespace {

// Displays given as facts, listed in the given order.
class ListedDisplays final : public platform::Displays {
 public:
  explicit ListedDisplays(std::vector<platform::DisplayFacts> facts, int32_t status = 0)
      : facts_(std::move(facts)), status_(status) {}
  platform::DisplayListing online() const override { return active(); }
  platform::DisplayListing active() const override {
    if (status_ != 0) return {status_, {}};
    platform::DisplayListing listing;
    for (const auto& facts : facts_) listing.numbers.push_back(facts.number);
    return listing;
  }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    for (const auto& facts : facts_) {
      if (facts.number == number) return facts;
    }
    return std::nullopt;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }

 private:
  std::vector<platform::DisplayFacts> facts_;
  int32_t status_;
};

platform::DisplayFacts display(uint32_t number, std::optional<std::string> uuid, platform::DisplayBounds bounds) {
  platform::DisplayFacts facts;
  facts.number = number;
  facts.uuid = std::move(uuid);
  facts.bounds = bounds;
  return facts;
}

constexpr const char* kA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kB = "BBBBBBBB-0000-4000-8000-000000000002";

TEST(RoutingNativeSystem, DisplaysAnswerOnlyAListThatCanBeTrusted) {
  const auto frames = RoutingNativeSystem::displays(ListedDisplays(
      {display(1, kA, {0, 0, 100, 100}), display(2, std::nullopt, {100, 0, 50, 50}), display(3, kB, {-50, 0, 50, 40})}));
  EXPECT_EQ(frames, (std::map<std::string, Frame>{{kA, {0, 0, 100, 100}}, {kB, {-50, 0, 50, 40}}}));

  std::vector<platform::DisplayFacts> many;
  for (uint32_t n = 1; n <= 65; ++n) many.push_back(display(n, "UUID-" + std::to_string(n), {n * 100.0, 0, 100, 100}));
  const std::vector<ListedDisplays> untrusted = {
      ListedDisplays({display(1, kA, {0, 0, 100, 100}), display(2, kA, {100, 0, 100, 100})}),
      ListedDisplays({display(1, kA, {0, 0, 100, 100}), display(2, kB, {100, 0, 0.5, 100})}),
      ListedDisplays({display(1, kA, {0, 0, 100, 100})}, 1000),
      ListedDisplays({}),
      ListedDisplays(many),
  };
  for (size_t i = 0; i < untrusted.size(); ++i) EXPECT_TRUE(RoutingNativeSystem::displays(untrusted[i]).empty()) << i;
}

class RoutingNativePermissionsTest : public testing::SimMacTest {};

TEST_F(RoutingNativePermissionsTest, ReadsTheThreePreflightsWithoutPrompting) {
  const std::string bundle = "com.example.Receiver";
  platform::sim::SimPermissions grants{platform::sim::SimHome(home())};
  EXPECT_EQ(RoutingNativeSystem::permissions(grants, bundle), (RoutingNativePermissions{false, false, false}));
  ASSERT_EQ(command({"permissions", "set", bundle, "accessibility", "on", "listen", "granted"}).exit, 0);
  const auto partial = RoutingNativeSystem::permissions(grants, bundle);
  EXPECT_EQ(partial, (RoutingNativePermissions{true, true, false}));
  EXPECT_FALSE(partial.ready());
  ASSERT_EQ(command({"permissions", "set", bundle, "post", "on"}).exit, 0);
  EXPECT_TRUE(RoutingNativeSystem::permissions(grants, bundle).ready());
  // The first read found Accessibility off, and still asked nobody.
  const auto launches = platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl");
  EXPECT_TRUE(!launches || launches->empty());
}

}  // namespace
}  // namespace tw::native_system_test
