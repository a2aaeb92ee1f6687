#include <unistd.h>

#include <QByteArray>

#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

void setFlag(json::Json& dictionary, const char* key, bool value) { dictionary["dict"][key] = {{"bool", value}}; }

// A session of another user of this Mac (the login window's, or a second
// user logged in behind ours): its own user id, session id and audit id.
json::Json otherUserSession(bool onConsole) { return consoleSession(::geteuid() == 0 ? 501 : 0, 100100, onConsole); }

bool isOurSession(const json::Json& session) {
  if (!session.is_object()) return false;
  const auto user = session.value("dict", json::Json::object()).value("kCGSSessionUserIDKey", json::Json());
  return user == json::Json{{"int", static_cast<int64_t>(::geteuid())}};
}

// Whether this user's session holds the console (locked or not).
bool onConsole(const json::Json& session) {
  if (!isOurSession(session)) return false;
  return session.value("dict", json::Json::object()).value("kCGSSessionOnConsoleKey", json::Json()) ==
         json::Json{{"bool", true}};
}

json::Json& userList(json::Json& console) {
  json::Json& users = console["consoleUsers"];
  if (!users.is_object() || !users.contains("array") || !users["array"].is_array()) {
    users = {{"array", json::Json::array()}};
  }
  return users["array"];
}

// The console users list the session that owns the console first, with the
// same keys as its own dictionary; other users logged in follow it.
void mirrorSession(json::Json& console) {
  // A copy: adding a member to the document may move the others.
  const json::Json session = console["session"];
  if (!session.is_object()) return;
  json::Json& users = userList(console);
  if (users.empty()) {
    users.push_back(session);
  } else {
    users[0] = session;
  }
}

// The system changes the seed with every change of the console users; here
// it counts up as a big-endian 32-bit number.
void advanceSeed(json::Json& console) {
  uint32_t seed = 0;
  const json::Json& stored = console["consoleUsersSeed"];
  if (stored.is_object() && stored.contains("data") && stored["data"].is_string()) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(stored["data"].get<std::string>()));
    if (bytes.size() == 4) {
      for (const char byte : bytes) seed = (seed << 8) | static_cast<uint8_t>(byte);
    }
  }
  ++seed;
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(seed >> (8 * (3 - i)));
  console["consoleUsersSeed"] = {{"data", bytes.toBase64().toStdString()}};
}

// A script: an array of {"read": <member>, "value": <the member's form or null>}.
Expected<json::Json> readScript(const std::string& path) {
  const auto text = readFileContents(path);
  if (!text) return Unexpected{text.error()};
  const auto script = json::Json::parse(*text, nullptr, false);
  if (!script.is_array()) return Unexpected{std::string("a script is a JSON array")};
  for (const json::Json& entry : script) {
    if (!entry.is_object() || !entry.contains("read") || !entry["read"].is_string() ||
        !SimConsole::isSource(entry["read"].get<std::string>()) || !entry.contains("value")) {
      return Unexpected{std::string("each script entry names a source in \"read\" and gives a \"value\"")};
    }
    const json::Json& value = entry["value"];
    if (value.is_null()) continue;
    if (entry["read"] == "secureEventInput") {
      if (!value.is_boolean()) return Unexpected{std::string("secureEventInput is a plain boolean")};
      continue;
    }
    try {
      plainValue(value);
    } catch (const json::DecodeError& e) {
      return Unexpected{std::string("a script value: ") + e.what()};
    }
  }
  return script;
}

std::optional<bool> onOff(const CommandArgs& args) {
  if (args.positional.size() != 2) return std::nullopt;
  if (args.positional[1] == "on") return true;
  if (args.positional[1] == "off") return false;
  return std::nullopt;
}

}  // namespace

// lock: the screen locks; unlock: the user unlocks it at the Mac, on the
// console (our session comes back if there was none, or another user's);
// switch-session: our session leaves the console; login-window: the console
// belongs to another user's session; absent: there is no session at all;
// two-users on|off: a second user is logged in behind ours, or not;
// secure-input on|off; lock-delay MS: how long a lock the login framework
// was asked for takes to show; script FILE: overrides of the next reads.
Outcome consoleChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.empty()) return Outcome::usage("lock, unlock, login-window, switch-session, absent, two-users, ...?");
  const std::string& change = words[0];
  const bool toggles = change == "two-users" || change == "secure-input";
  std::optional<bool> on;
  json::Json script;
  std::optional<uint64_t> lockDelay;
  if (change == "lock-delay") {
    lockDelay = words.size() == 2 ? parseUnsigned(words[1], 3'600'000) : std::nullopt;
    if (!lockDelay) return Outcome::usage("lock-delay <ms>");
  } else if (toggles) {
    on = onOff(args);
    if (!on) return Outcome::usage(change + " on|off");
  } else if (change == "script") {
    if (words.size() != 2) return Outcome::usage("script FILE");
    auto read = readScript(words[1]);
    if (!read) return Outcome::usage(read.error());
    script = std::move(*read);
  } else if (words.size() != 1) {
    return Outcome::usage("console " + change + " takes no more words");
  }

  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (!transaction->has("console")) transaction->create("console", initialConsoleDocument());
  auto document = transaction->edit("console");
  if (!document) return Outcome::refused(document.error());
  json::Json& console = **document;
  const json::Json usersBefore = console["consoleUsers"];
  // A person's change of the session overtakes a lock still being confirmed
  // (erased before any member is held: erasing moves the others).
  if (change != "lock-delay" && change != "script" && !toggles) console.erase("pendingLock");
  json::Json& session = console["session"];
  const bool oursBefore = onConsole(session);
  if (change == "lock-delay") {
    console["lockFacility"]["confirmAfterMs"] = *lockDelay;
  } else if (change == "unlock") {
    if (!isOurSession(session)) session = defaultConsoleSession();
    setFlag(session, "CGSSessionScreenIsLocked", false);
    setFlag(session, "kCGSSessionOnConsoleKey", true);
    console["consoleLocked"] = {{"bool", false}};
  } else if (change == "absent") {
    session = nullptr;
  } else if (change == "login-window") {
    session = otherUserSession(true);
  } else if (change == "lock" || change == "switch-session") {
    if (!session.is_object()) return Outcome::refused("there is no session");
    if (change == "lock") {
      setFlag(session, "CGSSessionScreenIsLocked", true);
      console["consoleLocked"] = {{"bool", true}};
    } else {
      setFlag(session, "kCGSSessionOnConsoleKey", false);
    }
  } else if (change == "two-users") {
    json::Json& users = userList(console);
    if (*on && users.size() < 2) users.push_back(otherUserSession(false));
    if (!*on && users.size() > 1) users.erase(users.begin() + 1, users.end());
  } else if (change == "secure-input") {
    console["secureEventInput"] = *on;
  } else if (change == "script") {
    console["script"] = script;
  } else {
    return Outcome::usage("no console change " + change);
  }
  mirrorSession(console);
  if (console["consoleUsers"] != usersBefore) advanceSeed(console);
  const bool oursAfter = onConsole(console["session"]);
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  // The running processes hear our session leave the console or come back.
  if (oursBefore != oursAfter) {
    const char* event = oursAfter ? "sessionDidBecomeActive" : "sessionDidResignActive";
    if (auto sent = announce(home, kWorkspaceAnnouncement, {{"event", event}}); !sent) {
      return Outcome::refused(sent.error());
    }
  }
  return Outcome::done({{"console", change}}, "console: " + change);
}

}  // namespace tw::platform::sim
