#include "monitors/monitor_audio_routing.hpp"

#include <QList>
#include <QString>

namespace tw {

std::u32string MonitorAudioRouting::folded(std::string_view text) {
  const QString decomposed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_D);
  QString unmarked;
  for (const char32_t c : decomposed.toUcs4()) {
    if (QChar::category(c) != QChar::Mark_NonSpacing) unmarked += QString::fromUcs4(&c, 1);
  }
  std::u32string kept;
  for (const char32_t c : unmarked.toCaseFolded().toUcs4()) {
    if (QChar::isLetterOrNumber(c)) kept.push_back(c);
  }
  return kept;
}

std::optional<std::string> MonitorAudioRouting::target(std::string_view outputName,
                                                       const std::vector<MonitorControlState>& monitors) {
  const std::u32string output = folded(outputName);
  if (output.empty()) return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  for (const auto& row : monitors) {
    if (row.builtIn || !row.volume || folded(row.name) != output) continue;
    found = row.id;
    ++matches;
  }
  return matches == 1 ? found : std::nullopt;
}

}  // namespace tw
