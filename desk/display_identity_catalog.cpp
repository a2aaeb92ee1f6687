#include "desk/display_identity_catalog.hpp"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/text_order.hpp"
#include "model/display_metadata_catalog.hpp"

namespace tw {
namespace {

constexpr std::string_view kTemporaryPrefix = "unregistered:";

const char* const kPickPairMessage = "연결이 끊긴 이전 화면과 식별이 확인된 외장 모니터를 선택해 주세요.";
const char* const kAlreadyPairedMessage = "이 화면은 이미 다른 모니터로 확인되어 연결할 수 없습니다.";

std::vector<std::string_view> splitAtColons(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return pieces;
    start = colon + 1;
  }
}

// Plain decimal digits that fit 32 bits; a sign or a space is not part of an
// EDID number.
std::optional<uint32_t> edidNumber(std::string_view piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// "edid:" vendor ":" product ":" serial, empty pieces ignored. A zero serial
// is what monitors report when they have none, so it names no monitor.
bool isMeasuredExternalIdentifier(std::string_view physicalID) {
  std::vector<std::string_view> pieces = splitAtColons(physicalID);
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
  if (pieces.size() != 4 || pieces[0] != "edid") return false;
  const auto vendor = edidNumber(pieces[1]);
  const auto product = edidNumber(pieces[2]);
  const auto serial = edidNumber(pieces[3]);
  return vendor && product && serial && *serial != 0;
}

bool hasBuiltinName(std::string_view name) {
  const std::string lowered =
      canonicalText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString());
  for (const char* marker : {"built-in", "built in", "color lcd", "내장", "内蔵", "内建", "内置"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool isBuiltInPanel(const Screen& screen) { return screen.hardware && screen.hardware->builtIn; }

// A connected display that its Mac could not identify because that Mac has
// no helper.
bool isUnassistedCurrent(const Screen& screen) {
  return screen.isConnected() && !screen.helperAvailable && !screen.verifiedIdentity &&
         canonicallyEqual(screen.physicalID, temporaryKey(screen)) && !isBuiltInPanel(screen) &&
         !hasBuiltinName(screen.name);
}

// An external monitor identified by its EDID, live through a helper or, when
// offline pairing is allowed, remembered.
bool isMeasuredExternal(const Screen& screen, bool allowOffline) {
  const bool reachable = screen.isConnected() ? screen.helperAvailable : allowOffline;
  return reachable && screen.verifiedIdentity && !isBuiltInPanel(screen) && !hasBuiltinName(screen.name) &&
         isMeasuredExternalIdentifier(screen.physicalID);
}

// A remembered display that was never identified and carries a real name, so
// a person can tell which monitor it was.
bool isNamedUnidentifiedRecord(const Screen& screen) {
  return !screen.isConnected() && !screen.verifiedIdentity &&
         canonicallyEqual(screen.physicalID, temporaryKey(screen)) &&
         !DisplayMetadataCatalog::isDisplayPlaceholder(screen.name) && !hasBuiltinName(screen.name);
}

}  // namespace

bool isTemporaryKey(std::string_view physicalID) { return physicalID.starts_with(kTemporaryPrefix); }

std::string temporaryKey(const Screen& screen) {
  return std::string(kTemporaryPrefix) + screen.device + ":" + screen.uuid;
}

void DisplayIdentityCatalog::remember(const std::vector<Screen>& screens) {
  for (const Screen& screen : screens) {
    if (!screen.verifiedIdentity || isTemporaryKey(screen.physicalID)) continue;
    physicalIDsByDisplay[screen.id()].insert(screen.physicalID);
  }
}

std::optional<std::string> DisplayIdentityCatalog::soleIdentifier(std::string_view screenKey) const {
  const auto it = physicalIDsByDisplay.find(screenKey);
  if (it == physicalIDsByDisplay.end() || it->second.size() != 1) return std::nullopt;
  return *it->second.begin();
}

std::string DisplayIdentityCatalog::physicalID(const Screen& screen) const {
  if (!screen.verifiedIdentity && isTemporaryKey(screen.physicalID)) {
    if (auto known = soleIdentifier(screen.id())) return *known;
  }
  return screen.physicalID;
}

Screen DisplayIdentityCatalog::identifying(const Screen& screen) const {
  std::string resolved = physicalID(screen);
  if (canonicallyEqual(resolved, screen.physicalID)) return screen;
  Screen identified = screen;
  identified.physicalID = std::move(resolved);
  identified.verifiedIdentity = true;
  return identified;
}

std::optional<std::string> DisplayIdentityCatalog::physicalIDForTemporaryKey(std::string_view key) const {
  if (!isTemporaryKey(key)) return std::nullopt;
  const auto pieces = splitAtColons(key.substr(kTemporaryPrefix.size()));
  if (pieces.size() != 2) return std::nullopt;
  return soleIdentifier(std::string(pieces[0]) + "/" + std::string(pieces[1]));
}

Expected<DisplayIdentityCatalog, QuorvaneError> DisplayIdentityCatalog::pairing(const Screen& old,
                                                                                const Screen& current,
                                                                                bool allowOffline) const {
  const Screen* identified = nullptr;
  if (isUnassistedCurrent(current) && !old.isConnected() && isMeasuredExternal(old, true)) {
    identified = &old;
  } else if (isMeasuredExternal(current, allowOffline) && isNamedUnidentifiedRecord(old)) {
    identified = &current;
  }
  if (identified == nullptr || canonicallyEqual(old.id(), current.id())) {
    return Unexpected{QuorvaneError(kPickPairMessage)};
  }
  const std::string& confirmed = identified->physicalID;

  for (const Screen* side : {&old, &current}) {
    const auto it = physicalIDsByDisplay.find(side->id());
    if (it == physicalIDsByDisplay.end() || it->second.empty()) continue;
    if (it->second.size() != 1 || !canonicallyEqual(*it->second.begin(), confirmed)) {
      return Unexpected{QuorvaneError(kAlreadyPairedMessage)};
    }
  }

  DisplayIdentityCatalog paired = *this;
  paired.physicalIDsByDisplay[old.id()].insert(confirmed);
  paired.physicalIDsByDisplay[current.id()].insert(confirmed);
  return paired;
}

std::vector<Screen> DisplayIdentityCatalog::pairingCandidates(const Screen& screen, const std::vector<Screen>& among,
                                                              bool allowOffline) {
  const bool unassisted = isUnassistedCurrent(screen);
  if (!unassisted && !isMeasuredExternal(screen, allowOffline)) return {};

  std::vector<Screen> candidates;
  for (const Screen& candidate : among) {
    const bool fits = unassisted ? !candidate.isConnected() && isMeasuredExternal(candidate, true)
                                 : isNamedUnidentifiedRecord(candidate);
    if (fits && !canonicallyEqual(candidate.id(), screen.id())) candidates.push_back(candidate);
  }
  // Sorting by screen key first and then stably by Mac name orders by both.
  stableSortByText(candidates, [](const Screen& s) { return s.id(); });
  stableSortByText(candidates, [](const Screen& s) { return s.macName; });
  return candidates;
}

bool operator==(const DisplayIdentityCatalog& a, const DisplayIdentityCatalog& b) {
  const auto& x = a.physicalIDsByDisplay;
  const auto& y = b.physicalIDsByDisplay;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
    return canonicallyEqual(p.first, q.first) && canonicallyEqual(p.second, q.second);
  });
}

DisplayIdentityCatalog DisplayIdentityCatalog::fromJson(const json::Json& j) {
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay = json::required<CanonicalTextMap<CanonicalTextSet>>(j, "physicalIDsByDisplay");
  return catalog;
}

json::Json DisplayIdentityCatalog::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "physicalIDsByDisplay", physicalIDsByDisplay);
  return j;
}

}  // namespace tw
