#include "observation/layout_connection_record.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "desk/desk_reconciliation.hpp"
#include "desk/display_identity_catalog.hpp"
#include "desk/layout_memory.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/external_layout.hpp"
#include "model/profile.hpp"

namespace tw {
namespace {

constexpr char kConnectionRecordTooLarge[] = "연결 복원 기록이 너무 큽니다.";
constexpr char kConnectionRecordVersion[] = "연결 복원 기록 버전을 확인할 수 없습니다.";
constexpr char kConnectionReturnReference[] = "연결 복귀 기준을 확인할 수 없습니다.";

// Compact JSON with the keys of every object sorted.
Expected<std::string, QuorvaneError> sortedJsonText(const json::Json& value) {
  try {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
}

// The limits a return reference from a file must meet before its geometry is
// checked at all.
bool boundedUniqueScreens(const std::vector<Screen>& screens) {
  if (screens.size() > LayoutConnectionRecord::kMaxReturnReferenceScreens) return false;
  std::set<std::string_view> ids;
  for (const Screen& s : screens) {
    if (!ids.insert(s.physicalID).second) return false;
  }
  return true;
}

// The connected screens under the identifiers the catalog knows them by.
std::vector<Screen> identifiedConnected(const std::vector<Screen>& screens, const DisplayIdentityCatalog& catalog) {
  std::vector<Screen> out;
  for (const Screen& s : screens) {
    if (s.isConnected()) out.push_back(catalog.identifying(s));
  }
  return out;
}

// The physical identifiers of the screens, none when two share one, or share
// a screen key.
std::optional<std::set<std::string>> distinctPhysicalIDs(const std::vector<Screen>& screens) {
  std::set<std::string> physicalIDs;
  std::set<std::string> screenIDs;
  for (const Screen& s : screens) {
    if (!physicalIDs.insert(s.physicalID).second || !screenIDs.insert(s.id()).second) return std::nullopt;
  }
  return physicalIDs;
}

std::vector<std::string> sortedTopology(const std::vector<Screen>& screens) {
  const std::set<std::string> keys = ExternalLayout::topology(screens);
  return {keys.begin(), keys.end()};
}

}  // namespace

Expected<std::string, QuorvaneError> LayoutConnectionRecord::targetOf(const Profile& profile) {
  json::Json positions;
  try {
    positions = json::Coding<std::map<std::string, Frame>>::encode(profile.positions);
  } catch (const json::EncodeError& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
  auto text = sortedJsonText(positions);
  if (!text) return Unexpected{text.error()};
  return DeskReconciliation::digest(*text);
}

std::optional<LayoutObservationMonitor::Episode> LayoutConnectionRecord::startupTransfer(
    const std::vector<Screen>& screens, const Profile& profile, const DisplayIdentityCatalog& identities) {
  if (profile.nativeProjection) return std::nullopt;
  const Profile reconciled = LayoutMemory::reconciled(profile, identities);

  std::vector<Screen> records;
  if (reconciled.screenRecords) {
    for (const auto& [key, screen] : *reconciled.screenRecords) records.push_back(screen);
  }
  const std::vector<Screen> saved = identifiedConnected(records, identities);
  const std::vector<Screen> live = identifiedConnected(screens, identities);
  if (saved.empty()) return std::nullopt;
  const auto savedIDs = distinctPhysicalIDs(saved);
  const auto liveIDs = distinctPhysicalIDs(live);
  if (!savedIDs || !liveIDs || *savedIDs != *liveIDs) return std::nullopt;
  for (const std::string& id : *savedIDs) {
    if (!reconciled.positions.count(id)) return std::nullopt;
  }

  const auto moved = std::find_if(live.begin(), live.end(), [&](const Screen& now) {
    const auto before = std::find_if(saved.begin(), saved.end(),
                                     [&](const Screen& s) { return s.physicalID == now.physicalID; });
    return before->device != now.device && before->verifiedIdentity && now.verifiedIdentity &&
           !isTemporaryKey(now.physicalID);
  });
  if (moved == live.end()) return std::nullopt;

  LayoutObservationMonitor::Episode episode;
  episode.original = sortedTopology(saved);
  episode.current = sortedTopology(live);
  return episode;
}

Expected<std::string, QuorvaneError> LayoutConnectionRecord::encoded() const {
  json::Json j = json::Json::object();
  try {
    json::put(j, "version", version);
    json::put(j, "target", target);
    json::put(j, "episode", episode);
  } catch (const json::EncodeError& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
  auto bytes = sortedJsonText(j);
  if (bytes && bytes->size() > kMaxBytes) return Unexpected{QuorvaneError(kConnectionRecordTooLarge)};
  return bytes;
}

Expected<LayoutConnectionRecord, QuorvaneError> LayoutConnectionRecord::decoded(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) return Unexpected{QuorvaneError(std::string(kUnreadable))};
  auto document = json::parse(bytes);
  if (!document) return Unexpected{QuorvaneError(document.error())};

  LayoutConnectionRecord record;
  try {
    if (!document->is_object()) throw json::DecodeError("expected an object");
    // The version comes first: a later version may shape the rest otherwise.
    record.version = json::required<int64_t>(*document, "version");
    if (record.version != 1 && record.version != 2) return Unexpected{QuorvaneError(kConnectionRecordVersion)};
    record.target = json::required<std::string>(*document, "target");
    record.episode = json::required<LayoutObservationMonitor::Episode>(*document, "episode");
  } catch (const json::DecodeError& e) {
    return Unexpected{QuorvaneError(e.what())};
  }

  if (const auto& anchors = record.episode.externalAnchors) {
    if (auto positions = anchors->positions(); !positions) return Unexpected{positions.error()};
  }
  if (const auto& reference = record.episode.returnReference) {
    if (!boundedUniqueScreens(*reference)) return Unexpected{QuorvaneError(kConnectionReturnReference)};
    if (auto valid = ApplyLayout::validate(*reference); !valid) {
      return Unexpected{QuorvaneError(valid.error().message())};
    }
  }
  return record;
}

}  // namespace tw
