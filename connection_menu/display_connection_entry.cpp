#include "connection_menu/display_connection_entry.hpp"

#include "base/json_coding.hpp"
#include "base/text_pieces.hpp"

namespace tw {

std::string DisplayConnectionEntry::canonical(std::string_view text) {
  std::string joined;
  for (const std::string& piece : whiteSpaceSeparatedPieces(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

std::string DisplayConnectionEntry::key() const { return canonical(section) + "\n" + canonical(title); }

DisplayConnectionEntry DisplayConnectionEntry::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "section"), json::required<std::string>(j, "title"),
          json::optional<bool>(j, "checked"), json::required<bool>(j, "enabled")};
}

json::Json DisplayConnectionEntry::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "section", section);
  json::put(j, "title", title);
  json::put(j, "checked", checked);
  json::put(j, "enabled", enabled);
  return j;
}

}  // namespace tw
