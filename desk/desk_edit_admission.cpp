#include "desk/desk_edit_admission.hpp"

#include <QList>
#include <QString>
#include <cmath>

#include "base/uuid_text.hpp"

namespace tw {
namespace {

constexpr const char* kInvalidRequest = "유효하지 않은 배치 요청입니다.";
constexpr const char* kOutOfRange = "화면 위치나 이름이 유효한 범위를 벗어났습니다.";

constexpr size_t kMaximumScreens = 128;
constexpr size_t kMaximumAliases = 256;
constexpr size_t kMaximumSettingsEntries = 128;
constexpr size_t kMaximumDesiredEntries = 256;
constexpr size_t kMaximumEncodedBytes = 1'048'576;

Unexpected<DeskStoreError> refusal(const char* message) { return Unexpected{DeskStoreError(QuorvaneError(message))}; }

bool byteLengthWithin(const std::string& text, size_t minimum, size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum;
}

// Exactly 64 hexadecimal digits, counted as characters; the full-width forms
// of the digits count as digits too.
bool isHexDigest(const std::string& text) {
  const QList<uint> scalars = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
  if (scalars.size() != 64) return false;
  for (const uint c : scalars) {
    const bool ascii = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool fullWidth = (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
    if (!ascii && !fullWidth) return false;
  }
  return true;
}

bool validFrame(const Frame& f) {
  const auto finite = std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height);
  return finite && f.x >= -100000 && f.x <= 100000 && f.y >= -100000 && f.y <= 100000 && f.width >= 1 &&
         f.width <= 32768 && f.height >= 1 && f.height <= 32768;
}

bool validScreen(const Screen& s) {
  return validFrame(s.frame) && validFrame(s.localFrame) && byteLengthWithin(s.device, 1, 256) &&
         byteLengthWithin(s.uuid, 1, 256) && byteLengthWithin(s.physicalID, 1, 512) && s.name.size() <= 1024 &&
         s.macName.size() <= 1024;
}

bool validSettings(const std::optional<SharedSettingsEdit>& settings) {
  if (!settings) return false;
  const DisplayTextSizePreferences& desired = settings->desired;
  const bool target = !desired.targetMMPerPoint || (std::isfinite(*desired.targetMMPerPoint) &&
                                                    *desired.targetMMPerPoint > 0 && *desired.targetMMPerPoint < 5);
  return settings->roles.size() <= kMaximumSettingsEntries &&
         settings->observations.size() <= kMaximumSettingsEntries && target &&
         desired.individualDisplayIDs.size() <= kMaximumDesiredEntries &&
         desired.individualModeKeys.size() <= kMaximumDesiredEntries;
}

bool validPairing(const DeskEdit& edit) {
  if (!edit.oldPhysicalID || !edit.newPhysicalID) return false;
  const std::string& from = *edit.oldPhysicalID;
  const std::string& to = *edit.newPhysicalID;
  if (from.size() > 512 || to.size() > 512) return false;
  const auto edid = [](const std::string& id) { return id.starts_with("edid:"); };
  const auto temporary = [](const std::string& id) { return id.starts_with("unregistered:"); };
  if (edit.intent == "pairOfflineIdentity") return temporary(from) && edid(to);
  return (edid(from) && temporary(to)) || (temporary(from) && edid(to));
}

// Over the wanted and the deferred screens together: every screen is one
// display and one monitor.
bool distinctScreens(const std::vector<const Screen*>& screens) {
  CanonicalTextSet keys;
  CanonicalTextSet monitors;
  for (const Screen* s : screens) {
    if (!keys.insert(s->id()).second || !monitors.insert(s->physicalID).second) return false;
  }
  return true;
}

}  // namespace

DeskResult<void> admitDeskEdit(const DeskEdit& edit) {
  if (!upperCaseUuid(edit.id)) return refusal("유효하지 않은 배치 요청 번호입니다.");

  const std::optional<std::string>& intent = edit.intent;
  if (intent && *intent != "adoptObserved" && *intent != "pairIdentity" && *intent != "pairOfflineIdentity" &&
      *intent != "settings" && *intent != "names") {
    return refusal(kInvalidRequest);
  }

  if (intent == "names") {
    if (!edit.names || !canonicallyEqual(edit.names->desired, edit.aliases)) {
      return refusal("이름 변경 내용이 일치하지 않습니다.");
    }
    if (auto valid = edit.names->validate(); !valid) return Unexpected{DeskStoreError(valid.error())};
  } else if (edit.names) {
    return refusal("이름 요청 종류가 일치하지 않습니다.");
  }

  if (intent == "settings") {
    if (!validSettings(edit.settings)) return refusal("유효하지 않은 크기 설정입니다.");
  } else if (edit.settings) {
    return refusal("설정 요청 종류가 일치하지 않습니다.");
  }

  if ((intent == "pairIdentity" || intent == "pairOfflineIdentity") && !validPairing(edit)) {
    return refusal("유효하지 않은 화면 연결 요청입니다.");
  }

  if (edit.observationFingerprint && !isHexDigest(*edit.observationFingerprint)) {
    return refusal("유효하지 않은 화면 관측 기준입니다.");
  }
  if (edit.baseRevision != "empty" && !isHexDigest(edit.baseRevision)) return refusal(kInvalidRequest);
  if (edit.screens.empty() && intent != "names") return refusal(kInvalidRequest);

  const std::vector<Screen> noScreens;
  const std::vector<Screen>& deferred = edit.deferredEdits ? *edit.deferredEdits : noScreens;
  if (edit.screens.size() + deferred.size() > kMaximumScreens || edit.aliases.size() > kMaximumAliases) {
    return refusal(kInvalidRequest);
  }
  for (const Screen& s : deferred) {
    if (s.connected != false) return refusal(kInvalidRequest);
  }
  if (!deferred.empty() && intent && *intent != "names") return refusal(kInvalidRequest);

  std::vector<const Screen*> all;
  for (const auto* list : {&edit.screens, &deferred}) {
    for (const Screen& s : *list) all.push_back(&s);
  }
  if (!distinctScreens(all)) return refusal(kInvalidRequest);
  for (const Screen* s : all) {
    if (!validScreen(*s)) return refusal(kOutOfRange);
  }
  for (const auto& [key, name] : edit.aliases) {
    if (!byteLengthWithin(key, 1, 512) || name.size() > 1024) return refusal(kOutOfRange);
  }

  try {
    if (json::encode(edit).size() > kMaximumEncodedBytes) return refusal(kOutOfRange);
  } catch (const json::EncodeError& e) {
    return Unexpected{DeskStoreError::json(e.what())};
  }
  return {};
}

}  // namespace tw
