#pragma once

#include <optional>
#include <string_view>

namespace tw {

// The first non-empty piece of `text` split at `separator`: at "/", "a/b" and
// "/a/b" give "a", while "" and "/" have none. Screen keys lead with their
// Mac, so the leading piece says which Mac a display belongs to.
inline std::optional<std::string_view> leadingPiece(std::string_view text, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) return piece;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace tw
