#include "remote_modes/remote_mac_login.hpp"

#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <coroutine>
#include <span>
#include <utility>

#include "base/scope_exit.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/security/web_authentication_session.hpp"
#include "platform/mac/services/network_settings.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_deployment.hpp"
#include "remote/relay/remote_login_callback.hpp"
#include "remote/relay/remote_whole_number.hpp"

namespace tw {
namespace {

using SignInResult = Expected<RemoteMacLogin::Session, RemoteError>;
using Route = RemoteMacLoginFetch::Route;
using platform::CancellationToken;
using platform::WebAuthenticationSession;

constexpr const char* kCallbackScheme = "tarnwick";
constexpr size_t kDrawnBytes = 32;

SignInResult cancelled() { return Unexpected{RemoteError(RemoteError::Cancelled{})}; }
SignInResult refused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

void wipe(QByteArray& bytes) {
  platform::crypto::wipeSecret(std::span(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size())));
}

// Where the result of the running sign-in is delivered, once.
struct Continuation {
  std::optional<SignInResult> result;
  std::coroutine_handle<> waiter;
};

struct ContinuationAwaiter {
  std::shared_ptr<Continuation> continuation;
  bool await_ready() const { return continuation->result.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) { continuation->waiter = waiter; }
  SignInResult await_resume() { return std::move(*continuation->result); }
};

// Resumed from the loop: whoever delivers (a caller's `cancel()`) never runs
// the rest of the sign-in inside its own call.
void resumeWith(const std::shared_ptr<Continuation>& continuation, SignInResult result) {
  continuation->result.emplace(std::move(result));
  if (!continuation->waiter) return;
  platform::postToMainThread([continuation] {
    if (auto waiter = std::exchange(continuation->waiter, {})) waiter.resume();
  });
}

// What one attempt made for itself: the state, the verifier and the page's
// deadline on both clocks.
struct AttemptValues {
  std::string origin;
  std::string state;
  std::string verifier;
  platform::Clock::Nanoseconds wallDeadline{};
  platform::Clock::Nanoseconds uptimeDeadline{};
  ~AttemptValues() { platform::crypto::wipeSecret(verifier); }
};

// 32 bytes of their own draw, as base64url text.
Expected<std::string, RemoteError> drawnText() {
  auto bytes = platform::crypto::randomBytes(kDrawnBytes);
  if (!bytes) return Unexpected{RemoteError(RemoteError::Platform{bytes.error()})};
  std::string text = RemoteBytes::encode(*bytes);
  platform::crypto::wipeSecret(std::span(*bytes));
  return text;
}

// The origin with `path` appended as further path components.
std::optional<QUrl> serviceUrl(const std::string& origin, const QString& path) {
  QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  QString base = url.path(QUrl::FullyEncoded);
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  url.setPath(base + path, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// The sign-in page: "app/connect" with "challenge", then "state".
std::optional<std::string> pageUrl(const std::string& origin, const std::string& challenge, const std::string& state) {
  auto url = serviceUrl(origin, QStringLiteral("app/connect"));
  if (!url) return std::nullopt;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("challenge"), QString::fromStdString(challenge));
  query.addQueryItem(QStringLiteral("state"), QString::fromStdString(state));
  url->setQuery(query);
  if (!url->isValid()) return std::nullopt;
  return url->toString(QUrl::FullyEncoded).toStdString();
}

Expected<RemoteMacLogin::Session, RemoteError> decodeSession(const RemoteJSON::Object& reply) {
  const RemoteJSON::Value& token = reply.at("accessToken");
  if (!token.is_string()) return Unexpected{RemoteError(RemoteError::Decoding{"accessToken: expected a string"})};
  const auto expiresAt = remoteWholeNumber(reply.at("expiresAt"));
  if (!expiresAt) {
    return Unexpected{RemoteError(RemoteError::Decoding{"expiresAt: expected a whole number"})};
  }
  RemoteMacLogin::Session session;
  session.accessToken = token.get<std::string>();
  session.expiresAt = *expiresAt;
  return session;
}

}  // namespace

struct RemoteMacLogin::State {
  std::function<Expected<Route, RemoteError>()> route;
  const platform::Clock* clock = nullptr;

  std::optional<QUuid> attempt;
  CancellationToken attemptCancellation;  // ends the running catalog fetch
  std::optional<CancellationToken> exchange;
  std::unique_ptr<WebAuthenticationSession> authentication;
  std::shared_ptr<Continuation> waiting;

  // Delivers `result` to the running sign-in when it is attempt `id`'s;
  // a late or foreign result is dropped.
  void finish(const QUuid& id, SignInResult result) {
    if (attempt != id || !waiting) return;
    auto continuation = std::exchange(waiting, {});
    authentication.reset();
    exchange.reset();
    resumeWith(continuation, std::move(result));
  }

  void cancel() {
    attempt.reset();
    attemptCancellation.cancel();
    auto session = std::exchange(authentication, {});
    auto continuation = std::exchange(waiting, {});
    if (auto running = std::exchange(exchange, std::nullopt)) running->cancel();
    if (session) session->cancel();
    if (continuation) resumeWith(continuation, cancelled());
  }
};

namespace {

using State = RemoteMacLogin::State;

// The code exchange once the page came back: every step that resumes
// compares the attempt first, and its result goes through `finish`.
QCoro::Task<> exchangeCode(std::shared_ptr<State> state, QUuid id, std::shared_ptr<AttemptValues> values,
                           std::shared_ptr<WebAuthenticationSession::Ending> ending, CancellationToken cancel) {
  if (cancel.isCancelled()) {
    state->finish(id, cancelled());
    co_return;
  }
  const platform::Clock& clock = *state->clock;
  const bool inTime = clock.wallNow() < values->wallDeadline && clock.uptime() < values->uptimeDeadline;
  std::optional<std::string> code;
  if (state->attempt == id && !ending->error && inTime && ending->callbackURL) {
    code = RemoteLoginCallback::code(*ending->callbackURL, values->state);
  }
  if (!code) {
    state->finish(id, refused(RemoteFailure::forbidden));
    co_return;
  }
  RemoteJSON::Value request = RemoteJSON::Value::object();
  request["code"] = *code;
  request["state"] = values->state;
  request["verifier"] = values->verifier;
  platform::crypto::wipeSecret(*code);
  QByteArray body = QByteArray::fromStdString(request.dump());
  platform::crypto::wipeSecret(request["code"].get_ref<std::string&>());
  platform::crypto::wipeSecret(request["verifier"].get_ref<std::string&>());
  const auto url = serviceUrl(values->origin, QStringLiteral("v1/app/exchange"));
  auto route = state->route();
  if (!url || !route) {
    wipe(body);
    state->finish(id, url ? SignInResult(Unexpected{route.error()}) : refused(RemoteFailure::protocolError));
    co_return;
  }
  auto reply = co_await RemoteMacLoginFetch::fetch(std::move(*route), clock, *url, std::move(body),
                                                    RemoteMacLogin::exchangeMaximum, cancel);
  if (!reply) {
    state->finish(id, Unexpected{reply.error()});
    co_return;
  }
  const ScopeExit wipeReply([&reply] { wipe(*reply); });
  if (cancel.isCancelled() || state->attempt != id) {
    state->finish(id, cancelled());
    co_return;
  }
  static constexpr std::string_view keys[] = {"accessToken", "expiresAt"};
  auto object = RemoteJSON::object(std::string_view(reply->constData(), static_cast<size_t>(reply->size())), keys,
                                   RemoteMacLogin::exchangeMaximum);
  if (!object) {
    state->finish(id, Unexpected{object.error()});
    co_return;
  }
  auto session = decodeSession(*object);
  if (auto* token = object->at("accessToken").get_ptr<std::string*>()) platform::crypto::wipeSecret(*token);
  if (!session) {
    state->finish(id, Unexpected{session.error()});
    co_return;
  }
  if (auto bytes = RemoteBytes::decode(session->accessToken, 32); !bytes) {
    state->finish(id, Unexpected{bytes.error()});
    co_return;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count();
  if (session->expiresAt <= now || session->expiresAt > now + RemoteMacLogin::sessionLifetime) {
    state->finish(id, refused(RemoteFailure::expired));
    co_return;
  }
  state->finish(id, std::move(*session));
}

// The page's ending, on the main thread: dropped unless it is the running
// attempt's and a sign-in still waits.
void pageEnded(const std::weak_ptr<State>& weak, const QUuid& id, const std::shared_ptr<AttemptValues>& values,
               std::shared_ptr<WebAuthenticationSession::Ending> ending) {
  auto state = weak.lock();
  if (!state || state->attempt != id || !state->waiting) return;
  state->authentication.reset();
  CancellationToken exchange;
  state->exchange = exchange;
  exchangeCode(state, id, values, std::move(ending), exchange);
}

QCoro::Task<SignInResult> signIn(std::shared_ptr<State> state, CancellationToken cancel) {
  auto origin = RemoteMacLogin::origin();
  if (!origin) co_return SignInResult(Unexpected{origin.error()});
  if (state->attempt) co_return refused(RemoteFailure::busy);
  const QUuid id = QUuid::createUuid();
  state->attempt = id;
  state->attemptCancellation = CancellationToken();
  const ScopeExit leave([state, id] {
    if (state->attempt == id) state->attempt.reset();
  });
  if (cancel.isCancelled()) co_return cancelled();
  // The caller's cancellation hops to the loop and ends this attempt only.
  const std::weak_ptr<State> weak = state;
  const uint64_t handler = cancel.onCancel([weak, id] {
    platform::postToMainThread([weak, id] {
      auto current = weak.lock();
      if (current && current->attempt == id) current->cancel();
    });
  });
  const ScopeExit unregister([cancel, handler] { cancel.removeOnCancel(handler); });

  const auto catalogUrl = serviceUrl(*origin, QStringLiteral("v1/catalog"));
  if (!catalogUrl) co_return refused(RemoteFailure::protocolError);
  auto route = state->route();
  if (!route) co_return SignInResult(Unexpected{route.error()});
  auto catalog = co_await RemoteMacLoginFetch::fetch(std::move(*route), *state->clock, *catalogUrl, std::nullopt,
                                                      RemoteMacLogin::catalogMaximum, state->attemptCancellation);
  if (cancel.isCancelled() || state->attempt != id) co_return cancelled();
  if (!catalog) co_return SignInResult(Unexpected{catalog.error()});
  const auto offer = RemoteJSON::object(std::string_view(catalog->constData(), static_cast<size_t>(catalog->size())),
                                        RemoteMacLogin::catalogMaximum);
  if (!offer) co_return SignInResult(Unexpected{offer.error()});
  if (RemoteJSON::boolean(*offer, "emailLoginAvailable") != true) co_return refused(RemoteFailure::offline);

  auto values = std::make_shared<AttemptValues>();
  values->origin = *origin;
  auto stateText = drawnText();
  if (!stateText) co_return SignInResult(Unexpected{stateText.error()});
  auto verifier = drawnText();
  if (!verifier) co_return SignInResult(Unexpected{verifier.error()});
  values->state = std::move(*stateText);
  values->verifier = std::move(*verifier);
  const std::string challenge = RemoteBytes::encode(platform::crypto::sha256(values->verifier));
  const auto page = pageUrl(*origin, challenge, values->state);
  if (!page) co_return refused(RemoteFailure::protocolError);
  values->wallDeadline = state->clock->wallNow() + RemoteMacLogin::pageLifetime;
  values->uptimeDeadline = state->clock->uptime() + RemoteMacLogin::pageLifetime;

  if (state->attempt != id || cancel.isCancelled()) co_return cancelled();
  auto continuation = std::make_shared<Continuation>();
  state->waiting = continuation;
  state->authentication = WebAuthenticationSession::make([weak, id, values](WebAuthenticationSession::Ending ending) {
    auto ended = std::make_shared<WebAuthenticationSession::Ending>(std::move(ending));
    platform::postToMainThread([weak, id, values, ended] { pageEnded(weak, id, values, ended); });
  });
  // The browser's sign-in is shared with the person's own: not ephemeral.
  if (!state->authentication->start(*page, kCallbackScheme, /*ephemeral=*/false, RemoteMacLogin::presentationAnchor())) {
    state->finish(id, refused(RemoteFailure::offline));
  }
  SignInResult result = co_await ContinuationAwaiter{continuation};
  co_return result;
}

}  // namespace

RemoteMacLogin::Session::~Session() { platform::crypto::wipeSecret(accessToken); }

RemoteMacLogin::RemoteMacLogin(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
  state_->clock = &platform::Clock::system();
  state_->route = []() -> Expected<Route, RemoteError> {
    const platform::NetworkSettings& settings = platform::NetworkSettings::system();
    auto proxy = settings.proxy();
    if (!proxy) return Unexpected{RemoteError(RemoteError::Platform{proxy.error()})};
    auto tls = settings.tls();
    if (!tls) return Unexpected{RemoteError(RemoteError::Platform{tls.error()})};
    return Route{std::move(*tls), std::move(*proxy)};
  };
}

RemoteMacLogin::RemoteMacLogin(const QSslConfiguration& tls, const QNetworkProxy& proxy, const platform::Clock& clock,
                               QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->route = [tls, proxy]() -> Expected<Route, RemoteError> { return Route{tls, proxy}; };
}

RemoteMacLogin::~RemoteMacLogin() {
  if (state_->attempt) state_->cancel();
}

QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> RemoteMacLogin::authorize(CancellationToken cancel) {
  return signIn(state_, std::move(cancel));
}

void RemoteMacLogin::cancel() {
  if (state_->attempt) state_->cancel();
}

Expected<std::string, RemoteError> RemoteMacLogin::origin() {
  auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};
  return origins->commerce;
}

std::optional<int> RemoteMacLogin::presentationAnchor() {
  platform::Application* application = platform::Application::current();
  if (!application) return std::nullopt;
  const auto& windows = application->windows();
  // `windows()` is front to back: the key window is the front one shown.
  for (const auto& window : windows) {
    if (window.visible) return window.id;
  }
  if (!windows.empty()) return windows.front().id;
  return application->addWindow(platform::Application::Window{});
}

}  // namespace tw
