#include "diagnostics/runtime_diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/runtime/clock/manual_clock.hpp"

namespace tw::RuntimeDiagnostics {
namespace {

constexpr char kToken[] = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
constexpr double kNow = 1'800'000'000.5;

class RuntimeDiagnosticsTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path().toStdString(); }
  std::string replyPath(const std::string& token = kToken) const { return *file(token, folder()); }

  void writeFile(const std::string& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  QStringList entries() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }

  QTemporaryDir dir_;
};

TEST_F(RuntimeDiagnosticsTest, FileNamesOnlyCanonicalTokens) {
  EXPECT_EQ(file(kToken, "/t"), std::string("/t/Quorvane-runtime-") + kToken + ".json");
  for (const char* token : {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}",
                            "0F1E2D3C4B5A49788695A4B3C2D1E0F9", "not-a-uuid", "../../etc/passwd", ""}) {
    EXPECT_EQ(file(token, "/t"), std::nullopt) << token;
  }
}

TEST_F(RuntimeDiagnosticsTest, ReplyWritesSortedFieldsWithSchemaOnce) {
  const std::map<std::string, json::Json> fields = {{"b", 2}, {"a", "x"}, {"schema", 7}};
  ASSERT_TRUE(reply(kToken, kNow - 1, fields, folder(), kNow));
  EXPECT_EQ(contents(replyPath()), R"({"a":"x","b":2,"schema":1})");
  struct stat st {};
  ASSERT_EQ(::stat(replyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read(kToken, folder()), R"({"a":"x","b":2,"schema":1})");

  // A second answer for the same token never replaces the first.
  EXPECT_FALSE(reply(kToken, kNow - 1, {{"a", "other"}}, folder(), kNow));
  EXPECT_EQ(contents(replyPath()), R"({"a":"x","b":2,"schema":1})");

  // Nested objects come out sorted as well.
  const char* token2 = "11111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(reply(token2, kNow, {{"m", json::Json::parse(R"({"z":1,"y":[{"d":0,"c":1}]})")}}, folder(), kNow));
  EXPECT_EQ(contents(replyPath(token2)), R"({"m":{"y":[{"c":1,"d":0}],"z":1},"schema":1})");
}

TEST_F(RuntimeDiagnosticsTest, ReplyRefusesWithoutLeavingAFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Padding that makes the reply exactly as large as allowed.
  const std::string fits(maximumBytes - std::string(R"({"pad":"","schema":1})").size(), 'x');
  struct Case {
    const char* what;
    std::string token;
    double requestedAt;
    double maximumAge;
    std::map<std::string, json::Json> fields;
  };
  const Case cases[] = {
      {"lower-case token", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", kNow - 1, 2, {}},
      {"not a UUID", "runtime", kNow - 1, 2, {}},
      {"two seconds old", kToken, kNow - 2, 2, {}},
      {"from the future", kToken, kNow + 0.001, 2, {}},
      {"no request time", kToken, nan, 2, {}},
      {"maximum age 0", kToken, kNow, 0, {}},
      {"maximum age 11", kToken, kNow - 1, 11, {}},
      {"maximum age NaN", kToken, kNow - 1, nan, {}},
      {"maximum age negative", kToken, kNow, -1, {}},
      {"one byte too large", kToken, kNow, 2, {{"pad", fits + "x"}}},
      {"non-finite field", kToken, kNow, 2, {{"n", json::Json(std::numeric_limits<double>::infinity())}}},
      {"invalid UTF-8", kToken, kNow, 2, {{"s", std::string("\xff")}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(reply(c.token, c.requestedAt, c.fields, folder(), kNow, c.maximumAge)) << c.what;
    EXPECT_TRUE(entries().isEmpty()) << c.what;
  }
  ASSERT_TRUE(reply(kToken, kNow - 9.5, {{"pad", fits}}, folder(), kNow, 10));
  EXPECT_EQ(read(kToken, folder())->size(), maximumBytes);
}

TEST_F(RuntimeDiagnosticsTest, ReplyNeverWritesThroughALink) {
  const std::string target = folder() + "/target";
  ASSERT_EQ(::symlink(target.c_str(), replyPath().c_str()), 0);
  EXPECT_FALSE(reply(kToken, kNow, {}, folder(), kNow));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
}

TEST_F(RuntimeDiagnosticsTest, ReadIgnoresForeignAndMalformedFiles) {
  const std::string path = replyPath();
  for (const std::string& bytes : {std::string(), std::string(R"({"schema":2})"), std::string(R"([{"schema":1}])"),
                                   std::string(R"({"schema":true})"), std::string(R"({"schema":"1"})"),
                                   std::string("{\"schema\":1"), std::string(R"({"a":1})")}) {
    writeFile(path, bytes);
    EXPECT_EQ(read(kToken, folder()), std::nullopt) << bytes;
  }
  const std::string oversized = R"({"schema":1,"pad":")" + std::string(maximumBytes, 'x') + "\"}";
  writeFile(path, oversized);
  EXPECT_EQ(read(kToken, folder()), std::nullopt);

  // A symbolic link to a good reply is not followed.
  const std::string good = folder() + "/good.json";
  writeFile(good, R"({"schema":1})");
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink(good.c_str(), path.c_str()), 0);
  EXPECT_EQ(read(kToken, folder()), std::nullopt);
  ::unlink(path.c_str());

  // The same bytes in a file of this user are read as they are.
  writeFile(path, "{ \"schema\" : 1.0 }\n");
  EXPECT_EQ(read(kToken, folder()), "{ \"schema\" : 1.0 }\n");
  EXPECT_EQ(read("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", folder()), std::nullopt);

  // Another user's file: only root can make one to try this with.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read(kToken, folder()), std::nullopt);
  }
}

TEST_F(RuntimeDiagnosticsTest, RequestWithoutARunningCopyTimesOutAfterThreeSeconds) {
  platform::ManualClock clock(std::chrono::seconds(1'800'000'000), std::chrono::seconds(100));
  const platform::DistributedCenter center(folder() + "/bus", clock);
  int polls = 0;
  const RequestContext context{center, folder(), requestedName("com.example.test"), clock,
                               [&](std::chrono::nanoseconds pause) {
                                 ++polls;
                                 clock.advance(pause);
                               }};
  const auto result = request(false, std::nullopt, context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "실행 중인 앱의 진단 응답이 없습니다.");
  EXPECT_EQ(polls, 300);  // every 10 ms for 3 s of uptime
  EXPECT_EQ(clock.uptime(), std::chrono::seconds(103));
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(RuntimeDiagnosticsTest, AnswerRepliesOnlyToWellFormedRequests) {
  const auto status = [] { return std::map<std::string, json::Json>{{"role", "settings"}}; };
  const auto notification = [](std::optional<std::string> object, json::Json userInfo) {
    return platform::DistributedNotification{"n", std::move(object), std::move(userInfo), 0};
  };
  EXPECT_FALSE(answer(notification(std::nullopt, {{"requestedAt", kNow}}), status, folder(), kNow));
  EXPECT_FALSE(answer(notification(kToken, json::Json::object()), status, folder(), kNow));
  EXPECT_FALSE(answer(notification(kToken, {{"requestedAt", true}}), status, folder(), kNow));
  EXPECT_FALSE(answer(notification(kToken, {{"requestedAt", "1"}}), status, folder(), kNow));
  EXPECT_TRUE(entries().isEmpty());

  // Without the flight recorder built in, a flight request gets the status.
  ASSERT_TRUE(answer(notification(kToken, {{"requestedAt", kNow - 1}, {"flight", true}}), status, folder(), kNow));
  EXPECT_EQ(read(kToken, folder()), R"({"role":"settings","schema":1})");
}

TEST(RuntimeDiagnosticsNameTest, NotificationNameFollowsTheBundle) {
  EXPECT_EQ(requestedName("com.example.app"), "com.example.app.runtimeStatus");
  EXPECT_EQ(requestedName(std::nullopt), "com.vesk.Quorvane.runtimeStatus");
  // The test program is no bundle of its own.
  EXPECT_EQ(requested(), "com.vesk.Quorvane.runtimeStatus");
}

}  // namespace
}  // namespace tw::RuntimeDiagnostics
