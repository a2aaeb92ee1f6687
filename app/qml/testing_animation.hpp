#pragma once

#include <QAbstractAnimation>

#include "platform/mac/services/appearance.hpp"

namespace tw::testing {

// Appearance settings the test sets.
class FixedAppearance final : public platform::Appearance {
 public:
  platform::AppearanceSettings settings;
  platform::AppearanceSettings current() override { return settings; }
};

// Animation time that moves only when the test says so; it counts from
// each start, as the animation timer expects when it starts the driver again.
class SteppedAnimationDriver final : public QAnimationDriver {
 public:
  SteppedAnimationDriver() {
    connect(this, &QAnimationDriver::started, this, [this] { elapsed_ = 0; });
  }
  void step(qint64 milliseconds) {
    for (qint64 passed = 0; passed < milliseconds; passed += 5) {
      elapsed_ += 5;
      advance();
    }
  }
  qint64 elapsed() const override { return elapsed_; }

 private:
  qint64 elapsed_ = 0;
};

}  // namespace tw::testing
