// Helper writes as the background agent issues them: a permit with its lease
// file, a fresh helper process, one reply, and the lease removed whatever
// the helper did. Then the real helper of a signed installation, started by
// a test program installed as its background agent.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json_coding.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/helper_operation_issuer.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr char kIssuedConsentGeneration[] = "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
constexpr char kIssuingAgentID[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

std::string issuingAgentToken() { return RemoteBytes::id(std::vector<uint8_t>{7, 7, 7}); }

// A remote state folder with a consent generation and a local agent's token.
void prepareIssuerStateFolder(const fs::path& directory) {
  ASSERT_TRUE(platform::makePrivateDirectory(directory.string()));
  ASSERT_TRUE(platform::writeFileAtomically(
      (directory / RemoteLocalConsent::generationName).string(), kIssuedConsentGeneration, 0600));
  ASSERT_TRUE(platform::makePrivateDirectory((directory / "local-authorities").string()));
  ASSERT_TRUE(platform::writeFileAtomically((directory / "local-authorities" / kIssuingAgentID).string(),
                                            issuingAgentToken(), 0600));
}

size_t liveLeaseCount(const fs::path& directory) {
  std::error_code error;
  const fs::path folder = directory / RemoteNativePermit::leasesFolder;
  if (!fs::exists(folder, error)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class HelperOperationIssuerTest : public ::testing::Test {
 protected:
  void SetUp() override { prepareIssuerStateFolder(directory()); }

  fs::path directory() const { return fs::path(folder_.path().toStdString()) / "remote-host/com.vesk.Quorvane"; }

  // A helper stand-in: a shell script named `name` with `body`.
  std::string helper(const std::string& name, const std::string& body) const {
    const fs::path path = fs::path(folder_.path().toStdString()) / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path.string();
  }

  RemoteExecutionContext context() const {
    RemoteExecutionContext value;
    value.peer = "local-agent";
    value.scope = {501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                   "AAAAAQ.100007", 100007, false};
    value.expiresAt = platform::unixSeconds(platform::Clock::system()) + 300;
    value.consentGeneration = kIssuedConsentGeneration;
    value.localAuthorityID = kIssuingAgentID;
    value.monotonicDeadline = platform::uptimeSeconds(platform::Clock::system()) + 60;
    return value;
  }

  testing::HelperOperationIssuer issuer(const std::string& program) {
    return {leases_, [](const RemoteExecutionContext&) { return std::optional<std::string>(issuingAgentToken()); }, program};
  }

  static RPCRequest request() {
    RPCRequest value;
    value.operation = "setMacPowerSetting";
    value.protocolVersion = 2;
    return value;
  }

  QTemporaryDir folder_;
  RemoteNativeLeases leases_{directory().string()};
};

TEST_F(HelperOperationIssuerTest, TheLeaseLivesWhileTheHelperRunsAndGoesWithEveryOutcome) {
  // The helper reports how many leases it saw and what it was given.
  const std::string good =
      helper("good-helper", "[ \"$*\" = --remote-operation ] || exit 3\ncat > \"$0.input\"\nprintf "
                            "'{\"ok\":true,\"details\":\"%s\"}' \"$(ls '" +
                                (directory() / RemoteNativePermit::leasesFolder).string() + "' | wc -l)\"\n");
  auto issuing = issuer(good);
  const auto reply = issuing.issue(request(), context());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->details, "1");
  EXPECT_EQ(liveLeaseCount(directory()), 0u);

  // What the helper read is the operation: the request and its permit,
  // whose digest is the request's.
  std::ifstream input(good + ".input");
  const std::string sent{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  EXPECT_EQ(sent, issuing.sent);
  const auto operation = json::decode<RemoteHelperOperation>(sent);
  ASSERT_TRUE(operation) << operation.error();
  EXPECT_EQ(operation->request.operation, "setMacPowerSetting");
  EXPECT_EQ(operation->permit.requestDigest, RemoteHelperOperation::digest(request()).value());
  EXPECT_EQ(operation->permit.authority, issuingAgentToken());
  EXPECT_EQ(operation->permit.localAuthorityID, kIssuingAgentID);
  EXPECT_EQ(operation->permit.parentPID, ::getpid());

  const auto garbled = issuer(helper("garbled-helper", "cat > /dev/null\necho 'no reply here'\n")).issue(request(), context());
  ASSERT_FALSE(garbled);
  EXPECT_FALSE(garbled.error().failure()) << garbled.error();
  EXPECT_EQ(garbled.error().code(), "indeterminate");
  EXPECT_EQ(liveLeaseCount(directory()), 0u);

  const auto failing = issuer(helper("failing-helper", "cat > /dev/null\necho broken >&2\nexit 1\n")).issue(request(), context());
  ASSERT_FALSE(failing);
  EXPECT_NE(failing.error().description().find("broken"), std::string::npos) << failing.error();
  EXPECT_EQ(liveLeaseCount(directory()), 0u);
}

TEST_F(HelperOperationIssuerTest, AHelperPastItsLimitIsEndedAndItsLeaseRemoved) {
  // Waits for its end, which only the time limit's signal brings.
  const std::string program =
      helper("slow-helper", "trap 'exit 143' TERM\nwhile :; do sleep 5 < /dev/null > /dev/null 2>&1 & wait $!; done\n");
  testing::HangingToolClock clock("slow-helper", std::chrono::seconds(60));
  auto issuing = issuer(program);
  issuing.limit = 10;
  issuing.clock = &clock;
  const auto reply = issuing.issue(request(), context());
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().description().find("작업 시간이 초과되었습니다"), std::string::npos) << reply.error();
  EXPECT_EQ(clock.moves(), 1);
  EXPECT_EQ(liveLeaseCount(directory()), 0u);
}

TEST_F(HelperOperationIssuerTest, WithoutAuthorityTextNothingIsIssuedOrRun) {
  const std::string program = helper("marking-helper", "touch \"$0.ran\"\necho '{\"ok\":true}'\n");
  testing::HelperOperationIssuer issuing{leases_, [](const RemoteExecutionContext&) { return std::nullopt; }, program};
  const auto reply = issuing.issue(request(), context());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), RemoteFailure::offline);
  EXPECT_FALSE(fs::exists(directory() / RemoteNativePermit::leasesFolder));
  EXPECT_FALSE(fs::exists(program + ".ran"));
}

// The installation's helper, signed with its root bundle, and a test program
// installed and signed as the background agent, which issues local agent
// permits and starts the helper.
class HelperOperationFromAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = testing::buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
    ASSERT_TRUE(fs::exists(built)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    root_ = fs::path(folder_.path().toStdString()) / "Tarnwick.app";
    background_ = root_ / "Contents/Library/LoginItems/Tarnwick Background.app";
    testing::makeFixtureBundle(root_, "com.vesk.Quorvane", "/usr/bin/true", "Tarnwick",
                               "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    testing::makeFixtureBundle(background_, "com.vesk.Quorvane.background",
                               testing::buildDirectory() / "tw_operation_parent", "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                               "<key>QuorvaneBackgroundController</key><true/>");
    fs::create_directories(root_ / "Contents/Helpers");
    fs::copy_file(built, helper());
    sign(background_, "com.vesk.Quorvane.background", {"--anchor", "test-maker"});
    sign(root_, "com.vesk.Quorvane",
         {"--anchor", "test-maker", "--nested", "Contents/Helpers/Tarnwick Helper=com.vesk.Quorvane.helper"});
    prepareIssuerStateFolder(fs::path(mac_.home()) / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane");
  }

  std::string helper() const { return (root_ / "Contents/Helpers/Tarnwick Helper").string(); }

  void sign(const fs::path& bundle, const std::string& identifier, const std::vector<std::string>& more) const {
    std::vector<std::string> words = {"bundle", "sign", bundle.string(), "--identifier", identifier, "--home", mac_.home()};
    words.insert(words.end(), more.begin(), more.end());
    ASSERT_EQ(platform::sim::runCommand(words).exit, 0) << bundle;
  }

  // Runs `program` of the installation as a process of the Mac.
  testing::ProgramRun run(const std::string& program, const QStringList& args, const std::string& input) const {
    return testing::runProgram(program, args, mac_.home(), input, 60'000);
  }

  // The Mac's power settings as its helper reads them.
  json::Json power() const {
    const auto read = run(helper(), {}, R"({"operation":"macPowerSettings"})");
    return json::Json::parse(read.out, nullptr, false)["macPower"];
  }

  // The agent's replies, one per line, for `scenario` and `request`.
  std::vector<json::Json> agent(const std::string& scenario, const std::string& request) const {
    const auto ran = run((background_ / "Contents/MacOS/Tarnwick Background").string(),
                         {QString::fromStdString(scenario), kIssuingAgentID, QString::fromStdString(issuingAgentToken())},
                         request);
    EXPECT_EQ(ran.exit, 0) << ran.err;
    std::vector<json::Json> replies;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
      replies.push_back(json::Json::parse(line, nullptr, false));
      EXPECT_FALSE(replies.back().is_discarded()) << line;
    }
    return replies;
  }

  std::string screenSaverChange(int64_t from, int64_t to) const {
    return R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":{"machineID":")" +
           power()["machineID"].get<std::string>() + R"(","field":"screenSaver","expected":{"seconds":)" +
           std::to_string(from) + R"(},"desired":{"seconds":)" + std::to_string(to) + "}}}";
  }

  testing::SimulatedMac mac_;
  QTemporaryDir folder_;
  fs::path root_;
  fs::path background_;
};

TEST_F(HelperOperationFromAgentTest, TheSignedAgentsPermitChangesTheScreenSaverOnceAndForThatRequestOnly) {
  ASSERT_EQ(mac_.sim({"power", "screensaver", "300"}).exit, 0);
  const fs::path state = fs::path(mac_.home()) / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane";

  // Changed after issue: the digest no longer matches, nothing changes.
  auto replies = agent("changed", screenSaverChange(300, 600));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json::Json::parse(R"({"ok":false,"error":"expired"})"));
  EXPECT_EQ(power()["screenSaver"]["seconds"], 300);

  // Sent once: admitted and done. Sent again: its lease is gone.
  replies = agent("twice", screenSaverChange(300, 600));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["ok"], true) << replies[0].dump();
  EXPECT_EQ(replies[0]["macPower"]["screenSaver"]["seconds"], 600);
  EXPECT_EQ(power()["screenSaver"]["seconds"], 600);
  EXPECT_EQ(replies[1], json::Json::parse(R"({"ok":false,"error":"expired"})"));
  EXPECT_EQ(liveLeaseCount(state), 0u);

  // The lock delay is never changed this way, however well it is signed.
  const std::string lock = R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":{"machineID":")" +
                           power()["machineID"].get<std::string>() +
                           R"(","field":"lockDelay","expected":{"seconds":0},"desired":{"seconds":300}}})";
  replies = agent("once", lock);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json::Json::parse(R"({"ok":false,"error":"forbidden"})"));

  // The same helper started from a shell, with an operation the agent would
  // have sent, trusts no parent.
  const auto shell = run(helper(), {"--remote-operation"},
                         R"({"request":)" + screenSaverChange(600, 300) +
                             R"(,"permit":{"id":"00000000-0000-4000-8000-000000000000","parentPID":2,"deadline":0,)"
                             R"("userID":0,"sessionID":"S","authority":"A","requestDigest":"D"}})");
  EXPECT_EQ(shell.exit, 0);
  EXPECT_EQ(shell.out, "{\"ok\":false,\"error\":\"forbidden\"}\n");
  EXPECT_EQ(power()["screenSaver"]["seconds"], 600);
}

}  // namespace
}  // namespace tw
