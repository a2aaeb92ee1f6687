#pragma once

#include <QImage>
#include <string>

#include "platform/mac/services/appearance.hpp"

namespace tw {

// The one desktop picture that every connected display tile shows: the main
// screen's desktop picture, else the system's default picture. Tiles never
// show their own display's picture.
struct DesktopPreview {
  // The system's default picture, a location on the Mac.
  static constexpr const char* fallbackPath = "/System/Library/Desktop Pictures/Sonoma.heic";

  // The picture, read on first use from this Mac's appearance and kept for
  // the life of the process: a picture changed while the program runs shows
  // after a restart. Null when neither picture can be read. Main thread only.
  static const QImage& image();

  // What `image` reads: the picture file of `settings`, else the file at
  // `fallback`, each read by its content whatever its name says; null when
  // neither can be read.
  static QImage read(const platform::AppearanceSettings& settings, const std::string& fallback);
};

}  // namespace tw
