#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The line channel between a parent and its blanking (or focus-key) child
// over pipe descriptors: one JSON object per line, at most 1 MiB either way.
// Both calls block the calling thread, keep no state, and report failure only
// by their result; the descriptor stays open.
struct DisplayBlankingChannel {
  static constexpr size_t maximumBytes = 1'048'576;

  // Writes every byte of `bytes` (the caller includes the closing line feed)
  // to `fd`. False for more than `maximumBytes` (nothing is written) and when
  // a write fails; a reader that went away gives false, never SIGPIPE.
  static bool send(std::string_view bytes, int fd);

  // The bytes read from `fd` up to a read that ends in a line feed, within
  // `timeout` seconds of `clock`'s uptime. Nothing for a limit that is not a
  // finite number above 0 (without reading), at the deadline, at end of file,
  // on a failed wait or read, and when 1 MiB holds no such line. The wait
  // wakes at least every 250 ms to look at the deadline.
  static std::optional<std::string> receive(int fd, double timeout,
                                            const platform::Clock& clock = platform::Clock::system());
};

}  // namespace tw
