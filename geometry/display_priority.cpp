#include "geometry/display_priority.hpp"

#include <optional>
#include <string>

namespace tw::DisplayPriority {
namespace {

// An estimated size never ranks a screen: only a measured one has a diagonal.
std::optional<double> diagonal(const Screen& screen) {
  if (!screen.hardware || screen.hardware->sizeEstimated.value_or(false)) return std::nullopt;
  return screen.hardware->diagonalInches();
}

double area(const Screen& screen) {
  const auto& hardware = screen.hardware;
  if (hardware && hardware->pixelWidth >= 1 && hardware->pixelHeight >= 1) {
    return static_cast<double>(hardware->pixelWidth) * static_cast<double>(hardware->pixelHeight);
  }
  return screen.localFrame.width * screen.localFrame.height;
}

std::string tieKey(const Screen& screen) { return screen.physicalID + "|" + screen.id(); }

}  // namespace

bool builtIn(const Screen& screen) {
  if (screen.hardware) return screen.hardware->builtIn;
  return screen.physicalID.starts_with("builtin:");
}

bool precedes(const Screen& a, const Screen& b) {
  const bool builtInA = builtIn(a);
  if (builtInA != builtIn(b)) return !builtInA;

  const auto diagonalA = diagonal(a);
  const auto diagonalB = diagonal(b);
  if (diagonalA.has_value() != diagonalB.has_value()) return diagonalA.has_value();
  if (diagonalA && *diagonalA != *diagonalB) return *diagonalA > *diagonalB;

  // Written as two comparisons so that a NaN area (from a non-finite local
  // frame) falls through to the key instead of making the order inconsistent.
  const double areaA = area(a);
  const double areaB = area(b);
  if (areaA > areaB) return true;
  if (areaB > areaA) return false;

  // Plain code-point order: UTF-8 byte order is code-point order.
  return tieKey(a) < tieKey(b);
}

}  // namespace tw::DisplayPriority
