#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/protocol/remote_actor_proof.hpp"

class QWebSocket;

namespace tw {

class RemoteHost;
class RemoteManagement;

// Keeps this Mac reachable through the relay: one WebSocket at a time, opened
// with a fresh ticket, whose messages go to the remote host as relay control
// messages, actor proofs or request envelopes. At most four envelopes run at
// once (more are dropped, never queued, so a flood cannot grow memory); their
// replies go back on the socket of the link they came from, and only while
// that link is current. The relay is pinged every 15 s, and every lost link
// is followed by a capped, jittered exponential back-off.
//
// Lives on its owner's thread (that of the host); everything here runs there.
// Nothing here logs: the ticket rides in the handshake and frames carry
// payloads. Release it only after `stop()` has finished.
class RemoteConnection final : public QObject {
 public:
  // Whether the relay link may run now; no side effect.
  using Active = std::function<bool()>;
  // A random factor in [0.75, 1.25] for the back-off.
  using Jitter = std::function<double()>;

  static constexpr size_t maximumDispatches = 4;
  static constexpr std::chrono::seconds heartbeatInterval{15};
  static constexpr const char* subprotocol = "twk-remote-v1";

  // `management` and `clock` must outlive the connection.
  RemoteConnection(RemoteManagement& management, std::shared_ptr<RemoteHost> host, Active active,
                   const platform::Clock& clock = platform::Clock::system(), Jitter jitter = secureJitter);
  ~RemoteConnection() override;
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Starts the connection loop unless it was started and not stopped since.
  void start();
  // Ends the current link and the loop, and waits for the loop to finish.
  QCoro::Task<> stop();

  // A uniformly random factor in [0.75, 1.25] from the secure generator.
  static double secureJitter();
  // The wait before attempt `attempt` (1 to 6): 2^attempt seconds, at most
  // 60, times `factor`.
  static std::chrono::nanoseconds backoff(int attempt, double factor);

  struct Inbox;

 private:
  struct Runner {
    QCoro::Task<> task;
    platform::CancellationToken cancellation;
  };
  // Per-link state of the running loop.
  struct LinkState {
    uint64_t generation = 0;
    bool ready = false;
    std::optional<RemoteActorProof> pendingProof;
  };
  enum class Handled { goOn, endLink };

  QCoro::Task<> loop(platform::CancellationToken cancellation);
  Handled handle(LinkState& link, bool text, const QString& message, int& failures);
  void dispatch(std::string document, std::optional<RemoteActorProof> proof, uint64_t generation);
  void teardown();
  QCoro::Task<> deliver(std::optional<std::string> reply, std::string id, uint64_t generation);
  void sessionChanged(const std::string& id, uint64_t generation);
  void cancelDispatches();

  static QCoro::Task<> runDispatch(QPointer<RemoteConnection> self, std::shared_ptr<RemoteHost> host,
                                   std::string document, std::optional<RemoteActorProof> proof, std::string id,
                                   uint64_t generation, platform::CancellationToken cancellation);
  static QCoro::Task<> runHeartbeat(QPointer<RemoteConnection> self, QPointer<QWebSocket> socket,
                                    const platform::Clock& clock, platform::CancellationToken cancellation);

  std::optional<Runner> runner_;
  QWebSocket* socket_ = nullptr;  // a child of this object
  std::optional<platform::CancellationToken> heartbeat_;
  std::map<std::string, platform::CancellationToken> dispatches_;
  uint64_t generation_ = 0;
  RemoteManagement& management_;
  const std::shared_ptr<RemoteHost> host_;
  const Active active_;
  bool stopped_ = true;
  const platform::Clock& clock_;
  const Jitter jitter_;
};

}  // namespace tw
