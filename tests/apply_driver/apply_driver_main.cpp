// The controller of a desk as a process of its own: the central model of the
// Mac of $HOME, with the other Macs as its peers, reads every Mac in full and
// then either prints the arrangement it shows or applies one from a file.
//
//   tw_apply_driver --helper PATH [--peer ADDRESS]... read
//       prints {"screens": [...]}, the canvas after the read
//   tw_apply_driver --helper PATH [--peer ADDRESS]... apply FILE
//       FILE holds a JSON array of screens; applies it as the user's save
//       does and prints {"result": true|false, "error": text|null, "status": text}
//
// Exits 0 when it printed its line, 1 when the read failed, 2 on a usage error.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"

namespace {

struct DriverArguments {
  std::string helper;
  std::vector<std::string> peers;
  std::string mode;
  std::string file;
};

bool parseDriverArguments(int argc, char** argv, DriverArguments& out) {
  std::vector<std::string> words(argv + 1, argv + argc);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--helper" && i + 1 < words.size()) {
      out.helper = words[++i];
    } else if (words[i] == "--peer" && i + 1 < words.size()) {
      out.peers.push_back(words[++i]);
    } else if (out.mode.empty()) {
      out.mode = words[i];
    } else if (out.file.empty()) {
      out.file = words[i];
    } else {
      return false;
    }
  }
  if (out.helper.empty()) return false;
  return out.mode == "read" ? out.file.empty() : out.mode == "apply" && !out.file.empty();
}

tw::json::Json optionalText(const std::optional<std::string>& text) {
  return text ? tw::json::Json(*text) : tw::json::Json(nullptr);
}

QCoro::Task<int> drive(tw::QuorvaneModel& model, DriverArguments arguments) {
  const tw::ControlContext context;
  auto read = co_await model.readState(true, context);
  if (!read) {
    std::cerr << "reading the Macs failed: " << read.error().errorDescription() << "\n";
    co_return 1;
  }
  model.accept(*read, true, model.wallDate());
  if (arguments.mode == "read") {
    tw::json::Json screens = tw::json::Json::array();
    for (const auto& screen : model.screens.get()) screens.push_back(screen.toJson());
    std::cout << tw::json::Json{{"screens", screens}}.dump() << std::endl;
    co_return 0;
  }

  std::ifstream in(arguments.file);
  const auto listed = tw::json::Json::parse(in, nullptr, false);
  if (!listed.is_array()) {
    std::cerr << arguments.file << ": not a JSON array of screens\n";
    co_return 2;
  }
  tw::LayoutApplyRequest request;
  for (const auto& screen : listed) request.screens.push_back(tw::Screen::fromJson(screen));
  request.remember = true;
  const bool result = co_await model.apply(std::move(request), context);
  std::cout << tw::json::Json{{"result", result},
                              {"error", optionalText(model.error.get())},
                              {"status", model.status.get()}}
                   .dump()
            << std::endl;
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  DriverArguments arguments;
  if (!parseDriverArguments(argc, argv, arguments)) {
    std::cerr << "usage: tw_apply_driver --helper PATH [--peer ADDRESS]... read | apply FILE\n";
    return 2;
  }
  int code = 0;
  {
    tw::QuorvaneModel model(arguments.helper);
    std::vector<tw::Peer> peers;
    for (const auto& address : arguments.peers) peers.emplace_back(address, address);
    model.peers = peers;
    code = QCoro::waitFor(drive(model, arguments));
    model.helperSessions.close();
  }
  tw::SSHConnections::shared().close();
  return code;
}
