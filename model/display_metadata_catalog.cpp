#include "model/display_metadata_catalog.hpp"

#include <set>

#include "base/blank_text.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

bool DisplayMetadataCatalog::isDisplayPlaceholder(std::string_view name) {
  return isBlankText(name) || canonicallyEqual(name, "연결된 화면") || canonicallyEqual(name, "디스플레이");
}

bool DisplayMetadataCatalog::isMacPlaceholder(std::string_view name) {
  return isBlankText(name) || canonicallyEqual(name, "다른 Mac");
}

std::string DisplayMetadataCatalog::displayName(const Screen& screen,
                                                const std::map<std::string, std::string>& aliases) {
  const auto found = aliases.find(screen.physicalID);
  if (found == aliases.end()) return screen.name;
  std::string alias = trimmedText(found->second);
  if (alias.empty()) return screen.name;
  // A monitor without a usable identity often arrives with a generic name
  // given elsewhere; its own real name says more.
  if (screen.physicalID.starts_with("unregistered:") && isDisplayPlaceholder(alias) &&
      !isDisplayPlaceholder(screen.name)) {
    return screen.name;
  }
  return alias;
}

DisplayMetadataCatalog DisplayMetadataCatalog::load(const std::string& directory) {
  const auto text = platform::readFileContents(directory + "/" + fileName);
  if (!text) return {};
  try {
    auto catalog = json::decode<DisplayMetadataCatalog>(*text);
    if (!catalog) return {};
    return std::move(*catalog);
  } catch (const json::Json::exception&) {
    // The reader reports a number beyond any double (1e400) by throwing;
    // such a file is as unusable as any other that does not decode.
    return {};
  }
}

void DisplayMetadataCatalog::save(const std::string& directory) const {
  std::string text;
  try {
    text = json::encode(*this);
  } catch (const json::EncodeError&) {
    return;  // a value JSON cannot hold: nothing is written
  }
  (void)platform::writeFileAtomically(directory + "/" + fileName, text, 0600);
}

void DisplayMetadataCatalog::remember(const std::vector<Screen>& screens) {
  for (const auto& screen : screens) {
    const auto found = displays.find(screen.id());
    DisplayMetadata entry = found == displays.end() ? DisplayMetadata{} : found->second;
    if (!isDisplayPlaceholder(screen.name)) entry.name = screen.name;
    if (!isMacPlaceholder(screen.macName)) entry.macName = screen.macName;
    if (screen.helperAvailable) entry.primary = screen.primary;
    if (screen.hardware) entry.hardware = screen.hardware;
    if (entry.empty()) continue;
    if (found == displays.end()) {
      displays.emplace(screen.id(), std::move(entry));
    } else {
      found->second = std::move(entry);
    }
  }
}

std::optional<std::string> DisplayMetadataCatalog::macName(std::string_view device) const {
  const std::string prefix = canonicalText(device) + "/";
  CanonicalTextSet names;
  for (const auto& [key, entry] : displays) {
    if (!canonicalText(key).starts_with(prefix)) continue;
    if (entry.macName && !isMacPlaceholder(*entry.macName)) names.insert(*entry.macName);
  }
  if (names.size() != 1) return std::nullopt;
  return *names.begin();
}

Screen DisplayMetadataCatalog::enriching(const Screen& screen) const {
  if (screen.helperAvailable) return screen;
  const auto found = displays.find(screen.id());
  const DisplayMetadata* entry = found == displays.end() ? nullptr : &found->second;
  Screen enriched = screen;
  if (entry != nullptr && entry->name && isDisplayPlaceholder(screen.name)) enriched.name = *entry->name;
  if (isMacPlaceholder(screen.macName)) {
    if (entry != nullptr && entry->macName && !isMacPlaceholder(*entry->macName)) {
      enriched.macName = *entry->macName;
    } else if (auto remembered = macName(screen.device)) {
      enriched.macName = *remembered;
    }
  }
  if (entry != nullptr && entry->primary) enriched.primary = *entry->primary;
  if (entry != nullptr && !screen.hardware) enriched.hardware = entry->hardware;
  return enriched;
}

DisplayMetadataCatalog DisplayMetadataCatalog::fromJson(const json::Json& j) {
  return {json::required<CanonicalTextMap<DisplayMetadata>>(j, "displays")};
}

json::Json DisplayMetadataCatalog::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "displays", displays);
  return j;
}

}  // namespace tw
