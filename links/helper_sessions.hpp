#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/helper_session.hpp"

namespace tw {

// Hands out the session that carries a request to the helper of one Mac,
// making it on first use and keeping it until the cache closes. One Mac has
// up to three sessions, each with its own queue and resident child: ordinary
// requests, the light polling requests (which so never wait behind a long
// read or write), and Mac power writes. Safe to call from any thread.
class HelperSessions {
 public:
  struct Key {
    std::string address;  // empty for this Mac, else "user@host"
    bool invalidation = false;
    bool power = false;

    friend auto operator<=>(const Key&, const Key&) = default;
  };

  using Session = std::shared_ptr<HelperSession>;
  using Factory = std::function<Expected<Session, QuorvaneError>(const std::string& address, const std::string& helper)>;

  // How another Mac is reached: the ssh arguments that run a command line on
  // an address (through the shared connection), and the line that starts the
  // helper there, or why there is none: then no session to another Mac is
  // made.
  struct Remote {
    std::function<Expected<std::vector<std::string>, QuorvaneError>(const std::string& address,
                                                                    const std::string& command)>
        arguments;
    Expected<std::string, QuorvaneError> helperCommand;

    // The process's shared SSH connections and the helper of the installed
    // application.
    static Remote standard();
  };

  explicit HelperSessions(Factory makeSession = {}, Remote remote = Remote::standard());
  HelperSessions(const HelperSessions&) = delete;
  HelperSessions& operator=(const HelperSessions&) = delete;

  static Key key(const std::string& address, std::string_view operation);

  // The session for the Mac at `address` and the kind of `operation`.
  // `helper` is this Mac's helper executable; for a key already served it is
  // not compared: the first session made for a key stays.
  Expected<Session, QuorvaneError> session(const std::string& address, const std::string& helper,
                                           std::string_view operation = "");

  // Closes every session and refuses new ones.
  void close();

 private:
  Expected<Session, QuorvaneError> make(const Key& key, const std::string& helper) const;

  std::mutex lock_;
  std::map<Key, Session> sessions_;  // guarded by lock_
  const Factory makeSession_;
  const Remote remote_;
  bool closed_ = false;  // guarded by lock_
};

}  // namespace tw
