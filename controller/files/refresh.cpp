// The explicit re-reading of every Mac (the window's refresh and start-up):
// settles a pending desk edit instead when there is one, and otherwise
// synchronises the shared desk, reloads the connection record and takes a
// full observation in.

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/external_layout.hpp"

namespace tw {
namespace {

constexpr char kRefreshReading[] = "Mac과 디스플레이를 확인하고 있습니다.";
constexpr char kRefreshFailed[] = "화면 정보를 불러오지 못했습니다.";

// "2대의 Mac · 3개 화면 · 도우미 2대": Macs and screens on the canvas, helpers answering.
std::string refreshSummary(const std::vector<Screen>& shown, size_t helpers) {
  std::set<std::string> macs;
  for (const auto& screen : shown) macs.insert(screen.device);
  return std::to_string(macs.size()) + "대의 Mac · " + std::to_string(shown.size()) + "개 화면 · 도우미 " +
         std::to_string(helpers) + "대";
}

}  // namespace

QCoro::Task<> QuorvaneModel::refresh(ControlContext context) {
  if (displaySettings().blocksLayout()) co_return;
  if (pendingDeskEdit) {
    co_await reconcilePendingDeskEdit(false, std::nullopt, context);
    co_return;
  }
  // Unsaved edits are never replaced by a re-read.
  if (editingLocked(context) || dirty || !dragStart.empty()) co_return;

  ++revision;
  busy = true;
  error = std::nullopt;
  status = std::string(kRefreshReading);
  const auto fail = [this](const ModelError& failure) {
    error = failure.errorDescription();
    status = std::string(kRefreshFailed);
    busy = false;
  };

  if (auto synchronized = co_await synchronizeDesk(context); !synchronized) {
    fail(synchronized.error());
    co_return;
  }
  if (auto loaded = loadConnectionRecord(); !loaded) {
    fail(loaded.error());
    co_return;
  }
  auto observation = co_await readState(true, context);
  if (!observation) {
    persistConnectionRecord();
    fail(observation.error());
    co_return;
  }

  const Date now = wallDate();
  const std::vector<Screen> accepted = accept(*observation, true, now);
  dirty = false;
  primeConnectionObservation(accepted);

  const auto topology = ExternalLayout::topology(connectedDeskScreens(accepted));
  if (observationMonitor.topology != topology && observationComplete && observedReliable) {
    (void)observationMonitor.observe(topology, ExternalLayout::fingerprint(accepted), true,
                                     now.secondsSinceReference, true, {});
  }

  status = refreshSummary(screens, snapshots.size());
  persistPreferences(std::nullopt, context);
  persistConnectionRecord();
  busy = false;
}

}  // namespace tw
