// The approval sheet listed on the simulated Mac and answered from outside
// the program with `tarnwick-sim alert list|answer`, as a person at the Mac
// would: its buttons, the code field and every toggle by label; a lookup
// keeps it listed under the same id; an approval goes out through the
// sheet's own requests.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/local_mcp/views/testing_local_mcp_setup.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

const std::string kAnsweredCode = "QWERTYUIOPASDFGHJKLZXC";

class LocalMCPSetupAnswersTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
  }

  // `tarnwick-sim` with `args` (and `input`), while this loop serves the
  // sheet's answers.
  ProgramRun sim(const QStringList& args, const std::string& input = {}) {
    auto running = std::async(std::launch::async, [this, args, input] {
      return runBuilt("tarnwick-sim", args, mac_.home(), input);
    });
    EXPECT_TRUE(spinUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          40'000));
    return running.get();
  }

  json::Json listed() {
    const auto run = sim({"alert", "list", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }

  SimulatedMac mac_;
  ScriptedLocalMCPBroker broker_;
  int dismissals_ = 0;
};

TEST_F(LocalMCPSetupAnswersTest, APersonChecksTheCodeAndApprovesFromOutside) {
  LocalMCPSetupModel::Services services{broker_.call(), &clock_, [this] { ++dismissals_; }};
  LocalMCPSetupModel model("M-1", localMCPSetupOfferedTools(), std::move(services));
  {
    const ScopedHome onTheMac(mac_.home());
    const auto presented = model.present();
    ASSERT_TRUE(presented) << presented.error();
  }
  const QString id = QString::fromStdString(model.presentedID());

  auto sheets = listed();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]["kind"], "sheet");
  EXPECT_EQ(sheets[0]["message"], "로컬 MCP 연결");
  EXPECT_EQ(sheets[0]["buttons"], json::Json::parse(R"([{"title":"연결 확인","enabled":false},)"
                                                     R"({"title":"취소","enabled":true},{"title":"허용","enabled":false}])"));
  EXPECT_EQ(sheets[0]["fields"][0]["label"], "연결 코드");

  const auto checked = sim({"alert", "answer", id, "연결 확인", "--field", "연결 코드"}, kAnsweredCode + "\n");
  ASSERT_EQ(checked.exit, 0) << checked.err;
  drain();
  EXPECT_EQ(broker_.last("lookup")["connectionId"], kAnsweredCode) << "the code as typed";
  ASSERT_TRUE(model.matched());

  const auto lines = sim({"alert", "list"});
  EXPECT_NE(lines.out.find(id.toStdString() + " sheet"), std::string::npos) << "listed under the same id: " << lines.out;
  for (const char* label : {"\"배치: 조회\" off", "\"배치: 게시\" off", "\"배치 조회\" off", "\"화면 캡처와 이미지 전송\" off",
                            "\"설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)\" off", "\"철회\""}) {
    EXPECT_NE(lines.out.find(label), std::string::npos) << label << " in " << lines.out;
  }

  const auto refused = sim({"alert", "answer", id, "허용"});
  EXPECT_NE(refused.exit, 0) << "nothing chosen yet";
  const auto approved = sim({"alert", "answer", id, "허용", "--set", "키 입력·앱 명령 실행=on", "--set",
                             "배치: 조회=on", "--set", "허용 기간: 1시간=on"});
  ASSERT_EQ(approved.exit, 0) << approved.err;
  drain();
  const json::Json sent = broker_.last("approve");
  EXPECT_EQ(sent["tools"], json::Json::parse(R"(["twk_key"])"));
  EXPECT_EQ(sent["sharedReads"], json::Json::parse(R"(["layout"])"));
  EXPECT_EQ(sent["durationSeconds"], 3600);
  EXPECT_EQ(dismissals_, 1);
}

}  // namespace
}  // namespace tw::testing
