#include "app/input/notification_action_vocabulary.hpp"

#include <QList>
#include <QString>
#include <filesystem>
#include <map>

#include "base/blank_text.hpp"
#include "base/text_pieces.hpp"
#include "bundle/strings_file.hpp"
#include "bundle/text_tables.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

constexpr const char* kBuiltInCloseNames[] = {"Close",  "Dismiss", "닫기",      "閉じる", "关闭",
                                              "關閉",   "Fermer",  "Schließen", "Cerrar", "Chiudi"};
constexpr const char* kBuiltInClearAllNames[] = {"Clear All",
                                                 "Clear All Notifications",
                                                 "모두 지우기",
                                                 "모든 알림 지우기",
                                                 "すべて消去",
                                                 "通知をすべて消去",
                                                 "全部清除",
                                                 "清除所有通知",
                                                 "Tout effacer",
                                                 "Effacer toutes les notifications",
                                                 "Alle löschen",
                                                 "Alle Mitteilungen löschen",
                                                 "Borrar todo",
                                                 "Borrar todas las notificaciones",
                                                 "Cancella tutto",
                                                 "Cancella tutte le notifiche"};

// The bundle's default table in the first of `languages` it offers; none
// when it offers none or that table is malformed.
std::optional<std::map<std::string, std::string>> defaultTable(const std::string& bundle,
                                                               const std::vector<std::string>& languages) {
  std::error_code error;
  if (!std::filesystem::is_directory(bundle, error)) return std::nullopt;
  for (const std::string& language : languages) {
    const std::string path = bundle + "/Contents/Resources/" + language + ".lproj/Localizable.strings";
    if (!std::filesystem::is_regular_file(path, error)) continue;
    const auto bytes = platform::readFileContents(path);
    if (!bytes) return std::nullopt;
    return StringsFile::parse(*bytes);
  }
  return std::nullopt;
}

// The translation of `key`, or the key itself.
std::string translated(const std::optional<std::map<std::string, std::string>>& table, const std::string& key) {
  if (!table) return key;
  const auto found = table->find(key);
  return found == table->end() ? key : found->second;
}

std::optional<std::string> systemNotificationCenterBundle() {
  auto path = platform::macPath("/System/Library/CoreServices/NotificationCenter.app");
  if (!path) return std::nullopt;
  return *path;
}

}  // namespace

NotificationActionVocabulary::NotificationActionVocabulary()
    : NotificationActionVocabulary(systemNotificationCenterBundle(), TextTables::preferredLanguages("en")) {}

NotificationActionVocabulary::NotificationActionVocabulary(const std::optional<std::string>& notificationCenterBundle,
                                                           const std::vector<std::string>& languages) {
  std::vector<std::string> close(std::begin(kBuiltInCloseNames), std::end(kBuiltInCloseNames));
  std::vector<std::string> clearAll(std::begin(kBuiltInClearAllNames), std::end(kBuiltInClearAllNames));
  if (notificationCenterBundle) {
    const auto table = defaultTable(*notificationCenterBundle, languages);
    close.push_back(translated(table, "Close"));
    clearAll.push_back(translated(table, "Clear All"));
    clearAll.push_back(translated(table, "Clear All Notifications"));
  }
  for (const auto& name : close) closeNames_.insert(normalize(name));
  for (const auto& name : clearAll) clearAllNames_.insert(normalize(name));
}

std::string NotificationActionVocabulary::normalize(std::string_view text) {
  const QString decomposed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_KD);
  QString unmarked;
  for (const char32_t c : decomposed.toUcs4()) {
    if (QChar::category(c) != QChar::Mark_NonSpacing) unmarked += QString::fromUcs4(&c, 1);
  }
  const QByteArray folded = unmarked.toCaseFolded().normalized(QString::NormalizationForm_C).toUtf8();
  std::string joined;
  for (const std::string& piece : whiteSpaceSeparatedPieces(std::string_view(folded.constData(), folded.size()))) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

std::optional<std::string> NotificationActionVocabulary::embeddedName(std::string_view rawAction) {
  constexpr std::string_view kPrefix = "Name:";
  size_t start = 0;
  while (start <= rawAction.size()) {
    const size_t end = std::min(rawAction.find('\n', start), rawAction.size());
    const std::string_view line = rawAction.substr(start, end - start);
    if (line.starts_with(kPrefix)) return trimmedText(line.substr(kPrefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

bool NotificationActionVocabulary::isDismissAction(std::string_view rawAction,
                                                   const std::optional<std::string>& description,
                                                   NotificationKind kind) const {
  const auto& names = kind == NotificationKind::stack ? clearAllNames_ : closeNames_;
  if (description && names.contains(normalize(*description))) return true;
  if (const auto embedded = embeddedName(rawAction); embedded && names.contains(normalize(*embedded))) return true;
  return names.contains(normalize(rawAction));
}

}  // namespace tw
