#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <type_traits>

namespace tw {

// Lets go of a readiness notifier or timer of the main loop that may be the
// very one whose signal runs now: it is stopped and cut off at once, and
// deleted once the loop comes round again. Once the application object is
// gone (its queued events are being dropped) no loop comes round: it is
// deleted at once, and nothing is queued.
template <class Source>
void retireLoopSource(std::unique_ptr<Source>& source) {
  if (!source) return;
  if constexpr (std::is_same_v<Source, QTimer>) {
    source->stop();
  } else {
    source->setEnabled(false);
  }
  QObject::disconnect(source.get(), nullptr, nullptr, nullptr);
  if (QCoreApplication::instance()) {
    source.release()->deleteLater();
  } else {
    source.reset();
  }
}

}  // namespace tw
