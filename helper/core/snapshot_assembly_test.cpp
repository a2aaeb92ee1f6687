#include "helper/core/snapshot_assembly.hpp"

#include <gtest/gtest.h>

#include "helper/core/snapshot_log_read.hpp"
#include "platform/mac/services/property_list.hpp"

namespace tw {
namespace {

constexpr const char* kFramesMacA = "AAAAAAAA-0000-4000-8000-00000000000A";
constexpr const char* kFramesMacB = "BBBBBBBB-0000-4000-8000-00000000000B";
constexpr const char* kFramesA1 = "A1A1A1A1-1111-4111-8111-111111111111";
constexpr const char* kFramesB1 = "B1B1B1B1-2222-4222-8222-222222222222";

std::string framesEntry(const std::string& prefix, const std::string& display, const std::string& numbers) {
  return prefix + ":" + display + ": (" + numbers + ")";
}
const std::string kEntryA1 = framesEntry("AAAAAAAA", kFramesA1, "0.0, 0.0, 1920.0, 1080.0");
const std::string kEntryB1 = framesEntry("BBBBBBBB", kFramesB1, "1920.5, 0.0, 2560.0, 1440.0");

std::string layoutLine(const std::string& body) {
  return "2025-01-31 09:29:58.120 Df UniversalControl[812:4411] Display Layout Rects: [" + body + "]";
}
const std::vector<FrameEntry> kFramesAB = {{kFramesMacA, kFramesA1, {0, 0, 1920, 1080}},
                                           {kFramesMacB, kFramesB1, {1920.5, 0, 2560, 1440}}};

// Universal Control preferences with one link from A1 to B1.
UCPreferences framesPreferences() {
  using platform::PropertyListValue;
  const auto head = PropertyListValue::binary({'H'});
  const PropertyListValue graph = {
      {"head", head}, {"heap", {{head, 0, 0, 0, 0, {0, 3, kFramesMacA, kFramesA1, kFramesMacB, kFramesB1, 1, 2}}}}};
  const auto bytes = platform::encodeBinaryPropertyList(graph).value();
  return {{"Configuration", PropertyListValue::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()))}};
}

Screen framesScreen(const char* device, const char* display, Frame frame) {
  Screen screen;
  screen.device = device;
  screen.uuid = display;
  screen.frame = frame;
  screen.localFrame = frame;
  return screen;
}

TEST(SnapshotAssemblyTest, ParsesOnlyLayoutLinesThatReadWhole) {
  const std::set<std::string> known = {kFramesMacA, kFramesMacB};
  EXPECT_EQ(SnapshotAssembly::parseLoggedFrames(layoutLine(kEntryA1 + ", " + kEntryB1), known), kFramesAB);
  EXPECT_EQ(SnapshotAssembly::parseLoggedFrames(layoutLine(""), known), std::vector<FrameEntry>{});
  const std::string lower = framesEntry("aaaaaaaa", "a1a1a1a1-1111-4111-8111-111111111111", "0.0, 0.0, 1920.0, 1080.0");
  EXPECT_EQ(SnapshotAssembly::parseLoggedFrames(layoutLine(lower), known),
            (std::vector<FrameEntry>{kFramesAB[0]}));

  const struct {
    const char* what;
    std::string line;
    std::set<std::string> known;
  } refused[] = {
      {"entries joined by \",\"", layoutLine(kEntryA1 + "," + kEntryB1), known},
      {"text before the first entry", layoutLine(" " + kEntryA1), known},
      {"text after the last entry", layoutLine(kEntryA1 + ", "), known},
      {"a width of 0", layoutLine(framesEntry("AAAAAAAA", kFramesA1, "0.0, 0.0, 0, 1080.0")), known},
      {"a negative width", layoutLine(framesEntry("AAAAAAAA", kFramesA1, "0.0, 0.0, -5.0, 1080.0")), known},
      {"a number with two points", layoutLine(framesEntry("AAAAAAAA", kFramesA1, "1.2.3, 0.0, 5.0, 1080.0")), known},
      {"a prefix two devices share", layoutLine(kEntryA1), {kFramesMacA, "AAAAAAAA-9999-4000-8000-00000000000A"}},
      {"an unknown prefix", layoutLine(kEntryB1), {kFramesMacA}},
      {"one display twice", layoutLine(kEntryA1 + ", " + kEntryA1), known},
      {"no list", "Display Layout Rects: " + kEntryA1, known},
      {"the marker in another case", "display layout rects: [" + kEntryA1 + "]", known},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(SnapshotAssembly::parseLoggedFrames(c.line, c.known), std::nullopt) << c.what;
  }
}

TEST(SnapshotAssemblyTest, ConfiguredDevicesComeFromEveryLinkRecord) {
  EXPECT_EQ(SnapshotAssembly::configuredDeviceIDs(framesPreferences()),
            (std::set<std::string>{kFramesMacA, kFramesMacB}));
  EXPECT_TRUE(SnapshotAssembly::configuredDeviceIDs(std::nullopt).empty());
  EXPECT_TRUE(SnapshotAssembly::configuredDeviceIDs(UCPreferences{{"Other", 1}}).empty());
}

// loggedFrameObservation with the log played by the test: each window's text,
// or a failure for a window it does not list.
class LoggedFramesTest : public ::testing::Test {
 protected:
  LoggedFrameObservation observe(const std::string& first, bool covered) {
    const auto observed = SnapshotAssembly::loggedFrameObservation(
        framesPreferences(), cached_, rawCached_, first, covered,
        [&](const std::string& window) -> Expected<std::string, QuorvaneError> {
          windows_.push_back(window);
          const auto text = log_.find(window);
          if (text == log_.end()) return Unexpected{QuorvaneError("log failed")};
          return text->second;
        });
    EXPECT_TRUE(observed);
    return observed ? *observed : LoggedFrameObservation{};
  }

  std::vector<Screen> cached_ = {framesScreen(kFramesMacA, kFramesA1, {0, 0, 1920, 1080})};
  std::vector<Screen> rawCached_ = {framesScreen(kFramesMacB, kFramesB1, {1920.5, 0, 2560, 1440})};
  std::map<std::string, std::string> log_;
  std::vector<std::string> windows_;
};

TEST_F(LoggedFramesTest, TheNewestLineOfTheFirstWindowWithOneDecides) {
  log_ = {{"2m", "header\n"}, {"1h", layoutLine(kEntryA1 + ", " + kEntryB1) + "\n" + layoutLine("garbage") + "\n"}};
  const auto unreadable = observe("2m", false);
  EXPECT_EQ(windows_, (std::vector<std::string>{"2m", "1h"}));
  EXPECT_EQ(unreadable.frames, (std::vector<FrameEntry>{{kFramesMacA, kFramesA1, {0, 0, 1920, 1080}}}))
      << "the cached frames, not the older line";
  EXPECT_EQ(unreadable.runtimeFrames, std::nullopt);

  log_ = {{"2m", layoutLine(kEntryA1 + ", " + kEntryB1) + "\n"}};
  const auto read = observe("2m", false);
  EXPECT_EQ(read.frames, kFramesAB);
  EXPECT_EQ(read.runtimeFrames, kFramesAB);
}

TEST_F(LoggedFramesTest, SilenceFallsBackOnTheCaches) {
  const std::vector<FrameEntry> cachedFrames = {{kFramesMacA, kFramesA1, {0, 0, 1920, 1080}}};
  const std::vector<FrameEntry> rawFrames = {{kFramesMacB, kFramesB1, {1920.5, 0, 2560, 1440}}};
  log_ = {{"5m", ""}, {"2m", ""}, {"1h", ""}};

  const auto covered = observe("5m", true);
  EXPECT_EQ(windows_, std::vector<std::string>{"5m"});
  EXPECT_EQ(covered, (LoggedFrameObservation{rawFrames, rawFrames}));

  windows_.clear();
  const auto uncovered = observe("2m", false);
  EXPECT_EQ(windows_, (std::vector<std::string>{"2m", "1h"}));
  EXPECT_EQ(uncovered, (LoggedFrameObservation{cachedFrames, rawFrames}));

  rawCached_.clear();
  EXPECT_EQ(observe("1h", false), (LoggedFrameObservation{cachedFrames, std::nullopt}));

  log_.clear();
  windows_.clear();
  EXPECT_EQ(observe("2m", false), (LoggedFrameObservation{cachedFrames, std::nullopt})) << "every read failed";
}

TEST(SnapshotLogReadTest, LoadsEachWindowOnceFailuresIncluded) {
  std::vector<std::string> loads;
  SnapshotLogRead log([&](const std::string& window) -> Expected<std::string, QuorvaneError> {
    loads.push_back(window);
    if (window == "1h") return Unexpected{QuorvaneError("hung")};
    return "text of " + window;
  });
  EXPECT_EQ(log.read("2m").value(), "text of 2m");
  EXPECT_EQ(log.reader()("2m").value(), "text of 2m");
  EXPECT_EQ(log.read("1h").error().message, "hung");
  EXPECT_EQ(log.read("1h").error().message, "hung");
  EXPECT_EQ(loads, (std::vector<std::string>{"2m", "1h"}));
}

}  // namespace
}  // namespace tw
