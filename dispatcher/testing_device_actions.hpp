#pragma once

// The device actions ("lock", the input actions, "movePointer") for one
// test: a dispatcher whose allowed gate the test sets, routing the actions
// itself, on a simulated Mac with one external display, the grant to post
// events and an authority tag the permits' re-checks accept. The detached
// work reads and posts through this Mac: input and pointer with the test's
// clock, the lock with the Mac's own clock, which its waits move on.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher/testing_dispatcher.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_input.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::testing {

class DeviceActionTest : public DispatcherTest {
 protected:
  static constexpr const char* kDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  static constexpr const char* kPostingBundle = "com.vesk.Quorvane.background";

  void SetUp() override {
    DispatcherTest::SetUp();
    mac_.emplace(home_);
    simConsole_.emplace(*mac_);
    displays_.emplace(*mac_);
    poster_.emplace(*mac_);
    screenLock_.emplace(*mac_);
    simClock_.emplace(*mac_);
    authority_ = RemoteBytes::id(std::vector<uint8_t>{1, 8, 1});
    ASSERT_TRUE(RemoteAuthority::write(*authority_, directory_.string()));
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kDisplay, "--mode", "1920x1080@60", "--at", "0,-1080"}),
              0);
    ASSERT_EQ(sim({"permissions", "set", kPostingBundle, "post", "on"}), 0);
  }

  Dispatcher::Environment deviceEnvironment() {
    Dispatcher::Environment made = environment();
    made.inputFacilities = [this] {
      if (onJob_) onJob_();
      return RemoteInputFacilities{*poster_, *simConsole_, *displays_, kPostingBundle, clock_,
                                   [this](platform::Clock::Nanoseconds span) { clock_.advance(span); }};
    };
    made.lockFacilities = [this] {
      return RemoteLock::Facilities{*screenLock_, *simConsole_, *simClock_, [this](platform::Clock::Nanoseconds span) {
                                      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span);
                                      sim({"clock", "advance", std::to_string(ms.count()) + "ms"});
                                    }};
    };
    return made;
  }

  // A dispatcher whose gate answers `allowed_` at the moment it is asked.
  std::unique_ptr<Dispatcher> device() {
    return std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()), [this] { return allowed_; },
        [this](const RemoteExecutionContext&) -> std::optional<std::string> {
          if (authorityAnswers_ == 0) return std::nullopt;
          if (authorityAnswers_ > 0) --authorityAnswers_;
          return authority_;
        },
        [] { return std::optional<ControlStatusMenu>(); }, std::nullopt, settings_, deviceEnvironment());
  }

  static RemoteCommand command(std::string action, RemoteJSON::Object arguments = {}) {
    RemoteCommand made = DispatcherTest::command(std::move(action));
    made.arguments = std::move(arguments);
    made.operationId = "op-1";
    made.mutation = true;
    return made;
  }

  // Runs `command` on a fresh dispatcher.
  Result execute(const RemoteCommand& command) {
    auto running = device();
    return finished(running->execute(command, context()));
  }


  // The events this Mac's system received, in order.
  std::vector<json::Json> events() const {
    auto read = platform::sim::readRecords(*mac_, "events.jsonl");
    return read ? *read : std::vector<json::Json>{};
  }
  bool leaseFolderMade() const { return std::filesystem::exists(directory_ / RemoteNativePermit::leasesFolder); }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  bool allowed_ = true;
  // How many more times the authority answers; without limit when negative.
  int authorityAnswers_ = -1;
  // Runs on the input or pointer job's thread as the job starts.
  std::function<void()> onJob_;
  // This Mac as the detached work sees it, made once the home exists.
  std::optional<platform::sim::SimHome> mac_;
  std::optional<platform::sim::SimConsole> simConsole_;
  std::optional<platform::sim::SimDisplays> displays_;
  std::optional<platform::sim::SimEventPoster> poster_;
  std::optional<platform::sim::SimScreenLock> screenLock_;
  std::optional<platform::sim::SimClock> simClock_;
};

}  // namespace tw::testing
