#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/shortcut_setting.hpp"

namespace tw {

// One shared-desk group an agent may read or publish.
struct LocalMCPSetupGroup {
  std::string_view key;
  std::string_view label;
};

// One toggle of the approval's choices as the person sees it: what it
// switches (its kind and key), its label and whether it is on. The period
// picker's options are listed the same way, one on at a time.
struct LocalMCPSetupToggle {
  enum class Kind { tool, read, publication, inventory, screen, shortcut, period };
  Kind kind = Kind::tool;
  std::string key;
  std::string label;
  bool on = false;
};

// The approval sheet's state as a plain value: what the person typed and
// chose, what the broker's replies told, and the rules that join them. The
// view model owns one and runs the requests; everything here is pure, so a
// trial copy can show what a click would do before it is made.
struct LocalMCPSetupState {
  // The length of a connection ID, in user-perceived characters.
  static constexpr size_t codeLength = 22;

  std::vector<std::string> tools;  // offered by the broker, in its order
  std::string activeManagementID;
  bool preparationValid = true;
  std::string code;
  bool matched = false;
  std::set<std::string> selected;
  std::set<std::string> reads;
  std::set<std::string> publications;
  std::vector<std::map<std::string, std::string>> screens;
  std::set<std::string> chosenScreens;
  std::set<std::string> fields;
  int duration = 0;  // seconds; 0: as long as the connection lasts
  std::string profile;
  std::optional<std::string> workSummary;
  bool busy = false;
  std::optional<std::string> error;

  // ---- Constant tables ----
  static const std::vector<LocalMCPSetupGroup>& groups();
  // The toggle's label of `tool`: the table's, or the name itself.
  static std::string toolLabel(std::string_view tool);
  static std::string_view shortcutLabel(ShortcutSetting setting);
  // The period picker's options: seconds and the option's text.
  static const std::vector<std::pair<int, std::string_view>>& periods();
  // The number of user-perceived characters of a UTF-8 text.
  static size_t graphemeCount(std::string_view text);

  // ---- What the person can press ----
  bool canLookup() const;
  bool canApprove() const { return preparationValid && matched && !selected.empty() && !busy; }
  bool showsRevoke() const { return matched; }
  bool canRevoke() const { return !busy; }
  bool showsRestart() const { return !preparationValid; }
  bool canRestart() const { return !busy; }
  bool codeEditable() const { return preparationValid; }

  // ---- What the choices show (only while matched) ----
  // The tools that get a toggle, in the broker's order.
  std::vector<std::string> toolsWithToggles() const;
  bool showsSharedSection() const;
  bool showsPublicationCaption() const { return !publications.empty(); }
  bool showsScreens() const;
  bool showsShortcuts() const { return publications.count("shortcuts") != 0; }
  // The key and label of each offered screen.
  std::vector<std::pair<std::string, std::string>> screenEntries() const;
  // Every toggle shown now, top to bottom, the period's options last; none
  // unless matched. A group row's toggles read "<label>: 조회" and
  // "<label>: 게시", so they never meet a tool's label.
  std::vector<LocalMCPSetupToggle> toggles() const;

  // ---- Edits ----
  // Every change of the code hides the choices.
  void setCode(std::string text);
  // Turning a tool on adds the tools it requires; turning one off removes
  // the selected tools that require it.
  void setTool(const std::string& tool, bool on);
  void set(LocalMCPSetupToggle::Kind kind, const std::string& key, bool on);

  // ---- Requests and replies ----
  // The "approve" request without its "managementId", every set sorted.
  json::Json approvePayload() const;
  // Takes a lookup's reply (none: the request failed) as the code now
  // stands; ends the lookup.
  void acceptLookup(const json::Json* reply);
  // The approval request was refused: the choices hide, kept until the
  // next lookup empties them.
  void approvalRefused();
  // The revocation was refused: the choices stay.
  void revokeRefused();
  // The management lease is gone: the choices are emptied and the code row
  // is disabled until a restart.
  void expire();
  // A restart's begin reply; ends the restart either way.
  void acceptRestart(const json::Json* reply);
  void emptyChoices();
};

// The sheet's own text `key` (its Korean literal) in the user's language,
// from the "Messages" table; the key itself where the table has none.
std::string localMCPSetupText(const std::string& key);

// `payload` with "managementId" added and its keys sorted by code point, as
// the broker's management requests are written.
json::Json localMCPManagementPayload(const json::Json& payload, const std::string& managementID);

}  // namespace tw
