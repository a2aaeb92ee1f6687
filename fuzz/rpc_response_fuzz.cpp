// A helper's reply, read as a session reads it: the whole line, ISO-8601
// dates, at most the session's reply limit.

#include "fuzz/fuzz_support.hpp"
#include "rpc/rpc_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > fuzz::helperReplyBytes) return 0;
  fuzz::decodeInForm<RPCResponse>(fuzz::textOf(data, size), DateForm::iso8601);
  return 0;
}
