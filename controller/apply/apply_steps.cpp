// The steps of a layout apply on each Mac: every helper involved is greeted,
// the reference Mac records a checkpoint of its links, every Mac whose
// displays move reserves and then applies its origins, and the reference
// Mac applies the links. Requests go one at a time, each awaited before the
// next; every token a helper returns becomes an applied step that a rollback
// restores and a commit discards.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "rpc/operation_names.hpp"

namespace tw::LayoutApplyPhases {
namespace {

constexpr const char* kCheckpointWithoutToken = "적용 전 복원 기록을 만들지 못했습니다.";
constexpr const char* kApplyHelperMissing = "적용 도우미가 연결되지 않았습니다.";
constexpr const char* kReservationWithoutToken = "적용 도우미가 예약 기록을 돌려주지 않았습니다.";
constexpr const char* kReservationMismatch = "적용 도우미의 예약 기록이 일치하지 않습니다.";
constexpr const char* kDisplayPositionUnreadable = "디스플레이 위치를 확인할 수 없습니다.";

Unexpected<ModelError> stepFailure(const char* message) { return Unexpected{ModelError(QuorvaneError(message))}; }

RPCRequest stepRequest(std::string_view operation) {
  RPCRequest request;
  request.operation = std::string(operation);
  return request;
}

// One coordinate as the helper reads it: finite and within 32 bits, its
// fraction dropped toward zero.
std::optional<int32_t> nativeCoordinate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(whole);
}

// Where the Mac's displays are now, in its own coordinates.
Expected<std::vector<Origin>, ModelError> currentOrigins(const Snapshot& snapshot) {
  std::vector<Origin> origins;
  for (const auto& screen : snapshot.localScreens) {
    const auto x = nativeCoordinate(screen.localFrame.x);
    const auto y = nativeCoordinate(screen.localFrame.y);
    if (!x || !y) return stepFailure(kDisplayPositionUnreadable);
    origins.push_back({screen.uuid, *x, *y});
  }
  return origins;
}

bool sameOrigins(const std::vector<Origin>& a, const std::vector<Origin>& b) {
  const auto asSet = [](const std::vector<Origin>& list) {
    std::set<std::tuple<std::string, int32_t, int32_t>> values;
    for (const auto& origin : list) values.emplace(origin.uuid, origin.x, origin.y);
    return values;
  };
  return asSet(a) == asSet(b);
}

// A planned Mac as the passes meet it: its helper, and where its displays
// are now. Nothing when its address or snapshot is unknown.
struct PlannedMacNow {
  std::string address;
  std::vector<Origin> current;
};

Expected<std::optional<PlannedMacNow>, ModelError> plannedMacNow(const QuorvaneModel& model,
                                                                 const std::string& device) {
  const auto address = model.addresses.find(device);
  const auto snapshot = model.snapshots.find(device);
  if (address == model.addresses.end() || snapshot == model.snapshots.end()) return std::optional<PlannedMacNow>();
  auto current = currentOrigins(snapshot->second);
  if (!current) return Unexpected{std::move(current.error())};
  return std::optional<PlannedMacNow>(PlannedMacNow{address->second, std::move(*current)});
}

// Every helper with planned origins, and the reference Mac's when the links
// change, each once.
std::vector<std::string> helloAddresses(const QuorvaneModel& model, const LayoutApplyTransaction& transaction) {
  std::vector<std::string> addresses;
  const auto add = [&](const std::string& address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  };
  for (const auto& [device, origins] : transaction.plan.origins) {
    if (const auto found = model.addresses.find(device); found != model.addresses.end()) add(found->second);
  }
  if (transaction.linksNeeded) add(transaction.referenceAddress);
  return addresses;
}

QCoro::Task<Expected<void, ModelError>> reserveEachMac(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  for (const auto& [device, planned] : transaction.plan.origins) {
    auto mac = plannedMacNow(model, device);
    if (!mac) co_return Unexpected{std::move(mac.error())};
    if (!*mac) co_return stepFailure(kApplyHelperMissing);
    if (sameOrigins((*mac)->current, planned)) continue;
    auto request = stepRequest(HelperOperations::reserveLocal);
    request.origins = planned;
    request.expectedOrigins = (*mac)->current;
    auto reply = co_await model.rpc((*mac)->address, std::move(request), transaction.context);
    if (!reply) co_return Unexpected{std::move(reply.error())};
    if (!reply->token) co_return stepFailure(kReservationWithoutToken);
    transaction.reservedTokens[device] = *reply->token;
    transaction.appliedSteps.push_back({(*mac)->address, *reply->token});
  }
  co_return Expected<void, ModelError>();
}

QCoro::Task<Expected<void, ModelError>> applyEachMac(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  for (const auto& [device, planned] : transaction.plan.origins) {
    if (auto saved = validateSavedTarget(model, transaction); !saved) co_return saved;
    auto mac = plannedMacNow(model, device);
    if (!mac) co_return Unexpected{std::move(mac.error())};
    if (!*mac) co_return stepFailure(kApplyHelperMissing);
    if (sameOrigins((*mac)->current, planned)) continue;
    transaction.trace.stage("apply-local", device);
    std::optional<std::string> reserved;
    if (const auto found = transaction.reservedTokens.find(device); found != transaction.reservedTokens.end()) {
      reserved = found->second;
    }
    auto request = stepRequest(HelperOperations::applyLocal);
    request.origins = planned;
    request.token = reserved;
    request.expectedOrigins = (*mac)->current;
    auto reply = co_await model.rpc((*mac)->address, std::move(request), transaction.context);
    if (!reply) co_return Unexpected{std::move(reply.error())};
    if (reply->token != reserved) co_return stepFailure(kReservationMismatch);
    transaction.trace.stage("applied-local", device);
  }
  co_return Expected<void, ModelError>();
}

}  // namespace

QCoro::Task<Expected<MacObservation, ModelError>> runSteps(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  for (const auto& address : helloAddresses(model, transaction)) {
    auto reply = co_await model.rpc(address, stepRequest(HelperOperations::hello), transaction.context);
    if (!reply) co_return Unexpected{std::move(reply.error())};
  }

  if (transaction.linksNeeded) {
    if (auto saved = validateSavedTarget(model, transaction); !saved) co_return Unexpected{std::move(saved.error())};
    transaction.trace.stage("checkpoint");
    auto request = stepRequest(HelperOperations::checkpoint);
    request.links = transaction.referenceSnapshot.links;
    request.plannedLinks = transaction.plan.links;
    auto reply = co_await model.rpc(transaction.referenceAddress, std::move(request), transaction.context);
    if (!reply) co_return Unexpected{std::move(reply.error())};
    if (!reply->token) co_return stepFailure(kCheckpointWithoutToken);
    transaction.appliedSteps = {{transaction.referenceAddress, *reply->token}};
  }

  if (auto reserved = co_await reserveEachMac(model, transaction); !reserved) {
    co_return Unexpected{std::move(reserved.error())};
  }
  if (auto applied = co_await applyEachMac(model, transaction); !applied) {
    co_return Unexpected{std::move(applied.error())};
  }
  if (auto saved = validateSavedTarget(model, transaction); !saved) co_return Unexpected{std::move(saved.error())};

  bool full = false;
  if (transaction.linksNeeded) {
    transaction.trace.stage("apply-links");
    auto request = stepRequest(HelperOperations::applyLinks);
    request.links = transaction.plan.links;
    if (!transaction.appliedSteps.empty()) request.token = transaction.appliedSteps.front().token;
    auto reply = co_await model.rpc(transaction.referenceAddress, std::move(request), transaction.context);
    if (!reply) co_return Unexpected{std::move(reply.error())};
    transaction.trace.stage("applied-links");
    // A Mac without a helper is seen only in a complete reading.
    full = std::any_of(transaction.connectedPlanned.begin(), transaction.connectedPlanned.end(),
                       [](const Screen& screen) { return !screen.helperAvailable; });
  }
  transaction.trace.stage("verify-native");
  co_return co_await model.readState(full, transaction.context);
}

}  // namespace tw::LayoutApplyPhases
