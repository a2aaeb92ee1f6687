#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "links/helper_session.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

namespace tw::testing {

// The fake helper executable built beside the tests.
inline std::string fakeHelperPath() { return (buildDirectory() / "tw_fake_helper").string(); }

// A clock whose uptime moves on by `step` at every reading, so that a
// deadline passes after a few polls without any real waiting.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(Nanoseconds step) : step_(step.count()) {}
  Nanoseconds wallNow() const override { return Nanoseconds(0); }
  Nanoseconds uptime() const override {
    const int64_t step = step_.load();
    return Nanoseconds(now_.fetch_add(step) + step);
  }
  Nanoseconds continuous() const override { return uptime(); }
  // A step of zero holds time still, e.g. while a session starts.
  void setStep(Nanoseconds step) { step_ = step.count(); }

 private:
  std::atomic<int64_t> step_;
  mutable std::atomic<int64_t> now_{0};
};

// Runs `task` on a nested event loop of this thread until it finishes. A
// bound of 30 s guards against a hang; it is not a wait.
template <class T>
std::optional<T> await(QCoro::Task<T> task) {
  std::optional<T> result;
  QEventLoop loop;
  auto run = [](QCoro::Task<T>& task, std::optional<T>& result, QEventLoop& loop) -> QCoro::Task<> {
    result.emplace(co_await task);
    loop.quit();
  };
  auto running = run(task, result, loop);
  if (!result) {
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return result;
}

// A temporary folder with the fake helper's log in it, and the event loop
// that sessions need.
class HelperSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = applicationForTest();
    char pattern[] = "/tmp/tw-helper-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    log_ = folder_ + "/helper.log";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Arguments that make the fake helper log to this test's file.
  std::vector<std::string> fakeArguments(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments{"--log", log_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The lines the fake helper logged so far, and then forgets them.
  std::vector<std::string> takeLog() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(log_);
    return lines;
  }

  // Whether the fake helper has logged `line` (the log is left as it is).
  bool logHas(const std::string& line) const {
    std::ifstream in(log_);
    for (std::string logged; std::getline(in, logged);) {
      if (logged == line) return true;
    }
    return false;
  }

  static RPCRequest requestOf(const std::string& operation, std::optional<std::string> token = std::nullopt) {
    RPCRequest request;
    request.operation = operation;
    request.token = std::move(token);
    return request;
  }

  // What the fake helper reports of the request it answered.
  static json::Json detailsOf(const Expected<RPCResponse, QuorvaneError>& reply) {
    if (!reply || !reply->details) return json::Json();
    return json::Json::parse(*reply->details);
  }

  std::unique_ptr<QCoreApplication> app_;
  std::string folder_;
  std::string log_;
};

}  // namespace tw::testing
