#include "platform/sim/security/sim_web_authentication.hpp"

#include <unistd.h>

#include <QObject>
#include <QTimer>
#include <cctype>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/answer_channel.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::string_view kPagesFolder = "web-auth";
constexpr std::string_view kPageName = "sign-in page";
// How long the program waits for an answer's line once connected.
constexpr int kPageRequestWaitMs = 5'000;

std::string pageFacility(const std::string& id) { return std::string(kPagesFolder) + "/" + id; }

// Whether `url` is an address of `scheme`: schemes compare without case.
bool hasScheme(const std::string& url, const std::string& scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != std::tolower(static_cast<unsigned char>(scheme[i]))) {
      return false;
    }
  }
  return true;
}

// The person's word on a page, as it travels over the socket: the callback
// address is a secret, wiped wherever it was held.
struct PageAnswer {
  bool closed = false;
  std::string callbackURL;
  ~PageAnswer() { crypto::wipeSecret(callbackURL); }
};

std::string pageAnswerLine(const PageAnswer& answer) {
  json::Json request = answer.closed ? json::Json{{"action", "close"}}
                                     : json::Json{{"action", "complete"}, {"url", answer.callbackURL}};
  std::string line = request.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  if (!answer.closed) crypto::wipeSecret(request["url"].get_ref<std::string&>());
  return line;
}

Expected<void, std::string> readPageAnswer(std::string& line, PageAnswer& answer) {
  json::Json request = json::Json::parse(line, nullptr, /*allow_exceptions=*/false);
  crypto::wipeSecret(line);
  const bool shaped = request.is_object() && request["action"].is_string();
  const std::string action = shaped ? request["action"].get<std::string>() : std::string();
  Expected<void, std::string> read;
  if (action == "close") {
    answer.closed = true;
  } else if (action == "complete" && request["url"].is_string()) {
    answer.callbackURL = request["url"].get<std::string>();
  } else {
    read = Unexpected{std::string("a malformed answer")};
  }
  if (request.is_object() && request["url"].is_string()) crypto::wipeSecret(request["url"].get_ref<std::string&>());
  return read;
}

class SimWebAuthentication final : public WebAuthenticationSession {
 public:
  SimWebAuthentication(std::optional<SimHome> home, Completion completion)
      : home_(std::move(home)), completion_(std::move(completion)) {}

  ~SimWebAuthentication() override { withdraw(); }

  Expected<void, std::string> start(const std::string& pageURL, const std::string& callbackScheme, bool ephemeral,
                                    std::optional<int> anchor) override {
    if (started_) return Unexpected{std::string("the session was started before")};
    started_ = true;
    if (!home_ || !home_->folderExists()) return Unexpected{std::string("no simulated Mac to show the page on")};
    if (callbackScheme.empty()) return Unexpected{std::string("no callback scheme")};
    scheme_ = callbackScheme;
    id_ = newShownID();
    const auto start = stableStartOf(::getpid());
    if (!start) return Unexpected{std::string("this process cannot be named")};
    if (auto listening = listener_.listen(*home_, kPagesFolder, id_, [this] { serveOne(); }); !listening) return listening;
    if (auto made = makePrivateDirectory(home_->path(kPagesFolder)); !made) return Unexpected{made.error()};
    json::Json record = shownRecord(*home_, id_, *start);
    record["url"] = pageURL;
    record["scheme"] = callbackScheme;
    record["ephemeral"] = ephemeral;
    record["anchor"] = anchor ? json::Json(*anchor) : json::Json();
    auto transaction = Transaction::begin(*home_);
    if (!transaction) return Unexpected{transaction.error()};
    transaction->create(pageFacility(id_), std::move(record));
    if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
    recorded_ = true;
    return {};
  }

  void cancel() override {
    context_.reset();  // an ending queued already is never told
    withdraw();
  }

 private:
  void withdraw() {
    listener_.close();
    if (!recorded_) return;
    recorded_ = false;
    removeShownRecord(*home_, kPagesFolder, id_);
  }

  // One answer per connection; the first one accepted ends the session.
  void serveOne() {
    UniqueFd connection = listener_.accept();
    if (!connection) return;
    auto line = readAnswerLine(connection.get(), kPageRequestWaitMs);
    if (!line) return;
    PageAnswer answer;
    auto read = readPageAnswer(*line, answer);
    if (read && !answer.closed && !hasScheme(answer.callbackURL, scheme_)) {
      // A browser goes there as to any other page; the session waits on.
      read = Unexpected{"the address is not of the page's callback scheme \"" + scheme_ + "\""};
    }
    const json::Json reply = read ? json::Json{{"ok", true}} : json::Json{{"ok", false}, {"error", read.error()}};
    if (!read) {
      (void)writeAnswerLine(connection.get(), reply.dump(-1, ' ', false, json::Json::error_handler_t::replace));
      return;
    }
    withdraw();
    (void)writeAnswerLine(connection.get(), reply.dump());
    auto ending = std::make_shared<Ending>();
    if (answer.closed) {
      ending->error = "the person closed the page";
    } else {
      ending->callbackURL = std::move(answer.callbackURL);
    }
    // Queued, so that the owner hears of it from the loop, never from
    // inside this notifier's call; a session cancelled before then tells
    // no one.
    if (context_ && completion_) {
      QTimer::singleShot(0, context_.get(), [completion = completion_, ending] { completion(std::move(*ending)); });
    }
  }

  std::optional<SimHome> home_;
  Completion completion_;
  bool started_ = false;
  std::string scheme_;
  std::string id_;
  AnswerListener listener_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  bool recorded_ = false;
};

Expected<void, std::string> answerPage(const SimHome& home, const std::string& id, const PageAnswer& answer) {
  auto shown = connectToShown(home, kPagesFolder, id, kPageName);
  if (!shown) return Unexpected{shown.error()};
  auto reply = exchangeAnswer(shown->fd.get(), pageAnswerLine(answer), kPageName, id);
  if (!reply) return Unexpected{reply.error()};
  return {};
}

}  // namespace

std::unique_ptr<WebAuthenticationSession> makeSimWebAuthentication(std::optional<SimHome> home,
                                                                   WebAuthenticationSession::Completion completion) {
  return std::make_unique<SimWebAuthentication>(std::move(home), std::move(completion));
}

Expected<std::vector<json::Json>> openWebAuthPages(const SimHome& home) { return openShownRecords(home, kPagesFolder); }

Expected<void, std::string> completeSimWebAuth(const SimHome& home, const std::string& id,
                                               const std::string& callbackURL) {
  PageAnswer answer;
  answer.callbackURL = callbackURL;
  return answerPage(home, id, answer);
}

Expected<void, std::string> closeSimWebAuth(const SimHome& home, const std::string& id) {
  PageAnswer answer;
  answer.closed = true;
  return answerPage(home, id, answer);
}

}  // namespace tw::platform::sim

namespace tw::platform {

std::unique_ptr<WebAuthenticationSession> WebAuthenticationSession::make(Completion completion) {
  return sim::makeSimWebAuthentication(sim::SimHome::ofThisProcess(), std::move(completion));
}

}  // namespace tw::platform
