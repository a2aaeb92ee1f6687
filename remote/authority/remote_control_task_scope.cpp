#include "remote/authority/remote_control_task_scope.hpp"

#include "platform/runtime/crypto/random.hpp"

namespace tw {

RemoteControlTaskScope::Token::Token() : id_(platform::crypto::newUuid()) {}

bool RemoteControlTaskScope::Token::active() const {
  std::lock_guard guard(lock_);
  return live_;
}

void RemoteControlTaskScope::Token::close() {
  std::lock_guard guard(lock_);
  live_ = false;
}

RemoteControlTaskScope::Execution::~Execution() {
  if (token_) token_->close();
}

RemoteControlTaskScope::Execution& RemoteControlTaskScope::Execution::operator=(Execution&& other) noexcept {
  if (this != &other) {
    if (token_) token_->close();
    token_ = std::move(other.token_);
  }
  return *this;
}

ControlContext RemoteControlTaskScope::Execution::context() const { return {token_}; }

bool RemoteControlTaskScope::localOnly(const ControlContext& context) { return context.token != nullptr; }

bool RemoteControlTaskScope::matches(const ControlContext& context, const std::optional<std::string>& id) {
  return context.token && id && context.token->active() && context.token->id() == *id;
}

Expected<void, RemoteFailure> RemoteControlTaskScope::requireActive(const ControlContext& context) {
  if (context.token && !context.token->active()) return Unexpected{RemoteFailure::expired};
  return {};
}

Expected<RemoteControlTaskScope::Execution, RemoteFailure> RemoteControlTaskScope::begin(const ControlContext& outer) {
  if (auto active = requireActive(outer); !active) return Unexpected{active.error()};
  return Execution(std::make_shared<Token>());
}

}  // namespace tw
