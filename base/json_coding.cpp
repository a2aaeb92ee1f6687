#include "base/json_coding.hpp"

#include "base/json_scanner.hpp"

namespace tw::json {

double checkedFinite(double value) {
  if (!std::isfinite(value)) throw EncodeError("cannot encode a non-finite number as JSON");
  return value;
}

int64_t decodeInteger(const Json& j, int64_t min, int64_t max) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(max)) throw DecodeError("integer out of range");
    return static_cast<int64_t>(v);
  }
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v < min || v > max) throw DecodeError("integer out of range");
    return v;
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) throw DecodeError("expected an integral number");
    // The bounds of int64 are not exactly representable: compare in double
    // against the half-open range so that 2^63 is refused.
    if (d < static_cast<double>(min) || d >= static_cast<double>(max) + 1.0) {
      throw DecodeError("integer out of range");
    }
    return static_cast<int64_t>(d);
  }
  throw DecodeError("expected an integer");
}

// Strict: two members of one name in one object, at any level, and nesting
// past readerDepthLimit are refused before any tree is built, and an error
// names the byte position and the kind of fault, never the input's bytes.
Expected<Json> parse(std::string_view text) {
  JsonScanner scanner(text, ScanLimits{.maximumDepth = readerDepthLimit});
  if (auto scanned = scanner.document(); !scanned) return Unexpected{describe(scanned.error())};
  // The scan has settled structure, strings and depth; what the parser can
  // still refuse is a malformed number or literal. Its own message quotes the
  // input, so only its position is kept.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Unexpected{"invalid JSON at byte " + std::to_string(e.byte) + ": malformed number or literal"};
  } catch (const Json::exception&) {
    // A number too large for a double ("1e999") is reported as out of range.
    return Unexpected{std::string("invalid JSON: number out of range")};
  }
}

}  // namespace tw::json
