#include "platform/sim/displays/sim_screen_capture.hpp"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <cmath>

#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/faults.hpp"

namespace tw::platform::sim {

namespace {

// The largest side the simulated framework draws; larger asks are refused
// as the framework refuses a configuration it cannot meet.
constexpr int64_t kLargestSide = 16'384;

FaultSubject uuidSubject(const std::optional<std::string>& uuid) {
  FaultSubject subject;
  if (uuid) subject.fields["uuid"] = *uuid;
  return subject;
}

// The picture of one display: its own colour, and its name or a pattern.
QImage drawDisplay(uint32_t number, const QString& name, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  const QColor colour = QColor::fromHsv(static_cast<int>((number * 67) % 360), 120, 200);
  image.fill(colour);
  QPainter painter(&image);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QFont font = painter.font();
    font.setPixelSize(std::max(8, height / 12));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, name);
  } else {
    const int stripe = std::max(1, width / 16);
    for (int x = 0; x < width; x += 2 * stripe) painter.fillRect(x, 0, stripe, height, colour.darker(140));
  }
  return image;
}

}  // namespace

bool SimScreenCapture::preflight(const std::string& bundleID) const {
  return SimPermissions(home_).screenCapture(bundleID);
}

Expected<std::vector<ShareableDisplay>> SimScreenCapture::shareableDisplays() const {
  if (!home_) return Unexpected{std::string("the screen-capture service is not running")};
  if (consultApiFault(*home_, "api:capture.list", {}).failedStatus) {
    return Unexpected{std::string("the shareable content could not be read")};
  }
  const SimDisplays displays(*home_);
  const DisplayListing listing = displays.active();
  if (listing.status != 0) return Unexpected{std::string("the shareable content could not be read")};
  std::vector<ShareableDisplay> shareable;
  for (const uint32_t number : listing.numbers) {
    const auto facts = displays.facts(number);
    if (!facts) continue;  // gone since the list was read
    shareable.push_back({number, std::llround(facts->bounds.width), std::llround(facts->bounds.height)});
  }
  return shareable;
}

std::optional<std::string> SimScreenCapture::displayUUID(uint32_t number) const {
  if (!home_) return std::nullopt;
  const auto facts = SimDisplays(*home_).facts(number);
  if (!facts || !facts->uuid) return std::nullopt;
  if (consultApiFault(*home_, "api:capture.uuid", uuidSubject(facts->uuid)).effect) return std::nullopt;
  return facts->uuid;
}

Expected<ScreenImage> SimScreenCapture::capture(uint32_t number, int64_t width, int64_t height) const {
  if (!home_) return Unexpected{std::string("the screen-capture service is not running")};
  const auto facts = SimDisplays(*home_).facts(number);
  if (consultApiFault(*home_, "api:capture.capture", uuidSubject(facts ? facts->uuid : std::nullopt)).failedStatus) {
    return Unexpected{std::string("the capture failed")};
  }
  if (!facts || !facts->active) return Unexpected{std::string("the display is not available")};
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
    return Unexpected{std::string("the capture configuration is not supported")};
  }
  const QString name = facts->name ? QString::fromStdString(*facts->name) : QStringLiteral("Display %1").arg(number);
  auto image = std::make_shared<const QImage>(drawDisplay(number, name, static_cast<int>(width), static_cast<int>(height)));
  return ScreenImage{image->width(), image->height(), image};
}

Expected<std::vector<uint8_t>, ImageEncodingFailure> SimScreenCapture::encodeJpeg(const ScreenImage& image,
                                                                                 double quality) const {
  const ApiFault fault = home_ ? consultApiFault(*home_, "api:capture.encode", {}) : ApiFault{};
  if (fault.effect && fault.effect->contains("absent")) return Unexpected{ImageEncodingFailure::destination};
  if (image.pixels == nullptr) return Unexpected{ImageEncodingFailure::destination};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return Unexpected{ImageEncodingFailure::destination};
  QImageWriter writer(&buffer, "jpeg");
  if (!writer.canWrite()) return Unexpected{ImageEncodingFailure::destination};
  writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  if (fault.failedStatus || !writer.write(*static_cast<const QImage*>(image.pixels.get()))) {
    return Unexpected{ImageEncodingFailure::finalize};
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tw::platform::sim

namespace tw::platform {

const ScreenCapture& ScreenCapture::system() {
  static const sim::SimScreenCapture capture(sim::SimHome::ofThisProcess());
  return capture;
}

}  // namespace tw::platform
