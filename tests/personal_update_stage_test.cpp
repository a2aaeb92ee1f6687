#include "update/personal_update_stage.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json line(const Json& object, long delayMs = 0) { return {{"text", object.dump()}, {"delayMs", delayMs}}; }
Json rawLine(std::string text, bool newline = true) { return {{"text", std::move(text)}, {"newline", newline}}; }
Json downloading(const Json& percent) { return line({{"percent", percent}, {"state", "downloading"}}); }

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a child of this process is left as a zombie.
bool hasZombieChild() {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::istringstream children(readText(task.path() / "children"));
    for (pid_t pid; children >> pid;) {
      const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(") ");
      if (close != std::string::npos && stat[close + 2] == 'Z') return true;
    }
  }
  return false;
}

// Sets, or with none removes, environment variables for as long as it lives.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A copy of the fake stager in a folder of its own, with its script beside
// it, and an operation folder whose "candidate" is the destination.
class PersonalUpdateStageTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "operation");
    fs::copy_file(testing::buildDirectory() / "tw_fake_stager", helper());
  }

  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path helper() const { return root() / "bin" / "Tarnwick Updater"; }
  fs::path destination() const { return root() / "operation" / "candidate"; }
  fs::path staged() const { return destination() / "Tarnwick.app"; }
  fs::path record() const { return root() / "record.json"; }
  std::string stagedLine() const { return Json{{"state", "staged"}, {"path", staged().string()}}.dump(); }

  // A script of `lines` that records, makes the staged folder and exits
  // with `exit`; `extra` adds or replaces members.
  void script(const std::vector<Json>& lines, Json extra = Json::object(), int exit = 0) const {
    Json written = {{"record", record().string()}, {"lines", lines}, {"exit", exit},
                    {"createStaged", staged().string()}};
    for (const auto& [key, value] : extra.items()) written[key] = value;
    if (written["createStaged"].is_null()) written.erase("createStaged");
    std::ofstream(root() / "bin" / "fake-stager.json") << written.dump();
  }
  Json recorded() const { return Json::parse(readText(record())); }

  PersonalUpdateStage::Result stage(PersonalUpdateStage& runner, const std::string& request = R"({"schema":1})") {
    auto result = start(runner.run(helper(), request, "Tarnwick.app", destination(), reporter()));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
    return std::move(**result);
  }
  PersonalUpdateStage::Result stage(const std::string& request = R"({"schema":1})") {
    PersonalUpdateStage runner;
    return stage(runner, request);
  }
  PersonalUpdateStage::Progress reporter() {
    return [this](int percent) {
      std::lock_guard guard(lock_);
      reported_.push_back(percent);
    };
  }
  std::vector<int> reported() {
    std::lock_guard guard(lock_);
    return reported_;
  }

  QTemporaryDir dir_;
  std::mutex lock_;
  std::vector<int> reported_;
};

TEST_F(PersonalUpdateStageTest, ReportsTruncatedPercentagesAndReturnsTheStagedBundle) {
  script({downloading(0), downloading(12.5), downloading(57.9), downloading(99.9), downloading(100),
          rawLine(stagedLine())});
  const std::string request = R"({"schema":1,"url":"https://u.example/a","size":5})";
  const auto result = stage(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, staged());
  EXPECT_EQ(reported(), (std::vector<int>{0, 12, 57, 99, 100}));
  const Json seen = recorded();
  EXPECT_EQ(seen["arguments"], Json::array({"stage"}));
  EXPECT_EQ(seen["request"], request) << "the bytes unchanged, then the end of input";
  EXPECT_EQ(seen["stderr"], "/dev/null");
}

TEST_F(PersonalUpdateStageTest, PercentagesAreClampedAndAnythingElseIsSkipped) {
  script({downloading(-3), downloading(250), downloading(99.9), downloading("x"), downloading(true),
          line({{"state", "downloading"}}), line({{"state", "verifying"}}),
          line({{"state", "staged"}, {"path", 5}}), rawLine(stagedLine())});
  ASSERT_TRUE(stage());
  EXPECT_EQ(reported(), (std::vector<int>{0, 100, 99}));
}

TEST_F(PersonalUpdateStageTest, EveryBrokenAttemptIsADownloadFailure) {
  fs::create_directories(root() / "elsewhere" / "Tarnwick.app");
  const std::string elsewhere = Json{{"state", "staged"}, {"path", (root() / "elsewhere" / "Tarnwick.app").string()}}.dump();
  const std::string head = R"({"state":"verifying","pad":")";
  const std::string longLine = head + std::string(8'193 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(longLine.size(), 8'193u);
  struct Case {
    const char* name;
    std::vector<Json> lines;
    Json extra = Json::object();
    int exit = 0;
  };
  const Case cases[] = {
      {"no line feed after the last line", {rawLine(stagedLine(), false)}},
      {"an empty line", {rawLine(""), rawLine(stagedLine())}},
      {"an object without a state", {line({{"progress", 5}}), rawLine(stagedLine())}},
      {"a state that is no text", {line({{"state", 5}}), rawLine(stagedLine())}},
      {"a line that is no object", {rawLine("[1]"), rawLine(stagedLine())}},
      {"a staged path under another folder", {rawLine(elsewhere)}},
      {"exit status 3", {rawLine(stagedLine())}, Json::object(), 3},
      {"no staged line", {downloading(100)}},
      {"nothing at the staged path", {rawLine(stagedLine())}, {{"createStaged", nullptr}}},
      {"a line of 8,193 bytes", {rawLine(longLine), rawLine(stagedLine())}},
      {"an unfinished rest of 8,193 bytes", {rawLine(stagedLine()), rawLine(std::string(8'193, 'x'), false)}},
  };
  for (const Case& c : cases) {
    fs::remove_all(destination());
    script(c.lines, c.extra, c.exit);
    const auto result = stage();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), PersonalUpdateError::download) << c.name;
  }
  EXPECT_EQ(errorDescription(PersonalUpdateError::download), "업데이트를 다운로드하지 못했습니다.");
}

TEST_F(PersonalUpdateStageTest, TheStagedPathIsComparedAfterNormalisation) {
  script({rawLine(Json{{"state", "staged"}, {"path", (destination() / "." / "Tarnwick.app").string()}}.dump())});
  EXPECT_EQ(stage().value(), staged());
  script({rawLine(Json{{"state", "staged"}, {"path", (destination() / "x" / ".." / "Tarnwick.app/").string()}}.dump())});
  EXPECT_EQ(stage().value(), staged());
}

TEST_F(PersonalUpdateStageTest, TooMuchOutputEndsTheStagerAndTooLargeARequestStartsNone) {
  const std::string filler = R"({"state":"verifying","pad":")" + std::string(8'000, 'x') + R"("})";
  const std::vector<Json> lines(33, rawLine(filler));  // 33 × 8,031 bytes
  script(lines, {{"holdMs", 60'000}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stage().error(), PersonalUpdateError::download);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(testing::realTimeLimit(20'000)))
      << "terminated, not waited out";
  EXPECT_FALSE(hasZombieChild());

  fs::remove(record());
  script({rawLine(stagedLine())});
  EXPECT_EQ(stage(std::string(PersonalUpdateStage::requestMaximum + 1, ' ')).error(), PersonalUpdateError::download);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(stage(std::string(PersonalUpdateStage::requestMaximum, ' ')));
}

TEST_F(PersonalUpdateStageTest, ACancelBeforeTheRunStartsNothingAndIsNeverUndone) {
  script({rawLine(stagedLine())});
  PersonalUpdateStage runner;
  runner.cancel();
  const auto result = stage(runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PersonalUpdateError::cancelled);
  EXPECT_EQ(errorDescription(result.error()), "업데이트를 취소했습니다.");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(stage(runner).error(), PersonalUpdateError::cancelled);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PersonalUpdateStageTest, ACancelDuringTheDownloadIsCancelledWhateverTheStagerExitsWith) {
  script({downloading(0), line({{"percent", 50}, {"state", "downloading"}}, 30'000), rawLine(stagedLine())},
         {{"onTerm", "exit0"}});
  PersonalUpdateStage runner;
  auto result = start(runner.run(helper(), R"({"schema":1})", "Tarnwick.app", destination(), reporter()));
  ASSERT_TRUE(testing::spinUntil([&] { return !reported().empty(); }));
  runner.cancel();
  ASSERT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 20'000));
  EXPECT_EQ((*result)->error(), PersonalUpdateError::cancelled);
  EXPECT_EQ(Json::parse(readText(record().string() + ".term"))["terminated"], true);
  EXPECT_EQ(reported(), std::vector<int>{0});
}

TEST_F(PersonalUpdateStageTest, ACancelAfterASuccessChangesNothing) {
  script({rawLine(stagedLine())});
  PersonalUpdateStage runner;
  ASSERT_EQ(stage(runner).value(), staged());
  runner.cancel();
  EXPECT_TRUE(fs::exists(staged())) << "the destination is the caller's";
}

TEST_F(PersonalUpdateStageTest, AStagerThatIgnoresTheTerminationRequestIsKilledAfterTheGrace) {
  script({rawLine(std::string(8'193, 'x')), rawLine(stagedLine())}, {{"onTerm", "ignore"}, {"holdMs", 60'000}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stage().error(), PersonalUpdateError::download);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, PersonalUpdateStage::terminationGrace);
  EXPECT_LT(took, PersonalUpdateStage::terminationGrace + std::chrono::milliseconds(testing::realTimeLimit(10'000)));
  EXPECT_FALSE(hasZombieChild());
}

TEST_F(PersonalUpdateStageTest, TheStagerGetsOnlyTheReducedEnvironment) {
  script({rawLine(stagedLine())});
  ScopedEnvironment parent({{"PATH", "/usr/bin:/bin"},
                            {"HOME", root().string()},
                            {"LANG", "ko_KR.UTF-8"},
                            {"TARNWICK_X", "1"},
                            {"TMPDIR", std::nullopt},
                            {"USER", std::nullopt},
                            {"LOGNAME", std::nullopt}});
  ASSERT_TRUE(stage());
  EXPECT_EQ(recorded()["environment"], (Json{{"PATH", "/usr/bin:/bin"}, {"HOME", root().string()}}));
  {
    ScopedEnvironment noHome({{"HOME", std::nullopt}});
    ASSERT_TRUE(stage());
  }
  EXPECT_EQ(recorded()["environment"], (Json{{"PATH", "/usr/bin:/bin"}}));
  ScopedEnvironment full({{"USER", "u"}, {"LOGNAME", "l"}, {"TMPDIR", "/tmp/t"}});
  const auto names = PersonalUpdateStage::environment();
  std::vector<std::string> order;
  for (const auto& [name, value] : names) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"PATH", "HOME", "USER", "LOGNAME", "TMPDIR"}));
}

TEST_F(PersonalUpdateStageTest, AReleaseIsStagedWithTheSixMemberRequest) {
  script({rawLine(Json{{"state", "staged"}, {"path", (destination() / "Quorvane.app").string()}}.dump())},
         {{"createStaged", (destination() / "Quorvane.app").string()}});
  PersonalUpdateRelease release{PersonalUpdateVersion::of(9).value(),
                                4096,
                                std::string(86, 'A') + "==",
                                "Quorvane.app",
                                "notes",
                                QUrl("https://personal.example/v1/download?t=abc")};
  PersonalUpdateStage runner;
  auto result = start(runner.run(helper(), release, destination(), reporter()));
  ASSERT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
  EXPECT_EQ((*result)->value(), destination() / "Quorvane.app");
  EXPECT_EQ(Json::parse(recorded()["request"].get<std::string>()),
            (Json{{"schema", 1},
                  {"url", "https://personal.example/v1/download?t=abc"},
                  {"size", 4096},
                  {"sha512", std::string(86, 'A') + "=="},
                  {"archive_root", "Quorvane.app"},
                  {"destination", destination().string()}}));
}

}  // namespace
}  // namespace tw
