#include "remote/native/remote_display_list.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/mac/displays/displays.hpp"

namespace tw {

RemoteDisplayList::Fetch RemoteDisplayList::platformFetch(const platform::Displays& displays) {
  return [&displays](uint32_t capacity) {
    platform::DisplayListing listing = displays.online(capacity);
    Fetched fetched;
    fetched.status = listing.status;
    fetched.count = listing.status == 0 ? static_cast<uint32_t>(listing.numbers.size()) : 0;
    fetched.numbers = std::move(listing.numbers);
    return fetched;
  };
}

std::optional<std::vector<uint32_t>> RemoteDisplayList::online(uint32_t maximum, const Fetch& fetch) {
  if (maximum < 1 || maximum > 256) return std::nullopt;
  const Fetched fetched = fetch ? fetch(maximum + 1) : platformFetch(platform::Displays::system())(maximum + 1);
  if (fetched.status != 0 || fetched.count == 0 || fetched.count > maximum) return std::nullopt;
  if (fetched.numbers.size() < fetched.count) return std::nullopt;

  std::vector<uint32_t> numbers(fetched.numbers.begin(), fetched.numbers.begin() + fetched.count);
  std::unordered_set<uint32_t> seen;
  for (const uint32_t number : numbers) {
    if (number == 0 || !seen.insert(number).second) return std::nullopt;
  }
  return numbers;
}

}  // namespace tw
