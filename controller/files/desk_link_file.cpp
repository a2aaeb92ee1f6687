#include "controller/files/desk_link_file.hpp"

#include "base/json_coding.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {

Expected<void, QuorvaneError> DeskLinkFile::write(const std::filesystem::path& storage, const std::string& address) {
  // Names the Mac this one trusts with its desk: private like the catalogs.
  constexpr mode_t mode = 0600;
  json::Json link = json::Json::object();
  link["address"] = address;
  std::string bytes;
  try {
    bytes = link.dump();
  } catch (const json::Json::exception& failure) {
    // Text that is not UTF-8 cannot become JSON.
    return Unexpected{QuorvaneError(failure.what())};
  }
  auto written = platform::writeFileAtomically((storage / fileName).string(), bytes, mode);
  if (!written) return Unexpected{QuorvaneError(written.error())};
  return {};
}

}  // namespace tw
