#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "helper/core/uc_configuration.hpp"
#include "model/origin.hpp"

namespace tw {

// One layout transaction of this Mac, kept on disk between the requests that
// reserve, apply and settle it: what stood before ("restore" brings it back),
// the target that was announced, and what the apply has put in place.
struct Backup {
  std::string operation;  // "local" (display origins) or "links" (Universal Control links)
  std::optional<std::vector<Origin>> origins;
  std::optional<UCLinks> links;
  Date createdAt;
  std::optional<std::vector<Origin>> appliedOrigins;
  std::optional<UCLinks> appliedLinks;
  std::optional<std::string> token;       // equal to the record's file name
  std::optional<std::string> receiverID;  // this Mac's machine identity when written
  std::optional<std::vector<Origin>> plannedOrigins;
  std::optional<UCLinks> plannedLinks;

  static constexpr std::string_view localOperation = "local";
  static constexpr std::string_view linksOperation = "links";

  friend bool operator==(const Backup&, const Backup&) = default;

  // `createdAt` as seconds since 2001; unknown members are ignored.
  static Backup fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
