// Sign-in pages that a program opens on the simulated Mac, listed and
// answered from outside it with `tarnwick-sim web-auth show|complete|close`,
// as the person's browser would come back from them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

// Bounds for a real process on a busy machine; reached only by a hang.
constexpr int kPageStartMs = realTimeLimit(10'000);
constexpr int kPageProcessMs = realTimeLimit(20'000);

const std::string kCallback = "tarnwick://commerce/complete?code=one-time-code-Q7&state=S";

class WebAuthPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }
  void TearDown() override {
    for (auto& program : programs_) {
      program->kill();
      program->waitForFinished();
    }
  }

  // Starts the page program as a process of the Mac; the page is open once
  // it says so.
  QProcess& open(const QStringList& args = {}) {
    programs_.push_back(std::make_unique<QProcess>());
    QProcess& program = *programs_.back();
    EXPECT_TRUE(mac_.start(program, "tw_web_auth_program", args, kPageStartMs));
    EXPECT_TRUE(program.waitForReadyRead(kPageProcessMs));
    EXPECT_EQ(program.readLine().trimmed().toStdString(), "shown");
    return program;
  }

  json::Json show() const {
    const auto run = mac_.sim({"web-auth", "show", "--json"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out, nullptr, false);
  }

  ProgramRun webAuth(const QStringList& words, const std::string& input = {}) const {
    return runBuilt("tarnwick-sim", QStringList{"web-auth"} + words, mac_.home(), input);
  }

  // The program's line once it has ended.
  static json::Json ended(QProcess& program) {
    EXPECT_TRUE(program.waitForFinished(kPageProcessMs));
    return json::Json::parse(program.readAllStandardOutput().toStdString(), nullptr, false);
  }

  std::string pageFile(const std::string& id) const { return mac_.home() + "/.tarnwick-sim/web-auth/" + id + ".json"; }

  SimulatedMac mac_;
  std::vector<std::unique_ptr<QProcess>> programs_;
};

TEST_F(WebAuthPagesTest, ThePageIsListedUntilTheBrowserComesBackAndOnlyTheProgramSeesTheAddress) {
  QProcess& program = open({"--url", "https://account.example/app/connect?challenge=C&state=S", "--anchor", "3"});
  const auto pages = show();
  ASSERT_EQ(pages.size(), 1u) << pages.dump();
  const auto& page = pages[0];
  const std::string id = page.value("id", "");
  EXPECT_EQ(page["url"], "https://account.example/app/connect?challenge=C&state=S");
  EXPECT_EQ(page["scheme"], "tarnwick");
  EXPECT_EQ(page["ephemeral"], false);
  EXPECT_EQ(page["anchor"], 3);
  EXPECT_EQ(page["program"], "tw_web_auth_program");
  EXPECT_EQ(page["pid"], program.processId());
  const auto lines = mac_.sim({"web-auth", "show"});
  EXPECT_NE(lines.out.find(id + " page of tw_web_auth_program"), std::string::npos) << lines.out;
  struct stat status {};
  ASSERT_EQ(::stat(pageFile(id).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto completed = webAuth({"complete", QString::fromStdString(id)}, kCallback + "\n");
  EXPECT_EQ(completed.exit, 0) << completed.err;
  EXPECT_EQ(completed.out.find("one-time-code"), std::string::npos) << completed.out;
  const auto line = ended(program);
  EXPECT_EQ(line["callbackURL"], kCallback);
  EXPECT_TRUE(line["error"].is_null());
  EXPECT_TRUE(show().empty()) << "an answered page goes away";
  EXPECT_FALSE(std::filesystem::exists(pageFile(id)));
  EXPECT_TRUE(mac_.filesHolding("one-time-code").empty());

  const auto again = webAuth({"complete", QString::fromStdString(id)}, kCallback + "\n");
  EXPECT_EQ(again.exit, 1) << "a second answer finds no page";
  EXPECT_NE(again.err.find("no longer open"), std::string::npos) << again.err;
}

TEST_F(WebAuthPagesTest, AnswersThatCannotBeTakenChangeNothingAndClosingEndsThePageWithAnError) {
  QProcess& program = open();
  const std::string id = show()[0].value("id", "");
  const std::string before = mac_.stateText("web-auth/" + id + ".json");

  struct Refusal {
    QStringList words;
    std::string input;
    int exit;
    std::string error;
  };
  for (const auto& refusal : std::vector<Refusal>{
           {{"complete", "999999-1"}, kCallback + "\n", 1, "no sign-in page 999999-1"},
           {{"complete", "../alerts/1-1"}, kCallback + "\n", 1, "no sign-in page"},
           {{"close", "999999-1"}, "", 1, "no sign-in page 999999-1"},
           {{"complete", QString::fromStdString(id)}, "https://account.example/next\n", 1, "callback scheme"},
           {{"complete", QString::fromStdString(id)}, "\n", 2, "standard input"},
           {{"complete", QString::fromStdString(id), kCallback.c_str()}, "", 2, "which page"}}) {
    const auto run = webAuth(refusal.words, refusal.input);
    EXPECT_EQ(run.exit, refusal.exit) << refusal.words.join(' ').toStdString() << ": " << run.err;
    EXPECT_NE(run.err.find(refusal.error), std::string::npos) << run.err;
  }
  EXPECT_EQ(mac_.stateText("web-auth/" + id + ".json"), before) << "refused answers change nothing";
  EXPECT_EQ(show().size(), 1u);

  const auto closed = webAuth({"close", QString::fromStdString(id)});
  EXPECT_EQ(closed.exit, 0) << closed.err;
  const auto line = ended(program);
  EXPECT_TRUE(line["callbackURL"].is_null());
  EXPECT_EQ(line["error"], "the person closed the page");
  EXPECT_TRUE(show().empty());
  EXPECT_EQ(webAuth({"close", QString::fromStdString(id)}).exit, 1);
}

TEST_F(WebAuthPagesTest, AKilledProgramsPageIsSweptAtTheNextListing) {
  QProcess& program = open();
  const std::string id = show()[0].value("id", "");
  ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
  ASSERT_TRUE(program.waitForFinished(kPageProcessMs));
  EXPECT_TRUE(show().empty()) << "nothing waits for a browser that can never be heard";
  EXPECT_FALSE(std::filesystem::exists(pageFile(id)));
  EXPECT_EQ(webAuth({"complete", QString::fromStdString(id)}, kCallback + "\n").exit, 1);
}

TEST_F(WebAuthPagesTest, WithoutASimulatedMacThePageCannotBeOpened) {
  QProcess program;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(mac_.home() + "/nowhere"));
  program.setProcessEnvironment(environment);
  program.start(QString::fromStdString(platform::buildDirectory() + "/tw_web_auth_program"), {});
  ASSERT_TRUE(program.waitForFinished(kPageProcessMs));
  EXPECT_EQ(program.exitCode(), 1);
  const auto line = json::Json::parse(program.readAllStandardOutput().toStdString(), nullptr, false);
  EXPECT_TRUE(line.contains("startError")) << line.dump();
}

}  // namespace
}  // namespace tw::testing
