#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/sim_home.hpp"

class QSocketNotifier;

namespace tw::platform::sim {

// How a person answers what a program shows on the simulated Mac (an alert,
// a sheet, a sign-in page). The program records what it shows as one file
// `<kind folder>/<id>.json` of the Mac's state, naming itself by "pid" and
// "start", and listens on `<run folder>/<kind folder>/<id>.sock` for one
// JSON line per connection from a process of its own user, answering with
// one line. The lines may carry secrets (a typed password, a one-time code):
// every buffer that held one is wiped.

// "<pid>-<n>", as a shown thing's id is made.
bool isShownID(std::string_view text);
// A new id of that form for this process.
std::string newShownID();

// The first members of the record of what this process shows as `id`,
// started at `start` (`stableStartOf`): "schema", "generation", "id",
// "program", "pid", "start" and "openedAt" in the Mac's wall time.
json::Json shownRecord(const SimHome& home, const std::string& id, const std::string& start);

// The listening end of what this process shows as `id` of `folder`: the
// socket `<run folder>/<folder>/<id>.sock`, whose connections `serve` takes
// one at a time from this thread's loop, until `close` (or the end of this
// object) removes it.
class AnswerListener {
 public:
  AnswerListener();
  ~AnswerListener();
  AnswerListener(const AnswerListener&) = delete;
  AnswerListener& operator=(const AnswerListener&) = delete;

  // Makes the folder private first and replaces a socket left by an ended
  // program of this id.
  Expected<void, std::string> listen(const SimHome& home, std::string_view folder, const std::string& id,
                                     std::function<void()> serve);
  // The next connection when its peer is a process of this user; an
  // invalid descriptor otherwise (the connection is dropped).
  UniqueFd accept() const;
  // May be called from inside `serve`.
  void close();

 private:
  UniqueFd fd_;
  std::string path_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Removes the record of `id` in `folder`, once nothing is shown under it.
void removeShownRecord(const SimHome& home, std::string_view folder, const std::string& id);

// One line from `fd` without its line feed, at most 64 KiB, within
// `timeoutMs` in all; the caller wipes it.
Expected<std::string> readAnswerLine(int fd, int timeoutMs);
// Writes `line` and a line feed, then wipes it; whether all of it went.
bool writeAnswerLine(int fd, std::string line);

// The records of `folder` (of the Mac's state) whose ids `isShownID` takes,
// oldest "openedAt" first, once the records of ended programs are removed
// with their sockets: nothing can ever read an answer to those.
Expected<std::vector<json::Json>> openShownRecords(const SimHome& home, std::string_view folder);

// A connection to the program that shows `id` of `folder`, checked to be
// the process its record names, with that record. `what` names the thing in
// the errors ("alert", "sign-in page").
struct ShownConnection {
  UniqueFd fd;
  json::Json record;
};
Expected<ShownConnection, std::string> connectToShown(const SimHome& home, std::string_view folder,
                                                     const std::string& id, std::string_view what);

// Sends `request` on `connection` and reads the program's reply object,
// which holds "ok" and, when that is false, "error". `what` and `id` name
// the thing in the errors.
Expected<json::Json, std::string> exchangeAnswer(int connection, std::string request, std::string_view what,
                                                 const std::string& id);

}  // namespace tw::platform::sim
