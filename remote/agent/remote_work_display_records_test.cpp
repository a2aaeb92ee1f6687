#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "remote/agent/remote_work_display_provider.hpp"

namespace tw {
namespace {

constexpr double kWorkInfinity = std::numeric_limits<double>::infinity();
constexpr double kWorkNaN = std::numeric_limits<double>::quiet_NaN();

RemoteWorkDisplayObservation observationOf(Frame bounds) {
  return {7, "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E", {0x54574B, 2, 3}, bounds};
}

TEST(RemoteWorkDisplayRecords, FiniteBoundsNeedFiniteMembersAndOnePointEachWay) {
  const std::pair<Frame, bool> cases[] = {
      {{0, 0, 1, 1}, true},
      {{-1920, -40, 1920, 1080}, true},
      {{0, 0, 0.5, 0.5}, false},
      {{0, 0, 1, 0.5}, false},
      {{0, 0, 0, 0}, false},
      {{kWorkNaN, 0, 10, 10}, false},
      {{0, kWorkInfinity, 10, 10}, false},
      {{0, 0, kWorkInfinity, 10}, false},
      {{0, 0, 10, kWorkNaN}, false},
  };
  for (const auto& [bounds, finite] : cases) {
    EXPECT_EQ(observationOf(bounds).hasFiniteBounds(), finite)
        << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height;
  }
}

TEST(RemoteWorkDisplayRecords, ObservationsCompareTheUuidAsExactText) {
  const auto upper = observationOf({0, 0, 1920, 1080});
  auto lower = upper;
  lower.displayUUID = "6a0f14d2-8c11-4e0b-9d35-1f2a3b4c5d6e";
  EXPECT_NE(upper, lower);
  EXPECT_EQ(upper, observationOf({0, 0, 1920, 1080}));
  auto moved = upper;
  moved.bounds.x = 1;
  EXPECT_NE(upper, moved);
}

// A provider with only the shared creation: it records what happens.
class RecordingProvider final : public RemoteWorkDisplayProvider {
 public:
  using RemoteWorkDisplayProvider::create;

  RemoteWorkDisplayEligibility eligibility() override { return {true, "test"}; }
  Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(const RemoteWorkDisplayConfiguration&) override {
    events.push_back("create");
    return RemoteWorkDisplayAllocation{"T", 9};
  }
  Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> observe(
      const RemoteWorkDisplayAllocation&) override {
    return std::optional<RemoteWorkDisplayObservation>();
  }
  void destroy(const RemoteWorkDisplayAllocation& allocation) override {
    events.push_back("destroy " + allocation.token);
  }

  std::vector<std::string> events;
};

TEST(RemoteWorkDisplayRecords, SharedCreationAsksTheAdmissionBeforeAndAfter) {
  const struct {
    const char* name;
    int refuseAtCall;  // 0: never
    std::vector<std::string> events;
    bool created;
  } cases[] = {
      {"admitted", 0, {"admit none", "create", "admit T/9"}, true},
      {"refused before", 1, {"admit none"}, false},
      {"refused after", 2, {"admit none", "create", "admit T/9", "destroy T"}, false},
  };
  for (const auto& c : cases) {
    RecordingProvider provider;
    int calls = 0;
    const auto result = provider.create(
        RemoteWorkDisplayConfiguration{}, [&](const std::optional<RemoteWorkDisplayAllocation>& allocation)
                                              -> Expected<void, RemoteFailure> {
          provider.events.push_back(allocation ? "admit " + allocation->token + "/" +
                                                     std::to_string(allocation->displayID)
                                               : std::string("admit none"));
          if (++calls == c.refuseAtCall) return Unexpected{RemoteFailure::expired};
          return {};
        });
    EXPECT_EQ(provider.events, c.events) << c.name;
    ASSERT_EQ(result.hasValue(), c.created) << c.name;
    if (c.created) {
      EXPECT_EQ(*result, (RemoteWorkDisplayAllocation{"T", 9}));
    } else {
      EXPECT_EQ(result.error(), RemoteFailure::expired) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
