#pragma once

// One Mac's displays in memory, for the layout transaction tests: the screens
// an inventory read shows, and a display configuration that stages origins
// and moves the screens when it completes. Tests set what a call answers or
// what one read shows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/core/layout_transactions.hpp"
#include "model/testing_screens.hpp"
#include "platform/mac/displays/display_configuration.hpp"

namespace tw::testing {

inline constexpr const char* kDeskPanel = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kDeskMonitor = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

class FakeLayoutDesk final : public platform::DisplayConfiguration {
 public:
  // Panel 1 (1512 × 982) at the origin, monitor 2 (2560 × 1440) to its right.
  FakeLayoutDesk() {
    Screen panel = makePrimaryScreen("", kDeskPanel, {0, 0, 1512, 982});
    panel.number = 1;
    Screen monitor = makeScreen("", kDeskMonitor, {1512, 0, 2560, 1440});
    monitor.number = 2;
    screens = {panel, monitor};
  }

  std::vector<Screen> screens;  // as the displays stand
  int32_t beginStatus = 0;
  int32_t configureStatus = 0;
  int32_t completeStatus = 0;
  // What read number `n` (from 1) shows instead of `screens`, when it answers.
  std::function<std::optional<std::vector<Screen>>(int n)> readShows;
  int reads = 0;
  int cancels = 0;
  int completions = 0;

  LayoutTransactions::InventoryReader reader() {
    return [this]() -> Expected<std::vector<Screen>, QuorvaneError> {
      ++reads;
      if (readShows) {
        if (auto shown = readShows(reads)) return *shown;
      }
      return screens;
    };
  }

  std::vector<Origin> origins() const {
    std::vector<Origin> out;
    for (const auto& screen : screens) {
      out.push_back({screen.uuid, static_cast<int32_t>(screen.localFrame.x), static_cast<int32_t>(screen.localFrame.y)});
    }
    return out;
  }

  // The screens without display `uuid`, as after it was unplugged.
  std::vector<Screen> without(const std::string& uuid) const {
    std::vector<Screen> out;
    for (const auto& screen : screens) {
      if (screen.uuid != uuid) out.push_back(screen);
    }
    return out;
  }

  Expected<platform::DisplayConfigurationHandle, int32_t> begin() override {
    if (beginStatus != 0) return Unexpected{beginStatus};
    staged_.clear();
    return platform::DisplayConfigurationHandle{1};
  }
  int32_t configureOrigin(platform::DisplayConfigurationHandle, uint32_t number, int32_t x, int32_t y) override {
    if (configureStatus != 0) return configureStatus;
    staged_.push_back({number, x, y});
    return success;
  }
  int32_t configureMode(platform::DisplayConfigurationHandle, uint32_t, const platform::DisplayMode&) override {
    return illegalArgument;
  }
  int32_t configureMirror(platform::DisplayConfigurationHandle, uint32_t, std::optional<uint32_t>) override {
    return illegalArgument;
  }
  void cancel(platform::DisplayConfigurationHandle) override {
    ++cancels;
    staged_.clear();
  }
  int32_t complete(platform::DisplayConfigurationHandle, platform::ConfigureOption) override {
    if (completeStatus != 0) return completeStatus;
    ++completions;
    for (const auto& step : staged_) {
      for (auto& screen : screens) {
        if (screen.number != step.number) continue;
        screen.localFrame.x = screen.frame.x = step.x;
        screen.localFrame.y = screen.frame.y = step.y;
      }
    }
    staged_.clear();
    return success;
  }

 private:
  struct StagedOrigin {
    uint32_t number;
    int32_t x;
    int32_t y;
  };
  std::vector<StagedOrigin> staged_;
};

}  // namespace tw::testing
