#include "app/local_mcp/views/local_mcp_setup_state.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "bundle/app_text.hpp"
#include "bundle/text_tables.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw {
namespace {

constexpr const char* kSetupLookupFailure = "현재 연결을 확인하지 못했습니다.";
constexpr const char* kSetupApproveFailure =
    "프로필·화면·등록 또는 연결 상태가 바뀌었거나 선택한 권한이 맞지 않습니다. 연결 확인을 다시 해 주세요.";
constexpr const char* kSetupRevokeFailure = "연결을 철회하지 못했습니다.";
constexpr const char* kSetupRestartFailure =
    "승인 준비를 다시 시작하지 못했습니다. 다른 승인 창을 닫고 다시 시도해 주세요.";
constexpr const char* kSetupExpired = "승인 준비가 만료되었거나 세션 상태가 바뀌었습니다. 다시 준비해 주세요.";
constexpr const char* kSetupWorkSummary = "등록된 작업 화면 하나: %@";

// Tools that never get a toggle: they come with the capture or are asked
// for by the agent itself.
bool setupToolHidden(std::string_view tool) {
  return tool == "twk_capture_chunk" || tool == "twk_capture_release" || tool == "twk_unlock_request";
}

// A set as a JSON list, ascending by code point (std::string orders its
// bytes unsigned, and UTF-8 keeps code point order).
json::Json setupSortedList(const std::set<std::string>& items) {
  std::vector<std::string> sorted(items.begin(), items.end());
  std::sort(sorted.begin(), sorted.end());
  json::Json list = json::Json::array();
  for (auto& item : sorted) list.push_back(std::move(item));
  return list;
}

// The reply's "screens" when it is a list of maps of text to text.
std::vector<std::map<std::string, std::string>> setupScreens(const json::Json& reply) {
  const auto found = reply.find("screens");
  if (found == reply.end() || !found->is_array()) return {};
  std::vector<std::map<std::string, std::string>> screens;
  for (const auto& entry : *found) {
    if (!entry.is_object()) return {};
    std::map<std::string, std::string> screen;
    for (const auto& [key, value] : entry.items()) {
      if (!value.is_string()) return {};
      screen.emplace(key, value.get<std::string>());
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

std::optional<std::string> setupText(const json::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void setMember(std::set<std::string>& set, const std::string& key, bool on) {
  if (on) {
    set.insert(key);
  } else {
    set.erase(key);
  }
}

}  // namespace

const std::vector<LocalMCPSetupGroup>& LocalMCPSetupState::groups() {
  static const std::vector<LocalMCPSetupGroup> table = {
      {"names", "디스플레이 이름"}, {"layout", "배치"}, {"size", "화면 크기"}, {"shortcuts", "공유 단축키 7개"}};
  return table;
}

std::string LocalMCPSetupState::toolLabel(std::string_view tool) {
  static const std::map<std::string_view, std::string_view> labels = {
      {"twk_status", "연결 상태"},
      {"twk_capabilities", "콘솔 상태와 사용 가능한 기능"},
      {"twk_displays", "디스플레이 조회"},
      {"twk_display_modes", "해상도 목록"},
      {"twk_display_configure", "디스플레이 설정 변경"},
      {"twk_display_role", "디스플레이 역할 변경"},
      {"twk_display_names", "이름 조회"},
      {"twk_display_name_configure", "이름 변경"},
      {"twk_layout", "배치 조회"},
      {"twk_layout_configure", "배치 변경"},
      {"twk_text_size", "크기 단계 조회"},
      {"twk_text_size_configure", "크기 변경"},
      {"twk_individual_size", "개별 크기 사용 변경"},
      {"twk_shortcuts", "단축키 조회"},
      {"twk_shortcuts_configure", "단축키 변경"},
      {"twk_monitors", "밝기·음량 조회"},
      {"twk_monitor_configure", "밝기·음량 변경"},
      {"twk_rotation", "회전 조회"},
      {"twk_rotation_configure", "회전 변경"},
      {"twk_pointer_move", "포인터 이동"},
      {"twk_click", "클릭"},
      {"twk_scroll", "스크롤"},
      {"twk_key", "키 입력·앱 명령 실행"},
      {"twk_text", "텍스트 입력"},
      {"twk_capture", "화면 캡처와 이미지 전송"},
      {"twk_power", "전원 설정 조회"},
      {"twk_power_configure", "전원 설정 변경"},
      {"twk_notifications_dismiss", "알림 닫기"},
      {"twk_lock", "Mac 잠금"},
      {"twk_agent_mode", "모니터 절전 중 작업"},
  };
  const auto found = labels.find(tool);
  return std::string(found == labels.end() ? tool : found->second);
}

std::string_view LocalMCPSetupState::shortcutLabel(ShortcutSetting setting) {
  switch (setting) {
    case ShortcutSetting::local: return "이 Mac 화면 끄기";
    case ShortcutSetting::all: return "모든 Mac 화면 끄기";
    case ShortcutSetting::focus: return "방해금지 키";
    case ShortcutSetting::arrows: return "회전 키";
    case ShortcutSetting::reset: return "회전 복원 키";
    case ShortcutSetting::dismiss: return "알림 닫기 키";
    case ShortcutSetting::dismissControlEscape: return "알림 닫기 키 조합";
  }
  return {};
}

const std::vector<std::pair<int, std::string_view>>& LocalMCPSetupState::periods() {
  static const std::vector<std::pair<int, std::string_view>> table = {
      {0, "이 연결 동안"}, {300, "5분"}, {900, "15분"}, {3600, "1시간"}};
  return table;
}

size_t LocalMCPSetupState::graphemeCount(std::string_view text) {
  const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  size_t clusters = 0;
  while (finder.toNextBoundary() >= 0) ++clusters;
  return clusters;
}

bool LocalMCPSetupState::canLookup() const {
  return preparationValid && !busy && graphemeCount(code) == codeLength;
}

std::vector<std::string> LocalMCPSetupState::toolsWithToggles() const {
  std::vector<std::string> shown;
  for (const auto& tool : tools) {
    if (!setupToolHidden(tool)) shown.push_back(tool);
  }
  return shown;
}

bool LocalMCPSetupState::showsSharedSection() const {
  const auto& actions = LocalMCPTools::actions();
  const auto& geometry = ControlPublicationPlan::geometryActions();
  return std::any_of(tools.begin(), tools.end(), [&](const std::string& tool) {
    const auto action = actions.find(tool);
    if (action == actions.end()) return false;
    return ControlSharedGrant::group(action->second).has_value() || geometry.count(action->second) != 0;
  });
}

bool LocalMCPSetupState::showsScreens() const {
  const auto other = [](const std::set<std::string>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](const std::string& key) { return key != "shortcuts"; });
  };
  return other(reads) || other(publications);
}

std::vector<std::pair<std::string, std::string>> LocalMCPSetupState::screenEntries() const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& screen : screens) {
    const auto id = screen.find("id");
    const auto name = screen.find("name");
    std::string key = id == screen.end() ? std::string() : id->second;
    std::string label = name != screen.end() ? name->second : key;
    entries.emplace_back(std::move(key), std::move(label));
  }
  return entries;
}

std::vector<LocalMCPSetupToggle> LocalMCPSetupState::toggles() const {
  using Kind = LocalMCPSetupToggle::Kind;
  std::vector<LocalMCPSetupToggle> shown;
  if (!matched) return shown;
  for (const auto& tool : toolsWithToggles()) {
    shown.push_back({Kind::tool, tool, localMCPSetupText(toolLabel(tool)), selected.count(tool) != 0});
  }
  if (showsSharedSection()) {
    const std::string read = localMCPSetupText("조회");
    const std::string publish = localMCPSetupText("게시");
    for (const auto& group : groups()) {
      const std::string key(group.key);
      const std::string label = localMCPSetupText(std::string(group.label));
      shown.push_back({Kind::read, key, label + ": " + read, reads.count(key) != 0});
      shown.push_back({Kind::publication, key, label + ": " + publish, publications.count(key) != 0});
    }
    shown.push_back({Kind::inventory, "inventory",
                     localMCPSetupText("설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)"),
                     publications.count("inventory") != 0});
    if (showsScreens()) {
      for (auto& [key, label] : screenEntries()) {
        const bool on = chosenScreens.count(key) != 0;
        shown.push_back({Kind::screen, key, label, on});
      }
    }
    if (showsShortcuts()) {
      for (const auto setting : ShortcutSettingInfo::allCases) {
        const std::string raw(ShortcutSettingInfo::rawValue(setting));
        shown.push_back(
            {Kind::shortcut, raw, localMCPSetupText(std::string(shortcutLabel(setting))), fields.count(raw) != 0});
      }
    }
  }
  const std::string picker = localMCPSetupText("허용 기간");
  for (const auto& [seconds, text] : periods()) {
    shown.push_back({Kind::period, std::to_string(seconds), picker + ": " + localMCPSetupText(std::string(text)),
                     duration == seconds});
  }
  return shown;
}

void LocalMCPSetupState::setCode(std::string text) {
  code = std::move(text);
  matched = false;
}

void LocalMCPSetupState::setTool(const std::string& tool, bool on) {
  if (on) {
    for (auto& required : LocalMCPTools::requiredTools(tool)) selected.insert(std::move(required));
    return;
  }
  selected.erase(tool);
  for (auto it = selected.begin(); it != selected.end();) {
    if (LocalMCPTools::requiredTools(*it).count(tool) != 0) {
      it = selected.erase(it);
    } else {
      ++it;
    }
  }
}

void LocalMCPSetupState::set(LocalMCPSetupToggle::Kind kind, const std::string& key, bool on) {
  using Kind = LocalMCPSetupToggle::Kind;
  switch (kind) {
    case Kind::tool: setTool(key, on); return;
    case Kind::read: setMember(reads, key, on); return;
    case Kind::publication: setMember(publications, key, on); return;
    case Kind::inventory: setMember(publications, "inventory", on); return;
    case Kind::screen: setMember(chosenScreens, key, on); return;
    case Kind::shortcut: setMember(fields, key, on); return;
    case Kind::period:
      // A picker has no "off": choosing an option is the one change.
      if (on) {
        for (const auto& [seconds, text] : periods()) {
          if (std::to_string(seconds) == key) duration = seconds;
        }
      }
      return;
  }
}

json::Json LocalMCPSetupState::approvePayload() const {
  json::Json payload = json::Json::object();
  payload["action"] = "approve";
  payload["connectionId"] = code;
  payload["durationSeconds"] = duration == 0 ? json::Json(nullptr) : json::Json(duration);
  payload["screens"] = setupSortedList(chosenScreens);
  payload["sharedPublications"] = setupSortedList(publications);
  payload["sharedReads"] = setupSortedList(reads);
  payload["shortcutFields"] = setupSortedList(fields);
  payload["tools"] = setupSortedList(selected);
  return payload;
}

void LocalMCPSetupState::acceptLookup(const json::Json* reply) {
  busy = false;
  const auto connection = reply ? setupText(*reply, "connectionId") : std::nullopt;
  if (!connection || *connection != code) {
    matched = false;
    error = std::string(kSetupLookupFailure);
    return;
  }
  screens = setupScreens(*reply);
  profile = setupText(*reply, "profileName").value_or("");
  workSummary = std::nullopt;
  if (const auto work = reply->find("workDisplay"); work != reply->end()) {
    // In the Mac's language: the sheet shows it as it is.
    if (const auto uuid = setupText(*work, "uuid")) workSummary = AppText::messageFormat(kSetupWorkSummary, {*uuid});
  }
  emptyChoices();
  matched = true;
}

void LocalMCPSetupState::approvalRefused() {
  matched = false;
  error = std::string(kSetupApproveFailure);
  busy = false;
}

void LocalMCPSetupState::revokeRefused() {
  error = std::string(kSetupRevokeFailure);
  busy = false;
}

void LocalMCPSetupState::expire() {
  preparationValid = false;
  matched = false;
  emptyChoices();
  error = std::string(kSetupExpired);
}

void LocalMCPSetupState::acceptRestart(const json::Json* reply) {
  busy = false;
  const auto id = reply ? setupText(*reply, "managementId") : std::nullopt;
  if (!id) {
    error = std::string(kSetupRestartFailure);
    return;
  }
  preparationValid = true;
  activeManagementID = *id;
  matched = false;
  emptyChoices();
  error = std::nullopt;
}

void LocalMCPSetupState::emptyChoices() {
  selected.clear();
  reads.clear();
  publications.clear();
  chosenScreens.clear();
  fields.clear();
}

std::string localMCPSetupText(const std::string& key) {
  return TextTables::main().lookup(TextTables::Table::messages, key);
}

json::Json localMCPManagementPayload(const json::Json& payload, const std::string& managementID) {
  std::map<std::string, json::Json> sorted;
  for (const auto& [key, value] : payload.items()) sorted.emplace(key, value);
  sorted["managementId"] = managementID;
  json::Json written = json::Json::object();
  for (auto& [key, value] : sorted) written[key] = std::move(value);
  return written;
}

}  // namespace tw
