#include "helper/core/layout_write_operations.hpp"

#include <chrono>
#include <set>
#include <tuple>

#include "helper/core/layout_transaction_error.hpp"
#include "helper/core/native_configuration.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

constexpr const char* kLayoutNothingToRestore = "복원 기록이 없습니다.";
constexpr const char* kLayoutRestoredDetails = "현재 배치를 확인했습니다.";

Unexpected<HelperFailure> layoutWriteFailure(std::string message) {
  return Unexpected{HelperFailure(QuorvaneError(std::move(message)))};
}

Unexpected<HelperFailure> layoutWriteFailure(const QuorvaneError& error) { return Unexpected{HelperFailure(error)}; }

Unexpected<HelperFailure> invalidLayoutWrite() { return layoutWriteFailure(LayoutTransactionError::invalid()); }

RPCResponse layoutWriteReply() {
  RPCResponse reply;
  reply.ok = true;
  return reply;
}

// Two lists hold the same origins: order and repetitions do not count.
bool sameLayoutOrigins(const std::vector<Origin>& a, const std::vector<Origin>& b) {
  const auto asSet = [](const std::vector<Origin>& origins) {
    std::set<std::tuple<std::string, int32_t, int32_t>> set;
    for (const auto& origin : origins) set.emplace(origin.uuid, origin.x, origin.y);
    return set;
  };
  return asSet(a) == asSet(b);
}

// As many origins as displays now, naming the same displays.
bool sameLayoutDisplaysNamed(const std::vector<Origin>& target, const std::vector<Origin>& current) {
  const auto identifiers = [](const std::vector<Origin>& origins) {
    std::set<std::string> set;
    for (const auto& origin : origins) set.insert(origin.uuid);
    return set;
  };
  return target.size() == current.size() && identifiers(target) == identifiers(current);
}

bool sameLayoutLinks(const UCLinks& a, const UCLinks& b) {
  return UCConfiguration::canonical(a) == UCConfiguration::canonical(b);
}

QuorvaneError layoutLinksError(const UCFailure& failure) { return QuorvaneError(ucFailureMessage(failure)); }

}  // namespace

LayoutWriteOperations::Links LayoutWriteOperations::Links::system() {
  return {[]() -> UCResult<UCLinks> {
            auto preferences = UCConfiguration::readPreferences();
            if (!preferences) return Unexpected{preferences.error()};
            return UCConfiguration::activeLinks(*preferences);
          },
          [](const UCLinks& links) { return NativeConfiguration::apply(links); },
          [](const UCLinks& links) { return UCConfiguration::verifyLinks(links); }};
}

LayoutWriteOperations::Facilities LayoutWriteOperations::Facilities::system(std::function<void()> noteActivity) {
  return {LayoutTransactions(LayoutTransactions::Facilities::system()), Links::system(), platform::Clock::system(),
          std::move(noteActivity)};
}

Expected<UCLinks, QuorvaneError> LayoutWriteOperations::activeLinks() const {
  auto links = facilities_.links.active();
  if (!links) return Unexpected{layoutLinksError(links.error())};
  return std::move(*links);
}

HelperOutcome LayoutWriteOperations::reserve(Backup record) const {
  record.createdAt = Date::fromUnixSeconds(std::chrono::duration<double>(facilities_.clock.wallNow()).count());
  auto token = facilities_.transactions.backup(std::move(record));
  if (!token) return layoutWriteFailure(token.error());
  RPCResponse reply = layoutWriteReply();
  reply.token = std::move(*token);
  return reply;
}

Expected<LayoutWriteOperations::HeldRecord, HelperFailure> LayoutWriteOperations::heldRecord(
    const std::optional<std::string>& token) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  if (!token || !LayoutTransactions::isValidToken(*token)) return invalidLayoutWrite();
  auto held = transactions.holdRecords();
  if (!held) return layoutWriteFailure(held.error());
  auto record = transactions.read(*token);
  if (!record) return layoutWriteFailure(record.error());
  return HeldRecord{std::move(*held), std::move(*record)};
}

UCResult<void> LayoutWriteOperations::putLinks(const UCLinks& links) const {
  if (auto written = facilities_.links.apply(links); !written) return written;
  return facilities_.links.verify(links);
}

HelperOutcome LayoutWriteOperations::checkpoint(const RPCRequest& request) const {
  auto active = activeLinks();
  if (!active) return layoutWriteFailure(active.error());
  if (request.links && !sameLayoutLinks(*request.links, *active)) {
    return layoutWriteFailure("Mac 연결 배치가 변경되어 적용을 취소했습니다.");
  }
  if (!request.plannedLinks) return invalidLayoutWrite();
  Backup record;
  record.operation = Backup::linksOperation;
  record.links = std::move(*active);
  record.plannedLinks = request.plannedLinks;
  return reserve(std::move(record));
}

HelperOutcome LayoutWriteOperations::reserveLocal(const RPCRequest& request) const {
  if (!request.origins || !request.expectedOrigins) return invalidLayoutWrite();
  auto current = facilities_.transactions.currentOrigins();
  if (!current) return layoutWriteFailure(current.error());
  if (!sameLayoutOrigins(*current, *request.expectedOrigins)) return invalidLayoutWrite();
  if (!sameLayoutDisplaysNamed(*request.origins, *current)) return invalidLayoutWrite();
  Backup record;
  record.operation = Backup::localOperation;
  record.origins = std::move(*current);
  record.plannedOrigins = request.origins;
  return reserve(std::move(record));
}

HelperOutcome LayoutWriteOperations::applyLocal(const RPCRequest& request,
                                                const std::optional<AdmissionHook>& admission) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  if (!request.origins) return layoutWriteFailure("화면 위치가 없습니다.");
  auto current = transactions.currentOrigins();
  if (!current) return layoutWriteFailure(current.error());
  if (request.expectedOrigins && !sameLayoutOrigins(*request.expectedOrigins, *current)) {
    return layoutWriteFailure("시스템 배치가 변경되어 적용을 취소했습니다.");
  }
  auto held = heldRecord(request.token);
  if (!held) return Unexpected{held.error()};
  const std::string& token = *request.token;
  Backup& record = held->record;
  if (record.operation != Backup::localOperation || !record.origins || !sameLayoutOrigins(*record.origins, *current) ||
      !record.plannedOrigins || !sameLayoutOrigins(*record.plannedOrigins, *request.origins) || record.appliedOrigins) {
    return invalidLayoutWrite();
  }
  // Recorded before anything moves, so that a helper that dies in the middle
  // leaves a record that a later "restore" can undo.
  record.appliedOrigins = request.origins;
  if (auto rewritten = transactions.rewrite(token, record); !rewritten) return layoutWriteFailure(rewritten.error());

  if (auto moved = transactions.setOrigins(*request.origins, admission); !moved) {
    return recoverFailedMove(token, *current, *request.origins, moved.error());
  }
  facilities_.noteActivity();
  RPCResponse reply = layoutWriteReply();
  reply.token = token;
  return reply;
}

// After a failed move: displays that stand at the requested origins anyway
// go back; the record goes in any case. Displays that the system placed
// elsewhere stay where they are, and the arrangement from before is then
// only the caller's to restore.
HelperOutcome LayoutWriteOperations::recoverFailedMove(const std::string& token, const std::vector<Origin>& before,
                                                       const std::vector<Origin>& requested,
                                                       HelperFailure failure) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  const auto unfinished = [](const std::string& reason) {
    return layoutWriteFailure("적용 실패 후 원래 위치 확인이 필요합니다: " + reason);
  };
  auto now = transactions.currentOrigins();
  if (!now) return unfinished(now.error().message);
  if (sameLayoutOrigins(*now, requested)) {
    if (auto back = transactions.setOrigins(before, std::nullopt); !back) return unfinished(replyError(back.error()));
  }
  if (auto discarded = transactions.discardTransaction(token); !discarded) return unfinished(discarded.error().message);
  return Unexpected{std::move(failure)};
}

HelperOutcome LayoutWriteOperations::applyLinks(const RPCRequest& request) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  if (!request.links || !UCConfiguration::linksAreWellFormed(*request.links)) {
    return layoutWriteFailure("유효하지 않은 연결점입니다.");
  }
  auto active = activeLinks();
  if (!active) return layoutWriteFailure(active.error());
  auto held = heldRecord(request.token);
  if (!held) return Unexpected{held.error()};
  Backup& record = held->record;
  if (record.operation != Backup::linksOperation || !record.links || !sameLayoutLinks(*record.links, *active) ||
      !record.plannedLinks || !sameLayoutLinks(*record.plannedLinks, *request.links) || record.appliedLinks) {
    return invalidLayoutWrite();
  }
  record.appliedLinks = request.links;
  if (auto rewritten = transactions.rewrite(*request.token, record); !rewritten) {
    return layoutWriteFailure(rewritten.error());
  }

  if (auto written = putLinks(*request.links); !written) {
    // Put the links from before back only while the new ones still stand;
    // if the desk already changed them again, leave them. The record keeps
    // its applied links either way, so a later "restore" finds them changed.
    auto now = facilities_.links.active();
    if (now && sameLayoutLinks(*now, *request.links)) (void)facilities_.links.apply(*active);
    return layoutWriteFailure(layoutLinksError(written.error()));
  }
  facilities_.noteActivity();
  return layoutWriteReply();
}

HelperOutcome LayoutWriteOperations::restore(const RPCRequest& request) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  if (!request.token || !LayoutTransactions::isValidToken(*request.token)) return layoutWriteFailure(kLayoutNothingToRestore);
  const std::string& token = *request.token;
  RPCResponse reply = layoutWriteReply();
  reply.details = kLayoutRestoredDetails;

  auto held = transactions.holdRecords();
  if (!held) return layoutWriteFailure(held.error());
  if (!transactions.exists(token)) return reply;
  auto record = transactions.read(token);
  if (!record) return layoutWriteFailure(record.error());

  // Only what still stands as applied is put back: a display or link the
  // user changed since is theirs.
  if (record->origins && record->appliedOrigins) {
    auto current = transactions.currentOrigins();
    if (!current) return layoutWriteFailure(current.error());
    if (sameLayoutOrigins(*current, *record->appliedOrigins)) {
      if (auto back = transactions.setOrigins(*record->origins, std::nullopt); !back) return Unexpected{back.error()};
    }
  }
  if (record->links && record->appliedLinks) {
    auto active = activeLinks();
    if (!active) return layoutWriteFailure(active.error());
    if (sameLayoutLinks(*active, *record->appliedLinks)) {
      if (auto written = putLinks(*record->links); !written) return layoutWriteFailure(layoutLinksError(written.error()));
    }
  }
  if (auto discarded = transactions.discardTransaction(token); !discarded) return layoutWriteFailure(discarded.error());
  return reply;
}

HelperOutcome LayoutWriteOperations::discardTransaction(const RPCRequest& request) const {
  const LayoutTransactions& transactions = facilities_.transactions;
  if (!request.token) return layoutWriteFailure(kLayoutNothingToRestore);
  // A token that is no UUID is refused before the lock, whose folder taking it would create.
  if (!LayoutTransactions::isValidToken(*request.token)) {
    return layoutWriteFailure(transactions.discardTransaction(*request.token).error());
  }
  auto held = transactions.holdRecords();
  if (!held) return layoutWriteFailure(held.error());
  if (auto discarded = transactions.discardTransaction(*request.token); !discarded) {
    return layoutWriteFailure(discarded.error());
  }
  return layoutWriteReply();
}

}  // namespace tw
