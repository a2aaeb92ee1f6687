#include "desk/shared_names_edit.hpp"

#include <optional>

#include "base/blank_text.hpp"

namespace tw {
namespace {

using Names = SharedNamesEdit::Names;

std::optional<std::string> nameIn(const Names& names, const std::string& key) {
  const auto it = names.find(key);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

bool withinNameLimits(const Names& names) {
  for (const auto& [key, name] : names) {
    if (key.empty() || key.size() > SharedNamesEdit::maximumKeyBytes) return false;
    if (isBlankText(name) || name.size() > SharedNamesEdit::maximumNameBytes) return false;
  }
  return true;
}

}  // namespace

CanonicalTextSet SharedNamesEdit::changedKeys() const {
  CanonicalTextSet keys;
  for (const Names* side : {&base, &desired}) {
    for (const auto& [key, name] : *side) {
      if (!canonicallyEqualOptional(nameIn(base, key), nameIn(desired, key))) keys.insert(key);
    }
  }
  return keys;
}

Expected<void, QuorvaneError> SharedNamesEdit::validate() const {
  const bool valid = base.size() <= maximumEntries && desired.size() <= maximumEntries && withinNameLimits(base) &&
                     withinNameLimits(desired);
  if (!valid) return Unexpected{QuorvaneError("디스플레이 이름이 유효한 범위를 벗어났습니다.")};
  return {};
}

Expected<Names, QuorvaneError> SharedNamesEdit::merging(const Names& current) const {
  if (auto valid = validate(); !valid) return Unexpected{valid.error()};
  Names result = current;
  for (const std::string& key : changedKeys()) {
    const auto now = nameIn(current, key);
    const auto wanted = desired.find(key);
    const auto wantedName = wanted == desired.end() ? std::nullopt : std::optional<std::string>(wanted->second);
    // Untouched elsewhere, or already changed the same way elsewhere.
    if (!canonicallyEqualOptional(now, nameIn(base, key)) && !canonicallyEqualOptional(now, wantedName)) {
      return Unexpected{QuorvaneError("다른 Mac에서 같은 디스플레이 이름을 변경했습니다. 최신 이름을 확인해 주세요.")};
    }
    // The author's spelling of key and name is what gets stored.
    result.erase(key);
    if (wanted != desired.end()) result.emplace(wanted->first, wanted->second);
  }
  if (result.size() > maximumEntries) return Unexpected{QuorvaneError("저장할 디스플레이 이름이 너무 많습니다.")};
  return result;
}

bool operator==(const SharedNamesEdit& a, const SharedNamesEdit& b) {
  return canonicallyEqual(a.base, b.base) && canonicallyEqual(a.desired, b.desired);
}

SharedNamesEdit SharedNamesEdit::fromJson(const json::Json& j) {
  return {json::required<Names>(j, "base"), json::required<Names>(j, "desired")};
}

json::Json SharedNamesEdit::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "base", base);
  json::put(j, "desired", desired);
  return j;
}

}  // namespace tw
