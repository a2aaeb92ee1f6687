#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "desk/desk_edit.hpp"

namespace tw {

// A desk edit queued on the coordinator, with its state. Any state text
// decodes; the store gives meaning only to the seven below.
struct DeskJob {
  static constexpr std::string_view pending = "pending";
  static constexpr std::string_view applying = "applying";
  static constexpr std::string_view applied = "applied";
  static constexpr std::string_view saved = "saved";
  static constexpr std::string_view failed = "failed";
  static constexpr std::string_view cancelled = "cancelled";
  static constexpr std::string_view expired = "expired";

  DeskEdit edit;
  std::string state;
  std::optional<std::string> error;  // set with "failed" and "expired"
  Date createdAt;

  // A terminal job never changes again.
  static bool isTerminal(std::string_view state);

  // Queue order: oldest first, and by edit id in text order for equal times.
  static bool queuedBefore(const DeskJob& a, const DeskJob& b);

  friend bool operator==(const DeskJob&, const DeskJob&) = default;

  static DeskJob fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
