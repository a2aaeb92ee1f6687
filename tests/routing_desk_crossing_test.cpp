// The pointer crossing from Studio onto Laptop and back, with both Macs'
// `tw_routing_harness desk` running and a trial open on each: only
// `tarnwick-sim input` on Studio drives it, as a person's hands would, and
// Laptop's posted events show what reached it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "routing/native/routing_native_injector.hpp"
#include "tests/routing_desk.hpp"

namespace tw::testing {
namespace {

// Studio's monitor spans (1512, 0, 2560, 1440) natively; Laptop's panel is
// physically right of it, so its right edge leads there.
constexpr double kStudioRightEdge = 4072;
constexpr double kStudioMonitorCentreX = 1512 + 2560 / 2;
constexpr double kStudioMonitorCentreY = 1440 / 2;

class RoutingDeskCrossing : public RoutingDesk {
 protected:
  void SetUp() override {
    RoutingDesk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startDesk(studio));
    ASSERT_NO_FATAL_FAILURE(startDesk(laptop));
  }

  // A trial of a minute on each Mac, once both runtimes listen for it and
  // link to each other, and both taps in place.
  void openTrials() {
    ASSERT_TRUE(statusesUntil([&](const json::Json& s, const json::Json& l) {
      return s["readyPeers"] == json::Json::array({device(laptop)}) &&
             l["readyPeers"] == json::Json::array({device(studio)});
    })) << seen();
    for (Mac mac : {studio, laptop}) {
      const auto posted = runAs(mac, executable(), {"trial", "60"});
      ASSERT_EQ(posted.exit, 0) << posted.err;
    }
    ASSERT_TRUE(statusesUntil([](const json::Json& s, const json::Json& l) { return s["active"] == true && l["active"] == true; }))
        << seen();
  }

  // `tarnwick-sim` on `mac`, its answer as JSON.
  json::Json simJSON(Mac mac, std::vector<std::string> words) const {
    QStringList arguments;
    for (const auto& word : words) arguments << QString::fromStdString(word);
    arguments << "--home" << QString::fromStdString(home(mac).string()) << "--json";
    const auto run = runAs(mac, applications() / "tarnwick-sim", arguments);
    EXPECT_EQ(run.exit, 0) << "tarnwick-sim " << arguments.join(' ').toStdString() << ": " << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }
  // Where each injected stroke of an answer ended: "system", "swallowed".
  static std::vector<std::string> endsOf(const json::Json& answer) {
    std::vector<std::string> ends;
    for (const auto& delivery : answer.contains("deliveries") ? answer["deliveries"] : json::Json::array({answer})) {
      ends.push_back(delivery.value("end", std::string()));
    }
    return ends;
  }
  static std::string endOf(const json::Json& answer) { return endsOf(answer).back(); }

  // The Mac's input.json as it stands, read as the test's own user.
  json::Json input(Mac mac) const {
    std::ifstream file(home(mac) / ".tarnwick-sim/input.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::Json::parse(text.str(), nullptr, false);
  }
  std::pair<double, double> pointer(Mac mac) const {
    const json::Json at = input(mac).value("pointer", json::Json::object());
    return {at.value("x", -1.0), at.value("y", -1.0)};
  }
  int64_t hiddenCount(Mac mac) const {
    return input(mac).value("pointer", json::Json::object()).value("hiddenCount", int64_t{0});
  }
  // The events the routing injector posted on `mac`.
  std::vector<json::Json> injected(Mac mac) const {
    std::vector<json::Json> tagged;
    for (const auto& record : simJSON(mac, {"record", "events"})) {
      if (record.value("userData", int64_t{0}) == RoutingNativeInjector::eventTag) tagged.push_back(record);
    }
    return tagged;
  }

  // Reads both status records until `done` holds for them, while both answer.
  bool statusesUntil(const std::function<bool(const json::Json&, const json::Json&)>& done) {
    return spinUntil(
        [&] {
          studioStatus_ = status(studio);
          laptopStatus_ = status(laptop);
          return studioStatus_.is_object() && laptopStatus_.is_object() && done(studioStatus_, laptopStatus_);
        },
        kRoutingDeskLimitMs);
  }
  std::string seen() const { return "Studio: " + studioStatus_.dump() + "\nLaptop: " + laptopStatus_.dump(); }

  // Studio's pointer placed just inside its right edge, before any tap
  // sees an event there: placing it posts none.
  void placeNearEdge() {
    ASSERT_NO_FATAL_FAILURE(sim(studio, {"input", "move", "--to", std::to_string(kStudioRightEdge - 10) + ",500"}));
  }
  // Studio's pointer pushed right by `dx`; the move's answer.
  json::Json pushRight(double dx) { return simJSON(studio, {"input", "move", std::to_string(dx) + ",0"}); }
  bool crossed() {
    return statusesUntil([](const json::Json& s, const json::Json& l) { return s["sending"] == true && l["receiving"] == true; });
  }
  // Escape pressed while routed: Studio's tap goes with the trial.
  void escape() {
    EXPECT_EQ(endOf(simJSON(studio, {"input", "key", "escape", "--down"})), "swallowed");
    ASSERT_TRUE(statusesUntil([](const json::Json& s, const json::Json& l) { return s["active"] == false && l["receiving"] == false; }))
        << seen();
    ASSERT_NO_FATAL_FAILURE(sim(studio, {"input", "key", "escape", "--up"}));
  }

  json::Json studioStatus_;
  json::Json laptopStatus_;
};

TEST_F(RoutingDeskCrossing, ThePointerCrossesOntoLaptopTypesThereAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(placeNearEdge());
  ASSERT_NO_FATAL_FAILURE(openTrials());
  EXPECT_EQ(endOf(pushRight(40)), "swallowed");
  ASSERT_TRUE(crossed()) << seen();
  EXPECT_EQ(studioStatus_["lastEdge"]["decision"], "transition");
  // Laptop moves its pointer to the landing point; Studio parks and hides its own.
  ASSERT_TRUE(spinUntil([&] { return !injected(laptop).empty(); }, kRoutingDeskLimitMs));
  const json::Json landing = injected(laptop).front();
  EXPECT_EQ(landing["kind"], "mouseMoved");
  const double landingY = landing["location"]["y"];
  EXPECT_GE(landing["location"].value("x", -1.0), 0);
  EXPECT_LT(landing["location"].value("x", -1.0), 40);
  EXPECT_EQ(pointer(studio), std::pair(kStudioMonitorCentreX, kStudioMonitorCentreY));
  EXPECT_EQ(hiddenCount(studio), 1);

  // A letter typed on Studio's keyboard reaches only Laptop, by its key code.
  EXPECT_EQ(endsOf(simJSON(studio, {"input", "key", "a", "--down", "--up"})),
            (std::vector<std::string>{"swallowed", "swallowed"}));
  const auto keys = [&] {
    std::vector<std::pair<std::string, int64_t>> found;
    for (const auto& event : injected(laptop)) {
      if (event.contains("keyCode")) found.emplace_back(event["kind"], event["keyCode"]);
    }
    return found;
  };
  ASSERT_TRUE(spinUntil([&] { return keys().size() >= 2; }, kRoutingDeskLimitMs));
  EXPECT_EQ(keys(), (std::vector<std::pair<std::string, int64_t>>{{"keyDown", 0}, {"keyUp", 0}}));
  EXPECT_TRUE(injected(studio).empty());

  // Back across the edge: the pointer lands on Studio, shown, where the
  // routing put it, and Laptop's session ends.
  EXPECT_EQ(endOf(simJSON(studio, {"input", "move", "-80,0"})), "system");
  ASSERT_TRUE(statusesUntil([](const json::Json& s, const json::Json& l) { return s["sending"] == false && l["receiving"] == false; }))
      << seen();
  const auto [x, y] = pointer(studio);
  EXPECT_GT(x, kStudioRightEdge - 80);
  EXPECT_LT(x, kStudioRightEdge);
  EXPECT_NEAR(y, landingY, 1.0);
  EXPECT_EQ(hiddenCount(studio), 0);
  EXPECT_EQ(studioStatus_["transitions"], 2);
}

TEST_F(RoutingDeskCrossing, EscapeWhileRoutedEndsTheTrialAndReachesNeitherMac) {
  ASSERT_NO_FATAL_FAILURE(placeNearEdge());
  ASSERT_NO_FATAL_FAILURE(openTrials());
  // With input here, Escape is an ordinary key.
  EXPECT_EQ(endsOf(simJSON(studio, {"input", "key", "escape", "--down", "--up"})),
            (std::vector<std::string>{"system", "system"}));
  EXPECT_EQ(status(studio)["active"], true);

  pushRight(40);
  ASSERT_TRUE(crossed()) << seen();
  ASSERT_NO_FATAL_FAILURE(escape());
  EXPECT_EQ(studioStatus_["sending"], false);
  EXPECT_EQ(studioStatus_["trialSecondsRemaining"], 0);
  for (const auto& event : injected(laptop)) EXPECT_NE(event.value("keyCode", -1), 53) << event.dump();
  EXPECT_EQ(hiddenCount(studio), 0);

  // The tap is gone until a new trial: a push reaches Studio's system.
  EXPECT_EQ(endOf(pushRight(40)), "system");
  EXPECT_EQ(status(studio)["sending"], false);
}

TEST_F(RoutingDeskCrossing, AButtonOrKeyHeldWhenTheTapCameKeepsThePointerOnStudio) {
  const struct {
    const char* name;
    std::vector<std::string> press;
    std::vector<std::string> release;
  } cases[] = {
      {"a key", {"input", "key", "a", "--down"}, {"input", "key", "a", "--up"}},
      {"the left button", {"input", "button", "0", "--down"}, {"input", "button", "0", "--up"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Held before the trial: the tap reads it as it comes.
    ASSERT_NO_FATAL_FAILURE(placeNearEdge());
    ASSERT_NO_FATAL_FAILURE(sim(studio, row.press));
    ASSERT_NO_FATAL_FAILURE(openTrials());

    // The push is held half a point inside the edge, and Studio's pointer stays there.
    EXPECT_EQ(endOf(pushRight(40)), "system");
    EXPECT_EQ(status(studio)["lastEdge"]["decision"], "inputOwnedBySource");
    EXPECT_EQ(pointer(studio), std::pair(kStudioRightEdge - 0.5, 500.0));
    EXPECT_EQ(status(studio)["sending"], false);

    // Let go, the same push crosses.
    ASSERT_NO_FATAL_FAILURE(sim(studio, row.release));
    pushRight(40);
    ASSERT_TRUE(crossed()) << seen();
    ASSERT_NO_FATAL_FAILURE(escape());
  }
}

TEST_F(RoutingDeskCrossing, ATapTheSystemDisabledEndsTheSessionAndIsOnAgain) {
  ASSERT_NO_FATAL_FAILURE(placeNearEdge());
  ASSERT_NO_FATAL_FAILURE(openTrials());
  pushRight(40);
  ASSERT_TRUE(crossed()) << seen();
  ASSERT_NO_FATAL_FAILURE(sim(studio, {"input", "disable-taps", "timeout"}));
  ASSERT_TRUE(statusesUntil([](const json::Json& s, const json::Json& l) { return s["sending"] == false && l["receiving"] == false; }))
      << seen();
  // Home at the point where the pointer left, shown, and every tap enabled.
  EXPECT_EQ(pointer(studio), std::pair(kStudioRightEdge - 1, 500.0));
  EXPECT_EQ(hiddenCount(studio), 0);
  ASSERT_TRUE(spinUntil(
      [&] {
        const json::Json taps = input(studio)["taps"];
        return !taps.empty() && std::all_of(taps.begin(), taps.end(), [](const json::Json& t) { return t["enabled"] == true; });
      },
      kRoutingDeskLimitMs))
      << input(studio)["taps"].dump();
  EXPECT_EQ(status(studio)["active"], true);

  pushRight(40);
  EXPECT_TRUE(crossed()) << seen();
}

}  // namespace
}  // namespace tw::testing
