// A pipe-mode run in this process on a Mac whose desk is shared: the
// configuration in the simulated keychain, the test relay answering the
// delegate call, the person allowing the grant and then choosing a
// shared-desk scope, which is published for the credential's issuance.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_keychain.hpp"
#include "remote/automation/remote_automation_issuance_id.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/shared/testing_shared_approval.hpp"
#include "remote/store/testing_remote_keychain.hpp"
#include "remote_modes/remote_automation_enrollment.hpp"
#include "tests/test_relay.hpp"

namespace tw::testing {
namespace {
namespace automation_run {

namespace fs = std::filesystem;

std::string readAll(int fd) {
  std::string text;
  char block[4'096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
  return text;
}

class AutomationRunOnASharedDesk : public SharedApprovalMac {
 protected:
  void SetUp() override {
    app_ = applicationForTest();
    SharedApprovalMac::SetUp();
    ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home()}).exit, 0);
    keychain_.emplace(platform::sim::SimHome(home()));
    relay_ = std::make_unique<TestRelay>();
    consent_.reset();  // the run takes its own
    configuration_.hostCredential = hostCredentialOf(3, kApprovalNow + 86'400);
    auto saved = KeychainStoreTest::finish(store().save(configuration_));
    ASSERT_TRUE(saved) << saved.error();
  }

  std::string home() const { return (root() / "home").string(); }
  RemoteKeychain store() {
    return RemoteKeychain(kKeychainService, kKeychainGroup, control(), *keychain_,
                          {&clock_, [this](std::chrono::nanoseconds step) { clock_.advance(step); }});
  }

  RemoteAutomationEnrollment::Environment runEnvironment(int input, int output) {
    RemoteModeEnvironment mode;
    mode.input = input;
    mode.writeOutput = [](std::string_view) { ADD_FAILURE() << "the packet goes to the pipe alone"; };
    mode.writeError = [this](std::string_view bytes) { err_ += bytes; };
    mode.clock = &clock_;
    mode.directory = control();
    mode.makeStore = [this] { return store(); };
    mode.currentConsole = [this] { return console_; };
    mode.beginConsent = RemoteLocalConsent::start;
    mode.showAlert = [this](const platform::Alert& alert, const platform::CancellationToken&) {
      automationAlerts_.push_back(alert);
      platform::AlertPanel panel(alert);
      platform::AlertAnswer allow;
      allow.button = "허용";
      EXPECT_TRUE(panel.answer(allow));
      return panel.response();
    };
    mode.makeManagement = [this](RemoteConfiguration configuration) {
      return RemoteManagement::create(std::move(configuration), relay_->clientTls(), relay_->proxy(), clock_);
    };
    RemoteAutomationEnrollment::Environment environment(std::move(mode), this->environment());
    environment.output = output;
    environment.signIn = [](platform::CancellationToken) -> QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> {
      RemoteMacLogin::Session session;
      session.accessToken = RemoteBytes::encode(std::vector<uint8_t>(32, 0x7E));
      session.expiresAt = kApprovalNow + 300;
      co_return session;
    };
    return environment;
  }

  std::unique_ptr<QCoreApplication> app_;
  std::optional<platform::sim::SimKeychain> keychain_;
  std::unique_ptr<TestRelay> relay_;
  std::vector<platform::Alert> automationAlerts_;
  std::string err_;
};

TEST_F(AutomationRunOnASharedDesk, TheChosenScopeIsPublishedForTheIssuanceBeforeTheCredentialIsWritten) {
  const int64_t expiresAt = kApprovalNow + 600;
  const std::string credential = "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, 0x5A));
  const std::string reply = nlohmann::json{{"credential", credential}, {"expiresAt", expiresAt}}.dump();
  relay_->scriptEnding("/delegate", TestRelay::json(200, reply));
  answerWith("선택한 범위 허용", {"화면 배치 공유값 조회"});

  auto input = platform::makePipe().value();
  auto output = platform::makePipe().value();
  const std::string body =
      nlohmann::json{{"deviceId", device()}, {"caps", {"display.read"}}, {"expiresAt", expiresAt}}.dump();
  ASSERT_EQ(::write(input.write.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
  input.write.reset();
  const int status = KeychainStoreTest::finish(RemoteAutomationEnrollment::run(
      RemoteAutomationEnrollment::Mode::pipe, runEnvironment(input.read.get(), output.write.get())));
  output.write.reset();

  EXPECT_EQ(status, 0) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(readAll(output.read.get()), reply + "\n");
  EXPECT_EQ(automationAlerts_.size(), 1u);
  EXPECT_EQ(shown_.size(), 1u) << "the shared-desk alert followed";
  const auto hostID = configuration_.identity().value().id();
  const auto issuance = RemoteAutomationGrantContract::issuanceID(hostID, RemoteAutomationGrantContract::Credential{credential});
  ASSERT_TRUE(issuance);
  bool published = false;
  for (const auto& entry : fs::directory_iterator(fs::path(control()) / "shared-authority")) {
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    published = published || (text.str().find(*issuance) != std::string::npos &&
                              text.str().find("\"a1\"") != std::string::npos);
  }
  EXPECT_TRUE(published) << "an \"a1\" marker of the issuance";
  EXPECT_FALSE(RemoteLocalConsent::active(control())) << "the consent ended";
}

}  // namespace automation_run
}  // namespace
}  // namespace tw::testing
