#pragma once

#include "base/json_coding.hpp"

namespace tw::platform::sim {

// The simulated Mac stores property values with a one-key tag ({"bool": true},
// {"int": -3}, {"uint": 5}, {"real": 27.5}, {"string": "x"}, {"data": base64},
// {"array": [...]}, {"dict": {...}}) so that numbers, booleans and texts stay
// apart in its files. Readers get plain JSON of the same kinds: integers,
// floats, booleans, texts, binary values for data, arrays and objects.

// The plain value of a tagged one. Throws json::DecodeError on an unknown tag
// or a member of the wrong kind (dates have no plain form).
json::Json plainValue(const json::Json& typed);

// The tagged form of a plain value (the inverse of `plainValue`).
json::Json typedValue(const json::Json& plain);

}  // namespace tw::platform::sim
