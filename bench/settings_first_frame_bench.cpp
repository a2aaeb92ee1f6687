// How long a person waits for the settings window to show the desk: the
// installed settings application started on a simulated desk of two Macs
// (this one with a built-in panel and a monitor, and another that Universal
// Control links to it), offscreen as the tests start it, as a controller
// of its own that reads the desk itself, until a frame of its canvas shows
// every screen of the desk. The ratio is to a plain Qt Quick window of the
// same size drawing one rectangle, started the same way in the same run.
// Both tell of their frames through the window's test hook; each start is
// timed up to the frame, and the program is then ended outside the timing.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/displays/views/canvas_frame_probe.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/views/application_scene.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/apps/application.hpp"
#include "base/json_coding.hpp"
#include "bench/call_timing.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/sim_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous for a start on a busy machine; reached only by a hang.
constexpr int kFrameLimitMs = 30'000;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "<device>:<display uuid>:<edge>@<fraction>" of display `index` of a Mac.
std::string linkEnd(const fs::path& home, int index, const std::string& edge) {
  const auto mac = tw::json::Json::parse(readWhole(home / ".tarnwick-sim/mac.json"), nullptr, false);
  const auto displays = tw::json::Json::parse(readWhole(home / ".tarnwick-sim/displays.json"), nullptr, false);
  if (!mac.is_object() || !displays.is_object()) return "unreadable";
  return mac.value("deviceID", "") + ":" + displays["displays"][index].value("uuid", "") + ":" + edge;
}

// The information dictionary at `plist` as that of a debug build of
// `variant`: its identifiers below the build's own, and no background agent
// to open.
void asVariant(const fs::path& plist, const std::string& variant) {
  std::string text = readWhole(plist);
  const auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  };
  replace("<string>com.vesk.Quorvane", "<string>com.vesk.Quorvane.debug." + variant);
  replace("<string>release</string>", "<string>debug</string>");
  replace("<key>QuorvaneBackgroundControllerEnabled</key>\n\t<true/>", "");
  replace("<key>QuorvaneBuildVariant</key>\n\t<string></string>",
          "<key>QuorvaneBuildVariant</key><string>" + variant + "</string>");
  std::ofstream(plist, std::ios::binary | std::ios::trunc) << text;
}

// Where the programs tell of their frames: a socket this process listens on,
// which each started program connects to once.
class FrameListener {
 public:
  explicit FrameListener(const fs::path& path) : path_(path.string()) {
    const auto address = tw::platform::localSocketAddress(path_);
    listener_ = tw::platform::localStreamSocket();
    if (!address || !listener_ ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
      listener_.reset();
    }
  }
  bool listening() const { return static_cast<bool>(listener_); }
  const std::string& path() const { return path_; }

  // Waits for `program` to connect and report a frame of `tiles` tiles;
  // false when it ends or stays silent first.
  bool waitForFrame(pid_t program, int tiles) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFrameLimitMs);
    tw::platform::UniqueFd client;
    std::string received;
    while (Clock::now() < deadline) {
      if (::waitpid(program, nullptr, WNOHANG) == program) return false;
      const int waited = client ? client.get() : listener_.get();
      if (tw::platform::waitForSocket(waited, /*writing=*/false, 50) != tw::platform::SocketWait::ready) continue;
      if (!client) {
        client.reset(tw::platform::acceptLocal(listener_.get()));
        continue;
      }
      char bytes[64];
      const ssize_t read = tw::platform::moveSome(client.get(), bytes, sizeof bytes, /*writing=*/false);
      if (read <= 0) return false;
      received.append(bytes, static_cast<size_t>(read));
      for (size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
        if (received.substr(0, end) == std::to_string(tiles)) return true;
      }
    }
    return false;
  }

 private:
  std::string path_;
  tw::platform::UniqueFd listener_;
};

// This process's environment with `settings` ("NAME=value") in force.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || setting.starts_with(name);
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), settings.begin(), settings.end());
  return entries;
}

// Ends a started program and collects it.
void end(pid_t program) {
  ::kill(program, SIGTERM);
  if (!tw::testing::waitForExit(program, 10'000)) ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
}

// The desk and the installation, in one throw-away folder.
class Desk {
 public:
  // The empty text once the desk is set up, or what failed.
  std::string start() {
    folder_ = fs::temp_directory_path() / ("tw-first-frame-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    const fs::path installed = tw::testing::buildDirectory() / "Tarnwick.app/Contents";
    if (!fs::exists(installed / "MacOS/Tarnwick")) {
      return "not installed; build with scripts/build";
    }
    for (const char* made : {"studio", "laptop", "desk", "run"}) fs::create_directories(folder_ / made);
    for (const char* private_ : {"desk", "run"}) fs::permissions(folder_ / private_, fs::perms::owner_all);

    // A copy of the installation, as a debug build of its own, so that it
    // shares no per-user endpoint with another run of the product.
    const fs::path root = applications() / "Tarnwick.app";
    fs::create_directories(applications());
    fs::copy(installed.parent_path(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string variant = "frame" + std::to_string(::getpid());
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "Info.plist") asVariant(entry.path(), variant);
    }
    settings_ = root / "Contents/MacOS/Tarnwick";

    // Two Macs that Universal Control joins: this one's monitor meets the
    // other's panel.
    for (const auto& [home, name] : {std::pair{studio(), "Studio"}, std::pair{laptop(), "Laptop"}}) {
      const auto made = sim(home, {"mac", "init", "--quiet", "--name", name, "--applications",
                                   QString::fromStdString(applications().string())});
      if (made.exit != 0) return "mac init: " + made.err;
      // Offscreen, whatever display the shell that runs the benchmark has.
      const auto offscreen = sim(home, {"mac", "set", "session-env", "none"});
      if (offscreen.exit != 0) return "mac set session-env: " + offscreen.err;
    }
    for (const auto& [home, args] :
         {std::pair{laptop(), QStringList{"display", "remove", "2"}},
          std::pair{studio(), QStringList{"desk", "create", QString::fromStdString((folder_ / "desk").string())}},
          std::pair{laptop(), QStringList{"desk", "join", QString::fromStdString((folder_ / "desk").string())}},
          std::pair{studio(), QStringList{"desk", "link", QString::fromStdString(linkEnd(studio(), 1, "right@0.5")),
                                          QString::fromStdString(linkEnd(laptop(), 0, "left@0.5"))}}}) {
      const auto ran = sim(home, args);
      if (ran.exit != 0) return args.join(' ').toStdString() + ": " + ran.err;
    }

    // The desk's screens, as the application itself inspects them.
    const auto inspected = tw::testing::runApplicationProgram(settings_, {"--inspect"}, studio().string());
    const auto desk = tw::json::Json::parse(inspected.out, nullptr, false);
    if (inspected.exit != 0 || !desk.is_object()) return "--inspect: " + inspected.err;
    screens_ = static_cast<int>(desk["screens"].size());
    if (screens_ < 3) return "the desk has " + std::to_string(screens_) + " screens, not both Macs'";
    return "";
  }
  ~Desk() {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  fs::path folder() const { return folder_; }
  fs::path studio() const { return folder_ / "studio"; }
  const fs::path& settings() const { return settings_; }
  int screens() const { return screens_; }

  // Starts `program` as a process of this Mac, offscreen and drawing in
  // software as the tests start the application, telling of its frames to
  // `listener`; then the seconds until it drew `tiles` tiles, or a negative
  // number when it never did. It is ended afterwards.
  double firstFrame(const fs::path& program, const std::vector<std::string>& arguments, const FrameListener& listener,
                    int tiles) const {
    const auto environment = environmentWith({"HOME=" + studio().string(), "QT_QPA_PLATFORM=offscreen",
                                              "QT_QUICK_BACKEND=software", "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                              std::string(tw::CanvasFrameProbe::variable) + "=" + listener.path()});
    const auto start = Clock::now();
    const auto started = tw::platform::spawnProgram(program.string(), arguments, environment, {});
    if (!started) return -1;
    const bool drawn = listener.waitForFrame(*started, tiles);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    end(*started);
    return drawn ? seconds : -1;
  }

 private:
  fs::path applications() const { return folder_ / "Applications"; }
  fs::path laptop() const { return folder_ / "laptop"; }
  static tw::testing::ProgramRun sim(const fs::path& home, const QStringList& args) {
    return tw::testing::runBuilt("tarnwick-sim", args, home.string());
  }

  fs::path folder_;
  fs::path settings_;
  int screens_ = 0;
};

void BM_SettingsWindowFirstFrame(benchmark::State& state) {
  Desk desk;
  if (const auto failed = desk.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const FrameListener listener(desk.folder() / "frames.sock");
  const fs::path plain = tw::testing::buildDirectory() / "tw_plain_quick_window";
  if (!listener.listening() || !fs::exists(plain)) {
    state.SkipWithError("no frame socket, or no tw_plain_quick_window; build with scripts/build");
    return;
  }
  // The settings window opens at its default size.
  const std::vector<std::string> plainSize = {std::to_string(tw::ApplicationScene::defaultWidth),
                                              std::to_string(tw::ApplicationScene::defaultHeight)};
  bool failed = false;
  const auto window = [&] {
    const double seconds = desk.firstFrame(desk.settings(), {}, listener, desk.screens());
    failed = failed || seconds < 0;
    return seconds;
  };
  const auto baseline = [&] {
    const double seconds = desk.firstFrame(plain, plainSize, listener, 1);
    failed = failed || seconds < 0;
    return seconds;
  };
  // The first starts fill the file cache; they are not counted.
  for (auto _ : state) benchmark::DoNotOptimize(window() + baseline());
  const double ratio = tw::bench::interleavedMeasuredMedianRatio(window, baseline, 9);
  if (failed) {
    state.SkipWithError("a program ended or stayed silent before its frame");
    return;
  }
  state.counters["vs_plain_quick_window"] = ratio;
}

BENCHMARK(BM_SettingsWindowFirstFrame)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
