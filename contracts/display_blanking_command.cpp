#include "contracts/display_blanking_command.hpp"

#include "bundle/app_bundle.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

namespace {

constexpr auto kBlankingRequestLifetime = std::chrono::seconds(12);

}  // namespace

std::string DisplayBlankingCommand::requestedName(const std::optional<std::string>& bundleIdentifier) {
  return bundleIdentifier.value_or(std::string(RuntimeDiagnostics::fallbackBundleIdentifier)) + ".displayBlanking";
}

const std::string& DisplayBlankingCommand::requested() {
  static const std::string name = requestedName(AppBundle::main().identifier());
  return name;
}

bool DisplayBlankingCommand::valid(std::string_view action) {
  return action == "on" || action == "off" || action == "toggle";
}

Expected<std::string, QuorvaneError> DisplayBlankingCommand::request(
    const std::string& action, const RuntimeDiagnostics::RequestContext& context) {
  if (!valid(action)) return Unexpected{QuorvaneError("유효하지 않은 화면 끄기 요청입니다.")};
  const auto token = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!token || !RuntimeDiagnostics::file(*token, context.temporaryFolder)) {
    return Unexpected{QuorvaneError("화면 끄기 요청을 만들지 못했습니다.")};
  }
  auto reply =
      RuntimeDiagnostics::exchange(requested(), *token, {{"action", action}}, kBlankingRequestLifetime, context);
  if (!reply) return Unexpected{QuorvaneError("실행 중인 앱의 화면 끄기 응답이 없습니다.")};
  return *std::move(reply);
}

}  // namespace tw
