#include "remote/permits/remote_input.hpp"

#include <unistd.h>

#include <QChar>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>
#include <array>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "base/uuid_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {

namespace {

using platform::InputEvent;
using platform::InputEventKind;

Unexpected<RemoteError> inputFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

constexpr std::array<std::pair<std::string_view, uint64_t>, 4> kModifiers = {{
    {"shift", 0x20000},
    {"control", 0x40000},
    {"option", 0x80000},
    {"command", 0x100000},
}};

const RemoteInput::Value* member(const RemoteInput::Arguments& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &found->second;
}

RemoteJSON::Object posted() { return {{"posted", true}}; }

// The Cc and Cf characters that a typed text must not hold, tested on
// scalars, so that a lone surrogate half or a joiner cannot slip through.
bool holdsControl(const QString& text) {
  for (const char32_t scalar : text.toUcs4()) {
    const QChar::Category category = QChar::category(scalar);
    if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
  }
  return false;
}

Expected<std::vector<RemoteInput::Stroke>, RemoteError> keyStrokes(const RemoteInput::Arguments& arguments,
                                                                   const platform::EventPoster& poster) {
  const auto code = RemoteInput::number(member(arguments, "keyCode"), 0, 127);
  if (!code) return Unexpected{code.error()};
  const auto flags = RemoteInput::flags(member(arguments, "modifiers"));
  if (!flags) return Unexpected{flags.error()};
  auto down = poster.keyEvent(static_cast<uint16_t>(*code), true);
  auto up = poster.keyEvent(static_cast<uint16_t>(*code), false);
  if (!down || !up) return inputFailure(RemoteFailure::indeterminate);
  down->flags = *flags;
  up->flags = 0;
  return std::vector<RemoteInput::Stroke>{{*down, *up}};
}

Expected<std::vector<RemoteInput::Stroke>, RemoteError> textStrokes(const RemoteInput::Arguments& arguments,
                                                                    const platform::EventPoster& poster) {
  const RemoteInput::Value* value = member(arguments, "text");
  if (value == nullptr || !value->is_string()) return inputFailure(RemoteFailure::protocolError);
  const QString text = QString::fromStdString(value->get<std::string>());
  if (text.isEmpty() || static_cast<size_t>(text.size()) > RemoteInput::longestText || holdsControl(text)) {
    return inputFailure(RemoteFailure::protocolError);
  }
  std::vector<RemoteInput::Stroke> strokes;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
    const QString character = text.mid(start, end - start);
    start = end;
    if (character.isEmpty()) continue;
    auto down = poster.keyEvent(0, true);
    auto up = poster.keyEvent(0, false);
    if (!down || !up || !platform::EventPoster::setText(*down, character.toStdU16String())) {
      return inputFailure(RemoteFailure::protocolError);
    }
    down->flags = 0;
    up->flags = 0;
    strokes.push_back({*down, *up});
  }
  return strokes;
}

Expected<std::vector<RemoteInput::Stroke>, RemoteError> clickStrokes(const RemoteInput::Arguments& arguments,
                                                                     const platform::EventPoster& poster,
                                                                     const RemoteInput::Point& point) {
  const RemoteInput::Value* uuid = member(arguments, "displayUUID");
  const RemoteInput::Value* button = member(arguments, "button");
  if (uuid == nullptr || !uuid->is_string() || button == nullptr || !button->is_string()) {
    return inputFailure(RemoteFailure::protocolError);
  }
  const std::string name = button->get<std::string>();
  if (name != "left" && name != "right") return inputFailure(RemoteFailure::protocolError);
  const bool left = name == "left";
  const auto x = RemoteInput::coordinate(member(arguments, "x"));
  if (!x) return Unexpected{x.error()};
  const auto y = RemoteInput::coordinate(member(arguments, "y"));
  if (!y) return Unexpected{y.error()};
  const auto at = point(uuid->get<std::string>(), *x, *y);
  if (!at) return Unexpected{at.error()};
  const auto count = RemoteInput::number(member(arguments, "count"), 1, 2);
  if (!count) return Unexpected{count.error()};

  std::vector<RemoteInput::Stroke> strokes;
  for (int64_t click = 1; click <= *count; ++click) {
    const auto mouseButton = left ? platform::MouseButton::left : platform::MouseButton::right;
    auto down = poster.mouseEvent(left ? InputEventKind::leftMouseDown : InputEventKind::rightMouseDown, *at, mouseButton);
    auto up = poster.mouseEvent(left ? InputEventKind::leftMouseUp : InputEventKind::rightMouseUp, *at, mouseButton);
    if (!down || !up) return inputFailure(RemoteFailure::indeterminate);
    down->flags = up->flags = 0;
    down->clickState = up->clickState = click;
    strokes.push_back({*down, *up});
  }
  return strokes;
}

int64_t drawTag() {
  const auto bytes = platform::crypto::randomBytes(8);
  if (!bytes) return 0;
  uint64_t value = 0;
  for (const uint8_t byte : *bytes) value = (value << 8) | byte;
  // 1 ... 2^63 - 1: the low 63 bits, never zero.
  value &= 0x7FFF'FFFF'FFFF'FFFFull;
  return value == 0 ? 1 : static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> RemoteInputOrigin::tag() {
  static std::once_flag drawn;
  static int64_t value = 0;
  std::call_once(drawn, [] { value = drawTag(); });
  if (value == 0) return std::nullopt;
  return value;
}

bool RemoteInputOrigin::mark(platform::InputEvent& event) {
  const auto value = tag();
  if (!value) return false;
  event.userData = *value;
  return true;
}

RemoteInputFacilities RemoteInputFacilities::system() {
  return {platform::EventPoster::system(),
          platform::Console::system(),
          platform::Displays::system(),
          AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID)),
          platform::Clock::system(),
          [](platform::Clock::Nanoseconds span) { std::this_thread::sleep_for(span); }};
}

Expected<int64_t, RemoteError> RemoteInput::number(const Value* value, int64_t minimum, int64_t maximum) {
  if (value == nullptr || !value->is_number()) return inputFailure(RemoteFailure::protocolError);
  if (value->is_number_unsigned()) {
    const uint64_t whole = value->get<uint64_t>();
    if (whole > static_cast<uint64_t>(INT64_MAX) || static_cast<int64_t>(whole) < minimum ||
        static_cast<int64_t>(whole) > maximum) {
      return inputFailure(RemoteFailure::protocolError);
    }
    return static_cast<int64_t>(whole);
  }
  if (value->is_number_integer()) {
    const int64_t whole = value->get<int64_t>();
    if (whole < minimum || whole > maximum) return inputFailure(RemoteFailure::protocolError);
    return whole;
  }
  const double real = value->get<double>();
  if (!std::isfinite(real) || std::trunc(real) != real || real < static_cast<double>(minimum) ||
      real > static_cast<double>(maximum)) {
    return inputFailure(RemoteFailure::protocolError);
  }
  return static_cast<int64_t>(real);
}

Expected<double, RemoteError> RemoteInput::coordinate(const Value* value) {
  if (value == nullptr || !value->is_number()) return inputFailure(RemoteFailure::protocolError);
  const double real = value->get<double>();
  if (!std::isfinite(real) || real < 0 || real > 1) return inputFailure(RemoteFailure::protocolError);
  return real;
}

Expected<uint64_t, RemoteError> RemoteInput::flags(const Value* value) {
  if (value == nullptr || !value->is_array() || value->size() > kModifiers.size()) {
    return inputFailure(RemoteFailure::protocolError);
  }
  uint64_t flags = 0;
  for (const Value& name : *value) {
    if (!name.is_string()) return inputFailure(RemoteFailure::protocolError);
    const std::string text = name.get<std::string>();
    const auto found = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const auto& m) { return m.first == text; });
    if (found == kModifiers.end() || (flags & found->second) != 0) return inputFailure(RemoteFailure::protocolError);
    flags |= found->second;
  }
  return flags;
}

Expected<platform::InputPoint, RemoteError> RemoteInput::point(const std::string& uuid, double x, double y,
                                                               const platform::Displays& displays) {
  if (!isUuidText(uuid, UuidCase::either) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 ||
      y > 1) {
    return inputFailure(RemoteFailure::protocolError);
  }
  const platform::DisplayListing listing = displays.online(displayCapacity);
  if (listing.status != 0) return inputFailure(RemoteFailure::conflict);
  for (const uint32_t number : listing.numbers) {
    const auto facts = displays.facts(number);
    if (!facts || facts->uuid != uuid) continue;
    if (facts->asleep) return inputFailure(RemoteFailure::conflict);
    const platform::DisplayBounds& b = facts->bounds;
    return platform::InputPoint{b.x + x * std::max(b.width - 1, 0.0), b.y + y * std::max(b.height - 1, 0.0)};
  }
  return inputFailure(RemoteFailure::conflict);
}

Expected<std::vector<RemoteInput::Stroke>, RemoteError> RemoteInput::strokes(std::string_view action,
                                                                             const Arguments& arguments,
                                                                             const platform::EventPoster& poster,
                                                                             const Point& point) {
  if (action == "key") return keyStrokes(arguments, poster);
  if (action == "text") return textStrokes(arguments, poster);
  if (action == "click") return clickStrokes(arguments, poster, point);
  return inputFailure(RemoteFailure::unsupported);
}

Expected<void, RemoteError> RemoteInput::post(const std::vector<Stroke>& strokes, const Admission& admission,
                                              const std::function<bool()>& releaseAllowed, const Emit& emit) {
  for (Stroke stroke : strokes) {
    if (auto admitted = admission(); !admitted) return admitted;
    if (!RemoteInputOrigin::mark(stroke.down) || !RemoteInputOrigin::mark(stroke.up)) {
      return inputFailure(RemoteFailure::indeterminate);
    }
    emit(stroke.down);
    auto admitted = admission();
    // The session the press went to may be gone: then its release is skipped.
    if (releaseAllowed()) emit(stroke.up);
    if (!admitted) return admitted;
  }
  return {};
}

Expected<void, RemoteError> RemoteInput::admit(const RemoteNativePermit& permit, const std::string& directory,
                                               const RemoteInputFacilities& facilities) {
  if (!facilities.poster.preflight(facilities.bundleID)) return inputFailure(RemoteFailure::permissionRequired);
  if (facilities.console.secureEventInput()) return inputFailure(RemoteFailure::authenticationRequired);
  RemoteNativePermit::Check check;
  check.directory = directory;
  check.scope = RemoteNativeConsole::current(facilities.console);
  check.parentPID = static_cast<int32_t>(::getpid());
  check.now = platform::unixSeconds(facilities.clock);
  check.trusted = true;
  check.requestDigest = permit.requestDigest;
  check.clock = &facilities.clock;
  check.displays = &facilities.displays;
  return permit.require(check);
}

bool RemoteInput::releaseAllowed(const RemoteNativePermit& permit, const RemoteInputFacilities& facilities) {
  if (!facilities.poster.preflight(facilities.bundleID) || facilities.console.secureEventInput()) return false;
  const RemoteConsoleScope scope = RemoteNativeConsole::current(facilities.console);
  return scope.permitsGUI() && scope.userID == permit.userID && scope.sessionID == permit.sessionID &&
         scope.epoch == permit.consoleEpoch.value_or("");
}

Expected<RemoteJSON::Object, RemoteError> RemoteInput::execute(std::string_view action, const Arguments& arguments,
                                                               const RemoteNativePermit& permit,
                                                               const std::string& directory,
                                                               const RemoteInputFacilities& facilities) {
  const auto admission = [&] { return admit(permit, directory, facilities); };
  if (auto admitted = admission(); !admitted) return Unexpected{admitted.error()};

  if (action == "scroll") {
    const auto deltaX = number(member(arguments, "deltaX"), -100, 100);
    if (!deltaX) return Unexpected{deltaX.error()};
    const auto deltaY = number(member(arguments, "deltaY"), -100, 100);
    if (!deltaY) return Unexpected{deltaY.error()};
    if (*deltaX == 0 && *deltaY == 0) return inputFailure(RemoteFailure::protocolError);
    auto event = facilities.poster.scrollEvent(static_cast<int32_t>(*deltaY), static_cast<int32_t>(*deltaX));
    if (!event) return inputFailure(RemoteFailure::protocolError);
    event->flags = 0;
    if (!RemoteInputOrigin::mark(*event)) return inputFailure(RemoteFailure::indeterminate);
    if (auto admitted = admission(); !admitted) return Unexpected{admitted.error()};
    facilities.poster.post(*event);
    return posted();
  }

  const Point point = [&](const std::string& uuid, double x, double y) {
    return RemoteInput::point(uuid, x, y, facilities.displays);
  };
  const auto made = strokes(action, arguments, facilities.poster, point);
  if (!made) return Unexpected{made.error()};
  auto sent = post(*made, admission, [&] { return releaseAllowed(permit, facilities); },
                   [&](const InputEvent& event) { facilities.poster.post(event); });
  if (!sent) return Unexpected{sent.error()};
  return posted();
}

Expected<RemoteJSON::Object, RemoteError> RemotePointer::move(const std::string& displayUUID, double x, double y,
                                                              const RemoteNativePermit& permit,
                                                              const std::string& directory,
                                                              const RemoteInputFacilities& facilities) {
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1 ||
      !isUuidText(displayUUID, UuidCase::either)) {
    return inputFailure(RemoteFailure::protocolError);
  }
  if (!facilities.poster.preflight(facilities.bundleID)) return inputFailure(RemoteFailure::permissionRequired);
  if (facilities.console.secureEventInput()) return inputFailure(RemoteFailure::authenticationRequired);
  const auto target = RemoteInput::point(displayUUID, x, y, facilities.displays);
  if (!target) return Unexpected{target.error()};
  auto event = facilities.poster.mouseEvent(InputEventKind::mouseMoved, *target, platform::MouseButton::left);
  if (!event) return inputFailure(RemoteFailure::indeterminate);
  if (auto admitted = RemoteInput::admit(permit, directory, facilities); !admitted) return Unexpected{admitted.error()};
  if (!RemoteInputOrigin::mark(*event)) return inputFailure(RemoteFailure::indeterminate);
  facilities.poster.post(*event);

  const auto deadline = platform::ClockDeadline::after(facilities.clock, arrival);
  while (true) {
    if (auto admitted = RemoteInput::admit(permit, directory, facilities); !admitted) {
      return Unexpected{admitted.error()};
    }
    const platform::InputPoint at = facilities.poster.pointer();
    if (std::abs(at.x - target->x) <= 1 && std::abs(at.y - target->y) <= 1) return RemoteJSON::Object{{"moved", true}};
    facilities.sleep(poll);
    if (deadline.passed(facilities.clock)) return inputFailure(RemoteFailure::indeterminate);
  }
}

}  // namespace tw
