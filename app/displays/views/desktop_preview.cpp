#include "app/displays/views/desktop_preview.hpp"

#include <QImageReader>

#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

QImage readPicture(const std::string& path) {
  if (path.empty()) return {};
  QImageReader reader(QString::fromStdString(path));
  // The simulated Mac's default picture is PNG under its ".heic" name.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  return reader.read();
}

}  // namespace

QImage DesktopPreview::read(const platform::AppearanceSettings& settings, const std::string& fallback) {
  if (settings.desktopPicture) {
    QImage picture = readPicture(*settings.desktopPicture);
    if (!picture.isNull()) return picture;
  }
  return readPicture(fallback);
}

const QImage& DesktopPreview::image() {
  static const QImage picture = [] {
    const auto fallback = platform::macPath(fallbackPath);
    return read(platform::Appearance::system().current(), fallback ? *fallback : std::string());
  }();
  return picture;
}

}  // namespace tw
