#include "platform/sim/personas/personas.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/personas/chain_personas.hpp"
#include "platform/sim/personas/codesign_persona.hpp"
#include "platform/sim/personas/defaults_persona.hpp"
#include "platform/sim/personas/displayplacer_persona.hpp"
#include "platform/sim/personas/ditto_persona.hpp"
#include "platform/sim/personas/ending_signal.hpp"
#include "platform/sim/personas/launchctl_persona.hpp"
#include "platform/sim/personas/lipo_persona.hpp"
#include "platform/sim/personas/log_persona.hpp"
#include "platform/sim/personas/notarization_personas.hpp"
#include "platform/sim/personas/open_persona.hpp"
#include "platform/sim/personas/power_personas.hpp"
#include "platform/sim/personas/process_personas.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

using RunResult = PersonaRun;

// What the persona itself does.
RunResult playOwnPart(std::string_view name, const std::vector<std::string>& args, const std::optional<SimHome>& mac,
                      bool privileged) {
  if (name == "log") return playLog(mac, args);
  if (name == "open") return playOpen(mac, args);
  if (name == "defaults") return playDefaults(mac, args);
  if (name == "displayplacer") return playDisplayplacer(mac, args);
  if (name == "sysadminctl") return playSysadminctl(mac, args);
  if (name == "pmset") return playPmset(mac, args, privileged);
  if (name == "env") return playEnv(args);
  if (name == "sudo") return playSudo(mac, args);
  if (name == "launchctl") return playLaunchctl(mac, args);
  if (name == "codesign") return playCodesign(mac, args);
  if (name == "xcrun") return playXcrun(mac, args);
  if (name == "spctl") return playSpctl(mac, args);
  if (name == "lipo") return playLipo(mac, args);
  if (name == "ditto") return playDitto(args);
  if (name == "pgrep") return playPgrep(args);
  if (name == "pkill") return playPkill(args);
  writeAll(STDERR_FILENO, std::string(name) + ": not simulated yet by tarnwick-sim\n");
  return {127, std::nullopt};
}

void waitMilliseconds(int64_t ms) {
  struct timespec left {
    ms / 1000, (ms % 1000) * 1'000'000
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Blocks until a signal that would end the program arrives; returns its number.
int hangUntilSignalled() {
  catchEndingSignals();
  while (endingSignal() == 0) ::pause();
  return endingSignal();
}

// A fault's effect replaces the persona's own output, or adds to it ("append").
RunResult playFault(std::string_view name, const std::vector<std::string>& args, const std::optional<SimHome>& mac,
                    bool privileged, const json::Json& effect) {
  if (auto ms = countOf(effect.value("delayMs", json::Json()))) waitMilliseconds(static_cast<int64_t>(*ms));
  if (effect.value("hang", false)) return {0, hangUntilSignalled()};
  RunResult result{0, std::nullopt};
  if (effect.value("append", false)) result = playOwnPart(name, args, mac, privileged);
  if (effect.value("stdout", json::Json()).is_string()) writeAll(STDOUT_FILENO, effect["stdout"].get<std::string>());
  if (effect.value("stdoutBase64", json::Json()).is_string()) {
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromStdString(effect["stdoutBase64"].get<std::string>()));
    writeAll(STDOUT_FILENO, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  }
  if (effect.value("stderr", json::Json()).is_string()) writeAll(STDERR_FILENO, effect["stderr"].get<std::string>());
  if (effect.value("exit", json::Json()).is_number_integer()) result.exit = effect["exit"].get<int>() & 0xFF;
  return result;
}

void recordCall(const SimHome& home, std::string_view name, const std::vector<std::string>& args, bool privileged,
                const RunResult& result, std::chrono::steady_clock::duration took) {
  const SimClock clock(home);
  json::Json record = {
      {"at", static_cast<double>(clock.wallNow().count()) / 1e9},
      {"persona", name},
      {"argv", args},
  };
  if (result.signal) {
    record["signal"] = *result.signal;
  } else {
    record["exit"] = result.exit;
  }
  record["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  record["pid"] = ::getpid();
  record["ppid"] = ::getppid();
  record["privileged"] = privileged;
  if (auto appended = appendRecord(home, "calls.jsonl", record); !appended) {
    writeAll(STDERR_FILENO, "tarnwick-sim: " + appended.error() + "\n");
  }
}

}  // namespace

bool isPersona(std::string_view name) {
  const auto& names = toolNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

int runPersona(std::string_view name, const std::vector<std::string>& args) {
  if (name == "ssh") return runSshPassThrough(args);
  if (name == "bash") return runBashPassThrough(args);
  const RunResult result = runNestedPersona(name, args, false);
  if (result.signal) {
    ::signal(*result.signal, SIG_DFL);
    ::raise(*result.signal);
  }
  return result.exit;
}

PersonaRun runNestedPersona(std::string_view name, const std::vector<std::string>& args, bool privileged) {
  const auto started = std::chrono::steady_clock::now();
  auto home = SimHome::fromEnvironment();
  const bool hasMac = home && home->folderExists();

  std::optional<json::Json> effect;
  if (hasMac) {
    auto fault = takeFault(*home, "program:" + std::string(name), {args, {}});
    if (!fault) {
      writeAll(STDERR_FILENO, "tarnwick-sim: " + fault.error() + "\n");
      return {70, std::nullopt};
    }
    effect = std::move(*fault);
  }
  const std::optional<SimHome> mac = hasMac ? std::optional<SimHome>(*home) : std::nullopt;
  const RunResult result =
      effect ? playFault(name, args, mac, privileged, *effect) : playOwnPart(name, args, mac, privileged);
  if (hasMac) recordCall(*home, name, args, privileged, result, std::chrono::steady_clock::now() - started);
  return result;
}

namespace {

// Replaces this process with the real program `path`, given `args` after its
// own name; returns 127 only when that fails.
int execReal(const char* path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  // An ignored signal stays ignored across exec: give the program the default SIGPIPE.
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(path, pointers.data());
  writeAll(STDERR_FILENO, "tarnwick-sim: " + errnoMessage("exec", path, errno) + "\n");
  return 127;
}

}  // namespace

int runBashPassThrough(const std::vector<std::string>& args) {
  const std::string& build = buildDirectory();
  const char* given = std::getenv("PATH");
  std::string path = build + "/sim-bin:" + build;
  if (given != nullptr && *given != '\0') path += std::string(":") + given;
  ::setenv("PATH", path.c_str(), 1);
  return execReal("/bin/bash", args);
}

int runSshPassThrough(const std::vector<std::string>& args) {
  static constexpr const char* kSsh = "/usr/bin/ssh";
  std::vector<std::string> argv;
  if (auto home = SimHome::fromEnvironment()) {
    const std::string config = home->path("ssh/config");
    struct stat st {};
    if (::lstat(config.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      argv.push_back("-F");
      argv.push_back(config);
    }
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return execReal(kSsh, argv);
}

}  // namespace tw::platform::sim
