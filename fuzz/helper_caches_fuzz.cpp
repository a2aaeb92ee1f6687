// The helper's cache files as they are read back from the data directory:
// the last confirmed links line ("runtime-connections.json") and how far the
// logged frames were read ("runtime-layout-coverage.json"). Any process of
// the user can write them, and both go through the same JSON reader, so one
// input is tried as each.

#include "fuzz/fuzz_support.hpp"
#include "helper/core/runtime_connection_cache.hpp"
#include "observation/log_frame_coverage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > fuzz::helperReplyBytes) return 0;
  const std::string_view text = fuzz::textOf(data, size);
  if (const auto cache = json::decode<RuntimeConnectionCache>(text)) {
    fuzz::requireRoundTrip(*cache);
    // The reader asks a kept record at once which log window it covers.
    (void)cache->queryWindow(600, cache->bootSession);
  }
  if (const auto coverage = json::decode<LogFrameCoverage>(text)) fuzz::requireRoundTrip(*coverage);
  return 0;
}
