#include "controller/model/desk_synchronization.hpp"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>
#include <optional>
#include <utility>

namespace tw {

struct DeskSynchronization::State {
  QPromise<void> promise;
  QFuture<void> future = promise.future();
  std::optional<Outcome> outcome;
};

DeskSynchronization::DeskSynchronization() : state_(std::make_shared<State>()) { state_->promise.start(); }

void DeskSynchronization::finish(Outcome outcome) const {
  if (state_->outcome) return;
  state_->outcome = std::move(outcome);
  state_->promise.finish();
}

bool DeskSynchronization::isFinished() const { return state_->outcome.has_value(); }

QCoro::Task<DeskSynchronization::Outcome> DeskSynchronization::outcome() const {
  const std::shared_ptr<State> state = state_;
  if (!state->outcome) co_await qCoro(state->future).waitForFinished();
  co_return *state->outcome;
}

}  // namespace tw
