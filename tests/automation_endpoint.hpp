#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::testing {

// The automation endpoint of one test, in process on threads of its own: it
// writes a valid credential under the test's home (0600, in 0700 folders),
// listens on an owner-only socket in a private folder under /tmp, records the
// bytes of every connection, and answers each call from the script of its
// tool name. Unscripted tools are answered with the error "unavailable".
class AutomationEndpoint {
 public:
  // What the endpoint does with one call.
  struct Answer {
    std::vector<std::string> writes;  // each its own write, in order; line feeds as given
    bool close = true;                // false: stays silent with the connection open
    bool held = false;                // written only once the test calls release()
  };
  using Script = std::function<Answer(const nlohmann::json& request)>;

  // The reply line of a successful call (a null result is the empty object);
  // `deadlineMs` none gives an hour from now.
  std::string resultLine(const nlohmann::json& request, const nlohmann::json& result,
                         std::optional<int64_t> deadlineMs = std::nullopt) const;
  static std::string errorLine(const nlohmann::json& request, const std::string& code);

  Script result(nlohmann::json result) const;
  static Script error(std::string code);
  static Script closeWithoutReply();
  static Script silence();
  // `script` with its answer held until release().
  static Script held(Script script);

  // `clock` gives the credential's expiry and the replies' deadlines.
  explicit AutomationEndpoint(const std::string& home, std::optional<std::string> bundleID = std::nullopt,
                              const platform::Clock& clock = platform::Clock::system());
  ~AutomationEndpoint();
  AutomationEndpoint(const AutomationEndpoint&) = delete;
  AutomationEndpoint& operator=(const AutomationEndpoint&) = delete;

  void script(const std::string& tool, Script script);
  // Lets every answer held now go out; later ones are held again.
  void release();

  struct Connection {
    std::string bytes;                       // all it received
    std::optional<nlohmann::json> request;   // the request, when the bytes held a line of JSON
  };
  std::vector<Connection> connections() const;
  // The requests received, in order of arrival.
  std::vector<nlohmann::json> requests() const;
  // Waits (in real time) until `count` requests have arrived.
  bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  const std::string& credentialPath() const { return credentialPath_; }
  const std::string& socketPath() const { return socketPath_; }
  const std::string& socketFolder() const { return socketFolder_; }
  const std::string& token() const { return token_; }
  // The credential's members as the endpoint wrote them.
  nlohmann::ordered_json credential() const;
  // Replaces the credential file's bytes (the file stays 0600).
  void writeCredential(const std::string& bytes) const;

 private:
  void listen();
  void serve(platform::UniqueFd connection, size_t index);
  std::optional<std::string> readLine(int fd, size_t index);
  // A held answer waits for a release() after the request's arrival.
  void writeAnswer(int fd, const Answer& answer, uint64_t releasesAtArrival);

  const platform::Clock& clock_;
  std::string credentialPath_;
  std::string socketFolder_;
  std::string socketPath_;
  std::string token_;
  int64_t expiresAt_ = 0;
  platform::UniqueFd listener_;
  platform::UniqueFd wakeRead_;
  platform::UniqueFd wakeWrite_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Script> scripts_;
  std::vector<Connection> connections_;
  uint64_t releases_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> servers_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tw::testing
