#include "observation/native_change_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using Events = NativeChangeLines::Events;

constexpr Events kNone{false, false, false};
constexpr Events kReady{true, false, false};
constexpr Events kChanged{true, true, false};
constexpr Events kGap{false, false, true};

TEST(NativeChangeLinesTest, EachChunkIsJudgedByItsCompleteLines) {
  const std::string rects = "2025-01-31 09:29:58.120 Df UniversalControl[812:4411] Display Layout Rects: [A: (0.0, 0.0)]";
  const std::string links = "2025-01-31 09:29:58.131 Df UniversalControl[812:4411] Connected links changed: [] to []";
  struct Case {
    std::string chunk;
    Events events;
  };
  const std::vector<Case> cases = {
      {"Filtering the log data using \"...\"\n", kReady},
      {"Timestamp               Ty Process[PID:TID]\n", kReady},
      {links + "\n" + links + "\n" + links + "\n", kChanged},  // once per chunk, however many lines
      {rects + "\n", kChanged},
      {"... display layout rects: lower case is not the message\n", kNone},
      {"Stream gap: messages were DrOpPeD\n", kGap},
      {"=== LOST MESSAGES ===\n", kGap},
      {"no line feed yet: Connected links changed:", kNone},
  };
  for (const auto& c : cases) {
    NativeChangeLines lines;
    EXPECT_EQ(lines.consume(c.chunk), c.events) << c.chunk;
  }
}

TEST(NativeChangeLinesTest, ALineSplitAcrossChunksIsJudgedWhole) {
  NativeChangeLines lines;
  EXPECT_EQ(lines.consume("2025-01-31 Df UniversalControl Connected li"), kNone);
  EXPECT_EQ(lines.buffer, "2025-01-31 Df UniversalControl Connected li");
  EXPECT_EQ(lines.consume("nks changed: [] to []\nTimesta"), kChanged);
  EXPECT_EQ(lines.buffer, "Timesta");
  EXPECT_EQ(lines.consume("mp   Ty\n"), kReady);
  EXPECT_TRUE(lines.buffer.empty());
  // Invalid UTF-8 is replaced, and the rest of the line still counts.
  EXPECT_EQ(lines.consume("\xff\xfe Display Layout Rects: []\n"), kChanged);
}

TEST(NativeChangeLinesTest, TheEndOfTheStreamOrAnOverlongLineIsAGapAlone) {
  NativeChangeLines ended;
  EXPECT_EQ(ended.consume("Timestamp\nhalf a li"), kReady);
  EXPECT_EQ(ended.consume(""), kGap);
  EXPECT_TRUE(ended.buffer.empty());

  NativeChangeLines overlong;
  const std::string almost(NativeChangeLines::maximumBuffered - 1, 'x');
  EXPECT_EQ(overlong.consume(almost), kNone);
  EXPECT_EQ(overlong.consume("x"), kGap);  // 262,144 bytes without a line feed
  EXPECT_TRUE(overlong.buffer.empty());
  EXPECT_EQ(overlong.consume("Timestamp\n"), kReady);  // and the next chunk starts afresh
}

}  // namespace
}  // namespace tw
