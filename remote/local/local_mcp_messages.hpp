#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/processes/unique_fd.hpp"

class QSocketNotifier;

namespace tw {

// The incoming frames of one local control channel: filled by the channel's
// reader thread, emptied in arrival order by one consumer on a thread with a
// Qt event loop. It holds at most `capacity` undelivered frames and refuses
// newer ones (the oldest stay); once finished it delivers what it holds,
// then its end.
//
// The reader wakes the consumer through an event counter watched by the
// consumer's loop, so the consumer's thread never blocks on the reader.
class LocalMCPMessages {
 public:
  static constexpr size_t capacity = 32;

  enum class Offer { enqueued, dropped, terminated };

  LocalMCPMessages();
  ~LocalMCPMessages();
  LocalMCPMessages(const LocalMCPMessages&) = delete;
  LocalMCPMessages& operator=(const LocalMCPMessages&) = delete;

  // Producer side; any thread. `dropped` when `capacity` frames wait,
  // `terminated` once finished.
  Offer push(std::string frame);
  void finish();

  // Consumer side: the next frame, or nothing once the stream is finished
  // and every frame before its end was delivered. One consumer, awaiting
  // one call at a time; the stream must outlive the wait.
  QCoro::Task<std::optional<std::string>> next();

 private:
  std::optional<std::optional<std::string>> take();
  void wake();

  std::mutex lock_;  // guards frames_ and finished_
  std::deque<std::string> frames_;
  bool finished_ = false;
  platform::UniqueFd counter_;                 // eventfd, written once per change
  std::unique_ptr<QSocketNotifier> notifier_;  // made by the consumer on its thread
};

}  // namespace tw
