#include "platform/runtime/files/jpeg_image_check.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace tw::platform {

bool isJpegImage(std::span<const uint8_t> bytes, int width, int height, int maximumSide) {
  // The reader only reads through the buffer; the bytes are not copied.
  const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  if (reader.format() != "jpeg" || reader.imageCount() != 1) return false;
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > maximumSide || size.height() > maximumSide) return false;
  if (size.width() != width || size.height() != height) return false;
  QImage image;
  return reader.read(&image) && !image.isNull();
}

}  // namespace tw::platform
