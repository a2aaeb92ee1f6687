#include "platform/sim/state/display_changes.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

namespace F = DisplayChangeFlag;

// What each person's change of the default desk (built-in panel 1 at the
// origin, monitor 2 to its right) tells the reconfiguration callbacks.
TEST(DisplayChangeDiffTest, EachChangeCarriesTheFlagsOfWhatChanged) {
  struct Case {
    std::vector<std::string> command;
    std::map<uint32_t, uint32_t> flags;  // display number → flags
  };
  const std::vector<Case> cases = {
      {{"display", "add", "--external"}, {{3, F::added}}},
      {{"display", "unplug", "2"}, {{2, F::removed}}},
      {{"display", "move", "2", "1512,200"}, {{2, F::moved}}},
      {{"display", "mode", "2", "1920x1080"}, {{2, F::setMode | F::desktopShapeChanged}}},
      {{"display", "set", "2", "rotation", "90"}, {{2, F::desktopShapeChanged}}},
      {{"display", "set", "2", "mirror", "1"}, {{2, F::moved | F::mirror}}},
      {{"display", "unplug", "1"}, {{1, F::removed}, {2, F::moved | F::setMain}}},
      {{"display", "set", "2", "name", "Desk"}, {}},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const SimHome home(dir.path().toStdString());
    ASSERT_TRUE(initMac(home, {}));
    const auto before = readStateFile(home.path("displays.json")).value();
    auto words = c.command;
    words.insert(words.end(), {"--home", home.home()});
    const auto run = runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto after = readStateFile(home.path("displays.json")).value();

    std::map<uint32_t, uint32_t> flags;
    for (const auto& change : displayChangeDiff(before, after)) {
      flags[change["number"].get<uint32_t>()] = change["flags"].get<uint32_t>();
    }
    EXPECT_EQ(flags, c.flags) << c.command[0] << " " << c.command[1] << " " << c.command[2];
  }
}

}  // namespace
}  // namespace tw::platform::sim
