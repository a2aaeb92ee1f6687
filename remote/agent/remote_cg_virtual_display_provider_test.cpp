#include "remote/agent/remote_cg_virtual_display_provider.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/uuid_text.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw {
namespace {

constexpr const char* kZeroIdentity = "00000000-0000-0000-0000-000000000000";
constexpr const char* kToken = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// The simulated classes, counting what the provider asks of them.
class CountedVirtualDisplays final : public platform::VirtualDisplays {
 public:
  explicit CountedVirtualDisplays(const platform::sim::SimHome& home) : inner_(home) {}

  std::map<std::string, platform::RuntimeClassSignatures> signatures() const override {
    ++signatureReads;
    return inner_.signatures();
  }
  std::unique_ptr<platform::VirtualDisplay> create(const platform::VirtualDisplayDescriptor& descriptor) override {
    ++creations;
    return inner_.create(descriptor);
  }

  mutable int signatureReads = 0;
  int creations = 0;

 private:
  platform::sim::SimVirtualDisplays inner_;
};

RemoteWorkDisplayConfiguration workConfiguration(uint32_t width = 1920, uint32_t height = 1080,
                                             std::optional<std::string> token = std::nullopt) {
  return {kZeroIdentity, width, height, std::move(token)};
}

// The default desk: built-in panel 1 at the origin (1512 wide), monitor 2 to its right (2560 wide).
class RemoteCGVirtualDisplayProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }

  void sim(std::vector<std::string> words, int exit = 0) const {
    words.insert(words.end(), {"--home", home_.home()});
    const auto run = platform::sim::runCommand(words);
    ASSERT_EQ(run.exit, exit) << words.front() << " " << words[1] << ": " << run.err;
  }
  // The displays as the system shows them.
  json::Json shownDisplays() const {
    const auto run = platform::sim::runCommand({"show", "displays", "--home", home_.home()});
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::Json::parse(run.out)["displays"];
  }
  json::Json workDisplayEntry() const {
    for (const auto& entry : shownDisplays()) {
      if (entry["name"] == "Tarnwick Work") return entry;
    }
    return nullptr;
  }
  // Changes the stored entry of display `number` directly, as the system would report it.
  void editDisplay(uint32_t number, const std::function<void(json::Json&)>& change) const {
    auto transaction = platform::sim::Transaction::begin(home_).value();
    json::Json& document = *transaction.edit("displays").value();
    change(document["displays"][*platform::sim::findDisplay(document, std::to_string(number))]);
    ASSERT_TRUE(transaction.commit());
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  CountedVirtualDisplays system_{home_};
  platform::sim::SimDisplays displays_{home_};
  RemoteCGVirtualDisplayProvider provider_{system_, displays_};
};

TEST_F(RemoteCGVirtualDisplayProviderTest, EligibilityNamesTheFirstMismatch) {
  const std::pair<const char*, RemoteWorkDisplayEligibility> cases[] = {
      {"available", {true, "privateSPIABIAvailableCreationUnverified"}},
      {"selectorMissing:CGVirtualDisplayMode.initWithWidth:height:refreshRate:",
       {false, "virtualDisplayABIUnavailable:CGVirtualDisplayMode.initWithWidth:height:refreshRate:"}},
      {"selectorChanged:CGVirtualDisplaySettings.setHiDPI:",
       {false, "virtualDisplayABIChanged:CGVirtualDisplaySettings.setHiDPI:"}},
      {"resultChanged:CGVirtualDisplay.applySettings:",
       {false, "virtualDisplayABIUnavailable:CGVirtualDisplay.applySettings:"}},
      {"classMissing:CGVirtualDisplay", {false, "virtualDisplayClassUnavailable:CGVirtualDisplay"}},
      {"allocMissing:CGVirtualDisplayDescriptor", {false, "virtualDisplayClassUnavailable:CGVirtualDisplayDescriptor"}},
  };
  for (const auto& [variant, expected] : cases) {
    sim({"mac", "set", "framework", "virtualDisplay", variant});
    EXPECT_EQ(provider_.eligibility(), expected) << variant;
    EXPECT_EQ(RemoteCGVirtualDisplayProvider::readOnlyEligibility(system_), expected) << variant;
  }
  EXPECT_EQ(system_.creations, 0);
}

// The runtime as a stand-in reports it, for the mismatches the simulated
// Mac has no variant for.
class ReportedVirtualDisplays final : public platform::VirtualDisplays {
 public:
  explicit ReportedVirtualDisplays(std::map<std::string, platform::RuntimeClassSignatures> classes)
      : classes_(std::move(classes)) {}
  std::map<std::string, platform::RuntimeClassSignatures> signatures() const override {
    ++reads;
    return classes_;
  }
  std::unique_ptr<platform::VirtualDisplay> create(const platform::VirtualDisplayDescriptor&) override {
    return nullptr;
  }
  mutable int reads = 0;

 private:
  std::map<std::string, platform::RuntimeClassSignatures> classes_;
};

TEST_F(RemoteCGVirtualDisplayProviderTest, EligibilityChecksCountsAndMissesClassesBeforeSelectors) {
  const auto whole = platform::sim::SimVirtualDisplays(home_).signatures();
  const struct {
    const char* name;
    std::function<void(std::map<std::string, platform::RuntimeClassSignatures>&)> change;
    const char* reason;
  } cases[] = {
      {"an alloc with an argument",
       [](auto& c) { c["CGVirtualDisplayMode"].alloc->argumentCount = 3; },
       "virtualDisplayClassUnavailable:CGVirtualDisplayMode"},
      {"an alloc of another result",
       [](auto& c) { c["CGVirtualDisplaySettings"].alloc->result = "#"; },
       "virtualDisplayClassUnavailable:CGVirtualDisplaySettings"},
      {"a method counting one argument more",
       [](auto& c) { c["CGVirtualDisplay"].methods["displayID"].argumentCount = 3; },
       "virtualDisplayABIUnavailable:CGVirtualDisplay.displayID"},
      {"a class reported as not existing",
       [](auto& c) { c["CGVirtualDisplayDescriptor"].exists = false; },
       "virtualDisplayClassUnavailable:CGVirtualDisplayDescriptor"},
      {"Mode and Settings both broken",
       [](auto& c) {
         c["CGVirtualDisplaySettings"].methods.erase("setModes:");
         c["CGVirtualDisplayMode"].methods["initWithWidth:height:refreshRate:"].arguments[2] = "f";
       },
       "virtualDisplayABIChanged:CGVirtualDisplayMode.initWithWidth:height:refreshRate:"},
      {"the display class gone with its methods broken",
       [](auto& c) {
         c.erase("CGVirtualDisplay");
         c["CGVirtualDisplayDescriptor"].methods.clear();
       },
       "virtualDisplayClassUnavailable:CGVirtualDisplay"},
  };
  for (const auto& c : cases) {
    auto classes = whole;
    c.change(classes);
    const ReportedVirtualDisplays reported(classes);
    EXPECT_EQ(RemoteCGVirtualDisplayProvider::readOnlyEligibility(reported),
              (RemoteWorkDisplayEligibility{false, c.reason}))
        << c.name;
    EXPECT_EQ(reported.reads, 1) << c.name;
  }
}

TEST_F(RemoteCGVirtualDisplayProviderTest, CreatedDisplayAnnouncesTheWorkIdentity) {
  const auto allocation = provider_.create(workConfiguration(1920, 1080, kToken));
  ASSERT_TRUE(allocation);
  EXPECT_EQ(allocation->token, kToken);

  const json::Json entry = workDisplayEntry();
  ASSERT_TRUE(entry.is_object()) << shownDisplays().dump();
  EXPECT_EQ(entry["number"], allocation->displayID);
  EXPECT_EQ(entry["vendor"], 5527371);
  EXPECT_EQ(entry["model"], 314128252);
  EXPECT_EQ(entry["serial"], 3195952276u);
  ASSERT_EQ(entry["modes"].size(), 1u);
  EXPECT_EQ(entry["modes"][0]["width"], 1920);
  EXPECT_EQ(entry["modes"][0]["height"], 1080);
  EXPECT_EQ(entry["modes"][0]["pixelWidth"], 1920);
  EXPECT_EQ(entry["modes"][0]["hz"], 60.0);
  EXPECT_EQ(entry["virtual"]["hiDPI"], 0);
  EXPECT_EQ(entry["sizeMM"], json::Json::array({443.3454545454546, 249.38181818181818}));
  EXPECT_EQ(entry["virtual"]["descriptor"]["whitePoint"], json::Json::array({0.3127, 0.329}));
  EXPECT_EQ(entry["virtual"]["descriptor"]["serialNum"], 3195952276u);
  EXPECT_EQ(entry["rotation"], 0);
  EXPECT_TRUE(entry["mirrorOf"].is_null());
  // Right of the arrangement, overlapping nothing.
  EXPECT_EQ(entry["origin"], json::Json::array({1512 + 2560, 0}));

  const auto observed = provider_.observe(*allocation);
  ASSERT_TRUE(observed);
  ASSERT_TRUE(*observed);
  EXPECT_EQ((*observed)->displayID, allocation->displayID);
  EXPECT_EQ((*observed)->displayUUID, entry["uuid"].get<std::string>());
  EXPECT_EQ((*observed)->hardwareIdentity, workConfiguration().hardwareIdentity());
  EXPECT_EQ((*observed)->bounds, (Frame{4072, 0, 1920, 1080}));
  EXPECT_TRUE((*observed)->hasFiniteBounds());
}

TEST_F(RemoteCGVirtualDisplayProviderTest, OneDisplayAtATimeWithANewTokenEachTime) {
  const auto first = provider_.create(workConfiguration());
  ASSERT_TRUE(first);
  const auto second = provider_.create(workConfiguration());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RemoteFailure::busy);

  const auto uuid = workDisplayEntry()["uuid"].get<std::string>();
  provider_.destroy(*first);
  EXPECT_TRUE(workDisplayEntry().is_null());
  provider_.destroy(*first);  // a second time: nothing

  const auto again = provider_.create(workConfiguration());
  ASSERT_TRUE(again);
  EXPECT_NE(again->token, first->token);
  EXPECT_TRUE(isUuidText(again->token));
  EXPECT_NE(again->displayID, first->displayID);
  // The same identity is the same monitor to the system.
  EXPECT_EQ(workDisplayEntry()["uuid"].get<std::string>(), uuid);
}

TEST_F(RemoteCGVirtualDisplayProviderTest, RefusalsBeforeAnythingIsMade) {
  // A monitor that already announces the work identity.
  sim({"display", "add", "--external", "--vendor", "5527371", "--model", "314128252", "--serial", "3195952276"});
  const struct {
    RemoteWorkDisplayConfiguration configuration;
    RemoteFailure failure;
    int signatureReads;
  } cases[] = {
      {workConfiguration(639, 480), RemoteFailure::protocolError, 0},
      {workConfiguration(640, 2161), RemoteFailure::protocolError, 0},
      {workConfiguration(640, 480), RemoteFailure::conflict, 1},
      {workConfiguration(), RemoteFailure::conflict, 1},
  };
  for (const auto& c : cases) {
    system_.signatureReads = 0;
    int admissions = 0;
    const auto made = provider_.create(c.configuration, [&](const auto&) -> Expected<void, RemoteFailure> {
      ++admissions;
      return {};
    });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.failure) << c.configuration.width << "x" << c.configuration.height;
    EXPECT_EQ(system_.signatureReads, c.signatureReads);
    EXPECT_EQ(admissions, 0);
  }
  EXPECT_EQ(system_.creations, 0);

  sim({"mac", "set", "framework", "virtualDisplay", "classMissing:CGVirtualDisplayMode"});
  const auto unsupported = provider_.create(workConfiguration());
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), RemoteFailure::unsupported);
}

TEST_F(RemoteCGVirtualDisplayProviderTest, RefusingAdmissionLeavesNoDisplayAndNoEntry) {
  for (const int refuseAt : {1, 2}) {
    const size_t before = shownDisplays().size();
    int calls = 0;
    std::vector<size_t> seen;  // displays listed at each call
    const auto made =
        provider_.create(workConfiguration(), [&](const std::optional<RemoteWorkDisplayAllocation>& allocation)
                                              -> Expected<void, RemoteFailure> {
          seen.push_back(shownDisplays().size());
          // The number is not known before the settings apply.
          EXPECT_FALSE(allocation);
          if (++calls == refuseAt) return Unexpected{RemoteFailure::sessionChanged};
          return {};
        });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), RemoteFailure::sessionChanged);
    EXPECT_EQ(seen, std::vector<size_t>(static_cast<size_t>(refuseAt), before)) << refuseAt;
    EXPECT_EQ(shownDisplays().size(), before) << refuseAt;
    EXPECT_EQ(system_.creations, refuseAt - 1);
  }
  // No entry was kept: a creation is not busy.
  EXPECT_TRUE(provider_.create(workConfiguration()));
}

TEST_F(RemoteCGVirtualDisplayProviderTest, SystemFaultsDropTheDisplay) {
  const struct {
    std::vector<std::string> fault;
    RemoteFailure failure;
  } cases[] = {
      {{"api:virtualDisplays.create", "--error", "noObject"}, RemoteFailure::indeterminate},
      {{"api:virtualDisplays.applySettings", "--status", "1"}, RemoteFailure::indeterminate},
      {{"api:virtualDisplays.displayID", "--absent"}, RemoteFailure::conflict},
      {{"api:virtualDisplays.displayID", "--value", "2"}, RemoteFailure::conflict},  // the monitor's number
      {{"api:displays.online", "--status", "1000"}, RemoteFailure::indeterminate},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"fault", "add"};
    words.insert(words.end(), c.fault.begin(), c.fault.end());
    sim(words);
    const auto made = provider_.create(workConfiguration());
    ASSERT_FALSE(made) << c.fault.front();
    EXPECT_EQ(made.error(), c.failure) << c.fault.front();
    EXPECT_TRUE(workDisplayEntry().is_null()) << c.fault.front();
    sim({"fault", "clear"});
  }
  EXPECT_TRUE(provider_.create(workConfiguration()));
}

TEST_F(RemoteCGVirtualDisplayProviderTest, ObservationWaitsForTheDisplayToShow) {
  sim({"display", "virtual-delay", "1500"});
  const auto allocation = provider_.create(workConfiguration());
  ASSERT_TRUE(allocation);
  const auto early = provider_.observe(*allocation);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  sim({"clock", "advance", "1s"});
  EXPECT_FALSE(*provider_.observe(*allocation));
  sim({"clock", "advance", "1s"});
  const auto shown = provider_.observe(*allocation);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(*shown);

  sim({"display", "set", std::to_string(allocation->displayID), "asleep", "on"});
  EXPECT_FALSE(*provider_.observe(*allocation));
}

TEST_F(RemoteCGVirtualDisplayProviderTest, ObservationOfAnUnknownAllocationExpires) {
  const auto allocation = provider_.create(workConfiguration());
  ASSERT_TRUE(allocation);
  const RemoteWorkDisplayAllocation cases[] = {
      {allocation->token, allocation->displayID + 1},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", allocation->displayID},
  };
  for (const auto& other : cases) {
    const auto observed = provider_.observe(other);
    ASSERT_FALSE(observed);
    EXPECT_EQ(observed.error(), RemoteFailure::expired);
    provider_.destroy(other);  // not this provider's display: nothing happens
  }
  EXPECT_TRUE(provider_.observe(*allocation));

  sim({"fault", "add", "api:virtualDisplays.displayID", "--value", "99", "--count", "1"});
  const auto renumbered = provider_.observe(*allocation);
  ASSERT_FALSE(renumbered);
  EXPECT_EQ(renumbered.error(), RemoteFailure::expired);

  provider_.destroy(*allocation);
  const auto gone = provider_.observe(*allocation);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), RemoteFailure::expired);
}

TEST_F(RemoteCGVirtualDisplayProviderTest, ObservationConflicts) {
  const struct {
    const char* name;
    std::vector<std::string> words;  // a sim command on the work display ("%" is its number)
    std::function<void(json::Json&)> edit;
  } cases[] = {
      {"another UUID", {"display", "set", "%", "uuid", "11111111-2222-4333-8444-555555555555"}, {}},
      {"no UUID", {"display", "set", "%", "uuid", "none"}, {}},
      {"a mirror set", {"display", "set", "%", "mirror", "2"}, {}},
      {"a mirror of it", {"display", "set", "2", "mirror", "%"}, {}},
      {"a foreign serial", {}, [](json::Json& entry) { entry["serial"] = 7; }},
      {"a foreign vendor", {}, [](json::Json& entry) { entry["vendor"] = 1552; }},
  };
  for (const auto& c : cases) {
    const auto allocation = provider_.create(workConfiguration());
    ASSERT_TRUE(allocation) << c.name;
    ASSERT_TRUE(provider_.observe(*allocation)) << c.name;
    if (c.edit) {
      editDisplay(allocation->displayID, c.edit);
    } else {
      auto words = c.words;
      for (auto& word : words) {
        if (word == "%") word = std::to_string(allocation->displayID);
      }
      sim(words);
    }
    const auto observed = provider_.observe(*allocation);
    ASSERT_FALSE(observed) << c.name;
    EXPECT_EQ(observed.error(), RemoteFailure::conflict) << c.name;
    provider_.destroy(*allocation);
    ASSERT_TRUE(workDisplayEntry().is_null()) << c.name;
  }
}

TEST_F(RemoteCGVirtualDisplayProviderTest, AnotherSizeIsReportedForTheCallerToCompare) {
  const auto allocation = provider_.create(workConfiguration());
  ASSERT_TRUE(allocation);
  const auto first = provider_.observe(*allocation).value();
  ASSERT_TRUE(first);
  sim({"display", "set", std::to_string(allocation->displayID), "rotation", "90"});
  const auto turned = provider_.observe(*allocation).value();
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->bounds.width, 1080);
  EXPECT_NE(*turned, *first);
}

TEST_F(RemoteCGVirtualDisplayProviderTest, ReleasingTheProviderRemovesItsDisplay) {
  {
    RemoteCGVirtualDisplayProvider provider(system_, displays_);
    ASSERT_TRUE(provider.create(workConfiguration()));
    EXPECT_TRUE(workDisplayEntry().is_object());
  }
  EXPECT_TRUE(workDisplayEntry().is_null());
}

TEST_F(RemoteCGVirtualDisplayProviderTest, StagingCommandsRefuseWhatTheSystemCannotBe) {
  const auto macBefore = platform::sim::readStateFile(home_.path("mac.json")).value()["frameworks"];
  for (const char* variant : {"true", "false", "missing", "classMissing:NSView", "selectorMissing:CGVirtualDisplay",
                              "selectorChanged:CGVirtualDisplay.displayID", "resultChanged:CGVirtualDisplay.frob:"}) {
    sim({"mac", "set", "framework", "virtualDisplay", variant}, 2);
  }
  EXPECT_EQ(platform::sim::readStateFile(home_.path("mac.json")).value()["frameworks"], macBefore);

  const std::string monitor = shownDisplays()[1]["uuid"].get<std::string>();
  sim({"display", "set", "1", "uuid", "not-a-uuid"}, 2);
  sim({"display", "set", "1", "uuid", monitor}, 1);
  sim({"display", "set", "1", "uuid", "11111111-2222-4333-8444-55555555555a"});
  EXPECT_EQ(shownDisplays()[0]["uuid"], "11111111-2222-4333-8444-55555555555A");
  sim({"display", "set", "1", "uuid", "none"});
  EXPECT_TRUE(shownDisplays()[0]["uuid"].is_null());
  sim({"display", "virtual-delay", "soon"}, 2);
}

}  // namespace
}  // namespace tw
