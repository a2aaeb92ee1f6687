#include "remote/shared/remote_shared_control_adapter.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using Cap = RemoteCapability;

// The nine settings actions with the capability the schema gives each.
const std::pair<const char*, Cap> kSettingsActions[] = {
    {"displayNames", Cap::settingsRead}, {"setDisplayName", Cap::settingsWrite}, {"layout", Cap::displayRead},
    {"textSize", Cap::displayRead},      {"setLayout", Cap::displayWrite},       {"setTextSize", Cap::displayWrite},
    {"setIndividualSize", Cap::displayWrite}, {"shortcuts", Cap::settingsRead}, {"setShortcuts", Cap::settingsWrite},
};

bool isNamesAction(std::string_view action) { return action == "displayNames" || action == "setDisplayName"; }

// A single Mac with only its own screens.
RemoteSharedMembership aloneMembership() {
  RemoteSharedMembership m;
  m.localOwners = {"this-mac"};
  m.activeOwners = {"this-mac"};
  m.rememberedOwners = {"this-mac"};
  m.storedOwners = std::set<std::string>{"this-mac"};
  m.hasStoredPositions = true;
  m.coordinatorIsLocal = true;
  return m;
}

struct CountingAdapter {
  RemoteSharedMembership snapshot = aloneMembership();
  int builds = 0;
  RemoteSharedControlAdapter adapter{[this] {
    ++builds;
    return snapshot;
  }};
};

std::string verdict(const Expected<void, RemoteError>& admitted) {
  return admitted ? "admitted" : std::string(admitted.error().code());
}

TEST(RemoteSharedControlAdapter, RefusesWhatTheSchemaDoesNotGiveWithoutBuilding) {
  CountingAdapter counting;
  EXPECT_EQ(verdict(counting.adapter.admit("rename", Cap::settingsWrite)), "forbidden");
  EXPECT_EQ(verdict(counting.adapter.admit("setLayout", Cap::settingsRead)), "forbidden");
  EXPECT_EQ(verdict(counting.adapter.admitCommit("displayNames", Cap::settingsRead)), "forbidden");
  EXPECT_EQ(verdict(counting.adapter.admitCommit("layout", Cap::displayRead)), "forbidden");
  EXPECT_EQ(counting.builds, 0);
  EXPECT_EQ(verdict(counting.adapter.admitCommit("setLayout", Cap::displayWrite)), "admitted");
  EXPECT_EQ(counting.builds, 1);
}

TEST(RemoteSharedControlAdapter, AdmitsByThePlaceOfThisMacInTheDesk) {
  using Change = std::function<void(RemoteSharedMembership&)>;
  struct Case {
    const char* name;
    Change change;
    const char* names;  // verdict for the two names actions
    const char* others;  // verdict for the seven others
  };
  const Case cases[] = {
      {"alone", [](auto&) {}, "admitted", "admitted"},
      {"no screen connected", [](auto& m) { m.activeOwners.clear(); }, "admitted", "admitted"},
      {"remembered screen of another owner", [](auto& m) { m.rememberedOwners.insert("peer"); }, "admitted",
       "unsupported"},
      {"stored screen of another owner", [](auto& m) { m.storedOwners->insert("peer"); }, "admitted", "unsupported"},
      {"stored positions without owners", [](auto& m) { m.storedOwners.reset(); }, "admitted", "unsupported"},
      {"no stored profile at all",
       [](auto& m) {
         m.storedOwners.reset();
         m.hasStoredPositions = false;
       },
       "admitted", "admitted"},
      {"connected screen of another owner", [](auto& m) { m.activeOwners.insert("peer"); }, "unsupported",
       "unsupported"},
      {"two local owners", [](auto& m) { m.localOwners.insert("second"); }, "unsupported", "unsupported"},
      {"no local owner", [](auto& m) { m.localOwners.clear(); }, "unsupported", "unsupported"},
      {"peers configured", [](auto& m) { m.configuredPeers = true; }, "unsupported", "unsupported"},
      {"foreign routes", [](auto& m) { m.foreignRoutes = true; }, "unsupported", "unsupported"},
      {"coordinator elsewhere", [](auto& m) { m.coordinatorIsLocal = false; }, "unsupported", "unsupported"},
      {"links", [](auto& m) { m.hasLinks = true; }, "unsupported", "unsupported"},
      {"pending edit", [](auto& m) { m.hasPending = true; }, "unsupported", "unsupported"},
      {"deferred edits", [](auto& m) { m.hasDeferred = true; }, "unsupported", "unsupported"},
      {"unclassified stored state", [](auto& m) { m.unclassifiedStoredState = true; }, "unsupported", "unsupported"},
  };
  for (const auto& c : cases) {
    CountingAdapter counting;
    c.change(counting.snapshot);
    for (const auto& [action, cap] : kSettingsActions)
      EXPECT_EQ(verdict(counting.adapter.admit(action, cap)), isNamesAction(action) ? c.names : c.others)
          << c.name << ": " << action;
    EXPECT_EQ(counting.builds, 9) << c.name;  // a fresh snapshot for every admission
  }
}

class SharedControlPerform : public testing::EventLoopTest {};

TEST_F(SharedControlPerform, RunsTheOperationOnlyAfterAdmission) {
  CountingAdapter counting;
  int runs = 0;
  const auto operation = [&runs](Expected<int, RemoteError> outcome) {
    return std::function<QCoro::Task<Expected<int, RemoteError>>()>(
        [&runs, outcome]() -> QCoro::Task<Expected<int, RemoteError>> {
          ++runs;
          co_return outcome;
        });
  };

  auto done = start(counting.adapter.perform<int>("setLayout", Cap::displayWrite, operation(7)));
  ASSERT_TRUE(finish(done, std::chrono::milliseconds(1)));
  EXPECT_EQ(***done, 7);

  done = start(counting.adapter.perform<int>("setLayout", Cap::displayWrite,
                                              operation(Unexpected{RemoteFailure::busy})));
  ASSERT_TRUE(finish(done, std::chrono::milliseconds(1)));
  EXPECT_EQ((*done)->error(), RemoteFailure::busy);
  EXPECT_EQ(runs, 2);

  counting.snapshot.hasLinks = true;
  done = start(counting.adapter.perform<int>("setLayout", Cap::displayWrite, operation(7)));
  ASSERT_TRUE(finish(done, std::chrono::milliseconds(1)));
  EXPECT_EQ((*done)->error(), RemoteFailure::unsupported);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tw
