#include <filesystem>

#include "helper/native/mac_power_control.hpp"
#include "links/helper_session_password.hpp"
#include "platform/mac/security/login_password.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

constexpr std::string_view kMacPowerSaverNotSaved = "화면 보호기 시간을 저장하지 못했습니다.";
constexpr std::string_view kMacPowerEnterPassword = "로그인 암호를 입력해 주세요.";
constexpr std::string_view kMacPowerPasswordRefused = "이 Mac의 로그인 암호를 확인하지 못했습니다.";

std::filesystem::path macPowerPolicyPath() { return dataDirectory() / MacPowerControl::policyFileName; }

// The remembered minutes per source. The file is outside input: anything but
// one object whose every value is an integer reads as nothing remembered.
std::optional<json::Json> readMacPowerPolicy() {
  const auto bytes = platform::readFileContents(macPowerPolicyPath().string());
  if (!bytes) return std::nullopt;
  const auto parsed = json::Json::parse(*bytes, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_number_integer()) return std::nullopt;
  }
  return parsed;
}

Expected<void, QuorvaneError> writeScreenSaverTime(std::optional<int64_t> seconds) {
  auto saver = platform::UserDefaults::currentHost(std::string(MacPowerControl::saverDomain));
  if (!saver || !saver->set("idleTime", {{"int", seconds.value_or(0)}}) || !saver->synchronize()) {
    return Unexpected{QuorvaneError(std::string(kMacPowerSaverNotSaved))};
  }
  // The screen saver re-reads its settings when told; a lost notice only
  // delays that, so it fails nothing.
  if (const auto bus = platform::notificationBusFolder()) {
    (void)platform::DistributedCenter(*bus).post("com.apple.screensaver.prefsChanged");
  }
  return {};
}

Expected<ProcessResult, QuorvaneError> runUnderEnv(const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   std::optional<std::string_view> input) {
  const auto env = platform::tool("/usr/bin/env");
  if (!env) return Unexpected{QuorvaneError(env.error())};
  const auto program = platform::tool(executable);
  if (!program) return Unexpected{QuorvaneError(program.error())};
  std::vector<std::string> envArguments = {"LC_ALL=C", *program};
  envArguments.insert(envArguments.end(), arguments.begin(), arguments.end());
  // The runner writes the caller's bytes and keeps no copy; the one string it
  // needs is wiped whatever the run gave.
  std::optional<std::string> bytes;
  if (input) bytes.emplace(*input);
  auto result = runProcess(*env, envArguments, bytes, MacPowerControl::commandTimeout);
  if (bytes) wipeString(*bytes);
  return result;
}

Expected<void, QuorvaneError> verifyLoginPassword(std::string_view password) {
  if (password.empty() || password.size() > MacPowerControl::passwordLimit || password.back() != '\n') {
    return Unexpected{QuorvaneError(std::string(kMacPowerEnterPassword))};
  }
  if (!platform::LoginPassword::system().verify(password.substr(0, password.size() - 1))) {
    return Unexpected{QuorvaneError(std::string(kMacPowerPasswordRefused))};
  }
  return {};
}

int64_t rememberedSleepOf(const std::string& source) {
  const auto policy = readMacPowerPolicy();
  if (!policy) return MacPowerControl::defaultRememberedSleep;
  const auto it = policy->find(source);
  if (it == policy->end()) return MacPowerControl::defaultRememberedSleep;
  const auto minutes = it->get<int64_t>();
  if (minutes < 1 || minutes > MacPowerControl::largestRememberedSleep) return MacPowerControl::defaultRememberedSleep;
  return minutes;
}

// Two helpers changing keep working at once race here: the last writer wins.
Expected<void, QuorvaneError> rememberSleepOf(const std::string& source, int64_t minutes) {
  json::Json policy = readMacPowerPolicy().value_or(json::Json::object());
  policy[source] = minutes;
  const auto path = macPowerPolicyPath();
  if (auto written = platform::writeFileAtomically(path.string(), policy.dump(), 0600); !written) {
    return Unexpected{QuorvaneError(written.error())};
  }
  return {};
}

}  // namespace

MacPowerControlHooks MacPowerControl::nativeHooks(const std::string& machineID) {
  MacPowerControlHooks hooks;
  hooks.read = [machineID] { return read(machineID); };
  hooks.writeSaver = writeScreenSaverTime;
  hooks.run = runUnderEnv;
  hooks.verify = verifyLoginPassword;
  hooks.rememberedSleep = rememberedSleepOf;
  hooks.rememberSleep = rememberSleepOf;
  hooks.lockSession = lockSession();
  return hooks;
}

}  // namespace tw
