#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

namespace tw::json {

// True when every number inside `value` is finite. nlohmann writes NaN and
// the infinities as null, so a writer checks this before it encodes a
// document it did not build field by field.
template <class BasicJson>
bool allNumbersFinite(const BasicJson& value) {
  if (value.is_number_float()) return std::isfinite(value.template get<double>());
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (!allNumbersFinite(member)) return false;
    }
  }
  return true;
}

}  // namespace tw::json
