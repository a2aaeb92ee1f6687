#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// Listens on a controller endpoint in the background agent: admits at most
// 16 clients at once, checks each client's identity, reads one request frame,
// hands its body to the handler and writes the handler's reply back as one
// frame before closing the connection. A client that is refused, fails the
// identity check or sends a bad frame sees only its connection closed.
//
// The listener is a plain descriptor rather than a QLocalServer: the
// endpoint's inode, the backlog of 16 and the admission rule are part of the
// contract, and QLocalServer hides all three.
class ControllerSocketServer {
 public:
  // The identity check of each client; called on the client's own thread.
  using Authenticate = std::function<bool(int fd)>;
  // Answers one request body with the reply body, or fails (then nothing is
  // written back). Called on the client's own thread, which it may block;
  // the body is wiped once it returns, as it may hold a password.
  using Handler = std::function<Expected<std::string, QuorvaneError>(std::string_view body)>;

  static constexpr size_t maximumClients = 16;

  ControllerSocketServer(std::string endpoint, Authenticate authenticate, Handler handler);
  // Closes the server and waits for its accept loop to end; exchanges still
  // running finish on their own.
  ~ControllerSocketServer();
  ControllerSocketServer(const ControllerSocketServer&) = delete;
  ControllerSocketServer& operator=(const ControllerSocketServer&) = delete;

  const std::string& endpoint() const;

  // Prepares the owner-only folder and the socket file, listens, and starts
  // the accept loop. Meant to be called once.
  Expected<void, QuorvaneError> start();
  // While false, new connections are accepted and closed at once.
  void setAccepting(bool accepting);
  // Stops listening, and removes the socket file if it is still the one this
  // server created (then its folder too, when empty).
  void close();
  // Connections admitted and not yet closed.
  size_t pendingCount() const;

 private:
  struct State;
  static void acceptClients(const std::shared_ptr<State>& state, int listener);
  static void serveClient(const std::shared_ptr<State>& state, int fd);

  std::shared_ptr<State> state_;
  std::thread acceptLoop_;
};

}  // namespace tw
