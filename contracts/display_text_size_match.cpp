#include "contracts/display_text_size_match.hpp"

#include <array>
#include <utility>

#include "base/canonical_text.hpp"

namespace tw {
namespace {

constexpr std::array<std::pair<DisplayTextSizeMatchStatus, std::string_view>, 6> kRawValues = {{
    {DisplayTextSizeMatchStatus::matched, "matched"},
    {DisplayTextSizeMatchStatus::nearest, "nearest"},
    {DisplayTextSizeMatchStatus::individual, "individual"},
    {DisplayTextSizeMatchStatus::missingMetadata, "missingMetadata"},
    {DisplayTextSizeMatchStatus::mirrored, "mirrored"},
    {DisplayTextSizeMatchStatus::unavailable, "unavailable"},
}};

}  // namespace

std::string rawValue(DisplayTextSizeMatchStatus status) {
  for (const auto& [value, raw] : kRawValues) {
    if (value == status) return std::string(raw);
  }
  return {};
}

std::optional<DisplayTextSizeMatchStatus> displayTextSizeMatchStatusFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kRawValues) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

std::optional<double> DisplayTextSizeMatch::estimated13PointHeightMM() const {
  if (!actualMMPerPoint) return std::nullopt;
  return *actualMMPerPoint * 13;
}

bool operator==(const DisplayTextSizeMatch& a, const DisplayTextSizeMatch& b) {
  return canonicallyEqual(a.screenID, b.screenID) && canonicallyEqual(a.preferenceKey, b.preferenceKey) &&
         a.mode == b.mode && a.targetMMPerPoint == b.targetMMPerPoint && a.actualMMPerPoint == b.actualMMPerPoint &&
         a.mismatchPercent == b.mismatchPercent && a.status == b.status && canonicallyEqual(a.reason, b.reason);
}

}  // namespace tw
