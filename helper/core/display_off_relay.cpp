#include "helper/core/display_off_relay.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_update_gate.hpp"
#include "links/process_runner.hpp"

namespace tw {
namespace {

constexpr std::string_view kUnconfirmedDisplayOff = "화면 끄기를 확인하지 못했습니다.";

bool relayExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path DisplayOffRelay::program(const std::filesystem::path& root) {
  const auto folder = root / "Contents" / "MacOS";
  const auto current = folder / std::string(AppBuildScope::executable);
  if (relayExecutableFile(current)) return current;
  return folder / "Quorvane";
}

Expected<void, QuorvaneError> DisplayOffRelay::run(const std::filesystem::path& helperExecutable,
                                                   const std::string& token) {
  const auto root = helperExecutable.empty() ? std::nullopt : AppUpdateGate::helperRoot(helperExecutable);
  if (!root) return Unexpected{QuorvaneError("앱 실행 경로를 확인하지 못했습니다.")};
  const auto output = checkedProcess(program(*root).string(), {"--display-blanking", token}, std::nullopt, timeout);
  if (!output) return Unexpected{output.error()};
  return answer(*output);
}

Expected<void, QuorvaneError> DisplayOffRelay::answer(std::string_view output) {
  const auto value = json::Json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) {
    const auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return {};
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return Unexpected{QuorvaneError(error->get<std::string>())};
  }
  return Unexpected{QuorvaneError(std::string(kUnconfirmedDisplayOff))};
}

}  // namespace tw
