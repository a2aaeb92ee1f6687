#pragma once

// A central model of this Mac with a control directory that can issue
// native permits: a consent generation and one local agent's token, a lease
// table over it, and a context of that agent admitted in the simulated
// console of this moment. The dispatcher's refresh is scripted: it counts
// its calls and answers `refusal_` when one is set.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/testing_model.hpp"
#include "dispatcher/native_issuing.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::testing {

class NativeIssuingTest : public ModelTest {
 protected:
  static constexpr const char* consentGeneration = "6E1D2F30-4B5C-4D6E-9F70-8192A3B4C5D6";
  static constexpr const char* agentID = "2c5f39cb-3fb2-42e3-994a-1127e4ddb538";

  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(platform::makePrivateDirectory(directory().string()));
    ASSERT_TRUE(platform::writeFileAtomically((directory() / RemoteLocalConsent::generationName).string(),
                                              consentGeneration, 0600));
    ASSERT_TRUE(platform::makePrivateDirectory((directory() / "local-authorities").string()));
    ASSERT_TRUE(platform::writeFileAtomically((directory() / "local-authorities" / agentID).string(), agentToken(),
                                              0600));
    leases_.emplace(directory().string());
    console_.emplace(platform::sim::SimHome(home_));
  }
  void TearDown() override {
    leases_.reset();
    ModelTest::TearDown();
  }

  std::filesystem::path directory() const {
    return std::filesystem::path(root_.path().toStdString()) / "remote-host" / "com.vesk.Quorvane";
  }
  std::filesystem::path leaseFolder() const { return directory() / RemoteNativePermit::leasesFolder; }
  std::vector<std::string> liveLeases() const {
    std::vector<std::string> names;
    std::error_code error;
    if (!std::filesystem::exists(leaseFolder(), error)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(leaseFolder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static std::string agentToken() { return RemoteBytes::id(std::vector<uint8_t>{4, 2, 4, 2}); }

  // The agent's context, admitted in the console as it is now.
  RemoteExecutionContext context() const {
    RemoteExecutionContext value;
    value.peer = "local-agent";
    value.scope = RemoteNativeConsole::current(*console_);
    value.expiresAt = platform::unixSeconds(platform::Clock::system()) + 300;
    value.consentGeneration = consentGeneration;
    value.localAuthorityID = agentID;
    value.monotonicDeadline = platform::uptimeSeconds(platform::Clock::system()) + 60;
    return value;
  }

  NativeIssuing issuing(QuorvaneModel* owner) {
    NativeIssuing value;
    value.authority = [this](const RemoteExecutionContext&) -> std::optional<std::string> {
      if (!authorityAnswers_) return std::nullopt;
      return agentToken();
    };
    value.leases = &*leases_;
    value.current = [this](RemoteExecutionContext) -> QCoro::Task<Expected<void, RemoteError>> {
      ++refreshes_;
      if (refusal_) co_return Unexpected{*refusal_};
      co_return Expected<void, RemoteError>{};
    };
    value.owner = owner;
    return value;
  }

  // Runs the loop until `task` ends; the limit only guards against a hang.
  template <class T>
  T await(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }, 30'000));
    return std::move(**result);
  }

  std::optional<platform::sim::SimConsole> console_;
  std::optional<RemoteNativeLeases> leases_;
  bool authorityAnswers_ = true;
  std::optional<RemoteError> refusal_;
  int refreshes_ = 0;
};

}  // namespace tw::testing
