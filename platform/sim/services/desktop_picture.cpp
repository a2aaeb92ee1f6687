#include "platform/sim/services/desktop_picture.hpp"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/sim/services/system_settings_files.hpp"

namespace tw::platform::sim {
namespace {

struct Colour {
  double r, g, b;
};

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The landscape at (x, y), both 0 to 1 from the top-left corner.
Colour landscape(double x, double y) {
  const Colour sky = mix({0.98, 0.71, 0.42}, {0.47, 0.38, 0.66}, y / 0.7);
  const double farHills = 0.55 + 0.06 * std::sin(x * 7.0 + 0.6) + 0.03 * std::sin(x * 17.0);
  const double nearHills = 0.72 + 0.07 * std::sin(x * 4.0 + 2.2) + 0.02 * std::sin(x * 23.0 + 1.0);
  if (y >= nearHills) return mix({0.20, 0.33, 0.30}, {0.09, 0.16, 0.17}, (y - nearHills) / (1.0 - nearHills));
  if (y >= farHills) return mix({0.39, 0.42, 0.56}, {0.27, 0.31, 0.45}, (y - farHills) / 0.25);
  return sky;
}

uint32_t crc32(const QByteArray& bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (const char byte : bytes) c = table[(c ^ uint8_t(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((value >> shift) & 0xFF));
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
  appendBigEndian(png, uint32_t(data.size()));
  const QByteArray typed = QByteArray(type, 4) + data;
  png.append(typed);
  appendBigEndian(png, crc32(typed));
}

}  // namespace

std::string defaultDesktopPicturePng() {
  const uint32_t width = kDefaultDesktopPictureWidth;
  const uint32_t height = kDefaultDesktopPictureHeight;
  // Rows of 8-bit RGB, each behind the filter byte 0 (none).
  QByteArray rows;
  rows.reserve(qsizetype(height * (1 + 3 * width)));
  for (uint32_t row = 0; row < height; ++row) {
    rows.append(char(0));
    for (uint32_t column = 0; column < width; ++column) {
      const Colour colour = landscape((column + 0.5) / width, (row + 0.5) / height);
      for (const double channel : {colour.r, colour.g, colour.b}) {
        rows.append(char(std::lround(std::clamp(channel, 0.0, 1.0) * 255)));
      }
    }
  }
  QByteArray header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.append(char(8));  // bits per channel
  header.append(char(2));  // RGB
  header.append(char(0));  // deflate
  header.append(char(0));  // adaptive filtering
  header.append(char(0));  // not interlaced

  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  // qCompress gives a zlib stream behind four bytes of its own length.
  appendChunk(png, "IDAT", qCompress(rows, 9).mid(4));
  appendChunk(png, "IEND", {});
  return png.toStdString();
}

Expected<void> writeDefaultDesktopPicture(const SimHome& home) {
  return writeSystemFile(home, kDefaultDesktopPicturePath, defaultDesktopPicturePng());
}

}  // namespace tw::platform::sim
