#include "intents/intent_perform.hpp"

#include "intents/client/remote_automation_channel.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

QCoro::Task<IntentOutcome> performCall(std::string tool, nlohmann::json arguments, IntentContext context) {
  namespace client = RemoteAutomationIntentClient;
  const std::optional<std::string> defaultCredential;
  const std::optional<platform::crypto::Sha256Digest> noPin;
  const std::optional<client::Deadline> defaultBudget;
  auto calling = client::callResult(std::move(tool), std::move(arguments), defaultCredential, noPin, defaultBudget,
                                    context.clock, context.cancellation);
  auto bound = co_await calling;
  if (!bound) co_return Unexpected{bound.error()};
  IntentResult result{std::move(bound->value)};
  if (auto live = bound->requireLive(context.clock, context.cancellation.isCancelled()); !live) {
    co_return Unexpected{live.error()};
  }
  co_return result;
}

std::string newOperationID() { return platform::crypto::newUuid(platform::crypto::LetterCase::lower); }

Perform performWith(std::string tool, std::function<nlohmann::json(const IntentValues&)> arguments) {
  return [tool = std::move(tool), arguments = std::move(arguments)](IntentValues values, IntentContext context) {
    return performCall(tool, arguments(values), std::move(context));
  };
}

}  // namespace tw
