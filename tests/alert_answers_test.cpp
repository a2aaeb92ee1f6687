// Alerts that a program shows on the simulated Mac, listed and answered from
// outside it with `tarnwick-sim alert list|answer`, as a person at the Mac
// would answer them.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <sstream>

#include <future>

#include "base/json_coding.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/apps/sim_alerts.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

// Bounds for a real process on a busy machine; reached only by a hang.
constexpr int kAlertStartMs = realTimeLimit(10'000);
constexpr int kAlertProcessMs = realTimeLimit(20'000);

class AlertAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }
  void TearDown() override {
    for (auto& program : programs_) {
      program->kill();
      program->waitForFinished();
    }
  }

  // Starts the alert program as a process of the Mac.
  QProcess& start(const QStringList& args) {
    programs_.push_back(std::make_unique<QProcess>());
    QProcess& program = *programs_.back();
    EXPECT_TRUE(mac_.start(program, "tw_alert_program", args, kAlertStartMs));
    return program;
  }

  json::Json list() const {
    const auto run = mac_.sim({"alert", "list", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }

  // The open alerts once `count` of them are listed (each look is a run of
  // `alert list`); the limit only guards against a hang.
  json::Json waitForAlerts(size_t count = 1) const {
    QElapsedTimer elapsed;
    elapsed.start();
    json::Json alerts;
    while (elapsed.elapsed() < kAlertProcessMs) {
      alerts = list();
      if (alerts.is_array() && alerts.size() == count) return alerts;
    }
    ADD_FAILURE() << "not listed: " << alerts.dump();
    return json::Json::array();
  }

  ProgramRun answer(const json::Json& alert, const QStringList& words, const std::string& input = {}) const {
    QStringList args = {"alert", "answer", QString::fromStdString(alert.value("id", ""))};
    args += words;
    return runBuilt("tarnwick-sim", args, mac_.home(), input);
  }

  // The program's last line, once it has ended.
  static json::Json ended(QProcess& program) {
    EXPECT_TRUE(program.waitForFinished(kAlertProcessMs));
    std::string out = program.readAllStandardOutput().toStdString();
    std::istringstream lines(out);
    json::Json last;
    for (std::string line; std::getline(lines, line);) last = json::Json::parse(line, nullptr, false);
    return last;
  }

  std::string fileText(const json::Json& alert) const {
    return mac_.stateText("alerts/" + alert.value("id", "") + ".json");
  }

  SimulatedMac mac_;
  std::vector<std::unique_ptr<QProcess>> programs_;
};

TEST_F(AlertAnswersTest, EachButtonAnsweredFromOutsideTakesItsOwnPath) {
  for (const std::string button : {"Deny", "Allow"}) {
    QProcess& program = start({"--button", "Allow", "--button", "Deny"});
    const auto alerts = waitForAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    const auto& alert = alerts[0];
    EXPECT_EQ(alert["message"], "Allow the remote controller?");
    EXPECT_EQ(alert["informativeText"], "It asks to control this Mac.");
    EXPECT_EQ(alert["program"], "tw_alert_program");
    EXPECT_EQ(alert["pid"], program.processId());
    EXPECT_EQ(alert["buttons"], json::Json::parse(R"([{"title":"Allow","enabled":true},{"title":"Deny","enabled":true}])"));
    EXPECT_EQ(alert["hasField"], false);
    const auto lines = mac_.sim({"alert", "list"});
    EXPECT_NE(lines.out.find("buttons: \"Allow\", \"Deny\""), std::string::npos) << lines.out;

    const auto answered = answer(alert, {QString::fromStdString(button)});
    EXPECT_EQ(answered.exit, 0) << answered.err;
    EXPECT_EQ(ended(program)["button"], button);
    EXPECT_TRUE(list().empty()) << "an answered alert goes away";
  }
}

TEST_F(AlertAnswersTest, ASecureFieldsTextReachesOnlyTheProgram) {
  const std::string secret = "correct horse 7";
  QProcess& program = start({"--button", "Sign In", "--button", "Cancel", "--field", "Account", "--secure-field",
                             "Password"});
  const auto alert = waitForAlerts()[0];
  EXPECT_EQ(alert["hasField"], true);
  EXPECT_EQ(alert["fields"],
            json::Json::parse(R"([{"label":"Account","secure":false},{"label":"Password","secure":true}])"));

  const auto missing = answer(alert, {"Sign In", "--field", "Password", "--field", "Account"}, secret + "\n");
  EXPECT_EQ(missing.exit, 2) << "a text for each --field on standard input";
  const auto answered = answer(alert, {"Sign In", "--field", "Password", "--field", "Account"}, secret + "\nmia\n");
  EXPECT_EQ(answered.exit, 0) << answered.err;
  EXPECT_EQ(answered.out.find(secret), std::string::npos);
  const auto response = ended(program);
  EXPECT_EQ(response["button"], "Sign In");
  EXPECT_EQ(response["fields"], json::Json::parse(R"(["mia","correct horse 7"])"));
  EXPECT_EQ(program.readAllStandardError().toStdString().find(secret), std::string::npos);
  // Nothing of the Mac's state holds it, nor ever held it as a file.
  EXPECT_TRUE(mac_.filesHolding(secret).empty());
}

TEST_F(AlertAnswersTest, AButtonTheSwitchesKeepDisabledIsRefusedAndTheAlertStaysAsItWas) {
  QProcess& program = start({"--button", "Allow", "--button", "Deny", "--switch", "Screen", "--switch", "Input",
                             "--switch", "Files", "--first-needs-all-switches"});
  const auto alert = waitForAlerts()[0];
  EXPECT_EQ(alert["buttons"][0]["enabled"], false);
  const std::string before = fileText(alert);

  struct Refusal {
    QStringList words;
    std::string error;
  };
  for (const auto& refusal : std::vector<Refusal>{
           {{"Allow", "--set", "Screen=on", "--set", "Input=on"}, "the button \"Allow\" is disabled"},
           {{"Later"}, "no button \"Later\""},
           {{"Deny", "--set", "Camera=on"}, "no switch \"Camera\""},
           {{"Deny", "--field", "Password"}, "no field \"Password\""}}) {
    const auto run = answer(alert, refusal.words, "x\n");
    EXPECT_EQ(run.exit, 1) << refusal.words.join(' ').toStdString();
    EXPECT_NE(run.err.find(refusal.error), std::string::npos) << run.err;
  }
  EXPECT_EQ(fileText(alert), before) << "refused answers change nothing";
  EXPECT_EQ(mac_.sim({"alert", "answer", "999999-1", "Allow"}).exit, 1);

  const auto answered = answer(alert, {"Allow", "--set", "Screen=on", "--set", "Input=on", "--set", "Files=on"});
  EXPECT_EQ(answered.exit, 0) << answered.err;
  const auto response = ended(program);
  EXPECT_EQ(response["button"], "Allow");
  EXPECT_EQ(response["switches"], json::Json::parse("[true,true,true]"));
}

TEST_F(AlertAnswersTest, TheProgramsDeadlineRemovesTheAlertAndALateAnswerIsRefused) {
  QProcess& program = start({"--button", "Allow", "--button", "Deny", "--deadline", "30"});
  const auto alert = waitForAlerts()[0];
  ASSERT_EQ(mac_.sim({"clock", "advance", "31s"}).exit, 0);
  EXPECT_TRUE(ended(program)["button"].is_null()) << "it ended unanswered";
  EXPECT_TRUE(list().empty());
  const auto late = answer(alert, {"Allow"});
  EXPECT_EQ(late.exit, 1);
  EXPECT_NE(late.err.find("no alert " + alert.value("id", "")), std::string::npos) << late.err;
}

TEST_F(AlertAnswersTest, OneAlertAtATimeAndADeadProgramsAlertIsSwept) {
  QProcess& program = start({"--twice"});
  const auto first = waitForAlerts()[0];
  EXPECT_EQ(first["message"], "Allow the remote controller?") << "the second waits behind the first";
  ASSERT_EQ(answer(first, {"OK"}).exit, 0);
  const auto second = waitForAlerts()[0];
  EXPECT_EQ(second["message"], "A second question");
  EXPECT_NE(second["id"], first["id"]);
  ASSERT_EQ(answer(second, {"OK"}).exit, 0);
  ASSERT_TRUE(program.waitForFinished(kAlertProcessMs));
  const std::string out = program.readAllStandardOutput().toStdString();
  EXPECT_NE(out.find("\"A second question\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Allow the remote controller?\""), std::string::npos) << out;

  QProcess& killed = start({});
  const auto alert = waitForAlerts()[0];
  ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
  ASSERT_TRUE(killed.waitForFinished(kAlertProcessMs));
  EXPECT_TRUE(list().empty()) << "nothing waits for an answer that can never be read";
  EXPECT_FALSE(std::filesystem::exists(mac_.home() + "/.tarnwick-sim/alerts/" + alert.value("id", "") + ".json"));
  EXPECT_EQ(answer(alert, {"OK"}).exit, 1);
}

// A setup sheet with a "Check" step that keeps it open, as a sheet's view
// exposes itself to the facility.
class SetupSheet final : public platform::AnswerablePanel {
 public:
  platform::PanelControls controls() const override {
    return {"Set up the remote Mac", checked ? "The address answers." : "", {{"Check", true}, {"Done", checked}},
            {{"Address", false}}, {{"Remember", remember}}, ""};
  }
  Expected<bool, std::string> answer(const platform::AlertAnswer& answer) override {
    for (const auto& [label, text] : answer.fields) {
      if (label != "Address") return Unexpected{"no field \"" + label + "\""};
    }
    for (const auto& [label, on] : answer.switches) {
      if (label != "Remember") return Unexpected{"no switch \"" + label + "\""};
    }
    if (answer.button == "Done" && !checked) return Unexpected{std::string("the button \"Done\" is disabled")};
    if (answer.button != "Check" && answer.button != "Done") return Unexpected{"no button \"" + answer.button + "\""};
    for (const auto& [label, text] : answer.fields) address = text;
    for (const auto& [label, on] : answer.switches) remember = on;
    checked = checked || answer.button == "Check";
    return answer.button == "Done";
  }
  std::string address;
  bool remember = false;
  bool checked = false;
};

class SheetAnswersTest : public EventLoopTest {};

TEST_F(SheetAnswersTest, ASheetsStepThatKeepsItOpenLeavesItListedAsItNowIs) {
  SimulatedMac mac;
  ASSERT_TRUE(mac.initialized());
  const platform::sim::SimHome home(mac.home());
  SetupSheet sheet;
  bool closed = false;
  auto presented = platform::sim::presentSimPanel(home, sheet, "sheet", [&] { closed = true; });
  ASSERT_TRUE(presented) << presented.error();
  const std::string id = (*presented)->id();
  // The answer waits for the program's word, which its loop gives.
  const auto answerFromOutside = [&](platform::AlertAnswer answer) {
    auto asked = std::async(std::launch::async, [&home, &id, answer] {
      return platform::sim::answerSimAlert(home, id, answer);
    });
    EXPECT_TRUE(spinUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return asked.get();
  };

  platform::AlertAnswer done;
  done.button = "Done";
  EXPECT_EQ(answerFromOutside(done).error(), "the button \"Done\" is disabled");
  platform::AlertAnswer check;
  check.button = "Check";
  check.fields = {{"Address", "mac-b.sim"}};
  check.switches = {{"Remember", true}};
  const auto stepped = answerFromOutside(check);
  ASSERT_TRUE(stepped) << stepped.error();
  EXPECT_FALSE(*stepped) << "the sheet stays open";
  auto listed = platform::sim::openAlerts(home);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*listed)[0]["kind"], "sheet");
  EXPECT_EQ((*listed)[0]["informativeText"], "The address answers.");
  EXPECT_EQ((*listed)[0]["buttons"][1]["enabled"], true);
  EXPECT_EQ((*listed)[0]["switches"][0]["on"], true);

  const auto finished = answerFromOutside(done);
  ASSERT_TRUE(finished && *finished);
  ASSERT_TRUE(spinUntil([&] { return closed; }));
  EXPECT_EQ(sheet.address, "mac-b.sim");
  EXPECT_TRUE(platform::sim::openAlerts(home)->empty());
}

}  // namespace
}  // namespace tw::testing
