#include "app/remote_mac/views/remote_external_enrollment_sheet.hpp"

#include <set>
#include <utility>

#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"
#include "bundle/text_tables.hpp"
#include "platform/mac/apps/pasteboard.hpp"
#include "platform/mac/apps/presented_panel.hpp"

namespace tw {
namespace {

using Phase = RemoteExternalEnrollmentPresentation::Phase;

constexpr const char* kTitle = "외부 MCP 연결";
constexpr const char* kCardPrompt = "외부 Mac의 공개 연결 정보를 붙여 넣어 주세요.";
constexpr const char* kSharedApproval = "공유 책상 접근을 별도로 승인";
constexpr const char* kBegin = "기기를 확인하고 연결 준비";
constexpr const char* kCompare = "두 Mac에서 공개 키 지문을 직접 비교해 주세요.";
constexpr const char* kRequestPrompt = "외부 Mac에서 확인 후 표시된 서명 요청을 붙여 넣어 주세요.";
constexpr const char* kSubmit = "요청 확인 및 승인…";
constexpr const char* kSealedPrompt = "밀봉 응답을 같은 외부 Mac 세션에 붙여 넣어 주세요.";
constexpr const char* kClose = "닫기";
constexpr const char* kThisMac = "이 Mac";
constexpr const char* kOutsideMac = "외부 Mac";
constexpr const char* kCopyChallenge = "공개 확인 정보 복사";
constexpr const char* kCopySealed = "밀봉 응답 복사";

QString sheetText(const char* key) { return QString::fromStdString(remoteExternalEnrollmentText(key)); }

enum class SheetButton { begin, copyChallenge, submit, copySealed, close };

struct SheetButtonShown {
  SheetButton button;
  std::string title;
  bool enabled = true;
};

// What a step button allows, from the texts and choices it looks at.
bool beginAllowed(bool working, const QString& card, const std::set<std::string>& caps) {
  return !working && !card.isEmpty() && !caps.empty();
}
bool submitAllowed(bool working, const QString& request) { return !working && !request.isEmpty(); }

}  // namespace

const std::vector<RemoteExternalEnrollmentChoice>& remoteExternalEnrollmentChoices() {
  static const std::vector<RemoteExternalEnrollmentChoice> rows{
      {"status.read", "연결 상태 조회"},
      {"control.read", "기능·콘솔 상태 조회"},
      {"display.read", "디스플레이 조회"},
      {"display.write", "디스플레이 설정"},
      {"power.read", "전원 설정 조회"},
      {"power.write", "전원 설정 변경"},
      {"power.lock", "화면 잠금"},
      {"notification.dismiss", "떠 있는 알림 닫기"},
      {"agent.mode", "모니터 절전 중 작업"},
      {"input.control", "클릭·키보드 입력"},
      {"screen.view", "화면 보기"},
      {"settings.read", "이름·단축키 조회"},
      {"settings.write", "이름·단축키 설정"},
  };
  return rows;
}

std::string remoteExternalEnrollmentText(const std::string& key) {
  return TextTables::main().lookup(TextTables::Table::messages, key);
}

RemoteExternalEnrollmentSheet::RemoteExternalEnrollmentSheet(
    std::unique_ptr<RemoteExternalEnrollmentPresentation> enrollment, std::function<void()> dismiss, QObject* parent)
    : QObject(parent), enrollment_(std::move(enrollment)), dismiss_(std::move(dismiss)) {
  connect(enrollment_.get(), &RemoteExternalEnrollmentPresentation::changed, this, [this] {
    Q_EMIT changed();
    if (presented_) presented_->refresh();
  });
}

RemoteExternalEnrollmentSheet::~RemoteExternalEnrollmentSheet() {
  // Leaving the screen, however it happens, ends the attempt and its child.
  presented_.reset();
  enrollment_->cancel();
}

QObject* RemoteExternalEnrollmentSheet::enrollmentObject() const { return enrollment_.get(); }

QVariantMap RemoteExternalEnrollmentSheet::texts() const {
  return {{"title", sheetText(kTitle)},
          {"cardPrompt", sheetText(kCardPrompt)},
          {"sharedApproval", sheetText(kSharedApproval)},
          {"begin", sheetText(kBegin)},
          {"compare", sheetText(kCompare)},
          {"requestPrompt", sheetText(kRequestPrompt)},
          {"submit", sheetText(kSubmit)},
          {"sealedPrompt", sheetText(kSealedPrompt)},
          {"close", sheetText(kClose)},
          {"thisMac", sheetText(kThisMac)},
          {"outsideMac", sheetText(kOutsideMac)},
          {"copyChallenge", sheetText(kCopyChallenge)},
          {"copySealed", sheetText(kCopySealed)}};
}

QVariantList RemoteExternalEnrollmentSheet::choices() const {
  QVariantList rows;
  for (const auto& row : remoteExternalEnrollmentChoices()) {
    rows.push_back(QVariantMap{{"name", QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size()))},
                               {"label", QString::fromStdString(remoteExternalEnrollmentText(std::string(row.label)))}});
  }
  return rows;
}

bool RemoteExternalEnrollmentSheet::canBegin() const {
  return beginAllowed(enrollment_->working(), enrollment_->card(), enrollment_->caps());
}

bool RemoteExternalEnrollmentSheet::canSubmit() const {
  return submitAllowed(enrollment_->working(), enrollment_->request());
}

void RemoteExternalEnrollmentSheet::copy(const QString& frame) {
  if (enrollment_->working()) return;
  // The frame holds no line end of its own: the copy ends with exactly one.
  (void)platform::Pasteboard::clear();
  (void)platform::Pasteboard::putPlainText((frame + '\n').toStdString());
}

void RemoteExternalEnrollmentSheet::copyChallenge() { copy(enrollment_->challenge()); }
void RemoteExternalEnrollmentSheet::copySealed() { copy(enrollment_->sealed()); }

void RemoteExternalEnrollmentSheet::close() {
  enrollment_->cancel();
  if (closed_) return;
  closed_ = true;
  if (dismiss_) dismiss_();
}

Expected<void, std::string> RemoteExternalEnrollmentSheet::present() {
  if (presented_) return {};
  auto presented = platform::PresentedPanel::present(*this, "sheet", {});
  if (!presented) return Unexpected{presented.error()};
  presented_ = std::move(*presented);
  return {};
}

std::string RemoteExternalEnrollmentSheet::presentedID() const { return presented_ ? presented_->id() : std::string(); }

namespace {

std::vector<SheetButtonShown> sheetButtons(Phase phase, bool working, bool canBegin, bool canSubmit) {
  std::vector<SheetButtonShown> shown;
  switch (phase) {
    case Phase::card: shown.push_back({SheetButton::begin, remoteExternalEnrollmentText(kBegin), canBegin}); break;
    case Phase::request:
      shown.push_back({SheetButton::copyChallenge, remoteExternalEnrollmentText(kCopyChallenge), !working});
      shown.push_back({SheetButton::submit, remoteExternalEnrollmentText(kSubmit), canSubmit});
      break;
    case Phase::sealed:
      shown.push_back({SheetButton::copySealed, remoteExternalEnrollmentText(kCopySealed), !working});
      break;
    case Phase::closed: break;
  }
  shown.push_back({SheetButton::close, remoteExternalEnrollmentText(kClose), true});
  return shown;
}

// The labels of the switches, in the sheet's order: the rows, then the
// shared-desk switch.
std::vector<std::string> switchLabels() {
  std::vector<std::string> labels;
  for (const auto& row : remoteExternalEnrollmentChoices()) {
    labels.push_back(remoteExternalEnrollmentText(std::string(row.label)));
  }
  labels.push_back(remoteExternalEnrollmentText(kSharedApproval));
  return labels;
}

}  // namespace

platform::PanelControls RemoteExternalEnrollmentSheet::controls() const {
  const auto& model = *enrollment_;
  platform::PanelControls controls;
  controls.message = remoteExternalEnrollmentText(kTitle);
  for (auto& shown : sheetButtons(model.phase(), model.working(), canBegin(), canSubmit())) {
    controls.buttons.push_back({std::move(shown.title), shown.enabled});
  }
  switch (model.phase()) {
    case Phase::card: {
      controls.informativeText = remoteExternalEnrollmentText(kCardPrompt);
      controls.fields.push_back({remoteExternalEnrollmentText(kCardPrompt), false});
      const auto labels = switchLabels();
      const auto& rows = remoteExternalEnrollmentChoices();
      for (size_t i = 0; i < rows.size(); ++i) {
        controls.switches.push_back({labels[i], model.caps().count(std::string(rows[i].name)) != 0});
      }
      controls.switches.push_back({labels.back(), model.sharedApproval()});
      break;
    }
    case Phase::request:
      controls.informativeText = remoteExternalEnrollmentText(kCompare) + "\n" + remoteExternalEnrollmentText(kThisMac) +
                                 ": " + model.hostFingerprint().toStdString() + "\n" +
                                 remoteExternalEnrollmentText(kOutsideMac) + ": " +
                                 model.controllerFingerprint().toStdString() + "\n" +
                                 model.challenge().toStdString();
      controls.fields.push_back({remoteExternalEnrollmentText(kRequestPrompt), false});
      break;
    case Phase::sealed:
      controls.informativeText = remoteExternalEnrollmentText(kSealedPrompt) + "\n" + model.sealed().toStdString();
      break;
    case Phase::closed: break;
  }
  controls.note = model.messageText().toStdString();
  return controls;
}

Expected<bool, std::string> RemoteExternalEnrollmentSheet::answer(const platform::AlertAnswer& answer) {
  auto& model = *enrollment_;
  // First on copies: every name must be found and every control enabled,
  // or nothing changes.
  QString card = model.card();
  QString request = model.request();
  std::set<std::string> caps = model.caps();
  bool shared = model.sharedApproval();
  const bool working = model.working();
  const std::string cardLabel = remoteExternalEnrollmentText(kCardPrompt);
  const std::string requestLabel = remoteExternalEnrollmentText(kRequestPrompt);
  for (const auto& [label, text] : answer.fields) {
    const bool isCard = model.phase() == Phase::card && label == cardLabel;
    const bool isRequest = model.phase() == Phase::request && label == requestLabel;
    if (!isCard && !isRequest) return Unexpected{"no field \"" + label + "\""};
    if (working) return Unexpected{"the field \"" + label + "\" is disabled"};
    (isCard ? card : request) = QString::fromStdString(text);
  }
  if (!answer.switches.empty() && model.phase() != Phase::card) {
    return Unexpected{"no switch \"" + answer.switches.front().first + "\""};
  }
  const auto labels = switchLabels();
  const auto& rows = remoteExternalEnrollmentChoices();
  for (const auto& [name, on] : answer.switches) {
    auto place = platform::findLabelled(labels, name, "switch");
    if (!place) return Unexpected{place.error()};
    if (working) return Unexpected{"the switch \"" + name + "\" is disabled"};
    if (*place == rows.size()) {
      shared = on;
    } else if (on) {
      caps.insert(std::string(rows[*place].name));
    } else {
      caps.erase(std::string(rows[*place].name));
    }
  }
  const auto buttons =
      sheetButtons(model.phase(), working, beginAllowed(working, card, caps), submitAllowed(working, request));
  std::vector<std::string> titles;
  for (const auto& shown : buttons) titles.push_back(shown.title);
  auto place = platform::findLabelled(titles, answer.button, "button");
  if (!place) return Unexpected{place.error()};
  if (!buttons[*place].enabled) return Unexpected{"the button \"" + answer.button + "\" is disabled"};

  if (model.phase() == Phase::card) {
    model.setCard(card);
    for (const auto& row : rows) model.setCapability(QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size())), caps.count(std::string(row.name)) != 0);
    model.setSharedApproval(shared);
  } else if (model.phase() == Phase::request) {
    model.setRequest(request);
  }
  switch (buttons[*place].button) {
    case SheetButton::begin: model.begin(); return false;
    case SheetButton::copyChallenge: copyChallenge(); return false;
    case SheetButton::submit: model.submit(); return false;
    case SheetButton::copySealed: copySealed(); return false;
    case SheetButton::close: close(); return true;
  }
  return false;
}

}  // namespace tw

#include "moc_remote_external_enrollment_sheet.cpp"
