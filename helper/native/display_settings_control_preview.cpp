// The preview protocol: preview, confirm, finalize and cancel, each under the
// preview lock, the revert they share, and the gate that keeps other display
// changes away while a preview waits for the user.

#include "helper/native/display_settings_control_preview.hpp"

#include "base/canonical_text.hpp"
#include "base/uuid_text.hpp"
#include "desk/desk_reconciliation.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "rpc/rpc_response.hpp"

namespace tw::DisplaySettingsControl {
namespace {

using Captures = std::vector<DisplaySettingsCaptured>;
using Failure = DisplaySettingsFailure;

Unexpected<Failure> previewFailure(std::string message) { return {Failure(QuorvaneError(std::move(message)))}; }

template <class T, class E>
Unexpected<Failure> failureOf(const Expected<T, E>& failed) {
  return {Failure(failed.error())};
}

std::string messageOf(const Failure& failure) {
  if (const auto* code = std::get_if<RemoteFailure>(&failure)) return std::string(rawValue(*code));
  return std::get<QuorvaneError>(failure).message;
}

// Runs `body` holding the preview lock and gives its result; a busy or
// unusable lock is the failure.
template <class T>
Expected<T, Failure> underLock(const DisplaySettingsPreviewStore& store,
                               const std::function<Expected<T, Failure>()>& body) {
  std::optional<Expected<T, Failure>> result;
  const auto locked = store.locked([&] { result.emplace(body()); });
  if (!locked) return failureOf(locked);
  return std::move(*result);
}

Date nowOf(const platform::Clock& clock) {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
}

bool expired(const DisplaySettingsPreview& preview, Date now) { return preview.expiresAt <= now; }

// The displays still show what `reference` recorded, origins included.
bool displaysStillShow(const Captures& reference, const Captures& actual) {
  return equivalent(reference, actual, true);
}

RPCResponse okReply() {
  RPCResponse reply;
  reply.ok = true;
  return reply;
}

RPCResponse committedReply() {
  RPCResponse reply = okReply();
  reply.settingsCommitted = true;
  return reply;
}

// The answer to a preview that took effect, or is still in effect for a
// repeated request.
PreviewReply previewedReply(const DisplaySettingsPreviewFacilities& facilities, const DisplaySettingsPreview& preview,
                            bool committed, std::optional<std::string> details) {
  auto settings = inventory(facilities.reading);
  if (!settings) return failureOf(settings);
  RPCResponse reply = okReply();
  reply.token = preview.token;
  reply.details = std::move(details);
  reply.settings = std::move(*settings);
  reply.previewExpiresAt = preview.expiresAt;
  reply.settingsCommitted = committed;
  return reply;
}

// The requester's view of every display is still the one it chose from.
Expected<void, Failure> checkExpected(const DisplaySettingsPreviewFacilities& facilities,
                                      const std::map<std::string, std::string>& expected) {
  auto settings = inventory(facilities.reading);
  if (!settings) return failureOf(settings);
  CanonicalTextMap<std::string> seen;
  for (const auto& [key, observation] : expected) seen[key] = observation;
  if (seen.size() != expected.size() || !canonicallyEqual(seen, DeskReconciliation::observations(*settings))) {
    return previewFailure("시스템 설정이 변경되어 적용을 취소했습니다.");
  }
  return {};
}

// A repeated request for the preview in effect changes nothing and answers
// as the first one did, as long as the displays still show it.
PreviewReply repeatedPreview(const DisplaySettingsPreviewFacilities& facilities,
                             const DisplaySettingsPreview& existing) {
  if (!expired(existing, nowOf(facilities.clock)) && existing.applied) {
    const auto actual = capture(facilities.reading.displays);
    if (!actual) return failureOf(actual);
    if (displaysStillShow(*existing.applied, *actual)) {
      return previewedReply(facilities, existing, existing.confirmed == true, std::nullopt);
    }
  }
  return previewFailure("진행 중인 설정이 변경되었습니다.");
}

// Steps 11 to 13 of a new preview: admit, apply, check and record what took
// effect. `record` is the planned preview, and gains `applied` here.
PreviewReply applyPreview(const DisplaySettingsPreviewFacilities& facilities, DisplaySettingsPreview& record,
                          const std::vector<DisplaySettingsChange>& changes, bool commitImmediately,
                          const PreviewAdmission& admission, bool& committed) {
  if (auto admitted = admission(); !admitted) return failureOf(admitted);
  const Captures& target = *record.intended;
  const WillCommit willCommit = [&]() -> Expected<void, Failure> {
    if (auto admitted = admission(); !admitted) return failureOf(admitted);
    committed = true;
    return {};
  };
  const auto applied = apply(facilities.reading.displays, facilities.configuration, target, commitImmediately, false,
                             willCommit);
  if (!applied) return failureOf(applied);
  auto actual = capture(facilities.reading.displays);
  if (!actual) return failureOf(actual);
  // What the displays show right after our own commit is our doing, whatever
  // macOS made of the request: it is what a revert must find to undo it.
  record.applied = *actual;
  if (!matchesRequested(target, *actual, changes)) {
    return previewFailure("macOS가 요청한 해상도 또는 디스플레이 역할을 변경했습니다.");
  }
  if (commitImmediately) record.confirmed = true;
  if (auto written = facilities.store.write(record); !written) return failureOf(written);
  return previewedReply(facilities, record, commitImmediately, "changed");
}

// Steps 8 to 14 of a new preview, with the lock held.
PreviewReply newPreview(const DisplaySettingsPreviewFacilities& facilities,
                        const std::vector<DisplaySettingsChange>& changes, bool commitImmediately,
                        const std::string& token, const PreviewAdmission& admission) {
  auto before = capture(facilities.reading.displays);
  if (!before) return failureOf(before);
  const auto settings = inventory(facilities.reading);
  if (!settings) return failureOf(settings);
  auto target = plan(changes, *before, *settings);
  if (!target) return failureOf(target);

  DisplaySettingsPreview record;
  record.token = token;
  record.expiresAt = Date{nowOf(facilities.clock).secondsSinceReference + previewDuration.count()};
  record.before = std::move(*before);
  record.intended = std::move(*target);
  if (commitImmediately) record.confirmationStarted = true;
  if (auto written = facilities.store.write(record); !written) return failureOf(written);

  if (auto started = facilities.startWatchdog(token); !started) {
    if (auto removed = facilities.store.remove(); !removed) return failureOf(removed);
    return failureOf(started);
  }

  bool committed = false;
  auto reply = applyPreview(facilities, record, changes, commitImmediately, admission, committed);
  if (reply) return reply;
  if (committed) {
    // The change may be in effect: put it back now. Should that fail too,
    // the preview file stays and the watchdog keeps trying.
    if (auto restored = restore(facilities, record, false); !restored) {
      // The watchdog reverts from the record on disk: it must find there what
      // the displays show, or it would take them for someone else's change.
      if (record.applied) (void)facilities.store.write(record);
      return previewFailure("설정 적용 후 복원을 확인할 수 없습니다. 자동 복원을 다시 시도합니다: " + restored.error().message);
    }
    return reply;
  }
  // Nothing was committed: only the record goes.
  if (auto removed = facilities.store.remove(); !removed) return failureOf(removed);
  return reply;
}

// Confirm's steps 5 and 6: store the previewed state permanently and verify it.
Expected<void, Failure> commitPermanently(const DisplaySettingsPreviewFacilities& facilities,
                                          DisplaySettingsPreview& preview) {
  const auto applied = apply(facilities.reading.displays, facilities.configuration, *preview.applied, true, false);
  if (!applied) return failureOf(applied);
  const auto actual = capture(facilities.reading.displays);
  if (!actual) return failureOf(actual);
  if (!displaysStillShow(*preview.applied, *actual)) return previewFailure("디스플레이 설정 저장을 확인할 수 없습니다.");
  preview.confirmed = true;
  if (auto written = facilities.store.write(preview); !written) return failureOf(written);
  return {};
}

// An expired preview found by confirm or finalize goes back first.
Unexpected<Failure> revertExpired(const DisplaySettingsPreviewFacilities& facilities,
                                  const DisplaySettingsPreview& preview) {
  if (auto restored = restore(facilities, preview, false); !restored) return failureOf(restored);
  return previewFailure("확인 시간이 지나 원래 디스플레이 설정으로 돌아갔습니다.");
}

// Whether the displays still show what the preview applied; a capture
// failure is the answer's failure.
Expected<bool, Failure> stillApplied(const DisplaySettingsPreviewFacilities& facilities,
                                     const DisplaySettingsPreview& preview) {
  if (!preview.applied) return false;
  const auto actual = capture(facilities.reading.displays);
  if (!actual) return failureOf(actual);
  return displaysStillShow(*preview.applied, *actual);
}

}  // namespace

PreviewReply preview(const DisplaySettingsPreviewFacilities& facilities,
                     const std::vector<DisplaySettingsChange>& changes, bool commitImmediately,
                     const std::string& token, const std::optional<std::map<std::string, std::string>>& expected,
                     bool remoteOnly, const PreviewAdmission& admission) {
  return underLock<RPCResponse>(facilities.store, [&]() -> PreviewReply {
    const DisplaySettingsPreviewStore& store = facilities.store;
    if (!isUuidText(token)) return previewFailure("유효하지 않은 설정 요청입니다.");
    const auto receipt = store.finalizedToken();
    if (!receipt) return failureOf(receipt);
    if (*receipt == token) return previewFailure("이미 완료된 설정 요청입니다.");
    // A remote preview leaves a stale finalized file in place, so that it
    // counts as another token's preview: remote work never clears up after
    // the application's own.
    const auto existing = store.read(!remoteOnly);
    if (!existing) return failureOf(existing);
    if (remoteOnly && *existing && (*existing)->token != token) {
      return previewFailure("진행 중인 다른 디스플레이 설정 요청이 있습니다.");
    }
    if (*existing && (*existing)->token == token) return repeatedPreview(facilities, **existing);

    if (expected) {
      if (auto unchanged = checkExpected(facilities, *expected); !unchanged) return Unexpected{unchanged.error()};
    }
    if (*existing) {
      if (!expired(**existing, nowOf(facilities.clock))) {
        return previewFailure("진행 중인 미리보기를 먼저 유지하거나 되돌려 주세요.");
      }
      if (auto restored = restore(facilities, **existing, false); !restored) return failureOf(restored);
    }
    return newPreview(facilities, changes, commitImmediately, token, admission);
  });
}

PreviewReply confirm(const DisplaySettingsPreviewFacilities& facilities, const std::string& token) {
  return underLock<RPCResponse>(facilities.store, [&]() -> PreviewReply {
    auto read = facilities.store.read(true);
    if (!read) return failureOf(read);
    if (!*read || (*read)->token != token || !isUuidText(token)) {
      return previewFailure("디스플레이 설정 미리보기가 끝났습니다.");
    }
    DisplaySettingsPreview preview = std::move(**read);
    if (expired(preview, nowOf(facilities.clock))) return revertExpired(facilities, preview);
    const auto unchanged = stillApplied(facilities, preview);
    if (!unchanged) return Unexpected{unchanged.error()};
    if (!*unchanged) return previewFailure("미리보기 중 디스플레이 설정이 변경되었습니다. 되돌린 후 다시 시도해 주세요.");
    if (preview.confirmed == true) return committedReply();

    preview.confirmationStarted = true;
    if (auto written = facilities.store.write(preview); !written) return failureOf(written);
    if (auto committed = commitPermanently(facilities, preview); !committed) {
      if (auto restored = restore(facilities, preview, true); !restored) return failureOf(restored);
      return Unexpected{committed.error()};
    }
    return committedReply();
  });
}

PreviewReply finalize(const DisplaySettingsPreviewFacilities& facilities, const std::string& token) {
  return underLock<RPCResponse>(facilities.store, [&]() -> PreviewReply {
    const DisplaySettingsPreviewStore& store = facilities.store;
    if (!isUuidText(token)) return previewFailure("유효하지 않은 디스플레이 설정 번호입니다.");
    const auto read = store.read(true);
    if (!read) return failureOf(read);
    if (!*read) {
      const auto receipt = store.finalizedToken();
      if (!receipt) return failureOf(receipt);
      if (*receipt == token) return okReply();
      return previewFailure("미리보기가 취소되었거나 확인 시간이 지났습니다. 현재 디스플레이 설정을 다시 확인해 주세요.");
    }
    const DisplaySettingsPreview& preview = **read;
    if (preview.token != token || preview.confirmed != true) return previewFailure("먼저 디스플레이 설정을 확인해 주세요.");
    if (expired(preview, nowOf(facilities.clock))) return revertExpired(facilities, preview);
    const auto unchanged = stillApplied(facilities, preview);
    if (!unchanged) return Unexpected{unchanged.error()};
    if (!*unchanged) return previewFailure("저장 중 디스플레이 설정이 변경되었습니다.");
    if (auto marked = store.markFinalized(token); !marked) return failureOf(marked);
    (void)store.remove();  // the receipt already marks a file left behind as stale
    return okReply();
  });
}

PreviewReply cancel(const DisplaySettingsPreviewFacilities& facilities, const std::string& token) {
  return underLock<RPCResponse>(facilities.store, [&]() -> PreviewReply {
    const auto read = facilities.store.read(true);
    if (!read) return failureOf(read);
    if (!*read) return okReply();
    if ((*read)->token != token) return previewFailure("다른 디스플레이 미리보기가 진행 중입니다.");
    if (auto restored = restore(facilities, **read, false); !restored) return failureOf(restored);
    return okReply();
  });
}

Expected<std::optional<DisplaySettingsPreview>, DisplaySettingsFailure> pending(
    const DisplaySettingsPreviewFacilities& facilities) {
  using Pending = std::optional<DisplaySettingsPreview>;
  return underLock<Pending>(facilities.store, [&]() -> Expected<Pending, Failure> {
    auto read = facilities.store.read(true);
    if (!read) return failureOf(read);
    return std::move(*read);
  });
}

PreviewReply withoutPreview(const DisplaySettingsPreviewStore& store, const std::function<PreviewReply()>& body) {
  return underLock<RPCResponse>(store, [&]() -> PreviewReply {
    const auto read = store.read(true);
    if (!read) return failureOf(read);
    if (*read) return previewFailure(std::string(previewPendingMessage));
    return body();
  });
}

Expected<void, QuorvaneError> restore(const DisplaySettingsPreviewFacilities& facilities,
                                      const DisplaySettingsPreview& preview, bool permanent) {
  const DisplaySettingsPreviewStore& store = facilities.store;
  const platform::Displays& displays = facilities.reading.displays;
  const auto actual = capture(displays);
  if (!actual) return Unexpected{actual.error()};
  const auto& reference = preview.applied ? preview.applied : preview.intended;
  // No change was planned, or someone else has changed the displays since:
  // what they show now is not the preview's to take back.
  if (!reference || !displaysStillShow(*reference, *actual)) return store.remove();

  const auto applied =
      apply(displays, facilities.configuration, preview.before, permanent || preview.confirmationStarted == true, false);
  if (!applied) return Unexpected{QuorvaneError(messageOf(applied.error()))};
  const auto after = capture(displays);
  if (!after) return Unexpected{after.error()};
  if (!restorationMatches(preview.before, *after)) {
    return Unexpected{QuorvaneError("원래 디스플레이 설정 복원을 확인할 수 없습니다.")};
  }
  return store.remove();
}

}  // namespace tw::DisplaySettingsControl
