// A saved profile, as the desk store reads it from disk and as it travels
// inside helper replies.

#include "fuzz/fuzz_support.hpp"
#include "model/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tw::fuzz::helperReplyBytes) return 0;
  tw::fuzz::decodeInReplyAndFileForms<tw::Profile>(tw::fuzz::textOf(data, size));
  return 0;
}
