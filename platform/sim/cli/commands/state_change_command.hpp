#pragma once

#include <string>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// A sub-command's change of one facility's document in one transaction,
// creating the document from `initial` for a Mac made before it existed.
// `change` edits the document and returns a refusal, or nothing.
template <typename Initial, typename Change>
Outcome changeStateDocument(const SimHome& home, const std::string& facility, Initial initial, Change change,
                            json::Json data, std::string summary) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (!transaction->has(facility)) transaction->create(facility, initial());
  auto document = transaction->edit(facility);
  if (!document) return Outcome::refused(document.error());
  if (std::string refused = change(**document); !refused.empty()) return Outcome::refused(refused);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(std::move(data), std::move(summary));
}

}  // namespace tw::platform::sim
