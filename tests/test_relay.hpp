#pragma once

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::testing {

// The outside services of one test, under the names the build gives them
// (by default the relay and account services of the production
// deployment): a real HTTPS and WebSocket server on 127.0.0.1, on its own
// thread, with a certificate for each of its hosts from an authority made at
// test time. Origins carry no port, so clients reach it as their HTTP proxy
// (a Mac's programs do so once the Mac names it as its proxy and trusts
// authorityPem()): it accepts a CONNECT to "<host>:443" for each of its hosts
// and speaks TLS in the tunnel with that host's certificate, and it records
// and refuses a CONNECT to any other address, which is how a test sees that
// nothing went elsewhere. It answers each request with the next reply
// scripted for its host and path, records every request with the host it
// came for and every WebSocket handshake, and lets the test talk on the
// sockets.
class TestRelay {
 public:
  static constexpr const char* host = "relay.example";
  static constexpr const char* origin = "https://relay.example";
  static constexpr const char* accountHost = "account.example";
  static constexpr const char* accountOrigin = "https://account.example";

  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // written as given
    std::string body;
    std::optional<size_t> announcedLength;  // "Content-Length" (default: the body's size)
    bool streamed = false;                   // no "Content-Length": the body ends with the connection
    bool hold = false;                       // never answer; the connection stays open
    bool keepOpen = false;                   // after the body the connection stays open
  };
  // An answer of `status` with "Content-Type: application/json".
  static Reply json(int status, std::string body);

  struct Request {
    std::string host;  // one of the hosts: the tunnel it came through
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  struct Handshake {
    std::string path;
    std::string subprotocols;  // the "Sec-WebSocket-Protocol" header as offered
  };

  // `trusted`: the servers' certificates come from the authority that
  // clientTls() and authorityPem() give; `foreign`: from another one.
  enum class Certificate { trusted, foreign };

  explicit TestRelay(Certificate certificate = Certificate::trusted,
                     std::vector<std::string> hosts = {host, accountHost});
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  // The TLS configuration of a client that trusts the test authority alone.
  QSslConfiguration clientTls() const;
  // The test authority's certificate in PEM form, for a Mac to add to the
  // authorities it trusts.
  std::string authorityPem() const;
  // The relay as an HTTP proxy on the loopback address.
  QNetworkProxy proxy() const;

  // Names the relay as the HTTPS proxy of the simulated Mac of `home` and
  // adds its authority to those the Mac trusts, as a person would with
  // `tarnwick-sim network`: the Mac's programs then reach all its hosts.
  // False, with the reason on standard error, when the Mac refuses.
  bool routeMac(const std::string& home) const;

  // Queues `reply` for the next request to `path` (e.g. "/v1/remote/<id>/ticket")
  // on any host, or on `host` alone; a reply queued for the request's own
  // host goes first. A request with nothing queued is answered 500
  // {"error":"unscripted"}.
  void script(const std::string& path, Reply reply);
  void script(const std::string& host, const std::string& path, Reply reply);

  // A person's browser visiting `url`, an address of one of its hosts,
  // through the relay as its proxy and trusting its authority, on a thread
  // of its own (so the caller's loop may be busy meanwhile). The
  // status and the "Location" header it was answered with; no redirect is
  // followed. Status 0 when no answer came.
  struct Visit {
    int status = 0;
    std::string location;
  };
  Visit visit(const std::string& url) const;

  // Queues `reply` for the next request whose path ends with `suffix` and
  // that has no reply queued for its whole path: for paths that name an
  // identity the test does not know in advance ("/register").
  void scriptEnding(const std::string& suffix, Reply reply);

  std::vector<Request> requests() const;
  std::vector<std::string> connects() const;  // every CONNECT target, refused ones included
  std::vector<Handshake> handshakes() const;

  // The relay's word on who sent a controller's request `envelope` (its JSON
  // text): a "peer-actor" proof of kind "native" (a paired device acting for
  // itself) naming the envelope's sender, both epochs and its id, the
  // capabilities `caps` that the pairing allows (sorted here), and the
  // envelope's own end as its end. Empty when `envelope` is no JSON object
  // with those members.
  static std::string actorProof(const std::string& envelope, std::vector<std::string> caps);
  // Delivers `envelope` to every open socket as the relay service delivers a
  // request: its actorProof first, then the envelope.
  void deliverRequest(const std::string& envelope, const std::vector<std::string>& caps);

  // The WebSocket side: texts to every open socket, and texts received.
  void sendText(const std::string& text);
  void sendBinary(const std::string& data);
  std::vector<std::string> receivedTexts() const;
  size_t openSockets() const;
  // The close code of every socket that has ended, in order.
  std::vector<int> closeCodes() const;
  // The subprotocols the relay may select for sockets that open from now
  // on (by default "twk-remote-v1"); none selects none.
  void setSubprotocols(const std::vector<std::string>& subprotocols);
  // Holds the relay's thread until `resume()`: nothing is read or answered,
  // pings included.
  void pause();
  void resume();

  struct Server;

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace tw::testing
