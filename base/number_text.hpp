#pragma once

#include <string>

namespace tw {

// The text of a 64-bit floating-point number wherever numbers are hashed or
// signed as text, so that every process spells a value the same way: the
// shortest decimal that reads back to the same value, never in exponent form,
// always with a fractional part (1920 → "1920.0", 0.5 → "0.5",
// 100000 → "100000.0", -0.0 → "-0.0"). Non-finite values, which no digested
// record should hold, are "nan", "inf" and "-inf".
std::string numberText(double value);

}  // namespace tw
