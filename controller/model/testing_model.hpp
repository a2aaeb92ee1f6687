#pragma once

// A central model for one test: its own data directory, a simulated Mac in a
// home of its own (so that user defaults and the notification bus are the
// test's), a clock that moves only when the test moves it, and a helper
// route the test scripts.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::testing {

// A role's bundle: the settings client's carries the controller flag that
// says a background controller serves it.
inline AppBundle settingsClientBundle(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "Contents");
  std::ofstream(folder / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>com.vesk.Quorvane</string>"
      << "<key>QuorvaneBackgroundControllerEnabled</key><true/></dict></plist>\n";
  return AppBundle::at(folder);
}

class ModelTest : public EventLoopTest {
 protected:
  ~ModelTest() override { removeRunFolder(home_); }
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(root_.isValid());
    home_ = root_.path().toStdString() + "/home";
    storage_ = root_.path().toStdString() + "/storage";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(storage_);
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home_}).exit, 0);
  }
  void TearDown() override {
    model_.reset();
    // The model's tasks were cancelled with it; they end on the loop's next turn.
    drain();
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The environment of every model of the test: the test's clock and the
  // scripted route, which keeps every request it carried and answers it from
  // `answers_` by address when one is there, else from `scripted_` in order,
  // else with {"ok":true}.
  ModelEnvironment environment() {
    ModelEnvironment environment;
    environment.clock = &clock_;
    environment.helperRoute = [this](std::string address,
                                     RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      routed_.emplace_back(address, request);
      if (const auto found = answers_.find(address); found != answers_.end()) {
        co_return co_await found->second(std::move(address), std::move(request));
      }
      if (scripted_.empty()) co_return RPCResponse{.ok = true};
      auto answer = std::move(scripted_.front());
      scripted_.pop_front();
      co_return co_await answer(std::move(address), std::move(request));
    };
    return environment;
  }

  QuorvaneModel& make(bool settingsClient = false, std::optional<std::string> coordinator = std::nullopt,
                      std::optional<ModelEnvironment> given = std::nullopt) {
    model_ = std::make_unique<QuorvaneModel>(std::nullopt, storage_, std::move(coordinator), settingsClient,
                                             given ? std::move(*given) : environment());
    return *model_;
  }

  void write(const std::string& name, const std::string& bytes) const {
    const auto file = std::filesystem::path(storage_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::vector<std::string> storedFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(storage_)) {
      names.push_back(entry.path().lexically_relative(storage_).string());
    }
    return names;
  }

  // The operations of the requests routed since `routed_` was last cleared.
  std::vector<std::string> operations() const {
    std::vector<std::string> list;
    for (const auto& [address, request] : routed_) list.push_back(request.operation);
    return list;
  }

  // What `recorder_` holds, as "action/reason", of one stage or of all; a
  // model records there when its environment is given the recorder.
  std::vector<std::string> recordedEvents(const std::optional<std::string>& stage = std::nullopt) const {
    std::vector<std::string> list;
    const auto exported = recorder_.snapshot();
    for (const auto& event : exported["events"]) {
      if (stage && event["stage"] != *stage) continue;
      list.push_back(event["action"].get<std::string>() + "/" + event["reason"].get<std::string>());
    }
    return list;
  }

  using Answer = std::function<QCoro::Task<Expected<RPCResponse, ModelError>>(std::string, RPCRequest)>;

  QTemporaryDir root_;
  std::string home_;
  std::string storage_;
  std::optional<std::string> oldHome_;
  std::deque<Answer> scripted_;
  std::map<std::string, Answer> answers_;
  std::vector<std::pair<std::string, RPCRequest>> routed_;
  // Declared before the model, which may record into it to its end.
  DebugFlightRecorder recorder_{true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; }};
  std::unique_ptr<QuorvaneModel> model_;
};

// This Mac alone, answering every read with `local_` (one 1920 by 1080 main
// display until the test says otherwise); `failRead_` makes the read fail and
// `duringRead_` runs while the request is out.
class LocalMacModelTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    local_ = makeSnapshot("mac-a", {makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})});
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (duringRead_) duringRead_();
      if (failRead_) co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
      co_return RPCResponse{.ok = true, .snapshot = local_};
    };
  }

  Snapshot local_;
  bool failRead_ = false;
  std::function<void()> duringRead_;
};

// A model of this Mac whose canvas animates, 1200 by 800 points, recording
// into `recorder_`.
class AnimatedCanvasModelTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    auto environment = this->environment();
    environment.recorder = &recorder_;
    auto& model = make(false, std::nullopt, std::move(environment));
    model.animationEnabled = true;
    model.canvasSize = Size{1200, 800};
  }
  QuorvaneModel& model() { return *model_; }
};

}  // namespace tw::testing
