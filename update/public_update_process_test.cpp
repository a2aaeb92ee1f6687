#include "update/public_update_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "update/testing_public_update_failure.hpp"
#include "update/testing_shell_script.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class PublicUpdateProcessTest : public ::testing::Test {
 protected:
  // A shell script in the test's folder; its path.
  std::string script(const std::string& name, const std::string& body) {
    return testing::shellScript(folder_.path().toStdString(), name, body);
  }
  fs::path marker() const { return fs::path(folder_.path().toStdString()) / "started"; }

  QTemporaryDir folder_;
};

TEST_F(PublicUpdateProcessTest, AQuietToolGivesItsStatusAndCommandRefusesIt) {
  const std::string tool = script("three", "exit 3");
  const auto result = PublicUpdateProcess::status(tool, {}, 5);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (PublicUpdateProcess::Result{"", 3}));
  EXPECT_TRUE(failsWith(PublicUpdateProcess::command(tool, {}, 5), PublicUpdateError::installation));

  // Both streams arrive in one text, the arguments in their order.
  const auto echoed = PublicUpdateProcess::command(script("echo", "echo \"$1\"; echo \"$2\" >&2"), {"a b", "c"}, 5);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, "a b\nc\n");
}

TEST_F(PublicUpdateProcessTest, AToolPastItsTimeOutIsEnded) {
  auto start = Clock::now();
  EXPECT_TRUE(failsWith(PublicUpdateProcess::status(script("sleeper", "exec sleep 30"), {}, 1),
                        PublicUpdateError::installation));
  EXPECT_LT(secondsSince(start), testing::realTimeLimit(2'500) / 1000.0);

  // One that ignores the termination request is killed after the grace.
  start = Clock::now();
  EXPECT_TRUE(failsWith(PublicUpdateProcess::status(script("stubborn", "trap '' TERM\nwhile :; do :; done"), {}, 1),
                        PublicUpdateError::installation));
  const double took = secondsSince(start);
  EXPECT_GE(took, 1.25);
  EXPECT_LT(took, testing::realTimeLimit(3'000) / 1000.0);
}

TEST_F(PublicUpdateProcessTest, ATimeOutOutOfRangeStartsNothing) {
  const std::string tool = script("marks", "touch '" + marker().string() + "'");
  for (const double timeout : {0.0, -1.0, 121.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(failsWith(PublicUpdateProcess::status(tool, {}, timeout), PublicUpdateError::verification))
        << timeout;
  }
  EXPECT_FALSE(fs::exists(marker()));
  ASSERT_TRUE(PublicUpdateProcess::status(tool, {}, 120));
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(PublicUpdateProcessTest, OutputIsBoundedAndMustBeUtf8) {
  const std::string bytes = script("bytes", "head -c \"$1\" /dev/zero | tr '\\000' a");
  const auto full = PublicUpdateProcess::status(bytes, {"65536"}, 5);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text, std::string(65'536, 'a'));
  EXPECT_TRUE(failsWith(PublicUpdateProcess::status(bytes, {"65537"}, 5), PublicUpdateError::verification));
  EXPECT_TRUE(failsWith(PublicUpdateProcess::status(script("latin", "printf 'caf\\351'"), {}, 5),
                        PublicUpdateError::installation));
  // A signal's end is no exit status.
  EXPECT_TRUE(failsWith(PublicUpdateProcess::status(script("killed", "kill -KILL $$"), {}, 5),
                        PublicUpdateError::installation));
}

TEST_F(PublicUpdateProcessTest, AMissingProgramIsALaunchFailure) {
  const auto result = PublicUpdateProcess::status(folder_.path().toStdString() + "/absent", {}, 5);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<std::error_code>(result.error()));
}

TEST(PublicUpdateProcessMatchesTest, ReadsPgrepsAnswer) {
  const std::pair<PublicUpdateProcess::Result, std::vector<pid_t>> lists[] = {
      {{"123\n", 0}, {123}},
      {{"5\n\n7\n", 0}, {5, 7}},
      {{"", 1}, {}},
  };
  for (const auto& [result, pids] : lists) {
    const auto read = PublicUpdateProcess::processMatches(result);
    ASSERT_TRUE(read) << result.text;
    EXPECT_EQ(*read, pids) << result.text;
  }
  const PublicUpdateProcess::Result refused[] = {
      {"1\n", 0}, {"", 0}, {"12a\n", 0}, {"", 2}, {"-5\n", 0}, {"2147483648\n", 0}, {" 7\n", 0},
  };
  for (const auto& result : refused) {
    EXPECT_TRUE(failsWith(PublicUpdateProcess::processMatches(result), PublicUpdateError::installation))
        << result.status << " " << result.text;
  }
}

}  // namespace
}  // namespace tw
