#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// Splits the output of the unified-log stream into lines and says what they
// showed: that the stream has started, that a watched message came, or that
// messages may have been lost.
struct NativeChangeLines {
  struct Events {
    bool ready = false;    // the stream's header (or a first watched message) was seen
    bool changed = false;  // a watched message was seen
    bool gap = false;      // messages may have been lost, or the stream ended
    friend bool operator==(const Events&, const Events&) = default;
  };

  // A line this long without its end means the stream is broken.
  static constexpr size_t maximumBuffered = 262144;

  // Takes the next chunk of output; an empty chunk is the end of the stream.
  // A partial line at the end is kept for the next chunk.
  Events consume(std::string_view chunk);

  std::string buffer;  // bytes not yet split into lines
};

}  // namespace tw
