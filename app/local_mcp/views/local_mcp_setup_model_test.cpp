// The approval sheet's view model over a scripted broker and a hand-moved
// clock: what can be pressed when, the toggle rules, the exact requests,
// the pulse and its expiry, the restart, every failure's text, the two
// "end"s of a close, and answers given as a person would.

#include "app/local_mcp/views/local_mcp_setup_model.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/local_mcp/views/local_mcp_setup_answers.hpp"
#include "app/local_mcp/views/testing_local_mcp_setup.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {
namespace {

using Reply = LocalMCPSetupModel::Reply;
using Kind = LocalMCPSetupToggle::Kind;

const std::string kCode = "ABCDEFGHIJKLMNOPQRSTUV";  // 22 characters

Reply refusedReply() { return ScriptedLocalMCPBroker::refused(); }

class LocalMCPSetupModelTest : public EventLoopTest {
 protected:
  void TearDown() override {
    model_.reset();
    drain();
  }

  LocalMCPSetupModel& open(std::vector<std::string> tools = localMCPSetupOfferedTools()) {
    LocalMCPSetupModel::Services services{broker_.call(), &clock_, [this] { ++dismissals_; }};
    model_ = std::make_unique<LocalMCPSetupModel>("M-1", std::move(tools), std::move(services));
    drain();
    return *model_;
  }

  // Opened and matched for `kCode`.
  LocalMCPSetupModel& matched(std::vector<std::string> tools = localMCPSetupOfferedTools()) {
    auto& model = open(std::move(tools));
    model.setCodeText(kCode);
    model.lookup();
    drain();
    EXPECT_TRUE(model.state().matched);
    return model;
  }

  size_t count(const std::string& action) const { return broker_.count(action); }
  json::Json last(const std::string& action) const { return broker_.last(action); }

  ScriptedLocalMCPBroker broker_;
  std::vector<json::Json>& requests_ = broker_.requests;
  std::map<std::string, std::deque<Reply>>& replies_ = broker_.replies;
  std::map<std::string, TaskHandle>& gates_ = broker_.gates;
  int dismissals_ = 0;
  std::unique_ptr<LocalMCPSetupModel> model_;
};

TEST_F(LocalMCPSetupModelTest, TheCodeIsCountedInUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string code;
    bool enabled;
  };
  const std::vector<Case> cases{
      {"21", std::string(21, 'a'), false},
      {"22", std::string(22, 'a'), true},
      {"23", std::string(23, 'a'), false},
      // 23 UTF-16 units, 22 characters: "é" written as "e" and U+0301.
      {"combining mark", std::string(21, 'a') + "e\xCC\x81", true},
      {"Hangul", std::string(20, 'a') + "한글", true},
      {"empty", "", false},
  };
  auto& model = open();
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    model.setCodeText(item.code);
    EXPECT_EQ(model.canLookup(), item.enabled);
  }
}

TEST_F(LocalMCPSetupModelTest, LookupIsDisabledWhileBusyAndOnceTheLeaseExpired) {
  auto& model = open();
  gates_.emplace("lookup", TaskHandle());
  model.setCodeText(kCode);
  model.lookup();
  drain();
  EXPECT_TRUE(model.state().busy);
  EXPECT_FALSE(model.canLookup());
  model.lookup();
  EXPECT_EQ(count("lookup"), 1u) << "a disabled button starts nothing";
  gates_.at("lookup").finish();
  drain();
  EXPECT_TRUE(model.canLookup());

  replies_["pulse"].push_back(refusedReply());
  advance(std::chrono::seconds(2));
  EXPECT_FALSE(model.canLookup());
  EXPECT_FALSE(model.codeEditable());
}

TEST_F(LocalMCPSetupModelTest, TypingAfterAMatchHidesTheChoicesAndDisablesApproval) {
  auto& model = matched();
  model.setToggle(Kind::tool, "twk_status", true);
  EXPECT_TRUE(model.canApprove());
  EXPECT_FALSE(model.state().toggles().empty());
  model.setCodeText(kCode + "x");
  EXPECT_FALSE(model.matched());
  EXPECT_FALSE(model.canApprove());
  EXPECT_TRUE(model.state().toggles().empty()) << "no choices and no picker";
}

TEST_F(LocalMCPSetupModelTest, TogglesAddWhatAToolRequiresAndRemoveWhatRequiresIt) {
  using Set = std::set<std::string>;
  struct Step {
    std::string tool;
    bool on;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Set selected;
  };
  const std::vector<Case> cases{
      {"capture brings its hidden tools", {{"twk_capture", true}},
       {"twk_capture", "twk_capture_chunk", "twk_capture_release"}},
      {"a change brings its reads", {{"twk_display_configure", true}},
       {"twk_display_configure", "twk_displays", "twk_display_modes"}},
      {"a read off takes what requires it",
       {{"twk_display_configure", true}, {"twk_display_role", true}, {"twk_status", true}, {"twk_displays", false}},
       {"twk_display_modes", "twk_status"}},
      {"layout read off takes layout change", {{"twk_layout_configure", true}, {"twk_layout", false}}, {}},
      {"a change off keeps its reads", {{"twk_layout_configure", true}, {"twk_layout_configure", false}},
       {"twk_layout"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& model = matched();
    for (const auto& step : item.steps) model.setToggle(Kind::tool, step.tool, step.on);
    EXPECT_EQ(model.state().selected, item.selected);
  }
}

TEST_F(LocalMCPSetupModelTest, ApproveSendsEverySetSortedThenEndsTwiceAndCloses) {
  auto& model = matched();
  model.setToggle(Kind::tool, "twk_key", true);
  model.setToggle(Kind::tool, "twk_capture", true);
  model.choosePeriod(1);  // "5분"
  model.approve();
  drain();
  EXPECT_EQ(last("approve").dump(),
            R"({"action":"approve","connectionId":")" + kCode +
                R"(","durationSeconds":300,"managementId":"M-1","screens":[],"sharedPublications":[],)"
                R"("sharedReads":[],"shortcutFields":[],"tools":["twk_capture","twk_capture_chunk",)"
                R"("twk_capture_release","twk_key"]})");
  EXPECT_EQ(dismissals_, 1);
  EXPECT_EQ(count("end"), 1u) << "from finish";
  model_.reset();
  drain();
  EXPECT_EQ(count("end"), 2u) << "and from the leave hook";
  EXPECT_EQ(last("end"), json::Json::parse(R"({"action":"end","managementId":"M-1"})"));
}

TEST_F(LocalMCPSetupModelTest, ApprovalListsComeSortedWhateverTheOrderOfTheClicks) {
  auto& model = matched();
  for (const char* key : {"size", "layout", "names"}) model.setToggle(Kind::read, key, true);
  for (const char* key : {"shortcuts", "size", "inventory"}) {
    model.setToggle(key == std::string("inventory") ? Kind::inventory : Kind::publication, key, true);
  }
  model.setToggle(Kind::shortcut, "local", true);
  model.setToggle(Kind::shortcut, "all", true);
  model.setToggle(Kind::tool, "twk_text_size", true);
  model.setToggle(Kind::tool, "twk_display_names", true);
  model.approve();
  drain();
  const json::Json sent = last("approve");
  EXPECT_EQ(sent["sharedReads"], json::Json::parse(R"(["layout","names","size"])"));
  EXPECT_EQ(sent["sharedPublications"], json::Json::parse(R"(["inventory","shortcuts","size"])"));
  EXPECT_EQ(sent["shortcutFields"], json::Json::parse(R"(["all","local"])"));
  EXPECT_EQ(sent["tools"], json::Json::parse(R"(["twk_display_names","twk_text_size"])"));
  EXPECT_TRUE(sent["durationSeconds"].is_null()) << "\"이 연결 동안\"";
}

TEST_F(LocalMCPSetupModelTest, TheSharedDeskSectionFollowsTheToolsAndTheChoices) {
  auto& plain = matched({"twk_status", "twk_key", "twk_capture"});
  EXPECT_FALSE(plain.state().showsSharedSection());
  for (const auto& toggle : plain.state().toggles()) {
    EXPECT_TRUE(toggle.kind == Kind::tool || toggle.kind == Kind::period) << toggle.label;
  }

  replies_["lookup"].push_back(json::Json::parse(
      R"({"connectionId":")" + kCode + R"(","profileName":"Default","screens":[{"id":"S1","name":"Left"},{"id":"S2"}]})"));
  auto& model = matched({"twk_layout"});
  EXPECT_TRUE(model.state().showsSharedSection()) << "a hidden or shown tool of a group opens it";
  EXPECT_FALSE(model.state().showsScreens());
  model.setToggle(Kind::inventory, "inventory", true);
  EXPECT_TRUE(model.state().showsScreens()) << "inventory is not \"shortcuts\"";
  EXPECT_TRUE(model.state().showsPublicationCaption());
  EXPECT_EQ(model.state().screenEntries(),
            (std::vector<std::pair<std::string, std::string>>{{"S1", "Left"}, {"S2", "S2"}}));

  model.setToggle(Kind::inventory, "inventory", false);
  model.setToggle(Kind::read, "shortcuts", true);
  model.setToggle(Kind::publication, "shortcuts", true);
  EXPECT_FALSE(model.state().showsScreens());
  std::vector<std::string> shortcuts;
  for (const auto& toggle : model.state().toggles()) {
    if (toggle.kind == Kind::shortcut) shortcuts.push_back(toggle.label);
    EXPECT_NE(toggle.kind, Kind::screen);
  }
  ASSERT_EQ(shortcuts.size(), 7u);
  EXPECT_EQ(shortcuts.front(), "이 Mac 화면 끄기");
  EXPECT_EQ(shortcuts.back(), "알림 닫기 키 조합");
}

TEST_F(LocalMCPSetupModelTest, ALookupReplyIsReadLeniently) {
  struct Case {
    const char* name;
    std::string extra;
    size_t screens;
    std::string profile;
    std::optional<std::string> work;
  };
  const std::vector<Case> cases{
      {"bare", "", 0, "", std::nullopt},
      {"profile not a text", R"(,"profileName":7)", 0, "", std::nullopt},
      {"screens not maps of texts", R"(,"screens":[{"id":1}])", 0, "", std::nullopt},
      {"whole", R"(,"profileName":"P","screens":[{"id":"S1"}],"workDisplay":{"uuid":"U"})", 1, "P",
       "등록된 작업 화면 하나: U"},
      {"work display without uuid", R"(,"workDisplay":{})", 0, "", std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    replies_["lookup"].push_back(json::Json::parse(R"({"connectionId":")" + kCode + "\"" + item.extra + "}"));
    auto& model = matched();
    EXPECT_EQ(model.state().screens.size(), item.screens);
    EXPECT_EQ(model.state().profile, item.profile);
    EXPECT_EQ(model.state().workSummary, item.work);
    EXPECT_FALSE(model.hasError());
  }
}

TEST_F(LocalMCPSetupModelTest, FailuresShowTheirOwnMessages) {
  {
    SCOPED_TRACE("lookup answered after the code changed");
    auto& model = open();
    gates_["lookup"] = TaskHandle();
    model.setCodeText(kCode);
    model.lookup();
    drain();
    model.setCodeText(std::string(22, 'z'));
    gates_["lookup"].finish();
    drain();
    gates_.erase("lookup");
    EXPECT_FALSE(model.matched());
    EXPECT_EQ(model.error().toStdString(), "현재 연결을 확인하지 못했습니다.");
    EXPECT_FALSE(model.state().busy);
  }
  {
    SCOPED_TRACE("lookup refused, or answered for another connection");
    for (const Reply& reply : {refusedReply(), Reply(json::Json{{"connectionId", "other"}}), Reply(json::Json::object())}) {
      auto& model = open();
      replies_["lookup"].push_back(reply);
      model.setCodeText(kCode);
      model.lookup();
      drain();
      EXPECT_EQ(model.error().toStdString(), "현재 연결을 확인하지 못했습니다.");
    }
  }
  {
    SCOPED_TRACE("approve refused");
    auto& model = matched();
    model.setToggle(Kind::tool, "twk_status", true);
    replies_["approve"].push_back(refusedReply());
    model.approve();
    drain();
    EXPECT_FALSE(model.matched());
    EXPECT_EQ(model.error().toStdString(),
              "프로필·화면·등록 또는 연결 상태가 바뀌었거나 선택한 권한이 맞지 않습니다. 연결 확인을 다시 해 주세요.");
    EXPECT_EQ(dismissals_, 0);
    EXPECT_EQ(model.state().selected, std::set<std::string>{"twk_status"}) << "kept, hidden";
  }
  {
    SCOPED_TRACE("revoke refused");
    auto& model = matched();
    replies_["revoke"].push_back(refusedReply());
    model.revoke();
    drain();
    EXPECT_TRUE(model.matched());
    EXPECT_EQ(model.error().toStdString(), "연결을 철회하지 못했습니다.");
    EXPECT_FALSE(model.state().busy);
    model.revoke();
    drain();
    EXPECT_EQ(last("revoke"), json::Json::parse(R"({"action":"revoke","connectionId":")" + kCode +
                                                R"(","managementId":"M-1"})"));
    EXPECT_EQ(dismissals_, 1) << "a revocation closes the sheet";
  }
}

TEST_F(LocalMCPSetupModelTest, ThePulseRunsEveryTwoSecondsUntilItFailsAndARestartRenewsIt) {
  auto& model = matched();
  EXPECT_EQ(count("pulse"), 1u) << "at once";
  EXPECT_EQ(last("pulse").dump(), R"({"action":"pulse","managementId":"M-1"})");
  advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(count("pulse"), 1u);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(count("pulse"), 2u);

  model.setToggle(Kind::tool, "twk_status", true);
  model.setToggle(Kind::read, "layout", true);
  replies_["pulse"].push_back(refusedReply());
  advance(std::chrono::seconds(2));
  EXPECT_EQ(count("pulse"), 3u);
  EXPECT_TRUE(model.state().selected.empty());
  EXPECT_TRUE(model.state().reads.empty());
  EXPECT_FALSE(model.matched());
  EXPECT_FALSE(model.codeEditable());
  EXPECT_FALSE(model.canLookup());
  EXPECT_FALSE(model.canApprove());
  EXPECT_TRUE(model.showsRestart());
  EXPECT_EQ(model.error().toStdString(), "승인 준비가 만료되었거나 세션 상태가 바뀌었습니다. 다시 준비해 주세요.");
  advance(std::chrono::seconds(10));
  EXPECT_EQ(count("pulse"), 3u) << "the loop ended";

  {
    SCOPED_TRACE("restart refused");
    replies_["begin"].push_back(refusedReply());
    model.restart();
    drain();
    EXPECT_EQ(model.error().toStdString(), "승인 준비를 다시 시작하지 못했습니다. 다른 승인 창을 닫고 다시 시도해 주세요.");
    EXPECT_TRUE(model.showsRestart());
    replies_["begin"].push_back(json::Json{{"managementId", 2}});
    model.restart();
    drain();
    EXPECT_EQ(model.error().toStdString(), "승인 준비를 다시 시작하지 못했습니다. 다른 승인 창을 닫고 다시 시도해 주세요.");
  }
  requests_.clear();
  replies_["begin"].push_back(json::Json{{"managementId", "M-2"}});
  model.restart();
  drain();
  ASSERT_GE(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].dump(), R"({"action":"end","managementId":"M-1"})");
  EXPECT_EQ(requests_[1].dump(), R"({"action":"begin"})");
  EXPECT_TRUE(model.codeEditable());
  EXPECT_FALSE(model.hasError());
  EXPECT_EQ(model.code().toStdString(), kCode) << "the code stays";
  EXPECT_TRUE(model.canLookup()) << "and can be looked up again";
  advance(std::chrono::seconds(2));
  EXPECT_EQ(last("pulse").dump(), R"({"action":"pulse","managementId":"M-2"})");
  const size_t pulses = count("pulse");
  advance(std::chrono::seconds(2));
  EXPECT_EQ(count("pulse"), pulses + 1) << "one loop, not two";
  model.lookup();
  drain();
  EXPECT_TRUE(model.matched());
  EXPECT_EQ(last("lookup")["managementId"], "M-2");
}

TEST_F(LocalMCPSetupModelTest, APulseInFlightLeavesBusyAlone) {
  auto& model = open();
  gates_["lookup"] = TaskHandle();
  model.setCodeText(kCode);
  model.lookup();
  replies_["pulse"].push_back(refusedReply());
  advance(std::chrono::seconds(2));
  EXPECT_FALSE(model.state().preparationValid);
  EXPECT_TRUE(model.state().busy) << "the lookup is still out";
  gates_["lookup"].finish();
  drain();
  EXPECT_FALSE(model.state().busy);
}

TEST_F(LocalMCPSetupModelTest, CancelEndsTwiceAndAClosedSheetsTasksEndQuietly) {
  auto& model = open();
  gates_["lookup"] = TaskHandle();
  model.setCodeText(kCode);
  model.lookup();
  model.finish();
  drain();
  EXPECT_EQ(dismissals_, 1) << "even while a request is out";
  EXPECT_EQ(count("end"), 1u);
  model_.reset();
  drain();
  EXPECT_EQ(count("end"), 2u);
  gates_["lookup"].finish();
  advance(std::chrono::seconds(10));
  EXPECT_EQ(count("pulse"), 1u) << "closing stopped the pulse";
}

TEST_F(LocalMCPSetupModelTest, APersonAnswersTheSheetThroughItsOwnOperations) {
  auto& model = open({"twk_layout", "twk_layout_configure", "twk_status"});
  LocalMCPSetupAnswers answers(model);
  auto controls = answers.controls();
  EXPECT_EQ(controls.message, "로컬 MCP 연결");
  ASSERT_EQ(controls.fields.size(), 1u);
  EXPECT_EQ(controls.fields[0].label, "연결 코드");
  std::vector<std::string> buttons;
  for (const auto& button : controls.buttons) buttons.push_back(button.title + (button.enabled ? "" : " (off)"));
  EXPECT_EQ(buttons, (std::vector<std::string>{"연결 확인 (off)", "취소", "허용 (off)"}));

  platform::AlertAnswer check;
  check.button = "연결 확인";
  check.fields = {{"연결 코드", kCode}};
  auto stepped = answers.answer(check);
  ASSERT_TRUE(stepped) << stepped.error();
  EXPECT_FALSE(*stepped) << "the sheet stays";
  drain();
  ASSERT_TRUE(model.matched());

  std::vector<std::string> switches;
  for (const auto& item : answers.controls().switches) switches.push_back(item.title);
  for (const char* label : {"배치 조회", "배치 변경", "연결 상태", "배치: 조회", "배치: 게시", "공유 단축키 7개: 게시",
                            "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)", "허용 기간: 5분"}) {
    EXPECT_NE(std::find(switches.begin(), switches.end(), label), switches.end()) << label;
  }

  platform::AlertAnswer refused;
  refused.button = "허용";
  refused.switches = {{"배치: 조회", true}};
  EXPECT_EQ(answers.answer(refused).error(), "the button \"허용\" is disabled");
  EXPECT_TRUE(model.state().reads.empty()) << "a refused answer changes nothing";
  refused.switches = {{"없는 것", true}};
  EXPECT_FALSE(answers.answer(refused));

  platform::AlertAnswer approve;
  approve.button = "허용";
  approve.switches = {{"배치 변경", true}, {"배치: 조회", true}, {"허용 기간: 15분", true}};
  auto approved = answers.answer(approve);
  ASSERT_TRUE(approved) << approved.error();
  drain();
  const json::Json sent = last("approve");
  EXPECT_EQ(sent["tools"], json::Json::parse(R"(["twk_layout","twk_layout_configure"])"));
  EXPECT_EQ(sent["sharedReads"], json::Json::parse(R"(["layout"])"));
  EXPECT_EQ(sent["durationSeconds"], 900);
  EXPECT_EQ(dismissals_, 1);
}

}  // namespace
}  // namespace tw::testing
