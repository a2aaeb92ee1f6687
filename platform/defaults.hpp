#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tw::platform {

// One user-defaults domain of the simulated Mac, kept as
// "$HOME/.tarnwick-sim/preferences/any/<domain>.json". Values are the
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

  const std::string& domain() const { return domain_; }

  // The typed value of `key`, or absent (also for a missing, foreign or
  // unreadable file).
  std::optional<Value> object(const std::string& key) const;
  // The value when it is a typed boolean; any other kind reads as absent.
  std::optional<bool> boolValue(const std::string& key) const;

  // False when the value cannot be written (no simulated Mac, a foreign
  // file, a failed write).
  bool set(const std::string& key, const Value& typed);
  bool setBool(const std::string& key, bool value) { return set(key, Value{{"bool", value}}); }
  bool remove(const std::string& key);

  friend bool operator==(const UserDefaults&, const UserDefaults&) = default;

 private:
  UserDefaults(std::string domain, std::string home) : domain_(std::move(domain)), home_(std::move(home)) {}

  std::string facility() const { return "preferences/any/" + domain_; }
  bool update(const std::function<void(Value& values)>& change);

  std::string domain_;
  std::string home_;
};

}  // namespace tw::platform
