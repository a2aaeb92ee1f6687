#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tw::platform {

// One user-defaults domain of the simulated Mac, kept as
// "$HOME/.tarnwick-sim/preferences/<scope>/<domain>.json", the scope being
// "any" (any host) or "current" (this host only). Values are the
// simulated Mac's typed values ({"bool": true}, {"int": 3}, {"string": "x"},
// ...), so a boolean never reads as a number or a text. Every call goes to the
// file: several processes and several suite objects of one domain see each
// other's writes at once. Writes are transactions of the simulated Mac, so
// they need one to exist. Callable from any thread.
class UserDefaults {
 public:
  using Value = nlohmann::ordered_json;

  // The suite of `domain` for the Mac of the current HOME; absent when the
  // name cannot name a domain (letters, digits, ".", "_", "-" and blanks,
  // 1 to 200 characters).
  static std::optional<UserDefaults> suite(const std::string& domain);
  // The same domain's host-specific preferences, for the current user and
  // this host. "Configuration" and "ConfigurationID" of
  // "com.apple.universalcontrol" live with the Mac's desk and are served
  // from there.
  static std::optional<UserDefaults> currentHost(const std::string& domain);

  const std::string& domain() const { return domain_; }

  // The typed value of `key`, or absent (also for a missing, foreign or
  // unreadable file).
  std::optional<Value> object(const std::string& key) const;
  // The value when it is a typed boolean; any other kind reads as absent.
  std::optional<bool> boolValue(const std::string& key) const;

  // The typed value a management policy forces for `key` in this domain
  // ("preferences/managed/<domain>.json", which only the policy writes), or
  // absent when the key is not forced. The scope of this object does not
  // matter: a forced value holds for every host.
  std::optional<Value> forced(const std::string& key) const;

  // False when the value cannot be written (no simulated Mac, a foreign
  // file, a failed write).
  bool set(const std::string& key, const Value& typed);
  bool setBool(const std::string& key, bool value) { return set(key, Value{{"bool", value}}); }
  bool remove(const std::string& key);

  // Every key of the domain as plain property-list values (see
  // property_list.hpp): an empty dictionary for a domain never written.
  // Fails on a file that cannot be read or a value of no known kind.
  std::optional<Value> copyAll() const;

  // Brings the domain up to date with what other processes wrote; false when
  // that fails (fault "api:prefs.synchronize", matched on "domain").
  bool synchronize() const;

  friend bool operator==(const UserDefaults&, const UserDefaults&) = default;

 private:
  UserDefaults(std::string domain, std::string home, bool currentHost = false)
      : domain_(std::move(domain)), home_(std::move(home)), currentHost_(currentHost) {}

  std::string scopeFolder() const { return currentHost_ ? "preferences/current" : "preferences/any"; }
  std::string facility() const { return scopeFolder() + "/" + domain_; }
  bool update(const std::function<void(Value& values)>& change);
  std::optional<Value> typedValueIn(const std::string& facility, const std::string& key) const;

  std::string domain_;
  std::string home_;
  bool currentHost_ = false;
};

}  // namespace tw::platform
