// A ".strings" text table: UTF-8, or UTF-16 with a byte-order mark, up to the
// size the table reader accepts.

#include "bundle/strings_file.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > (4u << 20)) return 0;
  StringsFile::parse(fuzz::textOf(data, size));
  return 0;
}
