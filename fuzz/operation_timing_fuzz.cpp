// The operation timing log. Finishing a timing reads the log in the folder
// and appends to it, so whatever the log held, finishing must leave either
// the old file or a readable log of at most the kept number of records whose
// newest one is the timing just finished.

#include "diagnostics/operation_timing.hpp"
#include "diagnostics/diagnostic_file.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  using Log = std::vector<OperationTiming::Record>;
  if (size > OperationTiming::maximumFileBytes) return 0;
  const std::string_view text = fuzz::textOf(data, size);
  if (const auto log = json::decode<Log>(text)) fuzz::requireRoundTrip(*log);

  const auto& folder = fuzz::scratchFolder();
  const auto path = folder / OperationTiming::filename;
  fuzz::writeScratchFile(path, text);
  OperationTiming("fuzzed-operation", "fuzz", Date{}).finish(folder, "finished");
  const auto after = readDiagnosticFile(path, OperationTiming::maximumFileBytes);
  fuzz::require(after.has_value(), "the log is still there");
  if (*after == text) return 0;
  const auto log = json::decode<Log>(*after);
  fuzz::require(log.hasValue(), "a rewritten log is readable");
  fuzz::require(!log->empty() && log->size() <= OperationTiming::maximumRecords, "a rewritten log stays bounded");
  fuzz::require(log->back().id == "fuzzed-operation", "the newest record is the finished timing");
  return 0;
}
