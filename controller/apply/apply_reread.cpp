// Preparation and re-read of a layout apply: what the transaction aims at,
// the profile it would remember, and a fresh, trusted reading of every Mac.

#include <optional>
#include <utility>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "desk/layout_memory.hpp"
#include "desk/physical_configuration_memory.hpp"
#include "geometry/external_layout.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::LayoutApplyPhases {
namespace {

constexpr const char* kUnreliableReread = "Mac 연결을 확인한 뒤 다시 적용해 주세요.";
constexpr const char* kObservationChanged =
    "디스플레이 설정이 다시 변경되었습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요.";

// The arrangement to reach: a restore goes to the committed profile's
// places for the screens present, anything else to what was asked.
Expected<std::vector<Screen>, ModelError> applyTarget(QuorvaneModel& model, const LayoutApplyRequest& request) {
  if (request.remember || request.temporaryConnectionRepair) return request.screens;
  const auto committed = model.committedProfile();
  if (!committed) return request.screens;
  auto restored = PhysicalConfiguration::restorationTarget(request.screens, *committed, {}, {});
  if (!restored) return Unexpected{ModelError(QuorvaneError(restored.error().message()))};
  return std::move(*restored);
}

}  // namespace

Expected<void, ModelError> validateSavedTarget(const QuorvaneModel& model, const LayoutApplyTransaction& transaction) {
  const auto& expected = transaction.request.expectedProfileData;
  if (!expected) return {};
  auto bytes = platform::readFileContents(model.profileFile(model.profileName).string());
  if (!bytes) return Unexpected{ModelError(QuorvaneError(bytes.error()))};
  if (*bytes != *expected) return Unexpected{ModelError(QuorvaneError("저장된 배치가 변경되어 새 배치를 다시 확인합니다."))};
  return {};
}

QCoro::Task<Expected<void, ModelError>> reread(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  const auto& request = transaction.request;
  if (auto saved = validateSavedTarget(model, transaction); !saved) co_return saved;

  auto target = applyTarget(model, request);
  if (!target) co_return Unexpected{std::move(target.error())};
  transaction.target = std::move(*target);
  auto profile = LayoutMemory::remembering(transaction.target,
                                           request.remember ? model.committedProfile() : std::optional<Profile>(),
                                           model.profileName, model.aliases, model.peers, observedNow(transaction));
  if (!profile) co_return Unexpected{ModelError(std::move(profile.error()))};
  transaction.profile = std::move(*profile);

  auto state = co_await model.readState(request.allowUnresolvedConnectionReturn, transaction.context);
  if (!state) co_return Unexpected{std::move(state.error())};
  transaction.observed = model.accept(*state, false, observedNow(transaction));
  // One more, full, reading may see what a quick one missed; never a third.
  if (!model.observedReliable && !request.allowUnresolvedConnectionReturn) {
    state = co_await model.readState(true, transaction.context);
    if (!state) co_return Unexpected{std::move(state.error())};
    transaction.observed = model.accept(*state, false, observedNow(transaction));
  }
  transaction.reread = *state;

  std::optional<std::vector<Screen>> returned;
  if (request.allowUnresolvedConnectionReturn && !model.observedReliable) {
    returned = model.qualifiedConnectionReturn(*state);
    if (returned) {
      transaction.trace.stage("qualified-connection-return");
      transaction.observed = *returned;
    }
  }
  transaction.trace.observed = LayoutApplyTrace::geometry(transaction.observed);
  if (!model.observedReliable && !returned) co_return Unexpected{ModelError(QuorvaneError(kUnreliableReread))};
  if (request.expectedObservation &&
      ExternalLayout::fingerprint(transaction.observed) != *request.expectedObservation) {
    co_return Unexpected{ModelError(QuorvaneError(kObservationChanged))};
  }
  co_return Expected<void, ModelError>();
}

}  // namespace tw::LayoutApplyPhases
