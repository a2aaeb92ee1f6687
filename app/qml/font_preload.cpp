#include "app/qml/font_preload.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>

namespace tw {

FontPreload::FontPreload() {
  // The application's font in its regular and bold weights, as the views'
  // labels and titles use it, over Latin and Hangul text.
  QFont font = QGuiApplication::font();
  thread_ = std::thread([font]() mutable {
    (void)QFontDatabase::families();
    // A raw sample, which no person reads: Latin and three Hangul syllables.
    const QString sample = QString::fromUtf8(R"(Aa 가나다)");
    (void)QFontMetricsF(font).horizontalAdvance(sample);
    font.setBold(true);
    (void)QFontMetricsF(font).horizontalAdvance(sample);
  });
}

FontPreload::~FontPreload() { thread_.join(); }

}  // namespace tw
