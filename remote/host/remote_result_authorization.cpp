#include "remote/host/remote_result_authorization.hpp"

#include <utility>

namespace tw {

void RemoteResultAuthorization::add(Check check) {
  std::lock_guard guard(mutex_);
  checks_.push_back(std::move(check));
}

QCoro::Task<Expected<void, RemoteError>> RemoteResultAuthorization::validate() const {
  std::vector<Check> checks;
  {
    std::lock_guard guard(mutex_);
    checks = checks_;
  }
  for (const auto& check : checks) {
    auto passed = co_await check();
    if (!passed) co_return passed;
  }
  co_return Expected<void, RemoteError>();
}

}  // namespace tw
