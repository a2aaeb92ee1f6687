#include "observation/log_query_window.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/number_text.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

// The longest file that may hold a generation.
constexpr size_t kGenerationMaximumBytes = 64;
// Activity this recent is covered by the shortest window.
constexpr double kRecentActivitySeconds = 90;
// From this much elapsed time on, only the hour window covers it.
constexpr double kLongestMinuteWindowSeconds = 3300;

std::optional<std::string> readActivityFile(const std::string& directory) {
  auto text = platform::readFileContents(directory + "/" + LogQueryWindow::fileName);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The whole text as one number: no white space before or after it.
std::optional<double> parseActivityTime(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

void LogQueryWindow::note(const std::string& directory, double now) {
  (void)platform::writeFileAtomically(directory + "/" + fileName, numberText(now), 0600);
}

std::optional<std::string> LogQueryWindow::generation(const std::string& directory) {
  auto text = readActivityFile(directory);
  if (!text || text->size() > kGenerationMaximumBytes) return std::nullopt;
  // A number is ASCII: any other byte (invalid UTF-8 included) fails to parse.
  const auto time = parseActivityTime(*text);
  if (!time || !std::isfinite(*time) || *time < 0) return std::nullopt;
  return text;
}

std::string LogQueryWindow::first(const std::string& directory, double now) {
  const auto text = readActivityFile(directory);
  const auto noted = text ? parseActivityTime(*text) : std::nullopt;
  // A time after now comes from an earlier boot, whose uptime was longer.
  if (noted && std::isfinite(*noted) && *noted <= now && now - *noted < kRecentActivitySeconds) return "2m";
  return "1h";
}

std::optional<std::string> LogQueryWindow::covering(double since, double now) {
  if (!std::isfinite(since) || since < 0 || !std::isfinite(now) || since > now) return std::nullopt;
  if (now - since >= kLongestMinuteWindowSeconds) return std::nullopt;
  // The window is a whole number of minutes with half a minute to spare.
  const auto minutes = static_cast<int>(std::floor((now - since + 30) / 60));
  return std::to_string(std::max(minutes + 1, 2)) + "m";
}

std::vector<std::string> LogQueryWindow::windows(const std::string& first) {
  if (first == "1h") return {"1h", "2m"};
  return {first, "1h"};
}

}  // namespace tw
