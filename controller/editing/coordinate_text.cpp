#include "controller/editing/coordinate_text.hpp"

#include <QString>
#include <charconv>
#include <system_error>

namespace tw {

std::optional<double> parsedCoordinateText(const std::string& text) {
  const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (trimmed.empty()) return std::nullopt;
  double value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, failure] = std::from_chars(trimmed.data(), end, value, std::chars_format::general);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace tw
