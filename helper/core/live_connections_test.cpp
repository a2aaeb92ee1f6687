#include "helper/core/live_connections.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>

#include "observation/log_query_window.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

constexpr const char* kOwnA = "AAAAAAAA-0000-4000-8000-00000000000A";
constexpr const char* kMacB = "BBBBBBBB-0000-4000-8000-00000000000B";
constexpr const char* kMacC = "CCCCCCCC-0000-4000-8000-00000000000C";
constexpr const char* kDisplayA1 = "A1A1A1A1-1111-4111-8111-111111111111";
constexpr const char* kDisplayB1 = "B1B1B1B1-2222-4222-8222-222222222222";
constexpr const char* kDisplayC1 = "C1C1C1C1-3333-4333-8333-333333333333";

std::string runtimeItem(const std::string& from, const std::string& edges, const std::string& to) {
  return from + "/" + edges + "/" + to;
}
const std::string kEndA1 = std::string("AAAAAAAA:") + kDisplayA1;
const std::string kEndB1 = std::string("BBBBBBBB:") + kDisplayB1;
const std::string kEndC1 = std::string("CCCCCCCC:") + kDisplayC1;

std::string linksLine(const std::string& list) {
  return "2025-01-31 09:29:58.131 Df UniversalControl[812:4411] [com.apple.universalcontrol:Links] "
         "Connected links changed: [] to [" + list + "]";
}

const std::string kLineAB = linksLine(runtimeItem(kEndA1, "right@0.5=left@0.25", kEndB1));
const RuntimeLinks kLinksAB = {{{kOwnA, kDisplayA1, {"right", 0.5}}, {kMacB, kDisplayB1, {"left", 0.25}}}};

std::vector<Screen> ownScreens() {
  Screen screen;
  screen.device = kOwnA;
  screen.uuid = kDisplayA1;
  screen.localFrame = {0, 0, 1000, 1000};
  screen.frame = screen.localFrame;
  return {screen};
}

LiveEdgeRegion regionAt(const std::string& edge, std::vector<double> rect) {
  return {{kOwnA, kDisplayA1}, edge, std::move(rect)};
}
// The right edge of A1, from where the anchor (1000, 500) lies 2 points away.
const LiveEdgeRegion kRightRegion = regionAt("right", {1002, 0, 1, 1000});

TEST(LiveConnectionsTest, ParsesOnlyWholeLinesOfKnownDevicesOnFacingEdges) {
  const std::set<std::string> known = {kOwnA, kMacB, kMacC};
  const std::string good = runtimeItem(kEndA1, "right@0.5=left@0.25", kEndB1);
  const struct {
    const char* what;
    std::string line;
    bool accepted;
  } cases[] = {
      {"an offset of exactly 1", linksLine(runtimeItem(kEndA1, "right@1=left@0", kEndB1)), true},
      {"an offset above 1", linksLine(runtimeItem(kEndA1, "right@1.01=left@0", kEndB1)), false},
      {"an offset without a leading digit", linksLine(runtimeItem(kEndA1, "right@.5=left@0", kEndB1)), false},
      {"edges that do not face", linksLine(runtimeItem(kEndA1, "left@0.5=left@0.5", kEndB1)), false},
      {"an unknown prefix", linksLine(good + ", " + runtimeItem(kEndA1, "top@0=bottom@0", "DDDDDDDD:" + std::string(kDisplayC1))), false},
      {"one device at both ends", linksLine(good + ", " + runtimeItem(kEndA1, "top@0=bottom@0", kEndA1)), false},
      {"items joined without the blank", linksLine(good + "," + good), false},
      {"text after the list", linksLine(good) + " more", false},
      {"no list after \" to \"", "Connected links changed: [" + good + "]", false},
      {"no marker", "Connected links: [] to [" + good + "]", false},
      {"prefixes in lower case", linksLine(runtimeItem("aaaaaaaa:" + std::string(kDisplayA1), "right@0.5=left@0.25", "bbbbbbbb:" + std::string(kDisplayB1))), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiveConnections::parseRuntimeLinks(c.line, known).has_value(), c.accepted) << c.what;
  }

  // Only the list after the last " to " counts, and its displays come out upper-case.
  const std::string twice = "Connected links changed: [garbage] to [x] to [" +
                            runtimeItem(kEndA1, "right@0.5=left@0.25", "BBBBBBBB:b1b1b1b1-2222-4222-8222-222222222222") + "]";
  EXPECT_EQ(LiveConnections::parseRuntimeLinks(twice, known), kLinksAB);
  EXPECT_EQ(LiveConnections::parseRuntimeLinks(linksLine(" "), known), RuntimeLinks{});

  // Known identifiers in lower case are taken in upper case; a prefix two of them share names no one.
  EXPECT_EQ(LiveConnections::parseRuntimeLinks(kLineAB, {"aaaaaaaa-0000-4000-8000-00000000000a", kMacB}), kLinksAB);
  EXPECT_EQ(LiveConnections::parseRuntimeLinks(kLineAB, {kOwnA, kMacB, "BBBBBBBB-9999-4000-8000-00000000000B"}),
            std::nullopt);
}

TEST(LiveConnectionsTest, ARegionConfirmsALinkWhoseAnchorLiesWithinTwoPoints) {
  const auto confirmed = LiveConnections::runtime(kOwnA, ownScreens(), {kMacB}, {kRightRegion}, kLineAB, std::nullopt, true);
  EXPECT_TRUE(confirmed.available());
  EXPECT_EQ(confirmed.links, kLinksAB);
  EXPECT_EQ(confirmed.devices, (std::vector<std::string>{kOwnA, kMacB}));
  ASSERT_TRUE(confirmed.cache);
  EXPECT_EQ(confirmed.cache->line, kLineAB);
  EXPECT_EQ(confirmed.cache->devices, (std::vector<std::string>{kOwnA, kMacB}));
  EXPECT_FALSE(confirmed.geometryFallbackAllowed);
  EXPECT_FALSE(confirmed.candidateLinks);

  const auto tooFar = LiveConnections::runtime(kOwnA, ownScreens(), {kMacB}, {regionAt("right", {1002.01, 0, 1, 1000})},
                                               kLineAB, std::nullopt, true);
  EXPECT_FALSE(tooFar.links);
  EXPECT_FALSE(tooFar.cache);
  EXPECT_EQ(tooFar.candidateLinks, kLinksAB);
  EXPECT_FALSE(tooFar.geometryFallbackAllowed) << "the log had a new line";
}

TEST(LiveConnectionsTest, LinksTheRegionsCannotExplainAreOnlyCandidates) {
  const std::set<std::string> known = {kMacB, kMacC};
  const std::string toC = runtimeItem(kEndA1, "right@0.5=left@0.5", kEndC1);
  const struct {
    const char* what;
    std::string line;
    std::vector<LiveEdgeRegion> regions;
    bool candidates;
  } cases[] = {
      {"a link between two other Macs", linksLine(runtimeItem(kEndB1, "right@0.5=left@0.5", kEndC1)), {kRightRegion}, false},
      {"a region no link explains", kLineAB, {kRightRegion, regionAt("bottom", {0, 1000, 1000, 1})}, true},
      {"a region two Macs' links hit", linksLine(runtimeItem(kEndA1, "right@0.5=left@0.25", kEndB1) + ", " + toC),
       {kRightRegion}, true},
      {"an empty list against a region", linksLine(""), {kRightRegion}, true},
  };
  for (const auto& c : cases) {
    const auto observation = LiveConnections::runtime(kOwnA, ownScreens(), known, c.regions, c.line, std::nullopt, true);
    EXPECT_FALSE(observation.links) << c.what;
    EXPECT_FALSE(observation.devices) << c.what;
    EXPECT_FALSE(observation.geometryFallbackAllowed) << c.what;
    EXPECT_EQ(observation.candidateLinks.has_value(), c.candidates) << c.what;
    if (c.candidates) {
      EXPECT_EQ(observation.candidateLinks, LiveConnections::parseRuntimeLinks(c.line, {kOwnA, kMacB, kMacC})) << c.what;
    }
  }
}

// readRuntime against a data directory of its own, with the log and the
// regions played by the test.
class LiveConnectionsReadTest : public ::testing::Test {
 protected:
  RuntimeConnectionObservation read(double now, const std::optional<std::string>& boot = "boot-1") {
    return LiveConnections::readRuntime(
        kOwnA, ownScreens(), {}, directory(),
        [&](const std::string& window) -> Expected<std::string, QuorvaneError> {
          windows_.push_back(window);
          return log_;
        },
        now, boot, [&] { return regions_; });
  }
  std::string directory() const { return dir_.path().toStdString(); }
  std::string cacheFile() const { return directory() + "/runtime-connections.json"; }
  void keep(const RuntimeConnectionCache& cache) { std::ofstream(cacheFile()) << cache.toJson().dump(); }
  std::optional<RuntimeConnectionCache> kept() const {
    auto decoded = json::decode<RuntimeConnectionCache>(testing::fileContents(cacheFile()));
    return decoded ? std::optional(*decoded) : std::nullopt;
  }

  QTemporaryDir dir_;
  std::string log_;
  std::optional<std::vector<LiveEdgeRegion>> regions_ = std::vector<LiveEdgeRegion>{kRightRegion};
  std::vector<std::string> windows_;
};

TEST_F(LiveConnectionsReadTest, AConfirmationIsKeptAndStandsInForASilentLog) {
  log_ = "Filtering the log data\n" + kLineAB + "\n\n";
  // B is known to nobody but the log line's own Mac list: the record must carry it.
  auto first = LiveConnections::readRuntime(kOwnA, ownScreens(), {kMacB}, directory(),
                                            [&](const std::string&) -> Expected<std::string, QuorvaneError> { return log_; },
                                            100, "boot-1", [&] { return regions_; });
  ASSERT_TRUE(first.available());
  EXPECT_EQ(first.regions, regions_);
  const RuntimeConnectionCache expected{kOwnA, kLineAB, {kOwnA, kMacB}, 100.0, "boot-1"};
  EXPECT_EQ(first.cache, expected);
  EXPECT_EQ(kept(), expected);

  log_ = "Filtering the log data\n";
  const auto again = read(160);
  EXPECT_EQ(windows_, std::vector<std::string>{"2m"}) << "the record covers all but the last minute";
  EXPECT_EQ(again.links, kLinksAB);
  EXPECT_EQ(kept()->observedThrough, 160.0);

  // In a new boot session the line and its devices still count, but give no window.
  windows_.clear();
  const auto rebooted = read(30, "boot-2");
  EXPECT_EQ(windows_, std::vector<std::string>{"1h"});
  EXPECT_EQ(rebooted.links, kLinksAB);
  EXPECT_EQ(kept()->bootSession, "boot-2");
}

TEST_F(LiveConnectionsReadTest, ARecordOfAnotherMacOrOneThatDoesNotDecodeIsIgnored) {
  for (const std::string& content : {RuntimeConnectionCache{kMacC, kLineAB, {kOwnA, kMacB}, 100.0, "boot-1"}.toJson().dump(),
                                     std::string(R"({"owner":")") + kOwnA + R"(","line":"x"})"}) {
    std::ofstream(cacheFile()) << content;
    windows_.clear();
    const auto observation = read(160);
    EXPECT_EQ(windows_, std::vector<std::string>{"1h"}) << content;
    EXPECT_FALSE(observation.links) << content;
    EXPECT_TRUE(observation.geometryFallbackAllowed) << content;
    EXPECT_EQ(testing::fileContents(cacheFile()), content) << "left as it was";
  }
}

TEST_F(LiveConnectionsReadTest, WithoutRegionsTheLogIsNotRead) {
  regions_ = std::nullopt;
  EXPECT_EQ(read(100), RuntimeConnectionObservation{});

  regions_ = std::vector<LiveEdgeRegion>{};
  const auto alone = read(100);
  EXPECT_EQ(alone.links, RuntimeLinks{});
  EXPECT_EQ(alone.devices, std::vector<std::string>{kOwnA});
  EXPECT_EQ(alone.regions, std::vector<LiveEdgeRegion>{});
  EXPECT_FALSE(alone.geometryFallbackAllowed);
  EXPECT_TRUE(windows_.empty());
}

TEST_F(LiveConnectionsReadTest, AfterRecentDisplayActivityASilentShortWindowLeadsToTheHour) {
  const double uptime = std::chrono::duration<double>(platform::Clock::system().uptime()).count();
  LogQueryWindow::note(directory(), uptime - 30);
  const auto observation = read(uptime);
  EXPECT_EQ(windows_, (std::vector<std::string>{"2m", "1h"}));
  EXPECT_FALSE(observation.links);
  EXPECT_TRUE(observation.geometryFallbackAllowed);
  EXPECT_EQ(observation.regions, regions_);
  EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

}  // namespace
}  // namespace tw
