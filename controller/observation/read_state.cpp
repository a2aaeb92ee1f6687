#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"

namespace tw {
namespace {

using ObservationRecorder = DebugFlightRecorder;

// A read this slow is recorded even when it is neither full nor incomplete.
constexpr double kSlowReadMilliseconds = 750;

double millisecondsSince(const platform::Clock& clock, platform::Clock::Nanoseconds start) {
  return std::chrono::duration<double, std::milli>(clock.uptime() - start).count();
}

template <class T>
int64_t observedCount(const std::optional<std::vector<T>>& list) {
  return list ? static_cast<int64_t>(list->size()) : 0;
}

// The Macs to ask besides this one: the peers, and the coordinator when no
// peer names it, each address once and never the empty one.
std::set<std::string> addressesToRead(const std::vector<Peer>& working) {
  std::set<std::string> distinct;
  for (const auto& peer : working) {
    if (!peer.address.empty()) distinct.insert(peer.address);
  }
  return distinct;
}

}  // namespace

Snapshot QuorvaneModel::currentGeometry(const Snapshot& snapshot, bool reuseCache) const {
  Snapshot current = snapshot;
  if (reuseCache) {
    const auto cached = snapshots.find(current.deviceID);
    if (current.globalScreens.empty() && cached != snapshots.end())
      current.globalScreens = cached->second.globalScreens;
    if (!current.runtimeFrames && cached != snapshots.end()) current.runtimeFrames = cached->second.runtimeFrames;
  }
  if (!current.runtimeTopologyAvailable) {
    // Without a runtime topology only the Macs the links join are known to
    // be arranged with this one; screens of any other Mac are stale.
    std::set<std::string> linked{current.deviceID};
    for (const auto& link : current.links) {
      for (const auto& endpoint : link) linked.insert(endpoint.device);
    }
    std::erase_if(current.globalScreens, [&](const Screen& screen) { return !linked.contains(screen.device); });
  }
  return current;
}

QCoro::Task<Expected<MacObservation, ModelError>> QuorvaneModel::readState(bool full, ControlContext context) {
  const platform::Clock& clock = *environment_.clock;
  ObservationRecorder& recorder = *environment_.recorder;
  const auto started = clock.uptime();
  if (full)
    recorder.record(ObservationRecorder::Stage::observation, ObservationRecorder::Action::begin, std::nullopt,
                    ObservationRecorder::Reason::forced);
  const auto failed = [&](ModelError error) -> Expected<MacObservation, ModelError> {
    recorder.record(ObservationRecorder::Stage::observation, ObservationRecorder::Action::fail, std::nullopt,
                    ObservationRecorder::Reason::nativeReadback, {}, {},
                    {{"duration", millisecondsSince(clock, started)}});
    return Unexpected{std::move(error)};
  };

  RPCRequest request;
  request.operation = full ? "snapshot" : "inventory";

  // Every read is under way before any is awaited: the read lasts as long as
  // the slowest Mac, not as long as all of them together.
  auto localRead = rpc("", request, context);
  auto working = peers.get();
  if (coordinatorAddress && std::none_of(working.begin(), working.end(),
                                         [&](const Peer& peer) { return peer.address == *coordinatorAddress; })) {
    working.emplace_back(*coordinatorAddress, *coordinatorAddress);
  }
  std::vector<std::pair<std::string, QCoro::Task<Expected<RPCResponse, ModelError>>>> peerReads;
  for (const auto& address : addressesToRead(working)) peerReads.emplace_back(address, rpc(address, request, context));

  // Collected in ascending address order (the set above is ordered).
  std::vector<std::pair<std::string, std::optional<Snapshot>>> results;
  for (auto& [address, read] : peerReads) {
    auto reply = co_await std::move(read);
    // A peer that cannot answer only counts as missing.
    results.emplace_back(address, reply ? std::move(reply->snapshot) : std::nullopt);
  }
  auto localReply = co_await std::move(localRead);
  if (!localReply) co_return failed(std::move(localReply.error()));
  if (!localReply->snapshot) co_return failed(QuorvaneError("로컬 화면 정보를 읽지 못했습니다."));

  MacObservation observation;
  observation.local = currentGeometry(*localReply->snapshot, !full);
  observation.all.push_back(observation.local);
  observation.addresses[observation.local.deviceID] = "";
  int64_t missingHelpers = 0;
  for (auto& [address, snapshot] : results) {
    if (!snapshot) {
      ++missingHelpers;
      continue;
    }
    // A peer speaking for this Mac's device is this Mac under another name.
    if (snapshot->deviceID == observation.local.deviceID) continue;
    observation.all.push_back(currentGeometry(*snapshot, !full));
    observation.addresses[snapshot->deviceID] = address;
  }

  std::set<std::string> answered;
  for (const auto& [device, address] : observation.addresses) answered.insert(address);
  // Stored before the coordinator check can fail. One Mac under two
  // addresses keeps this false, since only one address maps to its device.
  observationComplete = std::all_of(working.begin(), working.end(), [&](const Peer& peer) {
    return peer.address.empty() || answered.contains(peer.address);
  });
  if (coordinatorAddress && !answered.contains(*coordinatorAddress)) {
    co_return failed(QuorvaneError("배치를 공유하는 Mac에 연결하지 못했습니다."));
  }

  for (auto& snapshot : observation.all) {
    for (auto& screen : snapshot.globalScreens) {
      if (!observation.addresses.contains(screen.device)) screen.helperAvailable = false;
    }
  }
  observation.local = observation.all.front();
  if (full) lastFullObservation = Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());

  const double duration = millisecondsSince(clock, started);
  if (full || duration >= kSlowReadMilliseconds || !observationComplete) {
    const auto& local = observation.local;
    recorder.record(
        ObservationRecorder::Stage::observation, ObservationRecorder::Action::complete, std::nullopt,
        observationComplete ? ObservationRecorder::Reason::nativeReadback : ObservationRecorder::Reason::incomplete,
        {{"helpers", static_cast<int64_t>(observation.all.size())},
         {"missingHelpers", missingHelpers},
         {"localScreens", static_cast<int64_t>(local.localScreens.size())},
         {"rawScreens", observedCount(local.runtimeFrames)},
         {"links", observedCount(local.runtimeLinks)},
         {"regions", observedCount(local.runtimeRegions)}},
        {{"full", full},
         {"complete", observationComplete},
         {"topologyAvailable", local.runtimeTopologyAvailable.value_or(false)}},
        {{"duration", duration}});
  }
  co_return observation;
}

}  // namespace tw
