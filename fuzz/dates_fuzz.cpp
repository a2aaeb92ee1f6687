// Dates in each of their three forms: ISO-8601 text in replies, seconds in
// the data folder's files, Unix milliseconds in the local control protocol.
// A date read in one form writes back in that form as the same date.

#include "fuzz/fuzz_support.hpp"

namespace {

void requireDateRoundTrip(const tw::json::Json& value, tw::DateForm form) {
  using namespace tw;
  const auto date = json::decodeValue<Date>(value, form);
  if (!date) return;
  const json::Json written = json::encodeDate(*date, form);
  fuzz::require(written == value || form == DateForm::referenceSeconds, "a date writes back as it was read");
  const auto again = json::decodeValue<Date>(written, form);
  fuzz::require(again.hasValue() && *again == *date, "a written date reads as the same date");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > 4096) return 0;
  const std::string_view text = fuzz::textOf(data, size);
  if (const auto date = parseIso8601(text)) {
    const auto written = formatIso8601(*date);
    fuzz::require(written.hasValue() && *written == text, "an ISO-8601 date writes back as it was read");
  }
  const auto value = json::parse(text);
  if (!value) return 0;
  requireDateRoundTrip(*value, DateForm::iso8601);
  requireDateRoundTrip(*value, DateForm::referenceSeconds);
  requireDateRoundTrip(*value, DateForm::unixMilliseconds);
  return 0;
}
