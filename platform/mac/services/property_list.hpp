#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.hpp"

namespace tw::platform {

// Property lists in plain JSON: a boolean, a signed 64-bit integer, a
// real (always a JSON float, so 3.0 stays a real and never reads as the
// integer 3), a text, data (a JSON binary value), an array or a dictionary.
// Dates have no plain form and are refused either way.
using PropertyListValue = nlohmann::ordered_json;

// The value of a binary or XML property list. Fails on bytes that are
// neither, and on a date anywhere inside.
Expected<PropertyListValue> decodePropertyList(std::string_view bytes);

// The binary or XML form of a value; fails on a value with no property-list
// kind (null) or a non-finite real.
Expected<std::string> encodeBinaryPropertyList(const PropertyListValue& value);
Expected<std::string> encodeXmlPropertyList(const PropertyListValue& value);

}  // namespace tw::platform
