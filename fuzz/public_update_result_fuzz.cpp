// The installer's result file as the application reads it at its next
// start. A refusal is a value; an accepted file is what the installer writes
// for some build, and that document reads with the same outcome.

#include <string>

#include "fuzz/fuzz_support.hpp"
#include "remote/protocol/remote_json.hpp"
#include "update/public_update_result_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > 2 * PublicUpdateResultDocument::maximum) return 0;
  const std::string_view bytes = fuzz::textOf(data, size);
  const auto success = PublicUpdateResultDocument::success(bytes);
  if (!success) return 0;
  fuzz::require(size <= PublicUpdateResultDocument::maximum, "no file past the limit is read");
  const int64_t build = RemoteJSON::integer(bytes, "build").value_or(1);
  const std::string written = PublicUpdateResultDocument::write(build, *success);
  fuzz::require(PublicUpdateResultDocument::success(written) == success, "a written result reads the same");
  return 0;
}
