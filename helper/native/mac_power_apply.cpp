#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <array>

#include "contracts/mac_power_contract.hpp"
#include "helper/native/mac_power_control.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

using MacPowerOutcome = Expected<RPCResponse, MacPowerFailure>;

constexpr std::string_view kMacPowerUpdateApp = "Mac 전원 설정을 사용하려면 앱을 업데이트해 주세요.";
constexpr std::string_view kMacPowerSourceChanged = "전원 유형이 변경되었습니다. 다시 불러와 주세요.";
constexpr std::string_view kMacPowerNeedsAdministrator = "전원 설정을 변경하지 못했습니다. 이 Mac의 관리자 권한이 필요합니다.";
constexpr std::string_view kMacPowerNotApplied =
    "macOS의 실제 설정이 요청과 일치하지 않습니다. 관리 정책이나 iPhone 미러링 설정을 확인해 주세요.";
constexpr std::string_view kMacLockWithMirroringFailed = "미러링 인증과 잠금 설정을 함께 변경하지 못했습니다.";
constexpr std::string_view kMacLockFailed =
    "Mac 잠금 설정을 변경하지 못했습니다. 로그인 암호와 Mac의 관리 정책을 확인해 주세요.";

MacPowerOutcome macPowerFails(std::string_view message) {
  return Unexpected{MacPowerFailure(QuorvaneError(std::string(message)))};
}
MacPowerOutcome macPowerFails(const QuorvaneError& error) { return Unexpected{MacPowerFailure(error)}; }

MacPowerOutcome macPowerAnswer(MacPowerSnapshot snapshot) {
  RPCResponse reply;
  reply.ok = true;
  reply.macPower = std::move(snapshot);
  return reply;
}

MacPowerOutcome macPowerAuthenticationRequired(MacPowerSnapshot snapshot) {
  RPCResponse reply;
  reply.ok = true;
  reply.details = std::string(MacPowerContract::authenticationRequired);
  reply.macPower = std::move(snapshot);
  return reply;
}

// Standard output then standard error, invalid bytes replaced.
QString macPowerResultText(const ProcessResult& result) {
  const std::string bytes = result.output + result.error;
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool mentionsAuthentication(const QString& lowered, bool withUsage) {
  static constexpr std::array<const char*, 4> kWords = {"password", "authentication", "credential", "secure token"};
  for (const char* word : kWords) {
    if (lowered.contains(QLatin1String(word))) return true;
  }
  return withUsage && lowered.contains(QLatin1String("usage: sysadminctl"));
}

struct SleepToRemember {
  std::string source;
  int64_t minutes = 0;
};

// Proves a screen-saver or pmset write by reading the setting back.
MacPowerOutcome verifyMacPowerWrite(const MacPowerChange& change, const MacPowerControlHooks& hooks,
                                    const std::optional<SleepToRemember>& remember) {
  MacPowerSnapshot after = hooks.read();
  const auto value = after.value(change.field, change.source);
  if (!value || *value != change.desired) return macPowerFails(kMacPowerNotApplied);
  if (remember) {
    // The setting is already written; a file that cannot be kept still fails
    // the request, so the caller knows "off" may not restore the old time.
    if (auto kept = hooks.rememberSleep(remember->source, remember->minutes); !kept) return macPowerFails(kept.error());
  }
  return macPowerAnswer(std::move(after));
}

MacPowerOutcome applyScreenSaver(const MacPowerChange& change, const MacPowerControlHooks& hooks,
                                 const MacPowerAdmission& admission) {
  if (auto admitted = admission(); !admitted) return Unexpected{MacPowerFailure(admitted.error())};
  if (auto written = hooks.writeSaver(change.desired.seconds); !written) return macPowerFails(written.error());
  return verifyMacPowerWrite(change, hooks, std::nullopt);
}

const MacPowerSource* macPowerSourceIn(const MacPowerSnapshot& snapshot, const std::string& id) {
  for (const auto& source : snapshot.sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

std::optional<std::string_view> pmsetFlag(const std::string& source) {
  if (source == "ac") return "-c";
  if (source == "battery") return "-b";
  if (source == "ups") return "-u";
  return std::nullopt;
}

std::optional<SleepToRemember> sleepWorthRemembering(const MacPowerSnapshot& snapshot, const std::string& source) {
  const MacPowerSource* found = macPowerSourceIn(snapshot, source);
  if (found == nullptr || !found->systemSleepMinutes || *found->systemSleepMinutes < 1) return std::nullopt;
  return SleepToRemember{source, *found->systemSleepMinutes};
}

MacPowerOutcome applyPmset(const MacPowerChange& change, const MacPowerSnapshot& current,
                           std::optional<std::string_view> password, const MacPowerControlHooks& hooks,
                           const MacPowerAdmission& admission) {
  const auto flag = change.source ? pmsetFlag(*change.source) : std::nullopt;
  if (!flag || macPowerSourceIn(current, *change.source) == nullptr) return macPowerFails(kMacPowerSourceChanged);
  const std::string& source = *change.source;
  const bool displayOff = change.field == MacPowerSetting::displayOff;
  const bool keepWorking = !displayOff && change.desired.enabled == true;

  int64_t value = 0;
  std::optional<SleepToRemember> remember;
  if (displayOff) {
    value = change.desired.seconds ? *change.desired.seconds / 60 : 0;
  } else if (keepWorking) {
    remember = sleepWorthRemembering(current, source);
  } else {
    value = hooks.rememberedSleep(source);
  }

  if (password) {
    if (auto verified = hooks.verify(*password); !verified) return macPowerFails(verified.error());
  }
  const MacPowerSnapshot fresh = hooks.read();
  if (auto valid = MacPowerContract::validate(change, fresh); !valid) return macPowerFails(valid.error());
  if (keepWorking) {
    if (auto freshSleep = sleepWorthRemembering(fresh, source)) remember = freshSleep;
  }

  const auto pmset = platform::tool("/usr/bin/pmset");
  if (!pmset) return macPowerFails(pmset.error());
  std::vector<std::string> arguments;
  if (password) {
    arguments = {"-S", "-p", ""};
  } else {
    arguments = {"-n"};
  }
  arguments.insert(arguments.end(),
                   {"--", *pmset, std::string(*flag), displayOff ? "displaysleep" : "sleep", std::to_string(value)});

  if (auto admitted = admission(); !admitted) return Unexpected{MacPowerFailure(admitted.error())};
  const auto result = hooks.run("/usr/bin/sudo", arguments, password);
  if (!result) return macPowerFails(result.error());
  if (result->status == 0) return verifyMacPowerWrite(change, hooks, remember);
  if (!password && MacPowerControl::needsAuthentication(*result)) return macPowerAuthenticationRequired(hooks.read());
  return macPowerFails(kMacPowerNeedsAdministrator);
}

std::string lockValueText(const std::optional<int64_t>& seconds) {
  if (!seconds) return "off";
  if (*seconds == 0) return "immediate";
  return std::to_string(*seconds);
}

Expected<ProcessResult, QuorvaneError> runSysadminctlLock(const std::string& value,
                                                          std::optional<std::string_view> password,
                                                          const MacPowerControlHooks& hooks) {
  std::vector<std::string> arguments = {"-screenLock", value};
  if (password) arguments.insert(arguments.end(), {"-password", "-"});
  return hooks.run("/usr/sbin/sysadminctl", arguments, password);
}

// A status of the native lock write in the shape of a tool's result, so that
// one classification serves both.
ProcessResult nativeLockResult(int32_t status) {
  ProcessResult result;
  result.status = status;
  if (status == -17 || status == -3 || status == -2) {
    result.error = "Authentication required";
  } else {
    result.error = "Native Mac lock error " + std::to_string(status);
  }
  return result;
}

MacPowerOutcome applyLockDelay(const MacPowerChange& change, std::optional<std::string_view> password,
                               const MacPowerControlHooks& hooks) {
  const auto& session = hooks.lockSession;
  if (password) {
    if (session) session->invalidate();
    if (auto verified = hooks.verify(*password); !verified) return macPowerFails(verified.error());
  }
  const MacPowerSnapshot fresh = hooks.read();
  if (auto valid = MacPowerContract::validate(change, fresh); !valid) {
    if (session) session->invalidate();
    return macPowerFails(valid.error());
  }
  const bool mirroring = change.disableMirroringAutomaticAuthentication.value_or(false);
  if (mirroring && !session) return macPowerFails(kMacPowerUpdateApp);
  const std::string value = lockValueText(change.desired.seconds);

  Expected<ProcessResult, QuorvaneError> result = ProcessResult{};
  if (session) {
    const int32_t status = session->write(change.desired.seconds, password, mirroring);
    if (status == MacLockStatus::unavailable && !mirroring) {
      result = runSysadminctlLock(value, password, hooks);
    } else {
      result = nativeLockResult(status);
    }
  } else {
    result = runSysadminctlLock(value, password, hooks);
  }
  if (!result) return macPowerFails(result.error());

  MacPowerSnapshot after = hooks.read();
  const auto reported = after.value(MacPowerSetting::lockDelay, std::nullopt);
  const bool proven = reported == change.desired && !after.lockDelay.managed &&
                      (!mirroring || after.mirroringAutomaticAuthentication == false);
  if (session) session->confirm(result->status == 0 && proven);
  if (proven) return macPowerAnswer(std::move(after));

  const bool unchanged = reported == change.expected;
  const bool mirroringAsBefore =
      !mirroring || after.mirroringAutomaticAuthentication == change.expectedMirroringAutomaticAuthentication;
  if (!password && MacPowerControl::lockNeedsAuthentication(*result) && unchanged && mirroringAsBefore) {
    return macPowerAuthenticationRequired(std::move(after));
  }
  platform::writeAll(STDERR_FILENO, "Mac lock setting failed: status=" + std::to_string(result->status) +
                                        " mirroringResolution=" + (mirroring ? "1" : "0") + "\n");
  return macPowerFails(mirroring ? kMacLockWithMirroringFailed : kMacLockFailed);
}

}  // namespace

bool MacPowerControl::needsAuthentication(const ProcessResult& result) {
  return mentionsAuthentication(macPowerResultText(result).toLower(), true);
}

bool MacPowerControl::lockNeedsAuthentication(const ProcessResult& result) {
  const QString text = macPowerResultText(result);
  if (mentionsAuthentication(text.toLower(), false)) return true;
  static const QRegularExpression kGracePeriodRefused(QStringLiteral("MKBDeviceSetGracePeriod error -17(?:\\s|$)"));
  return kGracePeriodRefused.match(text).hasMatch();
}

Expected<RPCResponse, MacPowerFailure> MacPowerControl::apply(const RPCRequest& request,
                                                              std::optional<std::string_view> password,
                                                              const MacPowerControlHooks& hooks,
                                                              const MacPowerAdmission& admission) {
  if (request.protocolVersion != 2 || request.operation != MacPowerContract::write || !request.macPowerChange) {
    return macPowerFails(kMacPowerUpdateApp);
  }
  const MacPowerChange& change = *request.macPowerChange;
  const MacPowerSnapshot current = hooks.read();
  if (current.lockDelay.managed && hooks.lockSession) hooks.lockSession->invalidate();
  if (auto valid = MacPowerContract::validate(change, current); !valid) {
    if (hooks.lockSession) hooks.lockSession->invalidate();
    return macPowerFails(valid.error());
  }
  const bool mirroring = change.disableMirroringAutomaticAuthentication.value_or(false);
  if (change.desired == change.expected && !mirroring) return macPowerAnswer(current);
  switch (change.field) {
    case MacPowerSetting::screenSaver:
      return applyScreenSaver(change, hooks, admission);
    case MacPowerSetting::displayOff:
    case MacPowerSetting::keepWorking:
      return applyPmset(change, current, password, hooks, admission);
    case MacPowerSetting::lockDelay:
      return applyLockDelay(change, password, hooks);
  }
  return macPowerFails(kMacPowerUpdateApp);
}

}  // namespace tw
