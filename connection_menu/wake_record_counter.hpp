#pragma once

#include "base/json_coding.hpp"

namespace tw {

// Adds 1 to the counter `name` of a wake diagnostics record; a counter that
// is missing counts as 0.
inline void addWakeCount(json::Json& record, const char* name) {
  const auto found = record.find(name);
  const int64_t now = found != record.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
  record[name] = now + 1;
}

}  // namespace tw
