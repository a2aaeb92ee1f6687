#pragma once

#include <QObject>
#include <coroutine>
#include <memory>

namespace tw::platform {

// Awaits the next emission of `signal` by `sender`, resuming from the
// sender's thread and taking none of the signal's arguments:
//
//   NextSignal fired{&gate, &QTimer::timeout};
//   co_await fired;
//
// Not QCoro's awaiter of a signal: that one binds a signal's private tag
// argument, which Qt hands over as a null pointer, to a reference (undefined
// behaviour, and a report under the sanitizers). The sender must outlive the
// wait; one destroyed first never resumes it.
template <class Sender, class Signal>
struct NextSignal {
  Sender* sender;
  Signal signal;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sender, signal, sender, [waiting, connection] {
      QObject::disconnect(*connection);
      waiting.resume();
    });
  }
  void await_resume() const noexcept {}
};

}  // namespace tw::platform
