#include "observation/native_change_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using Events = NativeChangeLines::Events;

constexpr Events kLinesNone{false, false, false};
constexpr Events kLinesReady{true, false, false};
constexpr Events kLinesChanged{true, true, false};
constexpr Events kLinesGap{false, false, true};

TEST(NativeChangeLinesTest, EachChunkIsJudgedByItsCompleteLines) {
  const std::string rects = "2025-01-31 09:29:58.120 Df UniversalControl[812:4411] Display Layout Rects: [A: (0.0, 0.0)]";
  const std::string links = "2025-01-31 09:29:58.131 Df UniversalControl[812:4411] Connected links changed: [] to []";
  struct Case {
    std::string chunk;
    Events events;
  };
  const std::vector<Case> cases = {
      {"Filtering the log data using \"...\"\n", kLinesReady},
      {"Timestamp               Ty Process[PID:TID]\n", kLinesReady},
      {links + "\n" + links + "\n" + links + "\n", kLinesChanged},  // once per chunk, however many lines
      {rects + "\n", kLinesChanged},
      {"... display layout rects: lower case is not the message\n", kLinesNone},
      {"Stream gap: messages were DrOpPeD\n", kLinesGap},
      {"=== LOST MESSAGES ===\n", kLinesGap},
      {"no line feed yet: Connected links changed:", kLinesNone},
  };
  for (const auto& c : cases) {
    NativeChangeLines lines;
    EXPECT_EQ(lines.consume(c.chunk), c.events) << c.chunk;
  }
}

TEST(NativeChangeLinesTest, ALineSplitAcrossChunksIsJudgedWhole) {
  NativeChangeLines lines;
  EXPECT_EQ(lines.consume("2025-01-31 Df UniversalControl Connected li"), kLinesNone);
  EXPECT_EQ(lines.buffer, "2025-01-31 Df UniversalControl Connected li");
  EXPECT_EQ(lines.consume("nks changed: [] to []\nTimesta"), kLinesChanged);
  EXPECT_EQ(lines.buffer, "Timesta");
  EXPECT_EQ(lines.consume("mp   Ty\n"), kLinesReady);
  EXPECT_TRUE(lines.buffer.empty());
  // Invalid UTF-8 is replaced, and the rest of the line still counts.
  EXPECT_EQ(lines.consume("\xff\xfe Display Layout Rects: []\n"), kLinesChanged);
}

TEST(NativeChangeLinesTest, TheEndOfTheStreamOrAnOverlongLineIsAGapAlone) {
  NativeChangeLines ended;
  EXPECT_EQ(ended.consume("Timestamp\nhalf a li"), kLinesReady);
  EXPECT_EQ(ended.consume(""), kLinesGap);
  EXPECT_TRUE(ended.buffer.empty());

  NativeChangeLines overlong;
  const std::string almost(NativeChangeLines::maximumBuffered - 1, 'x');
  EXPECT_EQ(overlong.consume(almost), kLinesNone);
  EXPECT_EQ(overlong.consume("x"), kLinesGap);  // 262,144 bytes without a line feed
  EXPECT_TRUE(overlong.buffer.empty());
  EXPECT_EQ(overlong.consume("Timestamp\n"), kLinesReady);  // and the next chunk starts afresh
}

}  // namespace
}  // namespace tw
