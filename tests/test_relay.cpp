#include "tests/test_relay.hpp"

#include <QHostAddress>
#include <QList>
#include <QEventLoop>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/runtime/crypto/thread_state.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/test_certificate_authority.hpp"

namespace tw::testing {
namespace {

constexpr qsizetype kRelayHeadMaximum = 64 * 1024;

// Hands each accepted descriptor to the relay, which wraps it in a TLS socket.
class RelayListener final : public QTcpServer {
 public:
  explicit RelayListener(std::function<void(qintptr)> accept, QObject* parent)
      : QTcpServer(parent), accept_(std::move(accept)) {}

 protected:
  void incomingConnection(qintptr descriptor) override { accept_(descriptor); }

 private:
  std::function<void(qintptr)> accept_;
};

// One HTTP/1.1 head: request line and headers (names in lower case).
struct RelayHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
};

std::optional<RelayHead> parseRelayHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> start = lines.front().trimmed().split(' ');
  if (start.size() != 3) return std::nullopt;
  RelayHead parsed{start[0].toStdString(), start[1].toStdString(), {}};
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    parsed.headers[line.left(colon).trimmed().toLower().toStdString()] = line.mid(colon + 1).trimmed().toStdString();
  }
  return parsed;
}

QByteArray relayResponseHead(const TestRelay::Reply& reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
  for (const auto& [name, value] : reply.headers) head += QByteArray::fromStdString(name + ": " + value + "\r\n");
  if (!reply.streamed) {
    head += "Content-Length: " + QByteArray::number(qulonglong(reply.announcedLength.value_or(reply.body.size()))) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

TestRelay::Reply TestRelay::json(int status, std::string body) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

struct TestRelay::Server {
  TestCertificateAuthority authority;
  std::map<std::string, TestCertificateAuthority::Server> leaves;  // by tunnel target, "relay.example:443"

  QThread thread;
  QObject* context = nullptr;  // lives on `thread`: the receiver of calls into it
  QObject* root = nullptr;     // lives on `thread`: the parent of everything there
  QWebSocketServer* webSockets = nullptr;
  quint16 port = 0;
  std::vector<QWebSocket*> sockets;  // touched on `thread` only

  mutable std::mutex lock;
  // By host (empty: any host) and path.
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripts;
  std::map<std::string, std::deque<Reply>> endings;  // by path suffix
  std::vector<Request> requests;
  std::vector<std::string> connects;
  std::vector<Handshake> handshakes;
  std::vector<std::string> received;
  std::vector<int> closes;
  size_t open = 0;
  std::mutex pauseLock;  // held by the test while the relay's thread is paused

  Server(Certificate certificate, const std::vector<std::string>& hosts) {
    const TestCertificateAuthority other;
    const TestCertificateAuthority& issuer = certificate == Certificate::trusted ? authority : other;
    for (const std::string& name : hosts) leaves[name + ":443"] = issuer.issue(name);
    context = new QObject;
    context->moveToThread(&thread);
    thread.start();
    onThread([this] {
      // Qt's TLS gives this thread OpenSSL state of its own: like every
      // thread of ours that reaches OpenSSL, it frees that state as it
      // finishes, before ~Server's wait returns and the test may exit.
      platform::crypto::releaseThreadStateAtThreadEnd();
      startListening();
    });
    if (port == 0) throw std::runtime_error("test relay: cannot listen on 127.0.0.1");
  }

  ~Server() {
    onThread([this] {
      delete root;
      root = nullptr;
    });
    thread.quit();
    thread.wait();
    delete context;
  }

  void onThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
  }

  void startListening() {
    root = new QObject;
    webSockets = new QWebSocketServer(QString::fromLatin1(host), QWebSocketServer::NonSecureMode, root);
    webSockets->setSupportedSubprotocols({QStringLiteral("twk-remote-v1")});
    QObject::connect(webSockets, &QWebSocketServer::newConnection, root, [this] { adoptWebSockets(); });
    auto* listener = new RelayListener([this](qintptr descriptor) { accept(descriptor); }, root);
    if (listener->listen(QHostAddress::LocalHost, 0)) port = listener->serverPort();
  }

  // The CONNECT head arrives in the clear; a tunnel to one of the hosts
  // then carries TLS, anything else is refused.
  void accept(qintptr descriptor) {
    auto* socket = new QSslSocket(root);
    if (!socket->setSocketDescriptor(descriptor)) {
      socket->deleteLater();
      return;
    }
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    auto tunnel = std::make_shared<QMetaObject::Connection>();
    *tunnel = QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, tunnel] {
      buffer->append(socket->readAll());
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) {
        if (buffer->size() > kRelayHeadMaximum) socket->abort();
        return;
      }
      QObject::disconnect(*tunnel);
      const auto head = parseRelayHead(buffer->left(end));
      const std::string target = head ? head->target : std::string();
      {
        std::lock_guard guard(lock);
        connects.push_back(target);
      }
      const auto leaf = leaves.find(target);
      if (!head || head->method != "CONNECT" || leaf == leaves.end()) {
        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
      }
      socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
      startTls(socket, target.substr(0, target.size() - std::string_view(":443").size()), leaf->second);
    });
  }

  void startTls(QSslSocket* socket, const std::string& tunnelHost, const TestCertificateAuthority::Server& leaf) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(leaf.certificate);
    tls.setPrivateKey(leaf.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    auto reading = std::make_shared<QMetaObject::Connection>();
    *reading = QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, reading, tunnelHost] {
      readRequest(socket, reading, tunnelHost);
    });
    socket->startServerEncryption();
  }

  // The next reply queued for the request's host and path, else for its
  // path on any host. Called with `lock` held.
  bool takeScripted(const Request& request, Reply& reply) {
    for (const std::string& scope : {request.host, std::string()}) {
      auto& queue = scripts[{scope, request.path}];
      if (queue.empty()) continue;
      reply = std::move(queue.front());
      queue.pop_front();
      return true;
    }
    return false;
  }

  // Only peeks until a whole request is there, so that a WebSocket upgrade
  // reaches the WebSocket server with its handshake still unread.
  void readRequest(QSslSocket* socket, const std::shared_ptr<QMetaObject::Connection>& reading,
                   const std::string& tunnelHost) {
    const QByteArray available = socket->peek(socket->bytesAvailable());
    const qsizetype end = available.indexOf("\r\n\r\n");
    if (end < 0) {
      if (available.size() > kRelayHeadMaximum) socket->abort();
      return;
    }
    const auto head = parseRelayHead(available.left(end));
    if (!head) {
      socket->abort();
      return;
    }
    const auto upgrade = head->headers.find("upgrade");
    if (upgrade != head->headers.end() && QByteArray::fromStdString(upgrade->second).toLower() == "websocket") {
      QObject::disconnect(*reading);
      const auto offered = head->headers.find("sec-websocket-protocol");
      {
        std::lock_guard guard(lock);
        handshakes.push_back({head->target, offered == head->headers.end() ? std::string() : offered->second});
      }
      QObject::disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
      webSockets->handleConnection(socket);
      return;
    }
    const auto length = head->headers.find("content-length");
    const qsizetype bodySize = length == head->headers.end() ? 0 : std::stoll(length->second);
    const qsizetype total = end + 4 + bodySize;
    if (available.size() < total) return;
    QObject::disconnect(*reading);
    const QByteArray whole = socket->read(total);
    Request request{tunnelHost, head->method, head->target, head->headers, whole.mid(end + 4).toStdString()};
    Reply reply = json(500, R"({"error":"unscripted"})");
    {
      std::lock_guard guard(lock);
      requests.push_back(request);
      if (!takeScripted(request, reply)) {
        for (auto& [suffix, ending] : endings) {
          if (ending.empty() || !request.path.ends_with(suffix)) continue;
          reply = std::move(ending.front());
          ending.pop_front();
          break;
        }
      }
    }
    if (reply.hold) return;
    socket->write(relayResponseHead(reply));
    socket->write(QByteArray::fromStdString(reply.body));
    if (!reply.keepOpen) socket->disconnectFromHost();
  }

  void adoptWebSockets() {
    while (QWebSocket* socket = webSockets->nextPendingConnection()) {
      socket->setParent(root);
      sockets.push_back(socket);
      {
        std::lock_guard guard(lock);
        ++open;
      }
      QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
        std::lock_guard guard(lock);
        received.push_back(text.toStdString());
      });
      QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
        std::erase(sockets, socket);
        {
          std::lock_guard guard(lock);
          --open;
          closes.push_back(int(socket->closeCode()));
        }
        socket->deleteLater();
      });
    }
  }
};

TestRelay::TestRelay(Certificate certificate, std::vector<std::string> hosts)
    : server_(std::make_unique<Server>(certificate, hosts)) {}

TestRelay::~TestRelay() = default;

QSslConfiguration TestRelay::clientTls() const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates({server_->authority.certificate()});
  return tls;
}

std::string TestRelay::authorityPem() const { return server_->authority.certificate().toPem().toStdString(); }

QNetworkProxy TestRelay::proxy() const {
  return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server_->port);
}

void TestRelay::script(const std::string& path, Reply reply) { script(std::string(), path, std::move(reply)); }

void TestRelay::script(const std::string& host, const std::string& path, Reply reply) {
  std::lock_guard guard(server_->lock);
  server_->scripts[{host, path}].push_back(std::move(reply));
}

bool TestRelay::routeMac(const std::string& home) const {
  const QTemporaryDir files;
  const std::string authority = files.filePath("authority.pem").toStdString();
  if (!platform::writeFileAtomically(authority, authorityPem(), 0600)) return false;
  for (std::vector<std::string> words : {std::vector<std::string>{"network", "proxy", "set", "127.0.0.1:" + std::to_string(proxy().port())},
                                         std::vector<std::string>{"network", "authority", "add", authority}}) {
    words.insert(words.end(), {"--home", home, "--quiet"});
    const auto result = platform::sim::runCommand(words);
    if (result.exit != 0) {
      std::fprintf(stderr, "test relay: %s\n", result.err.c_str());
      return false;
    }
  }
  return true;
}

TestRelay::Visit TestRelay::visit(const std::string& url) const {
  Visit visit;
  const QSslConfiguration tls = clientTls();
  const QNetworkProxy route = proxy();
  std::thread browser([&] {
    // Qt's TLS gives this thread OpenSSL state of its own, freed as it ends.
    platform::crypto::releaseThreadStateAtThreadEnd();
    {
      QNetworkAccessManager manager;
      manager.setProxy(route);
      QNetworkRequest request{QUrl(QString::fromStdString(url))};
      request.setSslConfiguration(tls);
      request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
      request.setTransferTimeout(20'000);
      std::unique_ptr<QNetworkReply> reply(manager.get(request));
      QEventLoop loop;
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      if (!reply->isFinished()) loop.exec();
      visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      visit.location = reply->rawHeader("Location").toStdString();
    }
  });
  browser.join();
  return visit;
}

void TestRelay::scriptEnding(const std::string& suffix, Reply reply) {
  std::lock_guard guard(server_->lock);
  server_->endings[suffix].push_back(std::move(reply));
}

std::vector<TestRelay::Request> TestRelay::requests() const {
  std::lock_guard guard(server_->lock);
  return server_->requests;
}

std::vector<std::string> TestRelay::connects() const {
  std::lock_guard guard(server_->lock);
  return server_->connects;
}

std::vector<TestRelay::Handshake> TestRelay::handshakes() const {
  std::lock_guard guard(server_->lock);
  return server_->handshakes;
}

void TestRelay::sendText(const std::string& text) {
  Server* server = server_.get();
  server->onThread([server, text] {
    for (QWebSocket* socket : server->sockets) socket->sendTextMessage(QString::fromStdString(text));
  });
}

std::string TestRelay::actorProof(const std::string& envelope, std::vector<std::string> caps) {
  const auto request = nlohmann::json::parse(envelope, nullptr, false);
  if (!request.is_object()) return {};
  for (const char* key : {"from", "srcEpoch", "dstEpoch", "id"}) {
    if (!request.contains(key) || !request[key].is_string()) return {};
  }
  for (const char* key : {"ts", "ttl"}) {
    if (!request.contains(key) || !request[key].is_number_integer()) return {};
  }
  std::sort(caps.begin(), caps.end());
  caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
  const nlohmann::json proof = {{"type", "peer-actor"},
                                {"kind", "native"},
                                {"deviceId", request["from"]},
                                {"controllerEpoch", request["srcEpoch"]},
                                {"hostEpoch", request["dstEpoch"]},
                                {"requestId", request["id"]},
                                {"issuanceId", nullptr},
                                {"caps", caps},
                                {"expiresAt", request["ts"].get<int64_t>() + request["ttl"].get<int64_t>()}};
  return proof.dump();
}

void TestRelay::deliverRequest(const std::string& envelope, const std::vector<std::string>& caps) {
  // One turn of the relay's thread sends both, so nothing comes between.
  Server* server = server_.get();
  const std::string proof = actorProof(envelope, caps);
  server->onThread([server, proof, envelope] {
    for (QWebSocket* socket : server->sockets) {
      if (!proof.empty()) socket->sendTextMessage(QString::fromStdString(proof));
      socket->sendTextMessage(QString::fromStdString(envelope));
    }
  });
}

void TestRelay::sendBinary(const std::string& data) {
  Server* server = server_.get();
  server->onThread([server, data] {
    for (QWebSocket* socket : server->sockets) socket->sendBinaryMessage(QByteArray::fromStdString(data));
  });
}

std::vector<int> TestRelay::closeCodes() const {
  std::lock_guard guard(server_->lock);
  return server_->closes;
}

void TestRelay::setSubprotocols(const std::vector<std::string>& subprotocols) {
  Server* server = server_.get();
  server->onThread([server, subprotocols] {
    QStringList names;
    for (const std::string& name : subprotocols) names.push_back(QString::fromStdString(name));
    server->webSockets->setSupportedSubprotocols(names);
  });
}

void TestRelay::pause() {
  Server* server = server_.get();
  server->pauseLock.lock();
  QMetaObject::invokeMethod(server->context, [server] {
    std::lock_guard held(server->pauseLock);
  }, Qt::QueuedConnection);
}

void TestRelay::resume() { server_->pauseLock.unlock(); }

std::vector<std::string> TestRelay::receivedTexts() const {
  std::lock_guard guard(server_->lock);
  return server_->received;
}

size_t TestRelay::openSockets() const {
  std::lock_guard guard(server_->lock);
  return server_->open;
}

}  // namespace tw::testing
