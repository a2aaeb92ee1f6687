// The connection episode of the observation monitor kept across restarts in
// "layout-connection.json": taken up once after start, inferred from the first
// complete observation when no record existed, and rewritten or removed to
// follow the episode. A Mac that follows a coordinator keeps no record.

#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "observation/layout_connection_file.hpp"
#include "observation/layout_connection_record.hpp"

namespace tw {
namespace {

constexpr const char* kConnectionRecordSaveFailed = "연결 복원 기록을 저장하지 못했습니다: ";

}  // namespace

Expected<void, ModelError> QuorvaneModel::loadConnectionRecord() {
  if (loadedConnectionRecord || coordinatorAddress) return {};
  LayoutConnectionFile file(storage);
  auto loaded = file.load();
  if (!loaded) {
    // The file is there but cannot be taken up: nothing is written until it
    // can, and the next check tries again.
    startupConnectionInferenceAllowed = false;
    return Unexpected{ModelError(loaded.error())};
  }
  startupConnectionInferenceAllowed = !loaded->has_value();
  if (!*loaded) {
    loadedConnectionRecord = true;
    return {};
  }
  connectionRecordBytes = file.lastWritten;
  if (const auto profile = committedProfile()) {
    auto target = LayoutConnectionRecord::targetOf(*profile);
    if (!target) return Unexpected{ModelError(target.error())};
    // A record of another arrangement is not resumed; its bytes stay known,
    // so the next persist replaces or removes it.
    if (*target == (*loaded)->target) {
      observationMonitor.resume((*loaded)->episode);
      observationMonitor.reconcileIdentities(identities);
    }
  }
  loadedConnectionRecord = true;
  return {};
}

void QuorvaneModel::primeConnectionObservation(const std::vector<Screen>& list) {
  if (coordinatorAddress || !loadedConnectionRecord || !startupConnectionInferenceAllowed || connectionRecordBytes ||
      observationMonitor.topology || !observationComplete || !observedReliable) {
    return;
  }
  const auto profile = committedProfile();
  if (!profile) return;
  if (auto episode = LayoutConnectionRecord::startupTransfer(list, *profile, identities)) {
    observationMonitor.resume(*episode);
  }
}

bool QuorvaneModel::persistConnectionRecord() {
  if (!loadedConnectionRecord || coordinatorAddress) return true;
  LayoutConnectionFile file(storage);
  file.lastWritten = connectionRecordBytes;
  const auto reported = [this](const QuorvaneError& failure) {
    error = std::string(kConnectionRecordSaveFailed) + failure.message;
    return false;
  };

  const auto episode = observationMonitor.episode();
  const auto profile = episode ? committedProfile() : std::nullopt;
  if (episode && profile) {
    auto target = LayoutConnectionRecord::targetOf(*profile);
    if (!target) return reported(target.error());
    LayoutConnectionRecord record;
    record.target = std::move(*target);
    record.episode = *episode;
    // Unchanged bytes are not written again.
    if (auto written = file.write(record); !written) return reported(written.error());
  } else if (auto removed = file.remove(); !removed) {
    return reported(removed.error());
  }
  connectionRecordBytes = file.lastWritten;
  return true;
}

void QuorvaneModel::noteNativeTopologyTransition() {
  if (coordinatorAddress) return;
  observationMonitor.noteNativeTopologyTransition();
  geometryRefreshPending = true;
  (void)persistConnectionRecord();
}

}  // namespace tw
