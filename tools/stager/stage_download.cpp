#include "tools/stager/stage_download.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "tools/stager/stage_download_headers.hpp"
#include "tools/stager/stage_download_url.hpp"

namespace tw {

namespace {

using std::chrono::milliseconds;
using Nanoseconds = platform::Clock::Nanoseconds;

// How often the phase time-outs and the limits are compared with the clock.
constexpr milliseconds kDownloadRecheck{50};
const QByteArray kAccept = "application/octet-stream";

constexpr char kPersistFailed[] = "cannot read or persist stage download";
constexpr char kSizeMismatch[] = "stage download size mismatch";

// Everything a piece of the body goes to, in this order.
struct DownloadSinks {
  int file;
  platform::crypto::DigestStream sha512;
  platform::crypto::DigestStream sha256;
  StageProgress progress;
  int64_t received = 0;

  Expected<void> take(const QByteArray& piece) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(piece.constData()),
                                         static_cast<size_t>(piece.size()));
    if (!platform::writeAll(file, std::string_view(piece.constData(), static_cast<size_t>(piece.size())))) {
      return Unexpected{std::string(kPersistFailed)};
    }
    if (!sha512.update(bytes) || !sha256.update(bytes)) return Unexpected{std::string(kPersistFailed)};
    received += piece.size();
    return progress.received(bytes.size());
  }
};

// The limits every exchange keeps: the policy's bound from the first
// request, and the run's deadline.
struct DownloadLimits {
  const platform::Clock* clock;
  platform::ClockDeadline exchange;
  StageDeadline run;
  const StagePolicy* policy;

  bool passed() const { return exchange.passed(*clock) || run.passed(); }
};

// One request's state while its reply runs.
struct ExchangeState {
  int64_t size = 0;
  bool headSeen = false;
  bool redirect = false;
  bool overflowed = false;  // "size" + 1 bytes read: nothing more is read
  QUrl location;
  std::optional<std::string> failure;  // set before the exchange is ended
  std::optional<Nanoseconds> connectingSince;
  bool encrypted = false;
  std::optional<Nanoseconds> sentAt;
  // The reply finished, or the exchange ended before it did; the exchange
  // waits in `waiting` until then.
  bool over = false;
  std::coroutine_handle<> waiting;

  // Whether the exchange is being ended early, for whichever reason.
  bool ending() const { return failure || redirect || overflowed; }
};

// Resumes the waiting exchange from the loop, once, so that it never goes on
// inside a signal of its reply.
void finishExchange(const std::shared_ptr<ExchangeState>& state) {
  if (std::exchange(state->over, true)) return;
  platform::postToMainThread([state] {
    if (auto waiting = std::exchange(state->waiting, {})) waiting.resume();
  });
}

struct ExchangeOver {
  ExchangeState& state;
  bool await_ready() const { return state.over; }
  void await_suspend(std::coroutine_handle<> waiting) { state.waiting = waiting; }
  void await_resume() const {}
};

// What one request ended with when it did not fail.
struct ExchangeEnd {
  bool redirect = false;
  QUrl location;
};

// An exchange ends early by ceasing to wait for its reply, which is then
// deleted still running; that ends its request without a word. Aborting it
// instead raced the reply's own end: an error status, or a connection closed
// short of the stated length, fails the reply on Qt's network thread, and an
// abort that came first made that failure a second error, which Qt reports
// on standard error.
void stopExchange(const std::shared_ptr<ExchangeState>& state, std::string failure) {
  if (state->ending()) return;
  state->failure = std::move(failure);
  finishExchange(state);
}

void checkExchangeHead(QNetworkReply& reply, const std::shared_ptr<ExchangeState>& shared, StageProgress& progress) {
  ExchangeState& state = *shared;
  if (state.headSeen || state.ending()) return;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  state.headSeen = true;
  const int code = status.toInt();
  if (code >= 300 && code < 400 && reply.hasRawHeader("Location")) {
    state.location = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    state.redirect = true;
    return finishExchange(shared);
  }
  if (code != 200) return stopExchange(shared, "stage download returned HTTP " + std::to_string(code));
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && length.toLongLong() != state.size) return stopExchange(shared, kSizeMismatch);
  progress.beginPacing();
}

// Takes what has arrived, never past "size" + 1 bytes in all.
void collectExchangeBody(QNetworkReply& reply, const std::shared_ptr<ExchangeState>& shared, DownloadSinks& sinks) {
  ExchangeState& state = *shared;
  checkExchangeHead(reply, shared, sinks.progress);
  if (!state.headSeen || state.ending()) return;
  while (true) {
    const int64_t room = state.size + 1 - sinks.received;
    const QByteArray piece = reply.read(std::min<int64_t>(room, StageDownload::readBufferSize));
    if (piece.isEmpty()) return;
    if (auto taken = sinks.take(piece); !taken) return stopExchange(shared, taken.error());
    if (sinks.received > state.size) {
      state.overflowed = true;
      return finishExchange(shared);
    }
  }
}

// The phase time-outs: one bound from the first connection attempt to
// encryption, one from the request sent to the answer's head.
void checkExchangeTime(const std::shared_ptr<ExchangeState>& shared, const DownloadLimits& limits) {
  const ExchangeState& state = *shared;
  const auto now = limits.clock->uptime();
  const bool connecting = state.connectingSince && !state.encrypted &&
                          now - *state.connectingSince >= limits.policy->connectAndTlsTimeout();
  const bool waiting = state.sentAt && !state.headSeen && now - *state.sentAt >= limits.policy->headerTimeout;
  if (limits.passed() || connecting || waiting) stopExchange(shared, StageDownload::networkFailed);
}

// Both are deleted from the loop, the reply first, whether it finished or
// still runs; the stager's end deletes what is left (StagerCommand).
struct DownloadManagerDeleter {
  void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};
struct DownloadReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QNetworkRequest downloadRequest(const QUrl& url, const QSslConfiguration& tls) {
  QNetworkRequest request(url);
  request.setRawHeader("Accept-Encoding", "identity");
  request.setRawHeader("Connection", "close");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  QSslConfiguration verified = tls;
  verified.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(verified);
  return request;
}

// One request on a manager and connection of its own.
QCoro::Task<Expected<ExchangeEnd>> exchangeOnce(QNetworkRequest request, const QNetworkProxy& proxy,
                                                DownloadSinks& sinks, const DownloadLimits& limits, int64_t size) {
  std::unique_ptr<QNetworkAccessManager, DownloadManagerDeleter> manager(new QNetworkAccessManager);
  manager->setProxy(proxy);
  manager->setCache(nullptr);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  std::unique_ptr<QNetworkReply, DownloadReplyDeleter> reply(manager->get(request));
  QNetworkReply* raw = reply.get();
  // No bound on the reply's own buffer: with one, Qt's HTTP connection
  // stopped reading for good once the buffer had filled a few times, and a
  // body of some hundred kilobytes never finished. Every readyRead takes all
  // that has arrived, so the buffer holds little at any moment, and what is
  // taken stops one byte past "size".
  auto state = std::make_shared<ExchangeState>();
  state->size = size;
  const platform::Clock* clock = limits.clock;
  QObject::connect(raw, &QNetworkReply::socketStartedConnecting, raw, [state, clock] {
    if (!state->connectingSince) state->connectingSince = clock->uptime();
  });
  QObject::connect(raw, &QNetworkReply::encrypted, raw, [state] { state->encrypted = true; });
  QObject::connect(raw, &QNetworkReply::requestSent, raw, [state, clock] { state->sentAt = clock->uptime(); });
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                   [raw, state, &sinks] { checkExchangeHead(*raw, state, sinks.progress); });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, state, &sinks] { collectExchangeBody(*raw, state, sinks); });
  QObject::connect(raw, &QNetworkReply::finished, raw, [state] { finishExchange(state); });
  QTimer timer;
  timer.setInterval(kDownloadRecheck);
  QObject::connect(&timer, &QTimer::timeout, raw, [state, &limits] { checkExchangeTime(state, limits); });
  timer.start();
  if (raw->isFinished()) finishExchange(state);
  ExchangeOver over{*state};
  co_await over;
  timer.stop();
  raw->disconnect();  // the sinks and limits go with this frame

  if (state->failure) co_return Unexpected{*state->failure};
  if (state->redirect) co_return ExchangeEnd{true, state->location};
  if (state->overflowed) co_return ExchangeEnd{};
  if (!state->headSeen || raw->error() != QNetworkReply::NoError) {
    co_return Unexpected{std::string(StageDownload::networkFailed)};
  }
  collectExchangeBody(*raw, state, sinks);
  if (state->failure) co_return Unexpected{*state->failure};
  co_return ExchangeEnd{};
}

// The checks of the streamed body, in order: SHA-256 (public policy), the
// size, then SHA-512 over all 64 bytes.
Expected<void> checkDownloadedBody(DownloadSinks& sinks, const StageDownloadRequest& request, const StagePolicy& policy) {
  const auto sha256 = sinks.sha256.finish();
  const auto sha512 = sinks.sha512.finish();
  if (!sha256 || !sha512) return Unexpected{std::string(kPersistFailed)};
  if (policy.isPublic && Hexadecimal::encode(*sha256) != request.sha256) {
    return Unexpected{std::string("public SHA-256 mismatch")};
  }
  if (sinks.received != request.size) return Unexpected{std::string(kSizeMismatch)};
  const QByteArray expected = QByteArray::fromBase64(QByteArray::fromStdString(request.sha512));
  const std::span<const uint8_t> expectedBytes(reinterpret_cast<const uint8_t*>(expected.constData()),
                                               static_cast<size_t>(expected.size()));
  if (!platform::crypto::constantTimeEqual(*sha512, expectedBytes)) {
    return Unexpected{std::string("stage download SHA-512 mismatch")};
  }
  return {};
}

}  // namespace

Expected<void> StageDownload::checkRedirect(const QUrl& target, int requestsMade, bool pinned,
                                            const StagePolicy& policy) {
  if (pinned && !StageDownloadURL::isGitHubDownloadHost(target, policy)) {
    return Unexpected{std::string("GitHub asset redirect is outside allowed download hosts")};
  }
  if (requestsMade >= maximumRequests) return Unexpected{std::string("too many download redirects")};
  const auto valid = StageDownloadURL::validate(target.toString(QUrl::FullyEncoded).toStdString());
  if (!valid) return Unexpected{valid.error()};
  if (valid->scheme() == "github") return Unexpected{std::string("GitHub source URLs cannot be redirect targets")};
  return {};
}

QCoro::Task<Expected<void>> StageDownload::run(const StagePolicy& policy, StageDeadline deadline, int file,
                                               StageProgress::LineWriter lines, StageDownloadRequest request,
                                               const platform::NetworkSettings& settings) {
  const platform::Clock& clock = deadline.clock;
  const QUrl first(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!first.isValid()) co_return Unexpected{std::string("cannot create stage download request")};
  auto sha512 = platform::crypto::DigestStream::sha512();
  auto sha256 = platform::crypto::DigestStream::sha256();
  if (!sha512 || !sha256) co_return Unexpected{std::string(kPersistFailed)};
  DownloadSinks sinks{file, std::move(*sha512), std::move(*sha256), StageProgress(request.size, std::move(lines), clock)};
  const DownloadLimits limits{&clock, platform::ClockDeadline::after(clock, policy.exchangeLimit), deadline, &policy};

  // Route and trust as the Mac's settings stand now; nothing is sent without them.
  const auto proxy = settings.proxy();
  const auto tls = settings.tls();
  if (!proxy || !tls) co_return Unexpected{std::string(networkFailed)};
  QNetworkRequest current = downloadRequest(first, *tls);
  setDownloadHeaders(current, "", kAccept, policy);
  const bool pinned = !request.githubRepository.empty();
  // The credential goes on the first request only.
  if (pinned && !request.githubToken.empty()) {
    current.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + request.githubToken));
  }
  if (auto started = sinks.progress.started(); !started) co_return started;

  for (int made = 1;; ++made) {
    auto sending = exchangeOnce(current, *proxy, sinks, limits, request.size);
    auto ended = co_await sending;
    if (!ended) co_return Unexpected{ended.error()};
    if (!ended->redirect) break;
    // A refused redirect is reported as any failed exchange is.
    if (policy.isPublic || !checkRedirect(ended->location, made, pinned, policy)) {
      co_return Unexpected{std::string(networkFailed)};
    }
    current = downloadRequest(ended->location, *tls);
    setDownloadHeaders(current, "", kAccept, policy);
  }
  if (auto checked = checkDownloadedBody(sinks, request, policy); !checked) co_return checked;
  co_return sinks.progress.finished();
}

}  // namespace tw
