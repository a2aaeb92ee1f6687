#include "app/local_mcp/views/local_mcp_setup_model.hpp"

#include <QCoreApplication>
#include <chrono>

#include "app/local_mcp/views/local_mcp_setup_answers.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/apps/presented_panel.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

// How often the sheet tells the broker it is still open; the broker ends a
// lease after 10 s without.
constexpr std::chrono::nanoseconds kSetupPulseInterval = std::chrono::seconds(2);

json::Json setupAction(const char* action) {
  json::Json body = json::Json::object();
  body["action"] = action;
  return body;
}

json::Json setupConnectionRequest(const char* action, const std::string& code) {
  json::Json body = setupAction(action);
  body["connectionId"] = code;
  return body;
}

QString setupText(const char* key) { return QString::fromStdString(localMCPSetupText(key)); }

std::optional<LocalMCPSetupToggle::Kind> setupToggleKind(const QString& kind) {
  using Kind = LocalMCPSetupToggle::Kind;
  if (kind == "tool") return Kind::tool;
  if (kind == "read") return Kind::read;
  if (kind == "publication") return Kind::publication;
  if (kind == "inventory") return Kind::inventory;
  if (kind == "screen") return Kind::screen;
  if (kind == "shortcut") return Kind::shortcut;
  return std::nullopt;
}

QVariantList setupToggleList(const std::vector<LocalMCPSetupToggle>& toggles, LocalMCPSetupToggle::Kind kind) {
  QVariantList list;
  for (const auto& toggle : toggles) {
    if (toggle.kind != kind) continue;
    list.push_back(QVariantMap{{"key", QString::fromStdString(toggle.key)},
                               {"label", QString::fromStdString(toggle.label)},
                               {"on", toggle.on}});
  }
  return list;
}

}  // namespace

LocalMCPSetupModel::LocalMCPSetupModel(std::string managementID, std::vector<std::string> tools, Services services,
                                       QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  state_.activeManagementID = std::move(managementID);
  state_.tools = std::move(tools);
  if (!services_.clock) services_.clock = &platform::Clock::system();
  startPulse();
}

LocalMCPSetupModel::~LocalMCPSetupModel() {
  if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
    leave();
  } else {
    // A program that is ending sends nothing more; the broker ends the
    // lease once the pulse stops.
    left_ = true;
    pulseCancellation_.cancel();
  }
  // The listing goes before the view of it.
  presented_.reset();
}

// ---- What the person does ----

void LocalMCPSetupModel::setCode(const QString& code) { setCodeText(code.toStdString()); }

void LocalMCPSetupModel::setCodeText(std::string code) {
  state_.setCode(std::move(code));
  publish();
}

void LocalMCPSetupModel::setToggle(const QString& kind, const QString& key, bool on) {
  if (const auto known = setupToggleKind(kind)) setToggle(*known, key.toStdString(), on);
}

void LocalMCPSetupModel::setToggle(LocalMCPSetupToggle::Kind kind, const std::string& key, bool on) {
  state_.set(kind, key, on);
  publish();
}

void LocalMCPSetupModel::choosePeriod(int index) {
  const auto& periods = LocalMCPSetupState::periods();
  if (index < 0 || size_t(index) >= periods.size()) return;
  state_.duration = periods[size_t(index)].first;
  publish();
}

void LocalMCPSetupModel::lookup() {
  if (!state_.canLookup()) return;
  state_.busy = true;
  state_.error = std::nullopt;
  publish();
  runLookup(QPointer(this), payload(setupConnectionRequest("lookup", state_.code)));
}

void LocalMCPSetupModel::approve() {
  if (!state_.canApprove()) return;
  state_.busy = true;
  state_.error = std::nullopt;
  publish();
  runDecision(QPointer(this), payload(state_.approvePayload()), &LocalMCPSetupState::approvalRefused);
}

void LocalMCPSetupModel::revoke() {
  if (!state_.showsRevoke() || !state_.canRevoke()) return;
  state_.busy = true;
  publish();
  runDecision(QPointer(this), payload(setupConnectionRequest("revoke", state_.code)),
              &LocalMCPSetupState::revokeRefused);
}

void LocalMCPSetupModel::restart() {
  if (!state_.showsRestart() || !state_.canRestart()) return;
  state_.busy = true;
  publish();
  runRestart(QPointer(this), payload(setupAction("end")));
}

void LocalMCPSetupModel::finish() { runFinish(QPointer(this), payload(setupAction("end"))); }

void LocalMCPSetupModel::leave() {
  if (left_) return;
  left_ = true;
  pulseCancellation_.cancel();
  if (services_.localMCP) sendIgnoringOutcome(services_.localMCP, payload(setupAction("end")));
}

Expected<void, std::string> LocalMCPSetupModel::present() {
  if (presented_) return {};
  if (!answers_) answers_ = std::make_unique<LocalMCPSetupAnswers>(*this);
  auto presented = platform::PresentedPanel::present(*answers_, "sheet", {});
  if (!presented) return Unexpected{presented.error()};
  presented_ = std::move(*presented);
  return {};
}

std::string LocalMCPSetupModel::presentedID() const { return presented_ ? presented_->id() : std::string(); }

// ---- The tasks ----

json::Json LocalMCPSetupModel::payload(json::Json body) const {
  return localMCPManagementPayload(body, state_.activeManagementID);
}

void LocalMCPSetupModel::publish() {
  if (presented_) presented_->refresh();
  Q_EMIT changed();
}

void LocalMCPSetupModel::startPulse() {
  pulseCancellation_.cancel();
  pulseCancellation_ = platform::CancellationToken();
  if (left_ || !services_.localMCP) return;
  runPulse(QPointer(this), pulseCancellation_);
}

// The call lives in this frame for as long as its request does, whatever
// becomes of the model that made it.
QCoro::Task<LocalMCPSetupModel::Reply> LocalMCPSetupModel::send(LocalMCP call, json::Json request) {
  if (!call) co_return Unexpected{ControllerTransportError(QuorvaneError("no broker to ask"))};
  auto asking = call(std::move(request));
  auto reply = co_await asking;
  co_return reply;
}

QCoro::Task<> LocalMCPSetupModel::sendIgnoringOutcome(LocalMCP call, json::Json request) {
  auto sending = send(std::move(call), std::move(request));
  (void)co_await sending;
}

QCoro::Task<> LocalMCPSetupModel::runLookup(QPointer<LocalMCPSetupModel> self, json::Json request) {
  auto sending = send(self->services_.localMCP, std::move(request));
  const auto reply = co_await sending;
  if (!self) co_return;
  self->state_.acceptLookup(reply ? &*reply : nullptr);
  self->publish();
}

// Approve and revoke alike: on success the sheet closes, on a refusal it
// says so.
QCoro::Task<> LocalMCPSetupModel::runDecision(QPointer<LocalMCPSetupModel> self, json::Json request,
                                              void (LocalMCPSetupState::*refused)()) {
  auto sending = send(self->services_.localMCP, std::move(request));
  const auto reply = co_await sending;
  if (!self) co_return;
  if (!reply) {
    (self->state_.*refused)();
    self->publish();
    co_return;
  }
  self->finish();
  if (!self) co_return;
  self->state_.busy = false;
  self->publish();
}

QCoro::Task<> LocalMCPSetupModel::runRestart(QPointer<LocalMCPSetupModel> self, json::Json end) {
  const LocalMCP call = self->services_.localMCP;
  auto ending = send(call, std::move(end));
  (void)co_await ending;
  if (!self) co_return;
  // A new lease is asked for without naming the old one.
  auto beginning = send(call, setupAction("begin"));
  const auto reply = co_await beginning;
  if (!self) co_return;
  self->state_.acceptRestart(reply ? &*reply : nullptr);
  const bool renewed = self->state_.preparationValid && !self->state_.error;
  self->publish();
  // A new lease gets a pulse of its own.
  if (self && renewed) self->startPulse();
}

QCoro::Task<> LocalMCPSetupModel::runFinish(QPointer<LocalMCPSetupModel> self, json::Json end) {
  auto ending = send(self->services_.localMCP, std::move(end));
  (void)co_await ending;
  if (!self) co_return;
  if (self->services_.dismiss) self->services_.dismiss();
}

QCoro::Task<> LocalMCPSetupModel::runPulse(QPointer<LocalMCPSetupModel> self, platform::CancellationToken cancellation) {
  const platform::Clock& clock = *self->services_.clock;
  for (;;) {
    if (!self || cancellation.isCancelled() || !self->state_.preparationValid) co_return;
    auto sending = send(self->services_.localMCP, self->payload(setupAction("pulse")));
    const auto reply = co_await sending;
    if (!self || cancellation.isCancelled()) co_return;
    if (!reply) {
      self->state_.expire();
      self->publish();
      co_return;
    }
    const bool slept = co_await platform::ClockSleep::forDuration(clock, kSetupPulseInterval, cancellation);
    // The sleep ends early only when cancelled.
    if (!slept) co_return;
  }
}

// ---- What the view binds to ----

QVariantMap LocalMCPSetupModel::texts() const {
  return {
      {"title", setupText("로컬 MCP 연결")},
      {"instruction", setupText("현재 MCP의 twklocal://connection 리소스에서 코드를 확인해 붙여 넣어 주세요.")},
      {"placeholder", setupText("연결 코드")},
      {"lookup", setupText("연결 확인")},
      {"approve", setupText("허용")},
      {"revoke", setupText("철회")},
      {"restart", setupText("승인 다시 준비")},
      {"cancel", setupText("취소")},
      {"period", setupText("허용 기간")},
      {"read", setupText("조회")},
      {"publish", setupText("게시")},
      {"inventory", setupText("설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)")},
      {"requirements", setupText("모드·역할·회전·작업 화면과 직접 배치·크기 편집에는 배치·크기·화면 기록 게시 세 가지를 각각 "
                                 "선택해야 합니다. 이름·단축키 게시에는 해당 조회도 필요합니다.")},
      {"publication", setupText("이 Mac에서 바뀐 해상도·배치·화면 연결 기록을 앱이 나중에 저장하면 이 책상을 따르는 Mac도 "
                                "받을 수 있습니다. 현재 목록에 없는 Mac과 나중에 연결하는 Mac, 이후 관측·앱 재시작·프로필 "
                                "선택 변경 뒤의 기록도 포함됩니다. 직접 문서 쓰기는 위 프로필에만 허용합니다.")},
      {"shortcuts", setupText("게시할 단축키")},
  };
}

QVariantList LocalMCPSetupModel::toolToggles() const {
  return setupToggleList(state_.toggles(), LocalMCPSetupToggle::Kind::tool);
}

QString LocalMCPSetupModel::sharedTitle() const {
  return QString::fromStdString(AppText::messageFormat("공유 책상 · %@", {state_.profile}));
}

QVariantList LocalMCPSetupModel::groupRows() const {
  QVariantList rows;
  for (const auto& group : LocalMCPSetupState::groups()) {
    const std::string key(group.key);
    rows.push_back(QVariantMap{{"key", QString::fromStdString(key)},
                               {"label", QString::fromStdString(localMCPSetupText(std::string(group.label)))},
                               {"read", state_.reads.count(key) != 0},
                               {"published", state_.publications.count(key) != 0}});
  }
  return rows;
}

QVariantList LocalMCPSetupModel::screenToggles() const {
  return setupToggleList(state_.toggles(), LocalMCPSetupToggle::Kind::screen);
}

QVariantList LocalMCPSetupModel::shortcutToggles() const {
  return setupToggleList(state_.toggles(), LocalMCPSetupToggle::Kind::shortcut);
}

QStringList LocalMCPSetupModel::periodOptions() const {
  QStringList options;
  for (const auto& [seconds, text] : LocalMCPSetupState::periods()) options << setupText(std::string(text).c_str());
  return options;
}

int LocalMCPSetupModel::periodIndex() const {
  const auto& periods = LocalMCPSetupState::periods();
  for (size_t i = 0; i < periods.size(); ++i) {
    if (periods[i].first == state_.duration) return int(i);
  }
  return 0;
}

}  // namespace tw

#include "moc_local_mcp_setup_model.cpp"
