// The routing test harness injecting routed input on a simulated Mac, as a
// process of that Mac.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/process_runner.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "routing/native/routing_native_injector.hpp"
#include "tests/routing_harness_program.hpp"

namespace tw::testing {
namespace {

constexpr const char* kBundle = "com.example.Receiver";

class RoutingHarnessInjectTest : public SimMacTest {
 protected:
  void SetUp() override {
    SimMacTest::SetUp();
    ASSERT_EQ(command({"permissions", "set", kBundle, "post", "on"}).exit, 0);
  }
  ProcessResult inject(const std::string& lines) const {
    const auto run = runProcess("/usr/bin/env", {"HOME=" + home(), routingHarness(), "inject", kBundle}, lines, 20);
    EXPECT_TRUE(run) << run.error().message;
    return run ? *run : ProcessResult{-1, "", ""};
  }
  std::vector<json::Json> posted() const {
    auto records = platform::sim::readRecords(platform::sim::SimHome(home()), "events.jsonl");
    return records ? std::move(*records) : std::vector<json::Json>{};
  }
};

TEST_F(RoutingHarnessInjectTest, InjectsEachLineAndReleasesWhatIsHeldAtTheEnd) {
  const auto run = inject(
      "{\"kind\":\"keyDown\",\"keyCode\":0}\n"
      "{\"kind\":\"keyUp\",\"keyCode\":0}\n"
      "{\"kind\":\"leftMouseDown\",\"point\":{\"x\":10,\"y\":10}}\n");
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error, "");
  std::vector<std::string> kinds;
  for (const auto& event : posted()) {
    kinds.push_back(event.at("kind").get<std::string>());
    EXPECT_EQ(event.at("userData").get<int64_t>(), RoutingNativeInjector::eventTag);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"keyDown", "keyUp", "leftMouseDown", "leftMouseUp"}));
}

TEST_F(RoutingHarnessInjectTest, ARefusedLinePrintsItsMessageAndFailsTheRun) {
  const auto run = inject("{\"kind\":\"keyDown\",\"keyCode\":127}\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, "키보드 입력 순서 또는 키 코드가 올바르지 않습니다.\n");
  EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace tw::testing
