// The reader of every file and of every reply from another process or Mac.
// What it accepts must write back out and read again as the same value.

#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > fuzz::helperReplyBytes) return 0;
  const auto parsed = json::parse(fuzz::textOf(data, size));
  if (!parsed) {
    fuzz::require(parsed.error().rfind("invalid JSON", 0) == 0, "a refusal is the reader's own message");
    return 0;
  }
  const std::string written = parsed->dump(-1, ' ', false, json::Json::error_handler_t::strict);
  const auto again = json::parse(written);
  fuzz::require(again.hasValue(), "what the reader accepted, written out, is accepted again");
  fuzz::require(*again == *parsed, "what the reader accepted, written out, reads as the same value");
  return 0;
}
