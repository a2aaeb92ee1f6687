#include "platform/sim/displays/sim_orientation.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/personas/displayplacer_persona.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

// The default desk: built-in panel 1 at the origin, monitor 2 to its right.
class SimOrientationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initMac(home_, {})); }

  json::Json displays() const { return readStateFile(home_.path("displays.json")).value(); }
  json::Json display(uint32_t number) const {
    const json::Json document = displays();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry;
    }
    return nullptr;
  }
  std::string uuid(uint32_t number) const { return display(number)["uuid"].get<std::string>(); }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home()});
    const auto run = runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  // Each pause of the wait moves the test's clock on by a second.
  SimOrientation orientation() {
    return SimOrientation(home_, clock_, [this] { clock_.advance(std::chrono::seconds(1)); });
  }

  QTemporaryDir dir_;
  SimHome home_{dir_.path().toStdString()};
  ManualClock clock_;
};

TEST_F(SimOrientationTest, StatusesComeInTheOrderTheyAreDecided) {
  int admissions = 0;
  const Orientation::Admission admit = [&] { return ++admissions, 0; };
  const Orientation::Admission refuse = [&] { return ++admissions, 1; };
  const std::string monitor = uuid(2);
  const struct {
    uint32_t number;
    std::string uuid;
    int32_t degrees;
    const Orientation::Admission* admission;
    int32_t status;
  } cases[] = {
      {0, monitor, 90, &admit, Orientation::badArgument},
      {2, "", 90, &admit, Orientation::badArgument},
      {2, monitor, 45, &admit, Orientation::badArgument},
      {2, uuid(1), 90, &admit, Orientation::noSuchDisplay},
      {9, monitor, 90, &admit, Orientation::noSuchDisplay},
      {2, monitor, 90, &refuse, Orientation::refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orientation().setOrientation(c.number, c.uuid, c.degrees, *c.admission), c.status) << c.number;
  }
  EXPECT_EQ(admissions, 1);  // only once every check before it passed
  EXPECT_EQ(display(2)["rotation"], 0);

  sim({"fault", "add", "api:orientation.set", "--absent"});
  EXPECT_EQ(orientation().setOrientation(2, monitor, 90, {}), Orientation::noFramework);
  EXPECT_EQ(display(2)["rotation"], 0);
}

TEST_F(SimOrientationTest, TheChangeShowsOrRunsOutAfterEightSecondsOfUptime) {
  // Letter case of the UUID does not matter.
  std::string lower = uuid(2);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(orientation().setOrientation(2, lower, 90, {}), Orientation::applied);
  EXPECT_EQ(display(2)["rotation"], 90);

  sim({"fault", "add", "api:orientation.set", "--value", R"({"applied": false})", "--count", "1"});
  const auto start = clock_.uptime();
  EXPECT_EQ(orientation().setOrientation(2, uuid(2), 180, {}), Orientation::timedOut);
  EXPECT_EQ(clock_.uptime() - start, std::chrono::seconds(8));
  EXPECT_EQ(display(2)["rotation"], 90);

  const auto builtInMode = display(1)["currentMode"];
  sim({"fault", "add", "api:orientation.set", "--value", R"({"shift": 1})"});
  EXPECT_EQ(orientation().setOrientation(2, uuid(2), 0, {}), Orientation::applied);
  EXPECT_NE(display(1)["currentMode"], builtInMode);
}

TEST_F(SimOrientationTest, TheListingFollowsTheDisplaysAndTheProgramComesAndGoes) {
  sim({"display", "set", "2", "rotation", "90"});
  sim({"display", "add", "--external"});
  sim({"display", "set", "3", "mirror", "2"});
  const std::string listing = displayplacerListing(displays()).value();
  EXPECT_NE(listing.find("Contextual screen id: 2\nType: external screen\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Rotation: 90\n"), std::string::npos);
  EXPECT_NE(listing.find("\"id:" + uuid(2) + "+" + uuid(3) + " res:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("degree:90\""), std::string::npos);
  EXPECT_NE(listing.find("\ndisplayplacer \"id:" + uuid(1) + " "), std::string::npos);

  EXPECT_FALSE(tool("/opt/local/bin/displayplacer", home_.home()));
  sim({"program", "install", "displayplacer", "/opt/local/bin"});
  EXPECT_TRUE(tool("/opt/local/bin/displayplacer", home_.home()));
  EXPECT_FALSE(tool("/opt/homebrew/bin/displayplacer", home_.home()));
  sim({"program", "remove", "displayplacer"});
  EXPECT_FALSE(tool("/opt/local/bin/displayplacer", home_.home()));
  EXPECT_NE(runCommand({"program", "install", "displayplacer", "/tmp", "--home", home_.home()}).exit, 0);
}

}  // namespace
}  // namespace tw::platform::sim
