#include "contracts/display_blanking_native.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/cli/testing_gamma_tables.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/services/sim_power_assertions.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw {
namespace {

using platform::sim::SimGammaTable;

// A fresh simulated Mac (a built-in panel and a monitor, unlocked, on the
// console) and the blanking code over it.
struct BlankingMac {
  BlankingMac() { EXPECT_TRUE(platform::sim::initMac(home, {})); }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  // "identity", "black" or "custom" for each online display, by number.
  std::vector<std::string> tables() { return testing::gammaTableKinds(home); }
  DisplayBlankingNative native() { return DisplayBlankingNative({displays, gamma, console, power}); }

  QTemporaryDir dir;
  platform::sim::SimHome home{dir.path().toStdString()};
  platform::sim::SimDisplays displays{home};
  platform::sim::SimGamma gamma{home};
  platform::sim::SimConsole console{home};
  platform::sim::SimPowerAssertions power{home};
};

// A gamma.json entry whose green channel holds `sample` once.
std::string tableWithSample(float sample) {
  SimGammaTable table = SimGammaTable::identity();
  table.green[3] = sample;
  return table.toJson().dump();
}

TEST(DisplayBlankingNativeTest, CaptureRefusesWithoutChangingAnyDisplay) {
  const std::string unlock = "먼저 Mac의 잠금을 직접 해제해 주세요.";
  const std::string wake = "화면을 켠 뒤 다시 시도해 주세요.";
  struct Case {
    const char* what;
    std::function<void(BlankingMac&)> stage;
    std::string message;
  };
  const Case cases[] = {
      {"locked",
       [](BlankingMac& mac) {
         mac.sim({"console", "lock"});
       },
       unlock},
      {"off the console",
       [](BlankingMac& mac) {
         mac.sim({"console", "switch-session"});
       },
       unlock},
      {"no session",
       [](BlankingMac& mac) {
         mac.sim({"console", "absent"});
       },
       unlock},
      {"no console key",
       [](BlankingMac& mac) {
         auto transaction = platform::sim::Transaction::begin(mac.home).value();
         (**transaction.edit("console"))["session"]["dict"].erase("kCGSSessionOnConsoleKey");
         ASSERT_TRUE(transaction.commit());
       },
       unlock},
      {"a display asleep",
       [](BlankingMac& mac) {
         mac.sim({"display", "set", "2", "asleep", "on"});
       },
       wake},
      {"no display list",
       [](BlankingMac& mac) {
         mac.sim({"fault", "add", "api:displays.online", "--absent"});
       },
       "연결된 화면을 확인하지 못했습니다."},
      {"a negative sample",
       [](BlankingMac& mac) {
         mac.sim({"fault", "add", "api:gamma.read", "--match", "number=2", "--value", tableWithSample(-0.25f)});
       },
       wake},
      {"a sample that is no number",
       [](BlankingMac& mac) {
         mac.sim({"fault", "add", "api:gamma.read", "--match", "number=2", "--value",
                  tableWithSample(std::numeric_limits<float>::quiet_NaN())});
       },
       wake},
      {"a table too large",
       [](BlankingMac& mac) {
         mac.sim({"gamma", "set", "1", "--capacity", "5000"});
       },
       wake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlankingMac mac;
    c.stage(mac);
    const auto before = mac.tables();
    const auto leases = mac.native().capture();
    ASSERT_FALSE(leases);
    EXPECT_EQ(leases.error().message, c.message);
    EXPECT_EQ(mac.tables(), before);
  }
}

TEST(DisplayBlankingNativeTest, CaptureLeasesEveryOnlineDisplay) {
  BlankingMac mac;
  const auto leases = mac.native().capture();
  ASSERT_TRUE(leases) << leases.error().message;
  ASSERT_EQ(leases->size(), 2u);
  for (uint32_t number : {1u, 2u}) {
    const DisplayBlankingLease& lease = (*leases)[number - 1];
    EXPECT_EQ(lease.id, number);
    EXPECT_EQ(lease.uuid, mac.displays.facts(number)->uuid);
    EXPECT_EQ(lease.original.red, SimGammaTable::identity().red);
    EXPECT_EQ(lease.applied, lease.original.black());
  }
  EXPECT_EQ(mac.tables(), (std::vector<std::string>{"identity", "identity"}));
}

TEST(DisplayBlankingNativeTest, RestoreLeavesAloneWhatBlankingNoLongerOwns) {
  BlankingMac mac;
  auto native = mac.native();
  auto leases = native.capture().value();
  for (const auto& lease : leases) ASSERT_TRUE(native.write(lease.id, lease.applied));
  EXPECT_EQ(mac.tables(), (std::vector<std::string>{"black", "black"}));

  // Somebody else loads a table on the monitor: it stays; the panel comes back.
  mac.sim({"gamma", "set", "2"});
  EXPECT_TRUE(native.restore(leases));
  EXPECT_EQ(mac.tables(), (std::vector<std::string>{"identity", "custom"}));

  // The number now names another display: skipped, and no failure.
  ASSERT_TRUE(native.write(1, leases[0].applied));
  leases[0].uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  EXPECT_TRUE(native.restore({leases[0]}));
  EXPECT_EQ(mac.tables()[0], "black");
}

}  // namespace
}  // namespace tw
