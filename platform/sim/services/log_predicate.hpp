#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"

namespace tw::platform::sim {

// The small predicate language the simulated `log` understands: comparisons
// of a field (subsystem, process, category, eventMessage) with a quoted text
// by ==, CONTAINS, CONTAINS[c] (ignoring case) or BEGINSWITH, joined by AND
// and OR (AND binds closer) and grouped by parentheses. Keywords may be
// written in any case. An empty predicate matches every entry.
class LogPredicate {
 public:
  struct Node;

  static Expected<LogPredicate> parse(std::string_view text);

  // Whether a log.jsonl record matches; a missing field counts as "".
  bool matches(const json::Json& entry) const;

 private:
  explicit LogPredicate(std::shared_ptr<const Node> root) : root_(std::move(root)) {}

  std::shared_ptr<const Node> root_;  // null: everything matches
};

}  // namespace tw::platform::sim
