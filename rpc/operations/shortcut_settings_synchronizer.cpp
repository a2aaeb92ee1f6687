#include "rpc/operations/shortcut_settings_synchronizer.hpp"

#include <qcoro/qcorofuture.h>

#include <chrono>

#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

constexpr double kShortcutRetrySeconds = 10;

double shortcutUptimeSeconds() {
  return std::chrono::duration<double>(platform::Clock::system().uptime()).count();
}

}  // namespace

ShortcutSettingsSynchronizer::ShortcutSettingsSynchronizer(ShortcutSettingsStore store, Request request,
                                                           Changed changed, Now now)
    : store_(std::move(store)),
      request_(std::move(request)),
      changed_(std::move(changed)),
      now_(now ? std::move(now) : Now(shortcutUptimeSeconds)) {}

QCoro::Task<void> ShortcutSettingsSynchronizer::synchronize(std::string address,
                                                            std::optional<std::string> remoteRevision,
                                                            bool supportsV2, bool supportsV3) {
  auto reading = queue_.run([store = store_] { return store.read(); });
  const Expected<ShortcutSettings, QuorvaneError> local = co_await reading;
  if (!local) {
    recordFailure(address, local.error().message);
    co_return;
  }
  noteLocalRevision(local->revision());
  if (address.empty()) co_return;

  RPCRequest request;
  if (supportsV3) {
    request.operation = std::string(ShortcutSettings::exchangeV3);
    request.shortcuts = *local;
  } else if (supportsV2) {
    request.operation = std::string(ShortcutSettings::exchangeV2);
    request.shortcuts = local->version2();
  } else {
    request.operation = std::string(ShortcutSettings::exchange);
    request.shortcuts = local->legacy();
  }
  if (!remoteRevision) {
    // No back-off: nothing is tried until that Mac is updated.
    errors[address] = "이 Mac의 Tarnwick를 업데이트해 주세요.";
    co_return;
  }
  if (const auto wait = retryAfter_.find(address); wait != retryAfter_.end() && wait->second > now_()) co_return;
  if (const auto last = known_.find(address); last != known_.end() &&
                                             last->second.local == request.shortcuts->revision() &&
                                             last->second.remote == *remoteRevision) {
    co_return;
  }

  auto sending = request_(address, std::move(request));
  const Expected<RPCResponse, QuorvaneError> reply = co_await std::move(sending);
  if (!reply) {
    recordFailure(address, reply.error().message);
    co_return;
  }
  if (!reply->ok || !reply->shortcuts) {
    recordFailure(address, reply->error.value_or("단축키 설정을 동기화하지 못했습니다."));
    co_return;
  }
  // The reply is another Mac's word: checked before anything is merged.
  if (auto valid = reply->shortcuts->validated(); !valid) {
    recordFailure(address, valid.error().message);
    co_return;
  }
  auto merging = queue_.run([store = store_, incoming = *reply->shortcuts] { return store.merge(incoming); });
  const Expected<ShortcutSettings, QuorvaneError> merged = co_await merging;
  if (!merged) {
    recordFailure(address, merged.error().message);
    co_return;
  }
  // That Mac merged what it was sent before answering, so after the local
  // merge both sides advertise the reply's revision until one changes.
  const std::string exchanged = reply->shortcuts->revision();
  known_[address] = Exchanged{exchanged, exchanged};
  errors.erase(address);
  retryAfter_.erase(address);
  noteLocalRevision(merged->revision());
}

void ShortcutSettingsSynchronizer::recordFailure(const std::string& address, const std::string& message) {
  errors[address] = message;
  retryAfter_[address] = now_() + kShortcutRetrySeconds;
}

void ShortcutSettingsSynchronizer::noteLocalRevision(const std::string& revision) {
  if (localRevision_ == revision) return;
  localRevision_ = revision;
  if (changed_) changed_();
}

}  // namespace tw
