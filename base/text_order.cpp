#include "base/text_order.hpp"


#include <QString>

#include "base/ascii.hpp"

namespace tw {

std::string textOrderKey(std::string_view text) {
  // ASCII is already in NFC; the identifiers this order sees are nearly always ASCII.
  if (isAscii(text)) return std::string(text);
  const QString composed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_C);
  return composed.toStdString();
}

int compareText(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return a.compare(b);
  return textOrderKey(a).compare(textOrderKey(b));
}

}  // namespace tw
