#include "remote_modes/remote_agent_mode_panel_choice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "remote/agent/testing_physical_panel_desk.hpp"

namespace tw::RemoteAgentModeConfiguration {
namespace {

constexpr const char* kA = "A1111111-1111-4111-8111-111111111111";
constexpr const char* kB = "B2222222-2222-4222-8222-222222222222";
constexpr const char* kC = "05555555-5555-4555-8555-555555555555";

using AgentModePanelChoice = testing::PhysicalPanelDeskTest;

std::vector<std::string> uuidsOf(const std::vector<PanelBinding>& list) {
  std::vector<std::string> uuids;
  for (const auto& binding : list) uuids.push_back(binding.uuid);
  return uuids;
}

// The desk's two monitors, A named and B unnamed, and a third, C.
TEST_F(AgentModePanelChoice, MonitorsAreListedByUUIDWithTheirNamesAndIdentities) {
  ASSERT_EQ(command({"display", "set", std::to_string(numberOf(kPanelA)), "name", "A"}).exit, 0);
  ASSERT_EQ(command({"display", "set", std::to_string(numberOf(kPanelB)), "name", "none"}).exit, 0);
  addMonitor(kC, 3333, {"--name", "C"});
  const auto listed = bindings(std::nullopt, displays_);
  ASSERT_TRUE(listed) << listed.error();
  // C, added last, sorts first.
  EXPECT_EQ(uuidsOf(*listed), (std::vector<std::string>{kC, kPanelA, kPanelB}));
  EXPECT_EQ((*listed)[0].name, "C");
  EXPECT_EQ((*listed)[1].name, "A");
  EXPECT_EQ((*listed)[2].name, unnamedMonitor);
  EXPECT_EQ((*listed)[1].id, numberOf(kPanelA));
  EXPECT_TRUE((*listed)[0].identity.ends_with(":3333")) << (*listed)[0].identity;

  // Leaving the work display out gives the list from before it existed.
  addMonitor(kWork, 4444);
  const auto without = bindings(numberOf(kWork), displays_);
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, *listed);
}

TEST_F(AgentModePanelChoice, ADisplayThatCannotBeEnrolledRefusesTheWholeList) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Row> rows = {
      {"a built-in screen", [&] { ASSERT_EQ(command({"display", "add", "--builtin"}).exit, 0); }},
      {"two mirrored monitors",
       [&] {
         addMonitor(kPanelB, 2222);
         ASSERT_EQ(command({"display", "set", std::to_string(numberOf(kPanelB)), "mirror",
                            std::to_string(numberOf(kPanelA))})
                       .exit,
                   0);
       }},
      {"a monitor without a serial number", [&] { addMonitor(kPanelB, 0); }},
      {"no display at all",
       [&] { ASSERT_EQ(command({"display", "remove", std::to_string(numberOf(kPanelA))}).exit, 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const uint32_t number : displays_.online().numbers) {
      ASSERT_EQ(command({"display", "remove", std::to_string(number)}).exit, 0);
    }
    addMonitor(kPanelA, 1111);
    row.arrange();
    const auto listed = bindings(std::nullopt, displays_);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), RemoteFailure::unsupported);
  }
}

TEST(AgentModePanelChoices, TheTestButtonNeedsEveryBoxAndVirtualDisplays) {
  struct Row {
    bool allowed;
    std::vector<bool> boxes;
    bool enabled;
  };
  const std::vector<Row> rows = {
      {true, {true, true, true}, true},  {true, {true, true, false}, false}, {true, {false, false, false}, false},
      {true, {}, false},                 {false, {true, true, true}, false},
  };
  for (const auto& row : rows) {
    const PanelChoices choices{row.allowed, row.boxes};
    EXPECT_EQ(choices.primaryEnabled(), row.enabled);
    EXPECT_EQ(choices.update(row.boxes), (std::vector<bool>{row.enabled, true, true}));
  }
}

TEST(AgentModePanelChoices, TheDialogsSayWhatTheTestDoesAndAskForEveryMonitor) {
  const std::vector<PanelBinding> three = {{1, kA, "1:1:1", "A"}, {2, kB, "1:1:2", "B"}, {3, kC, "1:1:3", "C"}};
  const platform::Alert choice = choiceAlert(three, PanelChoices{true, {false, false, false}});
  EXPECT_EQ(choice.message, "모니터 절전 중 원격 작업");
  EXPECT_EQ(choice.informativeText,
            "이미 로그인한 같은 GUI에서 별도 작업 화면을 만듭니다. 배치가 바뀔 수 있으며 현장 사람이 모니터를 깨울 수 "
            "있습니다. 잠금 해제나 에이전트 전용 격리가 아닙니다.\n\n"
            "아래 외장 모니터를 모두 직접 선택하시면 짧게 절전시킨 뒤 독립 감시자가 다시 켭니다. 전원 버튼으로 직접 "
            "복구할 수 있을 때만 시험해 주세요. 실제 꺼짐과 복구를 확인한 뒤에만 저장합니다. 내장 화면·모델이 불분명한 "
            "연결은 지원하지 않습니다.");
  EXPECT_EQ(choice.buttons, (std::vector<std::string>{"선택한 모니터 절전·복구 시험", "이 모드 끄기", "취소"}));
  EXPECT_EQ(choice.switches, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(choice.accessorySize, (platform::AlertAccessorySize{420, 78}));
  ASSERT_TRUE(choice.enabledButtons);
  EXPECT_FALSE(choice.enabledButtons({true, true, false})[0]);
  EXPECT_TRUE(choice.enabledButtons({true, true, true})[0]);

  const platform::Alert empty = choiceAlert({}, PanelChoices{false, {}});
  EXPECT_TRUE(empty.switches.empty());
  EXPECT_EQ(empty.accessorySize, (platform::AlertAccessorySize{420, 26}));
  EXPECT_FALSE(empty.enabledButtons({})[0]);

  const platform::Alert confirmation = confirmationAlert();
  EXPECT_EQ(confirmation.message, "모든 실물 모니터가 꺼졌다가 다시 켜졌습니까?");
  EXPECT_EQ(confirmation.informativeText,
            "화면의 검은 그림이 아니라 실제 패널이 절전했고, 전원과 원래 화면이 복구된 것을 직접 확인한 경우에만 저장해 "
            "주세요.");
  EXPECT_EQ(confirmation.buttons, (std::vector<std::string>{"모든 모니터의 실제 절전·복구 확인", "저장하지 않기"}));
}

}  // namespace
}  // namespace tw::RemoteAgentModeConfiguration
