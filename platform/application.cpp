#include "platform/application.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace tw::platform {

Application::Application(QObject* parent) : QObject(parent) {}

int Application::addWindow(Window window) {
  window.id = nextWindowID_++;
  windows_.push_back(window);
  return window.id;
}

void Application::endSheet(int id, int returnCode) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
  if (it == windows_.end() || !it->sheetParent) return;
  it->sheetParent.reset();
  endedSheets_.emplace_back(id, returnCode);
}

void Application::orderOut(int id) {
  for (auto& window : windows_) {
    if (window.id == id) window.visible = false;
  }
}

void Application::runModalAlert(const std::string& message) {
  if (alertResponder) {
    alertResponder(message);
    return;
  }
  std::fprintf(stderr, "%s\n", message.c_str());
}

void Application::terminate(QObject* sender) {
  const auto reply = delegate_.shouldTerminate ? delegate_.shouldTerminate(sender) : TerminateReply::now;
  if (reply != TerminateReply::now) return;
  if (delegate_.willTerminate) delegate_.willTerminate();
  terminated_ = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

}  // namespace tw::platform
