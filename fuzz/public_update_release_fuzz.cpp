// The public release document the release service answers a check with,
// and the version texts inside it. A refusal is a value; an accepted record
// names its archive only by the address its SHA-256 gives, and written again
// as the release service writes it, reads as the same record. A version text
// that is read is the canonical text of its numbers.

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "update/client/public_update_release.hpp"

namespace {

// The document as the release service writes it.
std::string written(const tw::PublicUpdateRelease& release) {
  const nlohmann::ordered_json document = {
      {"schema", 1},
      {"release",
       {{"version", release.version},
        {"build", release.build},
        {"architecture", release.architecture},
        {"minimumSystemVersion", release.minimumSystemVersion},
        {"size", release.size},
        {"url", release.url.toString(QUrl::FullyEncoded).toStdString()},
        {"sha256", release.sha256},
        {"sha512", release.sha512}}}};
  return document.dump();
}

std::string joined(const std::vector<int64_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) text += (i == 0 ? "" : ".") + std::to_string(numbers[i]);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string_view text = fuzz::textOf(data, size);
  if (const auto numbers = PublicUpdateRelease::components(text, {2, 3})) {
    fuzz::require(joined(*numbers) == text, "a version text read is the text of its numbers");
  }
  if (size > 2 * PublicUpdateRelease::documentMaximum) return 0;
  const auto release = PublicUpdateRelease::fromData(text);
  if (!release) return 0;
  fuzz::require(size <= PublicUpdateRelease::documentMaximum, "no document past the limit is read");
  fuzz::require(release->url.toString(QUrl::FullyEncoded).toStdString() ==
                    PublicUpdateRelease::origin() + "/releases/direct/" + release->sha256 + "/Quorvane.zip",
                "the archive's address is the one its SHA-256 gives");
  fuzz::require(release->sha512Base64().size() == 88, "the SHA-512 is 64 bytes");
  fuzz::require(release->supports({0, 0, 0}).hasValue(), "an accepted minimum system reads");
  const std::string again = written(*release);
  const auto reread = PublicUpdateRelease::fromData(again);
  fuzz::require(reread.hasValue() && *reread == *release, "a written record reads as the same record");
  return 0;
}
