#include "observation/log_query_window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace tw {
namespace {

class LogQueryWindowFileTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path().toStdString(); }
  std::string path() const { return dir() + "/recent-display-activity.txt"; }
  void writeRaw(const std::string& bytes) const { std::ofstream(path(), std::ios::binary) << bytes; }
  std::string readRaw() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir dir_;
};

TEST(LogQueryWindowTest, CoveringGivesTheShortestWholeMinuteWindow) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double since;
    double now;
    std::optional<std::string> window;
  };
  const std::vector<Case> cases = {
      {7, 7, "2m"},       {0, 0, "2m"},          {10, 99.9, "2m"},        {10, 100, "3m"},
      {10, 159.9, "3m"},  {10, 160, "4m"},       {5, 3304, "56m"},        {5, 3305, std::nullopt},
      {-1, 10, {}},       {kInf, kInf, {}},      {kNaN, 10, {}},          {0, kInf, {}},
      {0, kNaN, {}},      {11, 10, {}},          {0, 1e9, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogQueryWindow::covering(c.since, c.now), c.window) << c.since << " → " << c.now;
  }
  EXPECT_EQ(LogQueryWindow::windows("3m"), (std::vector<std::string>{"3m", "1h"}));
  EXPECT_EQ(LogQueryWindow::windows("2m"), (std::vector<std::string>{"2m", "1h"}));
  EXPECT_EQ(LogQueryWindow::windows("1h"), (std::vector<std::string>{"1h", "2m"}));
}

TEST_F(LogQueryWindowFileTest, ANoteIsTheNumbersTextReplacedWhole) {
  EXPECT_EQ(LogQueryWindow::first(dir(), 100), "1h");
  EXPECT_EQ(LogQueryWindow::generation(dir()), std::nullopt);

  LogQueryWindow::note(dir(), 12345.678);
  EXPECT_EQ(readRaw(), "12345.678");  // no line end
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(LogQueryWindow::generation(dir()), "12345.678");

  LogQueryWindow::note(dir(), 100);
  EXPECT_EQ(readRaw(), "100.0");
  EXPECT_EQ(LogQueryWindow::generation(dir()), "100.0");

  LogQueryWindow::note(dir() + "/missing-folder", 5);  // ignored
}

TEST_F(LogQueryWindowFileTest, FirstIsTwoMinutesOnlyAfterRecentActivity) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  LogQueryWindow::note(dir(), 1000);
  for (const auto& [now, window] : std::vector<std::pair<double, std::string>>{
           {1000, "2m"}, {1089.9, "2m"}, {1090, "1h"}, {999.9, "1h"}, {kNaN, "1h"}}) {
    EXPECT_EQ(LogQueryWindow::first(dir(), now), window) << now;
  }
}

TEST_F(LogQueryWindowFileTest, OnlyAWholeValidNumberIsATime) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"7\n", false},  {"12.5\n", false}, {" 12.5", false},         {"", false},
      {"-1.0", false}, {"inf", false},    {"nan", false},           {"12.5x", false},
      {"0", true},     {"12.5", true},    {std::string(64, '1'), true}, {"0" + std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    writeRaw(c.bytes);
    EXPECT_EQ(LogQueryWindow::generation(dir()).has_value(), c.valid) << c.bytes;
  }
  writeRaw("7\n");
  EXPECT_EQ(LogQueryWindow::first(dir(), 10), "1h");
  // 65 bytes of a valid number: a time for the window, but no generation.
  writeRaw("0." + std::string(62, '0') + "7");
  EXPECT_EQ(LogQueryWindow::generation(dir()), std::nullopt);
  EXPECT_EQ(LogQueryWindow::first(dir(), 10), "2m");
}

}  // namespace
}  // namespace tw
