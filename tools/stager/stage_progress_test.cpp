#include "tools/stager/stage_progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

TEST(StageProgressTest, LinesArePacedBelowOneHundredAndTheEndsAreIntegers) {
  platform::ManualClock clock;
  std::vector<std::string> lines;
  StageProgress progress(1000, [&](const std::string& line) {
    lines.push_back(line);
    return true;
  }, clock);
  ASSERT_TRUE(progress.started());
  progress.beginPacing();
  const std::pair<milliseconds, size_t> pieces[] = {
      {milliseconds(100), 100}, {milliseconds(200), 100}, {milliseconds(100), 50}, {milliseconds(300), 250},
      {milliseconds(249), 100}, {milliseconds(1), 100},   {milliseconds(400), 300},
  };
  for (const auto& [wait, bytes] : pieces) {
    clock.advance(wait);
    ASSERT_TRUE(progress.received(bytes));
  }
  ASSERT_TRUE(progress.finished());
  EXPECT_EQ(lines.front(), "{\"percent\":0,\"state\":\"downloading\"}\n");
  EXPECT_EQ(lines.back(), "{\"percent\":100,\"state\":\"downloading\"}\n");
  std::vector<double> between;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto object = nlohmann::json::parse(lines[i]);
    EXPECT_TRUE(object["percent"].is_number_float()) << lines[i];
    between.push_back(object["percent"].get<double>());
  }
  // At 300 ms (200 bytes), 700 ms (500) and 950 ms (700); the last piece
  // completes the body and writes nothing before the checks.
  EXPECT_EQ(between, (std::vector<double>{20.0, 50.0, 70.0}));
}

TEST(StageProgressTest, AFailedWriteIsReported) {
  platform::ManualClock clock;
  StageProgress progress(10, [](const std::string&) { return false; }, clock);
  EXPECT_EQ(progress.started().error(), "cannot report download progress");
}

}  // namespace
}  // namespace tw
