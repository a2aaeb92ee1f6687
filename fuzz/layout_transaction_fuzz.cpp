// A layout transaction record as it is read back from its file in the data
// directory's "transactions" folder.

#include "fuzz/fuzz_support.hpp"
#include "helper/core/backup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tw::fuzz::helperReplyBytes) return 0;
  const auto record = tw::json::decode<tw::Backup>(tw::fuzz::textOf(data, size));
  if (record) tw::fuzz::requireRoundTrip(*record);
  return 0;
}
