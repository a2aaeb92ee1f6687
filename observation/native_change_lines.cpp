#include "observation/native_change_lines.hpp"

#include <QString>

namespace tw {

namespace {

constexpr std::string_view kLinksChanged = "Connected links changed:";
constexpr std::string_view kLayoutRects = "Display Layout Rects:";

bool lineContainsIgnoringCase(const QString& line, const char* word) {
  return line.contains(QLatin1String(word), Qt::CaseInsensitive);
}

}  // namespace

NativeChangeLines::Events NativeChangeLines::consume(std::string_view chunk) {
  // Every complete line left with the previous chunk, so the search for line
  // ends begins at the new bytes: a long partial line is not scanned again.
  const size_t firstNew = buffer.size();
  buffer.append(chunk);
  if (chunk.empty() || buffer.size() >= maximumBuffered) {
    buffer.clear();
    return Events{false, false, true};
  }

  Events events;
  size_t start = 0;
  for (size_t end = buffer.find('\n', firstNew); end != std::string::npos;
       start = end + 1, end = buffer.find('\n', start)) {
    // Invalid UTF-8 becomes replacement characters and cannot hide a marker.
    const QString line = QString::fromUtf8(buffer.data() + start, static_cast<qsizetype>(end - start));
    const bool watched = line.contains(QLatin1String(kLinksChanged.data(), kLinksChanged.size())) ||
                         line.contains(QLatin1String(kLayoutRects.data(), kLayoutRects.size()));
    if (watched || line.startsWith(QLatin1String("Filtering the log data")) ||
        line.startsWith(QLatin1String("Timestamp"))) {
      events.ready = true;
    }
    if (watched) events.changed = true;
    if (lineContainsIgnoringCase(line, "dropped") || lineContainsIgnoringCase(line, "lost messages")) events.gap = true;
  }
  // One erase per chunk: the lines taken and their line feeds go at once.
  buffer.erase(0, start);
  return events;
}

}  // namespace tw
