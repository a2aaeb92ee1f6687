#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// One display held black by the blanking child: which display it is, the
// gamma table it had before, and the table that blanking left on it.
struct DisplayBlankingLease {
  // A display's gamma transfer table, one list of samples per channel from
  // input 0 to full scale. Equality is exact, sample by sample.
  struct Table {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    // Three non-empty channels of one length: a table that can be written.
    bool usable() const;
    // A table of the same lengths whose samples are all 0.
    Table black() const;

    friend bool operator==(const Table&, const Table&) = default;

    static Table fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  uint32_t id = 0;   // the display's number in the display list
  std::string uuid;  // canonical upper-case text, as the platform gave it for `id`
  Table original;
  Table applied;

  // True only when the display under this number is still the same display
  // (`uuid`) and still shows exactly what blanking put there (`table` equals
  // `applied`): then writing `original` back cannot undo anybody else's change.
  bool mayRestore(const std::optional<std::string>& uuid, const std::optional<Table>& table) const;

  friend bool operator==(const DisplayBlankingLease&, const DisplayBlankingLease&) = default;

  static DisplayBlankingLease fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
