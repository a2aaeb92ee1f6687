#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "tests/automation_endpoint.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {

inline std::string intentHostPath() {
  return (std::filesystem::path(platform::buildDirectory()) / "tarnwick-intents").string();
}

// `tarnwick-intents` as a process of a simulated Mac with an unlocked
// console, and the endpoint it calls.
class IntentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    ASSERT_EQ(mac_.sim({"console", "unlock"}).exit, 0);
  }

  ProgramRun host(const QStringList& args) { return runProgram(intentHostPath(), args, mac_.home()); }

  ProgramRun run(const std::string& type, const std::vector<std::string>& params = {}) {
    QStringList args{"run", QString::fromStdString(type)};
    for (const auto& param : params) args << "--param" << QString::fromStdString(param);
    return host(args);
  }

  // What `list` prints, parsed.
  nlohmann::json listed() {
    const auto run = host({"list"});
    EXPECT_EQ(run.exit, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  }

  // A host started without waiting for it.
  std::unique_ptr<QProcess> startRun(const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process->setProcessEnvironment(environment);
    process->start(QString::fromStdString(intentHostPath()), args);
    process->waitForStarted();
    return process;
  }

  SimulatedMac mac_;
  AutomationEndpoint endpoint_{mac_.home()};
};

// The listed parameters of the intents named in `types`, one text a
// parameter: property | title | type (or enumeration) | default, "required"
// or "optional" | control.
inline std::map<std::string, std::vector<std::string>> listedParameters(
    const nlohmann::json& registry, const std::map<std::string, std::vector<std::string>>& types) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& intent : registry["intents"]) {
    if (!types.contains(intent["type"])) continue;
    auto& listed = rows[intent["type"]];
    for (const auto& p : intent["parameters"]) {
      const std::string type =
          p["type"] == "enumeration" ? p["enumeration"].get<std::string>() : p["type"].get<std::string>();
      const std::string value = p.contains("default") ? p["default"].dump()
                                : p["optional"].get<bool>() ? "optional"
                                                            : "required";
      listed.push_back(p["property"].get<std::string>() + "|" + p["title"].get<std::string>() + "|" + type + "|" +
                       value + "|" + p["control"].get<std::string>() + (p.contains("range") ? "|range" : ""));
    }
  }
  return rows;
}

// A clock that counts its wall readings on the test's own thread and, from
// the `jumpAt`-th one on, stands 30 s later on both scales: a bound that
// ends at one chosen step of a flow.
class JumpAtReadClock final : public platform::Clock {
 public:
  explicit JumpAtReadClock(int jumpAt) : jumpAt_(jumpAt) {}
  Nanoseconds wallNow() const override {
    if (std::this_thread::get_id() == owner_ && ++reads_ >= jumpAt_) jumped_ = true;
    return start_ + offset();
  }
  Nanoseconds uptime() const override { return Nanoseconds(std::chrono::hours(1)) + offset(); }
  Nanoseconds continuous() const override { return uptime(); }
  int reads() const { return reads_; }

 private:
  Nanoseconds offset() const { return jumped_ ? Nanoseconds(std::chrono::seconds(30)) : Nanoseconds(0); }
  const int jumpAt_;
  const std::thread::id owner_ = std::this_thread::get_id();
  const Nanoseconds start_ =
      std::chrono::duration_cast<Nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  mutable std::atomic<int> reads_{0};
  mutable std::atomic<bool> jumped_{false};
};

}  // namespace tw::testing
