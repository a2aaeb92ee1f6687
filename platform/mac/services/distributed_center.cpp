#include "platform/mac/services/distributed_center.hpp"

#include <QSocketNotifier>

namespace tw::platform {

DistributedCenter::DistributedCenter(std::string busFolder, const Clock& clock)
    : busFolder_(std::move(busFolder)), clock_(clock) {}

DistributedCenter::~DistributedCenter() {
  notifier_.reset();
  receiver_.reset();
}

Expected<void> DistributedCenter::post(const std::string& name, const std::optional<std::string>& object,
                                       const json::Json& userInfo) const {
  const double postedAt = std::chrono::duration<double>(clock_.wallNow()).count();
  return postToBus(busFolder_, name, object, userInfo, postedAt);
}

Expected<void> DistributedCenter::observe(std::string name, Observer observer) {
  if (!receiver_) {
    auto bound = BusReceiver::bind(busFolder_);
    if (!bound) return Unexpected{bound.error()};
    receiver_ = std::move(*bound);
    notifier_ = std::make_unique<QSocketNotifier>(receiver_->fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { receive(); });
  }
  observers_.emplace_back(std::move(name), std::move(observer));
  return {};
}

void DistributedCenter::receive() {
  for (const auto& notification : receiver_->drain()) {
    // An observer may add observers; call the ones registered now.
    const auto observers = observers_;
    for (const auto& [name, observer] : observers) {
      if (name == notification.name) observer(notification);
    }
  }
}

}  // namespace tw::platform
