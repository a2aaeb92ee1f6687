#include "app/shell/runtime_status.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/input/focus_key_mapping_controller.hpp"
#include "app/shell/testing_delegate.hpp"
#include "rpc/operations/shortcut_settings_synchronizer.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using testing::DelegateTest;

constexpr const char* kStatusToken = "3C9A1F2E-7B4D-4E6A-8C2B-9D0E1F2A3B4C";

std::set<std::string> reportKeys(const std::map<std::string, json::Json>& report) {
  std::set<std::string> keys;
  for (const auto& [key, value] : report) keys.insert(key);
  return keys;
}

std::set<std::string> reportKeys(const json::Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

const std::set<std::string> kAlwaysKeys = {"processRole",
                                           "pid",
                                           "version",
                                           "uptime",
                                           "visibleWindows",
                                           "settingsWindows",
                                           "counts",
                                           "streamHealthy",
                                           "polling",
                                           "activeStampReads",
                                           "localGeometryKnown",
                                           "remoteUnknownGeometryCount",
                                           "physicalDisplayWake",
                                           "displayBlanking",
                                           "debugFlight",
                                           "monitorControls",
                                           "controllerServices",
                                           "rotationShortcuts",
                                           "shortcutSettingsSync",
                                           "focusKey",
                                           "notificationDismiss",
                                           "macPower"};
const std::set<std::string> kModelKeys = {"model",
                                          "displayBlankingError",
                                          "geometryRefreshPending",
                                          "connectionMemberCount",
                                          "connectionOriginalCount",
                                          "connectionRestoreAttempted",
                                          "canvasMemberCount",
                                          "canvasPaintMemberCount",
                                          "connectionPresentationActive"};

// A status menu that is installed and reports something of its own.
class InstalledMenu : public testing::RecordingMenu {
 public:
  json::Json diagnostics() const override { return {{"displays", 2}}; }
  bool isInstalled() const override { return true; }
};

// Hot keys that are registered and have been pressed.
class PressedShortcut : public AllMacDisplaySleepShortcut {
 public:
  PressedShortcut(Scope scope, int64_t events) : AllMacDisplaySleepShortcut(scope), events_(events) {}
  bool isRegistered() const override { return true; }
  int64_t eventCount() const override { return events_; }

 private:
  int64_t events_;
};

class RotatedKeys : public testing::RecordingRotationKeys {
 public:
  int64_t registeredCount() const override { return 5; }
  int64_t eventCount() const override { return 3; }
  std::optional<DisplayRotationShortcut> lastAction() const override { return DisplayRotationShortcut::right; }
};

class TimedDismissal : public testing::RecordingDismissal {
 public:
  std::optional<DismissReport> lastReport() const override { return DismissReport{true, 4, "알림 4개를 닫았습니다."}; }
  std::optional<double> lastDuration() const override { return 0.25; }
};

class RuntimeStatusTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    replies_ = root_.path().toStdString() + "/replies";
    std::filesystem::create_directories(replies_);
    clock_.setWall(std::chrono::seconds(1'800'000'000));
  }

  double wallSeconds() const { return std::chrono::duration<double>(clock_.wallNow()).count(); }

  // The bytes a runtime-status request to `delegate` is answered with; none
  // when no reply was written.
  std::optional<std::string> answer(QuorvaneDelegate& delegate) {
    platform::DistributedNotification request;
    request.object = kStatusToken;
    request.userInfo = {{"requestedAt", wallSeconds()}};
    const auto file = RuntimeDiagnostics::file(kStatusToken, replies_);
    std::filesystem::remove(*file);
    if (!RuntimeDiagnostics::answer(
            request, [&] { return delegate.runtimeStatus(); }, replies_, wallSeconds())) {
      return std::nullopt;
    }
    std::ifstream in(*file);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // A delegate with a synchronizer that failed with `message` on each address.
  void failShortcutSync(QuorvaneDelegate& delegate, const std::vector<std::string>& addresses,
                        const std::string& message) {
    delegate.shortcutSettingsSync = std::make_unique<ShortcutSettingsSynchronizer>(
        ShortcutSettingsStore(storage_), nullptr, nullptr, [] { return 0.0; });
    for (const auto& address : addresses) delegate.shortcutSettingsSync->errors[address] = message;
  }

  std::string replies_;
};

TEST_F(RuntimeStatusTest, ADelegateAloneReportsEveryKeyWithNullsForWhatHasNotHappened) {
  QuorvaneDelegate& delegate = makeDelegate();
  const auto report = delegate.runtimeStatus();

  EXPECT_EQ(reportKeys(report), kAlwaysKeys) << "no model: neither \"model\" nor the eight keys tied to it";
  EXPECT_EQ(report.at("processRole"), "legacy-controller");
  EXPECT_EQ(report.at("version"), "unknown");
  EXPECT_EQ(report.at("visibleWindows"), 0);
  EXPECT_EQ(report.at("localGeometryKnown"), false) << "before the first observation";
  EXPECT_EQ(report.at("remoteUnknownGeometryCount"), 0);
  EXPECT_EQ(report.at("monitorControls"), json::Json::object()) << "without a status menu";
  EXPECT_EQ(report.at("macPower")["statusMenuInstalled"], false);
  EXPECT_EQ(report.at("macPower")["hosts"], 0);
  EXPECT_EQ(report.at("shortcutSettingsSync"), (json::Json{{"errors", json::Json::object()}}));

  const json::Json& services = report.at("controllerServices");
  EXPECT_EQ(reportKeys(services), (std::set<std::string>{"pollTimerActive", "nativeObservationHealthy", "settingsClient",
                                                     "menuBarIconVisible"}));
  EXPECT_EQ(services["settingsClient"], false);
  EXPECT_EQ(services["menuBarIconVisible"], true) << "without a settings page";
  EXPECT_EQ(services["pollTimerActive"], false);

  const json::Json& dismissal = report.at("notificationDismiss");
  EXPECT_EQ(dismissal["key"], "focus");
  for (const char* key : {"lastSucceeded", "dismissedCount", "lastDuration", "message", "registrationError"}) {
    ASSERT_TRUE(dismissal.contains(key)) << key;
    EXPECT_TRUE(dismissal[key].is_null()) << key << " before the first dismissal";
  }
  for (const char* key : {"lastAction", "registrationError", "operationError"}) {
    ASSERT_TRUE(report.at("rotationShortcuts").contains(key)) << key;
    EXPECT_TRUE(report.at("rotationShortcuts")[key].is_null()) << key;
  }
  ASSERT_TRUE(report.at("displayBlanking").contains("recoveryError"));
  EXPECT_TRUE(report.at("displayBlanking")["recoveryError"].is_null());
  EXPECT_EQ(reportKeys(report.at("focusKey")),
            (std::set<std::string>{"configured", "active", "mappedServices", "localEvents", "allEvents"}));
  EXPECT_EQ(reportKeys(report.at("macPower")), (std::set<std::string>{"hosts", "busy", "localShortcutRegistered",
                                                                  "allShortcutRegistered", "statusMenuInstalled"}));
}

TEST_F(RuntimeStatusTest, AnAttachedModelAddsItsStateAndTheComponentsReportTheirOwn) {
  QuorvaneDelegateEnvironment environment = delegateEnvironment();
  environment.role = DelegateRole::backgroundController;
  platform::Application application;
  application.addWindow({.visible = true, .canBecomeMain = true, .titled = true});
  application.addWindow({.visible = true, .canBecomeMain = true, .panel = true, .titled = true});
  application.addWindow({.visible = false, .canBecomeMain = true, .titled = true});
  environment.application = &application;
  environment.makeRotationShortcuts = [] { return std::make_unique<RotatedKeys>(); };
  environment.makeNotificationDismiss = [] { return std::make_unique<TimedDismissal>(); };
  QuorvaneModel& model = makeModel(std::nullopt, /*settingsClient=*/true);
  QuorvaneDelegate& delegate = makeDelegate(std::move(environment));
  delegate.setModel(&model);

  Screen shown{.device = "D1", .uuid = "U1"};
  Screen gone{.device = "D1", .uuid = "U2", .connected = false};
  model.screens = std::vector<Screen>{shown, shown, gone};
  model.applyPreviewScreens = std::vector<Screen>{shown};
  model.displaySleepError = std::string("화면을 다시 켜지 못했습니다.");
  delegate.observationSchedule.stamps[""] = HostObservationStamp{.session = "s", .geometry = "g1"};
  delegate.observationSchedule.stamps["ann@a.local"] = HostObservationStamp{.session = "s"};
  delegate.observationSchedule.stamps["bo@b.local"] = HostObservationStamp{.session = "s", .geometry = "g2"};
  delegate.observationSchedule.stamps["cy@c.local"] = HostObservationStamp{.session = "s"};
  delegate.count("geometryRuns");
  delegate.monitorMenu = std::make_unique<InstalledMenu>();
  delegate.localDisplaySleepShortcut = std::make_unique<PressedShortcut>(AllMacDisplaySleepShortcut::Scope::local, 2);
  testing::RecordingPowerSettings page(&model);
  page.hosts = std::vector<MacPowerSettingsModel::Host>{{.address = ""}, {.address = "ann@a.local"}};
  page.menuBarIconVisible = false;
  page.dismissShortcutEnabled = true;
  page.dismissUsesControlEscape = true;
  page.error = std::string("전원 설정을 바꾸지 못했습니다.");
  delegate.macPowerSettings = &page;

  const auto report = delegate.runtimeStatus();
  std::set<std::string> expected = kAlwaysKeys;
  expected.insert(kModelKeys.begin(), kModelKeys.end());
  EXPECT_EQ(reportKeys(report), expected);
  EXPECT_EQ(report.at("processRole"), "background-controller");
  EXPECT_EQ(report.at("visibleWindows"), 2);
  EXPECT_EQ(report.at("settingsWindows"), 1) << "a panel is no settings window";
  EXPECT_EQ(report.at("counts"), (json::Json{{"geometryRuns", 1}}));
  EXPECT_EQ(report.at("localGeometryKnown"), true);
  EXPECT_EQ(report.at("remoteUnknownGeometryCount"), 2);
  EXPECT_EQ(report.at("displayBlankingError"), "화면을 다시 켜지 못했습니다.");
  EXPECT_EQ(report.at("connectionMemberCount"), -1) << "the monitor has no topology yet";
  EXPECT_EQ(report.at("connectionOriginalCount"), 0);
  EXPECT_EQ(report.at("connectionRestoreAttempted"), false);
  EXPECT_EQ(report.at("canvasMemberCount"), 2);
  EXPECT_EQ(report.at("canvasPaintMemberCount"), 1) << "the canvas paints the apply preview";
  EXPECT_EQ(report.at("controllerServices")["settingsClient"], true);
  EXPECT_EQ(report.at("controllerServices")["menuBarIconVisible"], false);
  EXPECT_EQ(report.at("monitorControls"), (json::Json{{"displays", 2}}));
  EXPECT_EQ(report.at("macPower"), (json::Json{{"hosts", 2},
                                               {"busy", false},
                                               {"localShortcutRegistered", true},
                                               {"allShortcutRegistered", false},
                                               {"statusMenuInstalled", true}}));
  EXPECT_EQ(report.at("focusKey")["localEvents"], 2);
  EXPECT_EQ(report.at("focusKey")["configured"], true);
  EXPECT_EQ(report.at("rotationShortcuts")["lastAction"], "⌃⌥→");
  EXPECT_EQ(report.at("rotationShortcuts")["operationError"], "전원 설정을 바꾸지 못했습니다.");
  const json::Json& dismissal = report.at("notificationDismiss");
  EXPECT_EQ(dismissal["key"], "controlEscape");
  EXPECT_EQ(dismissal["lastSucceeded"], true);
  EXPECT_EQ(dismissal["dismissedCount"], 4);
  EXPECT_EQ(dismissal["lastDuration"], 0.25);
  EXPECT_EQ(dismissal["message"], "알림 4개를 닫았습니다.");

  const json::Json& state = report.at("model");
  EXPECT_EQ(reportKeys(state),
            (std::set<std::string>{"revision", "busy", "checkingConnections", "processingDeskRequest",
                                   "pendingDeskEdit", "observedReliable", "observationComplete", "needsGeometryRefresh",
                                   "geometryNeedsConfirmation", "preservesTarget", "physicalRebasePending",
                                   "settingsNeedsRefresh", "settingsBusy", "pendingSettings", "settingsRecovering",
                                   "lastFullObservationAge"}));
  model.lastFullObservation = Date::fromUnixSeconds(wallSeconds() - 42);
  model.observationMonitor.topology = LayoutObservationMonitor::Keys{"a|D1/U1", "b|D1/U2"};
  const auto later = delegate.runtimeStatus();
  EXPECT_DOUBLE_EQ(later.at("model")["lastFullObservationAge"].get<double>(), 42);
  EXPECT_EQ(later.at("connectionMemberCount"), 2);
}

TEST_F(RuntimeStatusTest, ReadingTheReportChangesNothing) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  const auto before = recorder_.summary();
  const auto first = delegate.runtimeStatus();
  const auto second = delegate.runtimeStatus();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(delegate.diagnosticCounts.empty());
  EXPECT_EQ(recorder_.summary(), before);
  EXPECT_EQ(model.revision, 0);
}

// The grapheme clusters of a UTF-8 text.
std::vector<std::string> clustersOf(const std::string& text) {
  const QString string = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  std::vector<std::string> clusters;
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
    clusters.push_back(string.mid(start, end - start).toStdString());
    start = end;
  }
  return clusters;
}

TEST_F(RuntimeStatusTest, ManyMacsWithLongErrorsStillGetAnAnswerWithinTheLimit) {
  // A syllable written as three conjoining jamo is one character to the
  // user; a cut between its jamo would show a broken letter.
  const std::string syllable = "\u1112\u1161\u11AB";  // 한
  std::string longError = "연결하지 못했습니다: ";
  for (int i = 0; i < 1500; ++i) longError += syllable + "e\u0301";

  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  std::vector<std::string> addresses;
  for (int i = 0; i < 48; ++i) addresses.push_back("user" + std::to_string(i) + "@mac-" + std::to_string(i) + ".local");
  failShortcutSync(delegate, addresses, longError);
  model.displaySleepError = longError;

  const auto bytes = answer(delegate);
  ASSERT_TRUE(bytes.has_value()) << "the instance runs, so the asker must get an answer";
  EXPECT_LE(bytes->size(), RuntimeDiagnostics::maximumBytes);
  const auto reply = json::parse(*bytes);
  ASSERT_TRUE(reply.hasValue());
  const json::Json& errors = (*reply)["shortcutSettingsSync"]["errors"];
  EXPECT_EQ(errors.size(), addresses.size()) << "every Mac stays in the report; only texts are cut";
  const auto whole = clustersOf(longError);
  for (const json::Json* text : {&errors["user7@mac-7.local"], &(*reply)["displayBlankingError"]}) {
    const auto cut = clustersOf(text->get<std::string>());
    ASSERT_FALSE(cut.empty());
    EXPECT_LT(cut.size(), whole.size());
    EXPECT_EQ(cut, std::vector<std::string>(whole.begin(), whole.begin() + static_cast<long>(cut.size())))
        << "a cut text is a run of whole characters from the start";
  }
}

TEST_F(RuntimeStatusTest, TextsAreKeptWholeWhileTheReplyFitsAndBrokenBytesStillAnswer) {
  const std::string error = std::string(900, 'x') + " 연결이 끊어졌습니다.";
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  failShortcutSync(delegate, {"ann@a.local", "bo@b.local"}, error);
  delegate.notificationShortcutError = std::string("remap failed: \xff\xfe tail");

  const auto bytes = answer(delegate);
  ASSERT_TRUE(bytes.has_value()) << "a text with broken UTF-8 must not cost the whole answer";
  const auto reply = json::parse(*bytes);
  ASSERT_TRUE(reply.hasValue());
  EXPECT_EQ((*reply)["shortcutSettingsSync"]["errors"]["bo@b.local"], error);
  EXPECT_EQ((*reply)["notificationDismiss"]["registrationError"], "remap failed: \uFFFD\uFFFD tail");
}

TEST_F(RuntimeStatusTest, TheFocusKeyReportIsTheMappingControllersOwn) {
  // A child that maps two keyboards: the scripted stand-in of the agent's.
  FocusKeyMappingController::Driver driver;
  driver.helper = [] {
    return FocusKeyMappingController::ChildCommand{(testing::buildDirectory() / "tw_scripted_blanking").string(),
                                                   {"--first", R"({"ok":true,"services":[11,12]})", "--second",
                                                    R"({"ok":true,"services":[11,12]})"},
                                                   std::nullopt};
  };
  driver.restore = [](std::vector<uint64_t>) -> QCoro::Task<bool> { co_return true; };
  QuorvaneDelegateEnvironment environment = delegateEnvironment();
  environment.makeFocusKeyMapping = [&] { return std::make_unique<FocusKeyMappingController>(driver, clock_); };
  QuorvaneDelegate& delegate = makeDelegate(std::move(environment));
  const auto focusKey = [&] { return delegate.runtimeStatus().at("focusKey"); };
  EXPECT_EQ(focusKey()["active"], false);
  EXPECT_EQ(focusKey()["mappedServices"], 0);

  auto started = start(delegate.focusKeyMapping().start());
  ASSERT_TRUE(testing::spinUntil([&] { return started->has_value(); }));
  ASSERT_TRUE(**started) << (*started)->error().message;
  EXPECT_EQ(focusKey()["active"], true);
  EXPECT_EQ(focusKey()["mappedServices"], 2);

  auto closed = start(delegate.focusKeyMapping().close(true));
  // The clock moves only while the child takes its time to end.
  for (int i = 0; i < 1000 && !closed->has_value(); ++i) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    advance(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(closed->has_value());
  EXPECT_EQ(focusKey()["active"], false);
  EXPECT_EQ(focusKey()["mappedServices"], 0);
}

}  // namespace
}  // namespace tw
