#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw {

// How far back a read of the unified log must look. Reading the log is slow,
// and the further back, the slower: after recent display activity a short
// window suffices. The time of the last activity is kept in
// `recent-display-activity.txt` of the data directory, which the helper reads
// in another process; all times are seconds of uptime. Windows are the texts
// `log show --last` takes: whole minutes from "2m" to "56m", or "1h".
struct LogQueryWindow {
  static constexpr char fileName[] = "recent-display-activity.txt";

  // Notes display activity at `now`: the file holds the number's text, with
  // no line end, replaced as a whole. A failure to write is ignored.
  static void note(const std::string& directory, double now);

  // The file's text when it holds a valid time (at most 64 bytes, a finite
  // number not below 0 and nothing else): it changes with every note.
  static std::optional<std::string> generation(const std::string& directory);

  // "2m" when activity was noted less than 90 s before `now`, else "1h".
  static std::string first(const std::string& directory, double now);

  // The shortest window that covers the time since `since`; none for an
  // unusable time or 55 minutes and more (then the caller reads "1h").
  static std::optional<std::string> covering(double since, double now);

  // The windows to query in order: the first one, then the other of "1h"
  // and "2m" for a first window of "1h", else "1h".
  static std::vector<std::string> windows(const std::string& first);
};

}  // namespace tw
