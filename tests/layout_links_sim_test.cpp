// "applyLinks" against the Universal Control configuration of a simulated
// Mac: a verification that cannot read the preferences puts the links from
// before back, and a desk that reverted the links by itself is left alone.

#include <gtest/gtest.h>

#include <functional>

#include "helper/core/layout_write_operations.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/machine_identity.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_display_configuration.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

constexpr const char* kLinksDevA = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
constexpr const char* kLinksDevB = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
constexpr const char* kLinksDisplayA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLinksDisplayB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

class LayoutLinksSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    sim({"desk", "link", std::string(kLinksDevA) + ":" + kLinksDisplayA + ":bottom@0.5",
         std::string(kLinksDevB) + ":" + kLinksDisplayB + ":top@0.5"});
  }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }

  LayoutWriteOperations operations() {
    LayoutTransactions transactions(
        {dataDirectory(), [] { return LocalDisplays::localInventory(); }, configuration_, [] { return machineIdentity(); }});
    LayoutWriteOperations::Links links = LayoutWriteOperations::Links::system();
    links.verify = [this](const UCLinks& requested) {
      if (duringVerify_) duringVerify_();
      return UCConfiguration::verifyLinks(requested, {clock_, [this](std::chrono::nanoseconds pause) { clock_.advance(pause); }});
    };
    return LayoutWriteOperations({std::move(transactions), std::move(links), clock_, [] {}});
  }

  UCLinks linksNow() const {
    return UCConfiguration::activeLinks(UCConfiguration::readPreferences().value()).value();
  }
  size_t imports() const {
    size_t count = 0;
    const auto calls = platform::sim::readRecords(home_, "calls.jsonl").value();
    for (const auto& call : calls) {
      count += call["persona"] == "defaults" && call["argv"].size() > 1 && call["argv"][1] == "import";
    }
    return count;
  }

  // Checkpoints the links now and applies `wanted` under that record.
  std::pair<std::string, HelperOutcome> checkpointAndApply(const UCLinks& wanted) {
    RPCRequest checkpoint{"checkpoint"};
    checkpoint.plannedLinks = wanted;
    const auto reserved = operations().checkpoint(checkpoint);
    EXPECT_TRUE(reserved);
    RPCRequest apply{"applyLinks"};
    apply.links = wanted;
    apply.token = reserved ? reserved->token : std::nullopt;
    return {apply.token.value_or(""), operations().applyLinks(apply)};
  }

  testing::SimulatedMac mac_;
  testing::ScopedHome scoped_{mac_.home()};
  platform::sim::SimHome home_{mac_.home()};
  platform::ManualClock clock_;
  platform::sim::SimDisplayConfiguration configuration_{home_, clock_};
  std::function<void()> duringVerify_;
};

TEST_F(LayoutLinksSimTest, AVerificationThatCannotReadPutsThePreviousLinksBack) {
  const UCLinks before = linksNow();
  const UCLinks wanted = {{{kLinksDevA, kLinksDisplayA, {"right", 0.25}}, {kLinksDevB, kLinksDisplayB, {"left", 0.75}}}};
  duringVerify_ = [this] { sim({"fault", "add", "api:prefs.synchronize", "--error", "failed", "--count", "1"}); };

  const auto [token, applied] = checkpointAndApply(wanted);
  ASSERT_FALSE(applied);
  EXPECT_EQ(replyError(applied.error()), "유니버설 컨트롤 설정에 접근할 수 없습니다.");
  EXPECT_EQ(UCConfiguration::canonical(linksNow()), UCConfiguration::canonical(before));
  EXPECT_EQ(imports(), 2u);
  const auto record = platform::readFileContents((dataDirectory() / "transactions" / (token + ".json")).string());
  ASSERT_TRUE(record);
  EXPECT_EQ(json::decode<Backup>(*record)->appliedLinks, wanted);
}

TEST_F(LayoutLinksSimTest, LinksTheDeskRevertedByItselfAreLeftAlone) {
  const UCLinks wanted = {{{kLinksDevA, kLinksDisplayA, {"right", 0.25}}, {kLinksDevB, kLinksDisplayB, {"left", 0.75}}}};
  sim({"desk", "revert-after", "3"});
  const auto [token, applied] = checkpointAndApply(wanted);
  ASSERT_FALSE(applied);
  EXPECT_EQ(replyError(applied.error()), "다른 Mac과 동기화 후 배치가 달라졌습니다. 원래 배치로 복원합니다.");
  EXPECT_EQ(imports(), 1u);
}

}  // namespace
}  // namespace tw
