#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/input/notification_kind.hpp"

namespace tw {

// Decides whether an action of a notification element closes it: the close
// names for a single notification, the clear-all names for a stack, built in
// for several languages and completed by the notification centre's own
// wording. Action names and descriptions come from another program: they are
// compared as data and never logged. Immutable once made, so any thread may
// ask.
class NotificationActionVocabulary {
 public:
  // The built-in names and the notification centre's translations for the
  // user's preferred languages, when its bundle is there.
  NotificationActionVocabulary();
  // The same with the translations of the bundle at `notificationCenterBundle`
  // (none: the built-in names alone), looked up for `languages` in order.
  NotificationActionVocabulary(const std::optional<std::string>& notificationCenterBundle,
                               const std::vector<std::string>& languages);

  // Compatibility-decomposed, without diacritics, case-folded and recomposed,
  // with every run of white space made one space and none at the ends, so
  // that width, case, accents and spacing never decide a match.
  static std::string normalize(std::string_view text);

  // The title of a custom action, whose raw name is several lines: the rest
  // of its first "Name:" line, trimmed; none without such a line.
  static std::optional<std::string> embeddedName(std::string_view rawAction);

  // Whether the action closes an element of `kind`: its description, else
  // the name embedded in it, else the raw name, is one of the kind's names.
  bool isDismissAction(std::string_view rawAction, const std::optional<std::string>& description,
                       NotificationKind kind) const;

 private:
  std::unordered_set<std::string> closeNames_;
  std::unordered_set<std::string> clearAllNames_;
};

}  // namespace tw
