#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/display_layout.hpp"
#include "contracts/display_origin.hpp"
#include "platform/mac/services/defaults.hpp"

namespace tw {

// Remembers where each display stood at each rotation angle, for one set of
// connected displays, one configuration of every other display and one main
// display. The records live in a user-defaults value (a binary property list
// of records, oldest first) and are read afresh for every write, so several
// store objects and processes see each other's records.
class RotationOriginStore {
 public:
  static constexpr std::string_view defaultKey = "Quorvane.displayOriginsByRotation.v1";
  // Stored origins beyond this distance on either axis are not positions a
  // display can hold; such records are dropped when read.
  static constexpr int64_t originLimit = 100'000;

  // One remembered origin. IDs are lower-cased so that the letter case the
  // tool prints does not split one display into two records.
  struct Record {
    std::string topologyKey;
    std::string environmentKey;
    std::string primaryPersistentID;
    std::string targetPersistentID;
    int64_t degrees = 0;
    DisplayOrigin origin;

    // The text that tells records apart: at most one record is stored per identity.
    std::string identity() const;

    friend bool operator==(const Record&, const Record&) = default;
    static Record fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  explicit RotationOriginStore(platform::UserDefaults defaults, std::string defaultsKey = std::string(defaultKey));

  // Stores the display's current origin when the layout is safe to learn
  // from (every display enabled, listed and unmirrored, one main display);
  // false when nothing was stored.
  bool rememberCurrentPosition(const DisplayLayout& layout, std::string_view persistentDisplayID);
  void rememberCurrentPositions(const DisplayLayout& layout);

  // The stored records with a supported angle and an origin within the
  // limit, in stored order; none when the stored value does not read.
  std::vector<Record> loadRecords() const;

  // The connected displays: their IDs lower-cased, sorted, joined by "|".
  static std::string topologyKey(const DisplayLayout& layout);
  // Every other display's configuration, independent of the order of tokens
  // and arguments.
  static std::string environmentKey(const DisplayLayout& layout, std::string_view excluding);

 private:
  static bool hasSafeTopology(const DisplayLayout& layout);
  void upsert(const Record& record);

  platform::UserDefaults defaults_;
  std::string defaultsKey_;
  std::mutex lock_;  // one read-filter-append-store at a time per store object
};

}  // namespace tw
