#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_error.hpp"
#include "connection_menu/display_connection_intent.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw::DisplayConnectionSelection {

// What a menu driver supplies to press one row and confirm it: `Source` is
// its handle of the opened menu, `Error` its failure type (which must take a
// DisplayConnectionError). Every call runs on the thread of `perform`.
template <class Source, class Error = DisplayConnectionError>
struct Operations {
  // Opens (or finds) the menu.
  std::function<Expected<Source, Error>()> open;
  // The rows of the opened menu as they stand now.
  std::function<Expected<std::vector<DisplayConnectionEntry>, Error>(Source&)> entries;
  // Presses the row with this key; false when nothing was pressed.
  std::function<Expected<bool, Error>(Source&, const std::string& key)> press;
  // Closes what `open` opened.
  std::function<void(Source&)> close;
  // Told once, after a press was made.
  std::function<void()> onRequest = [] {};
  // The precondition, checked before opening and again before pressing.
  std::function<Expected<void, Error>()> validate = [] { return Expected<void, Error>(); };
  // A monotonic clock in seconds, and a wait that blocks this thread.
  std::function<double()> now = [] { return platform::uptimeSeconds(platform::Clock::system()); };
  std::function<void(double)> wait = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
};

// The longest single wait between two reads of a pressed row.
inline constexpr double kConfirmationPoll = 0.15;

// Presses the chosen row and waits up to `timeout` seconds for its check
// mark to flip; true when it was pressed and confirmed, false when nothing
// had to be pressed. After the deadline the menu is opened afresh once, since
// an open menu may keep showing a stale state; a row that still has not
// flipped is `unconfirmed`. Blocks the calling thread throughout (the
// connection menu's own queue, never the main thread); the source is closed
// on every path once it was opened.
template <class Source, class Error>
Expected<bool, Error> perform(const DisplayConnectionEntry& entry, double timeout,
                              const Operations<Source, Error>& operations) {
  if (!entry.checked || !entry.enabled) return Unexpected{DisplayConnectionError::changed};
  const std::string key = entry.key();

  // The row has flipped when exactly one row of its key shows the other
  // check mark; a failed read counts as not yet.
  const auto confirmed = [&](Source& source) {
    const auto rows = operations.entries(source);
    if (!rows) return false;
    const DisplayConnectionEntry* match = nullptr;
    for (const auto& row : *rows) {
      if (row.key() != key) continue;
      if (match) return false;
      match = &row;
    }
    return match && match->checked && *match->checked != *entry.checked;
  };
  const auto closing = [&](Source& source, auto result) -> Expected<bool, Error> {
    operations.close(source);
    return result;
  };

  if (auto valid = operations.validate(); !valid) return Unexpected{valid.error()};
  auto opened = operations.open();
  if (!opened) return Unexpected{opened.error()};
  Source source = std::move(*opened);

  const auto rows = operations.entries(source);
  if (!rows) return closing(source, Unexpected{rows.error()});
  const auto needed = DisplayConnectionIntent::shouldPress(entry, *rows);
  if (!needed) return closing(source, Unexpected{needed.error()});
  if (!*needed) return closing(source, false);
  if (auto valid = operations.validate(); !valid) return closing(source, Unexpected{valid.error()});
  const auto pressed = operations.press(source, key);
  if (!pressed) return closing(source, Unexpected{pressed.error()});
  if (!*pressed) return closing(source, false);
  operations.onRequest();

  const double deadline = operations.now() + timeout;
  for (;;) {
    if (confirmed(source)) return closing(source, true);
    const double remaining = deadline - operations.now();
    if (remaining <= 0) break;
    operations.wait(std::min(remaining, kConfirmationPoll));
    if (operations.now() >= deadline) break;
  }
  operations.close(source);

  auto reopened = operations.open();
  if (!reopened) return Unexpected{DisplayConnectionError::unconfirmed};
  Source fresh = std::move(*reopened);
  if (confirmed(fresh)) return closing(fresh, true);
  return closing(fresh, Unexpected{DisplayConnectionError::unconfirmed});
}

}  // namespace tw::DisplayConnectionSelection
