#pragma once

// The structural pre-scan that runs in front of every strict JSON read. A
// general parser keeps the last of two members with one name (so a checker
// that saw the first value and a reader that sees the second disagree) and
// builds whatever depth it is given; the scan refuses both, and the limits a
// protocol sets, in one linear pass whose recursion is bounded by the depth
// limit, before any tree is built. It checks structure only: the full parser
// that follows judges numbers and literals. Strings are decoded as JSON
// decodes them, so a bad escape or bad UTF-8 is refused where it stands.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::json {

enum class ScanFault {
  tooDeep,             // a value nested past the depth limit
  tooManyElements,     // an array with more elements than its limit
  tooManyMembers,      // an object with more members than its limit
  duplicateName,       // two members of one object with the same name
  unexpectedEnd,       // the text ends where a value or bracket belongs
  unterminatedString,  // no closing quotation mark
  invalidString,       // a string that JSON cannot decode: bad escape, bad UTF-8, raw control byte
  missingValue,        // a delimiter where a value belongs, e.g. a trailing comma
  unexpectedByte,      // a byte where ':', ',' or a closing bracket belongs, or a name that is no string
  trailingText,        // more than white space after the value
};

struct ScanFailure {
  ScanFault fault;
  size_t position;  // the byte offset at which the scan stopped
};

// "invalid JSON at byte 12: duplicate member name": the place and the kind of
// the fault only. Input bytes never appear in it, since the message may travel
// to logs and other Macs carrying whatever the input held.
std::string describe(const ScanFailure& failure);

struct ScanLimits {
  size_t maximumDepth = 0;  // the top-level value stands at depth 0
  size_t maximumElements = std::numeric_limits<size_t>::max();
  size_t maximumMembers = std::numeric_limits<size_t>::max();
  // Compare member names by their canonical (NFC) form, so that two ways of
  // writing one name are duplicates too; otherwise by their decoded bytes.
  bool canonicalNames = false;
};

// The deepest nesting that json::parse, the reader of every file and of
// every reply from another process or Mac, accepts (the top-level value is
// depth 0): far beyond any record of the system, and a bound on what a
// hostile document can make the reader build.
inline constexpr size_t readerDepthLimit = 256;

// A scan over one document's bytes. The text must outlive the scanner.
class JsonScanner {
 public:
  JsonScanner(std::string_view text, const ScanLimits& limits) : text_(text), limits_(limits) {}

  // One value at depth 0, then nothing but white space to the end.
  Expected<void, ScanFailure> document();
  // One value at `depth`, from the current position (white space first).
  Expected<void, ScanFailure> value(size_t depth);
  // The string at the current position, decoded; the position moves past it.
  Expected<std::string, ScanFailure> string();

  // Skips space, tab, line feed and carriage return.
  void skipWhiteSpace();
  // Steps over `byte` when it is the current one.
  bool consume(char byte);
  size_t position() const { return position_; }
  bool atEnd() const { return position_ >= text_.size(); }

 private:
  Expected<void, ScanFailure> array(size_t depth);
  Expected<void, ScanFailure> object(size_t depth);
  Expected<void, ScanFailure> scalar();
  Unexpected<ScanFailure> fail(ScanFault fault) const { return Unexpected{ScanFailure{fault, position_}}; }

  std::string_view text_;
  ScanLimits limits_;
  size_t position_ = 0;
};

// The bytes of the value of member `key` of the top-level object of
// `document`, as they arrived (a slice of it), walked under `limits`; nothing
// when the walk fails or no top-level member has that name. Only the path to
// the member is examined: callers check the whole document first.
std::optional<std::string_view> topLevelMember(std::string_view document, std::string_view key,
                                               const ScanLimits& limits);

// The text of one JSON string token (quotation marks included), decoded as
// JSON decodes it; nothing for a token JSON refuses.
std::optional<std::string> decodeStringToken(std::string_view token);

}  // namespace tw::json
