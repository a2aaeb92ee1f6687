#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCleanupT1 = "6F1C2D3E-4A5B-4C6D-8E7F-90A1B2C3D4E5";
constexpr const char* kCleanupT2 = "0A9B8C7D-6E5F-4A3B-9C2D-1E0F9A8B7C6D";

// A pass as a task with a result, for the loop helpers that keep one.
QCoro::Task<bool> cleanupPassEnded(QCoro::Task<> pass) {
  co_await std::move(pass);
  co_return true;
}

class TransactionCleanup : public ModelTest {
 protected:
  void failFor(const std::string& address) {
    answers_[address] = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return Unexpected{ModelError(QuorvaneError("도우미 응답 시간이 초과되었습니다."))};
    };
  }
  // Answers only once the test's clock has moved by a second.
  void answerLateFor(const std::string& address) {
    answers_[address] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_await platform::ClockSleep::forDuration(clock_, 1s);
      co_return RPCResponse{.ok = true};
    };
  }
  std::optional<std::string> cleanupFile() const {
    auto bytes = platform::readFileContents(storage_ + "/transaction-cleanup.json");
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& [address, request] : routed_) lines.push_back(address + " " + json::encode(request));
    return lines;
  }
  static std::string discardOf(const std::string& address, const std::string& token) {
    return address + " {\"operation\":\"discardTransaction\",\"token\":\"" + token + "\",\"protocolVersion\":2}";
  }
};

TEST_F(TransactionCleanup, DiscardsInOrderKeepsWhatFailedAndCarriesItAcrossARestart) {
  auto& model = make();
  failFor("mac2");
  await(cleanupPassEnded(model.finishTransactions({{"", kCleanupT1}, {"mac2", kCleanupT2}}, {})));
  EXPECT_EQ(sent(), (std::vector<std::string>{discardOf("", kCleanupT1), discardOf("mac2", kCleanupT2)}));
  EXPECT_EQ(cleanupFile(), std::string("[{\"address\":\"mac2\",\"token\":\"") + kCleanupT2 + "\"}]");
  EXPECT_FALSE(model.cleaningTransactions);

  // A step already queued is not queued twice.
  routed_.clear();
  await(cleanupPassEnded(model.finishTransactions({{"mac2", kCleanupT2}}, {})));
  EXPECT_EQ(model.pendingTransactionCleanup, (std::vector<AppliedStep>{{"mac2", kCleanupT2}}));
  EXPECT_EQ(sent(), (std::vector<std::string>{discardOf("mac2", kCleanupT2)}));

  // The next controller takes the file over; its first pass empties it.
  auto& restarted = make();
  answers_.erase("mac2");
  routed_.clear();
  await(cleanupPassEnded(restarted.cleanupTransactions({})));
  EXPECT_EQ(sent(), (std::vector<std::string>{discardOf("mac2", kCleanupT2)}));
  EXPECT_TRUE(restarted.pendingTransactionCleanup.empty());
  EXPECT_FALSE(std::filesystem::exists(storage_ + "/transaction-cleanup.json"));

  // Nothing pending: nothing sent, no file.
  routed_.clear();
  await(cleanupPassEnded(restarted.cleanupTransactions({})));
  EXPECT_TRUE(routed_.empty());
  EXPECT_FALSE(std::filesystem::exists(storage_ + "/transaction-cleanup.json"));
}

TEST_F(TransactionCleanup, APassWhileOneWaitsSendsNothingAndStepsQueuedMeanwhileSurvive) {
  auto& model = make();
  answerLateFor("mac2");
  auto first = start(cleanupPassEnded(model.finishTransactions({{"mac2", kCleanupT1}}, {})));
  drain();
  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_TRUE(model.cleaningTransactions);

  auto second = start(cleanupPassEnded(model.cleanupTransactions({})));
  drain();
  EXPECT_TRUE(second->has_value());
  auto queued = start(cleanupPassEnded(model.finishTransactions({{"mac3", kCleanupT2}}, {})));
  drain();
  EXPECT_TRUE(queued->has_value());
  EXPECT_EQ(routed_.size(), 1u);
  EXPECT_EQ(cleanupFile(), std::string("[{\"address\":\"mac2\",\"token\":\"") + kCleanupT1 +
                               "\"},{\"address\":\"mac3\",\"token\":\"" + kCleanupT2 + "\"}]");

  ASSERT_TRUE(finish(first, 1s));
  EXPECT_FALSE(model.cleaningTransactions);
  EXPECT_EQ(model.pendingTransactionCleanup, (std::vector<AppliedStep>{{"mac3", kCleanupT2}}));
  EXPECT_EQ(cleanupFile(), std::string("[{\"address\":\"mac3\",\"token\":\"") + kCleanupT2 + "\"}]");
}

TEST_F(TransactionCleanup, ASettingsClientWritesItsListButNeverDiscards) {
  auto& client = make(true);
  await(cleanupPassEnded(client.finishTransactions({{"", kCleanupT1}}, {})));
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(cleanupFile(), std::string("[{\"address\":\"\",\"token\":\"") + kCleanupT1 + "\"}]");
}

}  // namespace
}  // namespace tw::testing
