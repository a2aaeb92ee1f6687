// A Mac's snapshot, as it arrives inside helper replies and as it is kept in
// the data folder.

#include "fuzz/fuzz_support.hpp"
#include "model/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tw::fuzz::helperReplyBytes) return 0;
  tw::fuzz::decodeInReplyAndFileForms<tw::Snapshot>(tw::fuzz::textOf(data, size));
  return 0;
}
