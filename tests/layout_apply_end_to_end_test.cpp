// The layout apply across three Macs, each a real account with the installed
// helper, joined in one shared desk with Universal Control links: the
// controller is a process of its own, reaches this Mac's helper directly and
// the two others over SSH, and whatever fails, every Mac ends at its original
// or at its planned arrangement. Each Mac's result is read from its own
// files, never from the controller's report.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/uc_graph.hpp"
#include "tests/sim_process.hpp"
#include "tests/ssh_test_host.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperInBundle = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
constexpr const char* kFailedStatus = "적용이 완료되지 않았습니다. 현재 상태를 확인해 주세요.";
// Generous bounds for real processes on a busy machine; reached only by a hang.
constexpr int kProcessLimitMs = realTimeLimit(90'000);

// One Mac of the desk: its home and device, and the account it runs as
// (none: this test's own).
struct DeskMac {
  std::string name;
  std::string home;
  std::string device;
  std::optional<size_t> account;
};

// Where each display of a Mac stands, by UUID.
using MacOrigins = std::map<std::string, std::pair<int64_t, int64_t>>;

json::Json readJsonFile(const fs::path& path) {
  std::ifstream in(path);
  return json::Json::parse(in, nullptr, false);
}

class LayoutApplyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* built : {kHelperInBundle, "tarnwick-sim", "tw_apply_driver"}) {
      ASSERT_TRUE(fs::exists(build_ / built)) << built << ": build with scripts/build";
    }
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/tw-apply-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(0755));
    ASSERT_NO_FATAL_FAILURE(installApplications());

    // The desk folder every member account writes, as the harness makes it.
    desk_ = folder_ / "desk";
    fs::create_directory(desk_);
    ASSERT_EQ(::chown(desk_.c_str(), 0, *host_.sharedGroup()), 0);
    ASSERT_EQ(::chmod(desk_.c_str(), 02770), 0);

    // Ascending device identifiers: C is the last Mac in device order.
    macs_ = {{"A", std::getenv("HOME"), "0A0A0A0A-0000-4000-8000-00000000000A", std::nullopt},
             {"B", host_.remoteHome(0).string(), "0B0B0B0B-0000-4000-8000-00000000000B", 0},
             {"C", host_.remoteHome(1).string(), "0C0C0C0C-0000-4000-8000-00000000000C", 1}};
    for (const auto& mac : macs_) {
      ASSERT_NO_FATAL_FAILURE(sim(mac, {"mac", "init", "--device-id", mac.device, "--applications", apps_.string()}));
    }
    // B's monitor above its panel and C's below its own, so that the three
    // Macs form one arrangement without overlaps once they are linked, in
    // which each linked edge meets one display of the other Mac only.
    ASSERT_NO_FATAL_FAILURE(sim(macs_[1], {"display", "move", "2", "200,-1440"}));
    ASSERT_NO_FATAL_FAILURE(sim(macs_[2], {"display", "move", "2", "0,982"}));
    ASSERT_NO_FATAL_FAILURE(sim(macs_[0], {"desk", "create", desk_.string()}));
    ASSERT_NO_FATAL_FAILURE(sim(macs_[1], {"desk", "join", desk_.string()}));
    ASSERT_NO_FATAL_FAILURE(sim(macs_[2], {"desk", "join", desk_.string()}));
    // A's monitor meets B's panel, top edges aligned, and B's panel meets
    // C's panel below it, 378 points to the right.
    ASSERT_NO_FATAL_FAILURE(sim(macs_[0], {"desk", "link", end(0, 2, "right@0.340972"), end(1, 1, "left@0.5")}));
    ASSERT_NO_FATAL_FAILURE(sim(macs_[0], {"desk", "link", end(1, 1, "bottom@0.75"), end(2, 1, "top@0.5")}));

    for (const auto& mac : macs_) original_.push_back(origins(mac));
    originalLinks_ = links();
    ASSERT_EQ(originalLinks_.size(), 2u);
  }

  void TearDown() override {
    if (driver_ && driver_->state() != QProcess::NotRunning) {
      driver_->kill();
      driver_->waitForFinished();
    }
    driver_.reset();
    // A controller killed mid-way leaves its shared connections behind.
    for (size_t i = 0; i < 2 && !folder_.empty(); ++i) endProcessesNaming(host_.address(i));
    for (const auto& mac : macs_) {
      if (!mac.account) endHelpersOf(::geteuid());
    }
    host_.stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  // ---- Setting the desk up ----

  // One applications folder every account can read: the installed helper's
  // bundle and the simulated Mac's programs beside it.
  void installApplications() {
    apps_ = folder_ / "apps";
    const fs::path contents = build_ / "Tarnwick.app/Contents";
    fs::create_directories(apps_ / "Tarnwick.app/Contents");
    for (const char* part : {"Info.plist", "Resources", "Helpers"}) {
      if (!fs::exists(contents / part)) continue;
      fs::copy(contents / part, apps_ / "Tarnwick.app/Contents" / part, fs::copy_options::recursive);
    }
    fs::copy_file(build_ / "tarnwick-sim", apps_ / "tarnwick-sim");
    fs::create_directory(apps_ / "sim-bin");
    for (const auto& name : platform::toolNames()) fs::create_symlink("../tarnwick-sim", apps_ / "sim-bin" / name);
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    }
  }

  // A link end "<device>:<uuid of display n>:<edge>@<offset>" of the Mac at `index`.
  std::string end(size_t index, int number, const std::string& anchor) const {
    return macs_[index].device + ":" + displayUUID(macs_[index], number) + ":" + anchor;
  }

  // ---- Running things as a Mac ----

  // A program run as a process of `mac`: as its account, with its home.
  ProgramRun asMac(const DeskMac& mac, const fs::path& program, const QStringList& args,
                   const std::string& input = {}) const {
    QProcess process;
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(mac.home));
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("LANG", "C.UTF-8");
    process.setProcessEnvironment(environment);
    if (mac.account) {
      const uid_t uid = host_.uid(*mac.account);
      const gid_t gid = host_.gid(*mac.account);
      const gid_t groups[] = {gid, *host_.sharedGroup()};
      process.setChildProcessModifier([uid, gid, groups] {
        if (::setgroups(2, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      });
    }
    process.start(QString::fromStdString(program.string()), args);
    if (!process.waitForStarted(10'000)) return {};
    if (!input.empty()) process.write(QByteArray::fromStdString(input));
    process.closeWriteChannel();
    if (!process.waitForFinished(kProcessLimitMs)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
  }

  void sim(const DeskMac& mac, std::vector<std::string> words) const {
    QStringList args;
    for (const auto& word : words) args << QString::fromStdString(word);
    args << "--home" << QString::fromStdString(mac.home) << "--quiet";
    const auto run = asMac(mac, apps_ / "tarnwick-sim", args);
    ASSERT_EQ(run.exit, 0) << mac.name << ": tarnwick-sim " << args.join(' ').toStdString() << ": " << run.err;
  }

  // One request to the installed helper of `mac`, as that Mac's process.
  json::Json askHelper(const DeskMac& mac, const json::Json& request) const {
    const auto run = asMac(mac, apps_ / kHelperInBundle, {}, request.dump());
    return json::Json::parse(run.out, nullptr, false);
  }

  // ---- The controller ----

  QStringList driverArguments() const {
    QStringList args = {"--helper", QString::fromStdString((apps_ / kHelperInBundle).string())};
    for (size_t i = 0; i < 2; ++i) args << "--peer" << QString::fromStdString(host_.address(i));
    return args;
  }

  void startDriver(const QStringList& tail) {
    driver_ = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(macs_[0].home));
    driver_->setProcessEnvironment(environment);
    driver_->start(QString::fromStdString((build_ / "tw_apply_driver").string()), driverArguments() + tail);
    ASSERT_TRUE(driver_->waitForStarted(10'000));
  }

  // The driver's one line once it has ended.
  json::Json driverResult() {
    EXPECT_TRUE(driver_->waitForFinished(kProcessLimitMs)) << "the controller did not end";
    const std::string out = driver_->readAllStandardOutput().toStdString();
    const std::string err = driver_->readAllStandardError().toStdString();
    const auto line = json::Json::parse(out, nullptr, false);
    EXPECT_TRUE(line.is_object()) << "out: " << out << "\nerr: " << err;
    return line;
  }

  // The arrangement the controller shows, with one display of each Mac
  // moved: A's panel under its monitor, B's monitor further right above its
  // panel, C's monitor to the right of its panel. Returns the file to apply.
  fs::path plannedArrangement() {
    startDriver({"read"});
    const auto read = driverResult();
    json::Json screens = read.value("screens", json::Json::array());
    const auto frameOf = [&](size_t mac, int number) -> json::Json* {
      const std::string uuid = displayUUID(macs_[mac], number);
      for (auto& screen : screens) {
        if (screen["device"] == macs_[mac].device && screen["uuid"] == uuid) return &screen["frame"];
      }
      ADD_FAILURE() << macs_[mac].name << " display " << number << " is not on the canvas: " << screens.dump();
      return nullptr;
    };
    const auto place = [&](size_t mac, int moved, int beside, double dx, double dy) {
      json::Json* frame = frameOf(mac, moved);
      const json::Json* reference = frameOf(mac, beside);
      if (frame == nullptr || reference == nullptr) return;
      (*frame)["x"] = reference->value("x", 0.0) + dx;
      (*frame)["y"] = reference->value("y", 0.0) + dy;
    };
    place(0, 1, 2, 500, 1440);
    place(1, 2, 1, 500, -1440);
    place(2, 2, 1, 1512, 200);
    planned_ = {{{displayUUID(macs_[0], 1), {0, 0}}, {displayUUID(macs_[0], 2), {-500, -1440}}},
                {{displayUUID(macs_[1], 1), {0, 0}}, {displayUUID(macs_[1], 2), {500, -1440}}},
                {{displayUUID(macs_[2], 1), {0, 0}}, {displayUUID(macs_[2], 2), {1512, 200}}}};
    const fs::path file = folder_ / "arrangement.json";
    std::ofstream(file) << screens.dump();
    return file;
  }

  json::Json applyPlanned() {
    const auto file = plannedArrangement();
    startDriver({"apply", QString::fromStdString(file.string())});
    return driverResult();
  }

  // ---- Each Mac's state, from its own files ----

  std::string displayUUID(const DeskMac& mac, int number) const {
    const auto document = readJsonFile(fs::path(mac.home) / ".tarnwick-sim/displays.json");
    for (const auto& display : document["displays"]) {
      if (display["number"] == number) return display["uuid"];
    }
    return {};
  }

  MacOrigins origins(const DeskMac& mac) const {
    MacOrigins out;
    const auto document = readJsonFile(fs::path(mac.home) / ".tarnwick-sim/displays.json");
    for (const auto& display : document["displays"]) {
      out[display["uuid"]] = {display["origin"][0].get<int64_t>(), display["origin"][1].get<int64_t>()};
    }
    return out;
  }

  // The links of the desk's Universal Control configuration, which every
  // member reads.
  std::vector<platform::UniversalControlLink> links() const {
    const auto document = readJsonFile(desk_ / "desk.json");
    const auto blob = document["configuration"]["blob"];
    if (!blob.is_string()) return {};
    const auto bytes = platform::sim::SimDesk::blobOfText(blob);
    if (!bytes) return {};
    return platform::sim::configurationLinks(*bytes).value_or(std::vector<platform::UniversalControlLink>{});
  }

  fs::path dataFolder(const DeskMac& mac) const { return fs::path(mac.home) / "Library/Application Support/Quorvane"; }

  // The transaction records the Mac's helper keeps.
  std::vector<json::Json> records(const DeskMac& mac) const {
    std::vector<json::Json> out;
    const fs::path folder = dataFolder(mac) / "transactions";
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") out.push_back(readJsonFile(entry.path()));
    }
    return out;
  }

  // ---- What a row expects ----

  void expectEveryMacAtItsOriginal() const {
    for (size_t i = 0; i < macs_.size(); ++i) EXPECT_EQ(origins(macs_[i]), original_[i]) << macs_[i].name;
    EXPECT_EQ(links(), originalLinks_);
  }

  void expectNoRecordLeft() const {
    for (const auto& mac : macs_) EXPECT_EQ(records(mac).size(), 0u) << mac.name;
    EXPECT_FALSE(fs::exists(dataFolder(macs_[0]) / "transaction-cleanup.json"));
  }

  // Every link joins two displays whose link ends meet in the planned
  // arrangement, and links join A with B and B with C.
  void expectLinksOfThePlannedArrangement() const {
    // Each Mac's displays in one space: the planned local frames, each Mac
    // moved by where the planned arrangement puts its panel.
    std::map<std::string, std::map<std::string, std::array<double, 4>>> frames;
    const std::pair<double, double> panel[] = {{2012, 1440}, {4072, 0}, {4450, 982}};
    for (size_t i = 0; i < macs_.size(); ++i) {
      for (const auto& [uuid, origin] : planned_[i]) {
        const bool isPanel = uuid == displayUUID(macs_[i], 1);
        frames[macs_[i].device][uuid] = {panel[i].first + origin.first, panel[i].second + origin.second,
                                         isPanel ? 1512.0 : 2560.0, isPanel ? 982.0 : 1440.0};
      }
    }
    const auto point = [&](const platform::UniversalControlEnd& e) -> std::optional<std::pair<double, double>> {
      const auto device = frames.find(e.device);
      if (device == frames.end() || !device->second.contains(e.display)) return std::nullopt;
      const auto [x, y, w, h] = device->second.at(e.display);
      if (e.edge == "left") return std::make_pair(x, y + h * e.offset);
      if (e.edge == "right") return std::make_pair(x + w, y + h * e.offset);
      if (e.edge == "top") return std::make_pair(x + w * e.offset, y);
      return std::make_pair(x + w * e.offset, y + h);
    };
    std::set<std::string> pairs;
    const auto now = links();
    for (const auto& link : now) {
      ASSERT_EQ(link.size(), 2u);
      const auto a = point(link[0]);
      const auto b = point(link[1]);
      ASSERT_TRUE(a && b) << platform::sim::connectedLinksText({link});
      EXPECT_LE(std::abs(a->first - b->first), 2.0) << platform::sim::connectedLinksText({link});
      EXPECT_LE(std::abs(a->second - b->second), 2.0) << platform::sim::connectedLinksText({link});
      pairs.insert(std::min(link[0].device, link[1].device) + std::max(link[0].device, link[1].device));
    }
    EXPECT_TRUE(pairs.contains(macs_[0].device + macs_[1].device)) << platform::sim::connectedLinksText(now);
    EXPECT_TRUE(pairs.contains(macs_[1].device + macs_[2].device)) << platform::sim::connectedLinksText(now);
  }

  // ---- Processes ----

  // The helper of this test's installation running as `uid` that started
  // last, or 0.
  pid_t newestHelperOf(uid_t uid) const {
    const fs::path helper = apps_ / kHelperInBundle;
    pid_t newest = 0;
    unsigned long long newestStart = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
      std::error_code ignored;
      if (fs::read_symlink(entry.path() / "exe", ignored) != helper) continue;
      const std::string text = platform::readProcessFile(entry.path() / "stat").value_or("");
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string field;
      // Field 22, the start time, is the 20th after the name.
      for (int i = 0; i < 20 && fields >> field; ++i) {
      }
      const unsigned long long start = std::stoull(field.empty() ? "0" : field);
      if (newest == 0 || start >= newestStart) {
        newest = static_cast<pid_t>(std::stol(name));
        newestStart = start;
      }
    }
    return newest;
  }

  // Waits until no helper of `uid` runs any more.
  void endHelpersOf(uid_t uid, bool kill = true) const {
    for (pid_t pid = newestHelperOf(uid); pid != 0; pid = newestHelperOf(uid)) {
      if (kill) ::kill(pid, SIGKILL);
      if (!waitForExit(pid, kProcessLimitMs)) ::kill(pid, SIGKILL);
      waitForExit(pid);
    }
  }

  // Every process of this account whose command line names `text`, such as
  // the shared connections of a controller that was killed, and the control
  // folders they name.
  static void endProcessesNaming(const std::string& text) {
    std::set<fs::path> controlFolders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
      const std::string line = platform::readProcessFile(entry.path() / "cmdline").value_or("");
      if (line.find(text) == std::string::npos) continue;
      std::istringstream words(line);
      for (std::string word; std::getline(words, word, '\0');) {
        const std::string option = "ControlPath=";
        if (word.starts_with(option + "/tmp/quorvane-ssh-")) {
          controlFolders.insert(fs::path(word.substr(option.size())).parent_path());
        }
      }
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      ::kill(pid, SIGKILL);
      waitForExit(pid);
    }
    for (const auto& folder : controlFolders) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }

  // Runs the loop until the last Mac's record shows what its apply put in
  // place, while its helper is held in the native step.
  bool lastMacRecordApplied() {
    return spinUntil(
        [&] {
          for (const auto& record : records(macs_[2])) {
            if (record.contains("appliedOrigins")) return true;
          }
          return false;
        },
        kProcessLimitMs);
  }

  const fs::path build_ = platform::buildDirectory();
  TestApplication application_;
  SshTestHost host_{std::vector<std::string>{"tw-apply-b.test", "tw-apply-c.test"}};
  fs::path folder_;
  fs::path apps_;
  fs::path desk_;
  std::vector<DeskMac> macs_;
  std::vector<MacOrigins> original_;
  std::vector<MacOrigins> planned_;
  std::vector<platform::UniversalControlLink> originalLinks_;
  std::unique_ptr<QProcess> driver_;
};

TEST_F(LayoutApplyEndToEnd, EveryMacReachesItsPlannedArrangement) {
  const auto result = applyPlanned();
  EXPECT_EQ(result["result"], true) << result.dump();
  EXPECT_EQ(result["error"], nullptr) << result.dump();
  for (size_t i = 0; i < macs_.size(); ++i) EXPECT_EQ(origins(macs_[i]), planned_[i]) << macs_[i].name;
  expectLinksOfThePlannedArrangement();
  expectNoRecordLeft();
}

TEST_F(LayoutApplyEndToEnd, AFailingStepOnAnyMacLeavesEveryMacAtItsOriginal) {
  const struct {
    const char* step;
    std::function<void()> fault;
    std::optional<std::string> error;
  } rows[] = {
      {"reserveLocal of the last Mac",
       [&] {
         // A plain file where its transaction folder goes.
         const fs::path data = dataFolder(macs_[2]);
         fs::create_directories(data);
         std::ofstream(data / "transactions") << "";
         for (fs::path p = data / "transactions"; p != fs::path(macs_[2].home); p = p.parent_path()) {
           ASSERT_EQ(::chown(p.c_str(), host_.uid(1), host_.gid(1)), 0);
         }
       },
       std::nullopt},
      {"applyLocal of the last Mac",
       [&] { sim(macs_[2], {"fault", "add", "api:displays.configureOrigin", "--status", "1001", "--count", "1"}); },
       "디스플레이 위치 설정에 실패했습니다."},
      {"applyLinks of the reference Mac",
       [&] {
         sim(macs_[0], {"fault", "add", "program:defaults", "--arg-prefix", "-currentHost", "--arg-prefix", "import",
                        "--exit", "1", "--stderr", "import refused"});
       },
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    ASSERT_NO_FATAL_FAILURE(row.fault());
    const auto result = applyPlanned();
    EXPECT_EQ(result["result"], false) << result.dump();
    EXPECT_EQ(result["status"], kFailedStatus) << result.dump();
    if (row.error) {
      EXPECT_EQ(result["error"], *row.error) << result.dump();
    }
    expectEveryMacAtItsOriginal();
    expectNoRecordLeft();
    // The next row starts from a desk without faults.
    for (const auto& mac : macs_) sim(mac, {"fault", "clear"});
    if (fs::is_regular_file(dataFolder(macs_[2]) / "transactions")) fs::remove(dataFolder(macs_[2]) / "transactions");
  }
}

TEST_F(LayoutApplyEndToEnd, AHelperKilledInItsNativeStepIsRolledBack) {
  sim(macs_[2], {"fault", "add", "api:displays.complete", "--delay-ms", "60000", "--count", "1"});
  const auto file = plannedArrangement();
  startDriver({"apply", QString::fromStdString(file.string())});
  ASSERT_TRUE(lastMacRecordApplied());
  const pid_t held = newestHelperOf(host_.uid(1));
  ASSERT_NE(held, 0);
  ASSERT_EQ(::kill(held, SIGKILL), 0);

  const auto result = driverResult();
  EXPECT_EQ(result["result"], false) << result.dump();
  EXPECT_EQ(result["status"], kFailedStatus) << result.dump();
  expectEveryMacAtItsOriginal();
  expectNoRecordLeft();
}

TEST_F(LayoutApplyEndToEnd, AControllerKilledMidwayLeavesEachMacWholeAndItsRecordsRestore) {
  sim(macs_[2], {"fault", "add", "api:displays.complete", "--delay-ms", "3000", "--count", "1"});
  const auto file = plannedArrangement();
  startDriver({"apply", QString::fromStdString(file.string())});
  ASSERT_TRUE(lastMacRecordApplied());
  ASSERT_EQ(::kill(static_cast<pid_t>(driver_->processId()), SIGKILL), 0);
  ASSERT_TRUE(driver_->waitForFinished(kProcessLimitMs));
  // The held helper goes on alone; every helper is waited for, none killed.
  endHelpersOf(host_.uid(1), false);
  endHelpersOf(host_.uid(0), false);
  endHelpersOf(::geteuid(), false);

  for (size_t i = 0; i < macs_.size(); ++i) {
    const auto now = origins(macs_[i]);
    EXPECT_TRUE(now == original_[i] || now == planned_[i]) << macs_[i].name << " stands between";
  }
  for (const auto& mac : macs_) {
    for (const auto& record : records(mac)) {
      const auto reply = askHelper(mac, {{"operation", "restore"}, {"token", record["token"]}});
      EXPECT_EQ(reply["ok"], true) << mac.name << ": " << reply.dump();
    }
  }
  expectEveryMacAtItsOriginal();
  for (const auto& mac : macs_) EXPECT_EQ(records(mac).size(), 0u) << mac.name;
}

}  // namespace
}  // namespace tw::testing
