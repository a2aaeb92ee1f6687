#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "base/json_coding.hpp"

// The runtime status report travels as one small reply file that the
// exchange refuses to write above its size limit; an instance whose report
// grew past it (many Macs, long error texts) would look as if it did not run
// at all. So the report is fitted before it leaves: its texts are cut, by
// user-perceived characters, until the reply fits.
namespace tw::RuntimeStatus {

// The compact JSON size of the reply that carries `report`: the report with
// "schema" added, keys sorted, as the exchange writes it.
std::size_t replySize(const std::map<std::string, json::Json>& report);

// `report` with every text value, at any depth, made valid UTF-8 and, when
// the reply would not fit the exchange's limit, cut to the longest of a few
// falling lengths that lets it fit (the shortest when none does). Keys,
// numbers and booleans are kept.
std::map<std::string, json::Json> fitted(std::map<std::string, json::Json> report);

}  // namespace tw::RuntimeStatus
