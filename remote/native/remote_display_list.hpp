#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

namespace platform {
class Displays;
}

// The system numbers of every online display, or nothing when the list
// cannot be trusted: checks that reason about all displays at once must never
// take a cut-off or doubtful list for a whole one. Stateless.
struct RemoteDisplayList {
  // What one platform call gave: its status (0 for success), the list
  // buffer and the count it reported.
  struct Fetched {
    int32_t status = 0;
    std::vector<uint32_t> numbers;
    uint32_t count = 0;
  };
  // Asked with a capacity, as the platform's list call is.
  using Fetch = std::function<Fetched(uint32_t capacity)>;

  static constexpr uint32_t defaultMaximum = 64;

  // The platform's online list of `displays`, at most `capacity` of it.
  static Fetch platformFetch(const platform::Displays& displays);

  // The numbers in the platform's order. Nothing for a `maximum` outside
  // 1...256 (the fetch is not asked then), a failed fetch, an empty list, one
  // longer than `maximum`, a count beyond the numbers given, a zero number or
  // a repeated one. The fetch is asked for one more than `maximum`, so that
  // a longer list is noticed rather than cut off. Without a fetch, the
  // platform's list of this Mac.
  static std::optional<std::vector<uint32_t>> online(uint32_t maximum = defaultMaximum, const Fetch& fetch = {});
};

}  // namespace tw
