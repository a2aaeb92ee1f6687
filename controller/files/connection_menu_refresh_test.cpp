#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/sync_pulse.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

class ConnectionMenuRefresh : public ModelTest {
 protected:
  // Each request that finds the pulse idle schedules one connection check.
  static int64_t checksScheduled(QuorvaneModel& model) { return model.connectionMenuPulse().generation(); }

  std::string activity() const {
    std::ifstream file(storage_ + "/recent-display-activity.txt");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

TEST_F(ConnectionMenuRefresh, OnlyTheLastOfSeveralChangesConfirmsOverTenSeconds) {
  auto& model = make();
  int invalidated = 0;
  model.connectionMenuInvalidated = [&] { ++invalidated; };
  clock_.advance(12500ms);

  model.connectionMenuChanged();
  EXPECT_EQ(std::stod(activity()), 12.5);
  advance(400ms);
  model.connectionMenuChanged();
  advance(400ms);
  model.connectionMenuChanged();
  EXPECT_EQ(invalidated, 3);
  EXPECT_EQ(model.connectionMenuGeneration, 3);
  EXPECT_EQ(std::stod(activity()), 13.3);
  EXPECT_EQ(checksScheduled(model), 3);

  // Confirmations fall 0.25, 1, 2.5, 5.5 and 10 s after the last change.
  const struct {
    std::chrono::milliseconds at;
    int64_t checks;
  } schedule[] = {
      {249ms, 3}, {250ms, 4}, {999ms, 4}, {1000ms, 5}, {2500ms, 6}, {5499ms, 6}, {5500ms, 7}, {10000ms, 8},
      {20000ms, 8},
  };
  std::chrono::milliseconds now{0};
  for (const auto& entry : schedule) {
    advance(entry.at - now);
    now = entry.at;
    EXPECT_EQ(checksScheduled(model), entry.checks) << entry.at.count();
  }
}

TEST_F(ConnectionMenuRefresh, CancellingStopsTheSeries) {
  auto& model = make();
  model.connectionMenuChanged();
  advance(300ms);
  EXPECT_EQ(checksScheduled(model), 2);
  model.cancelConnectionMenuRefresh();
  EXPECT_FALSE(model.connectionMenuConfirmation);
  advance(20s);
  EXPECT_EQ(checksScheduled(model), 2);
}

}  // namespace
}  // namespace tw::testing
