#include "update/client/personal_update_identity_store.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace tw {

namespace {

using platform::Keychain;

// What one load found: an identity, no item, or a failure.
struct LoadedIdentity {
  std::optional<PersonalUpdateIdentity> identity;
  bool failed = false;
};

LoadedIdentity loadIdentity(Keychain& keychain, const platform::KeychainItemQuery& query) {
  const auto read = keychain.copyMatching(query);
  if (read.status == Keychain::itemNotFound) return {};
  if (read.status != Keychain::success || read.data.size() != platform::crypto::Ed25519PrivateKey::rawSize) {
    return {std::nullopt, true};
  }
  auto identity = PersonalUpdateIdentity::fromRaw(read.data.bytes());
  if (!identity) return {std::nullopt, true};
  return {std::move(*identity), false};
}

}  // namespace

PersonalUpdateIdentityStore::PersonalUpdateIdentityStore(std::string service, platform::Keychain& keychain,
                                                         AfterEmptyLoad afterEmptyLoad)
    : service_(std::move(service)), keychain_(&keychain), afterEmptyLoad_(std::move(afterEmptyLoad)) {}

PersonalUpdateIdentityStore& PersonalUpdateIdentityStore::shared() {
  static PersonalUpdateIdentityStore store;
  return store;
}

platform::KeychainItemQuery PersonalUpdateIdentityStore::itemQuery() const {
  platform::KeychainItemQuery query;
  query.service = service_;
  query.account = account;
  query.accessGroup = "";
  query.dataProtection = false;
  query.synchronizable = false;
  query.noInteraction = false;
  return query;
}

Expected<PersonalUpdateIdentity, PersonalUpdateError> PersonalUpdateIdentityStore::loadOrCreate(
    platform::Keychain& keychain, const platform::KeychainItemQuery& query, const AfterEmptyLoad& afterEmptyLoad) {
  const Unexpected<PersonalUpdateError> failed{PersonalUpdateError::identity};
  auto loaded = loadIdentity(keychain, query);
  if (loaded.failed) return failed;
  if (loaded.identity) return std::move(*loaded.identity);
  if (afterEmptyLoad) afterEmptyLoad();

  auto created = PersonalUpdateIdentity::generate();
  if (!created) return failed;
  const platform::crypto::SecretBytes raw = created->key().raw();  // wiped when it goes
  const int32_t added = keychain.add(query, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, raw.bytes());
  if (added == Keychain::success) return created;
  if (added != Keychain::duplicateItem) return failed;
  // Another caller added its key first: that one is this Mac's key.
  auto winner = loadIdentity(keychain, query);
  if (winner.failed || !winner.identity) return failed;
  return std::move(*winner.identity);
}

QCoro::Task<Expected<PersonalUpdateIdentity, PersonalUpdateError>> PersonalUpdateIdentityStore::identity() {
  auto reading = queue_.run([this] { return cached_; });
  const std::optional<PersonalUpdateIdentity> cached = co_await reading;
  if (cached) co_return *cached;

  auto working = QtConcurrent::run([keychain = keychain_, query = itemQuery(), hook = afterEmptyLoad_] {
    return loadOrCreate(*keychain, query, hook);
  });
  auto result = co_await working;
  if (!result) co_return result;
  auto storing = queue_.run([this, identity = *result] { cached_ = identity; });
  co_await storing;
  co_return result;
}

}  // namespace tw
