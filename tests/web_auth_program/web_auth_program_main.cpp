// A program that opens one sign-in page in the web-authentication session
// and reports how it ended, for the tests that answer the page from outside
// the program as a person's browser would.
//
//   tw_web_auth_program [--url U] [--scheme S] [--ephemeral] [--anchor N]
//
// Opens `U` (by default "https://account.example/app/connect") on the Mac
// of $HOME, coming back to scheme `S` (by default "tarnwick"), prints
// "shown" once it is open, then one JSON line when it ends: the callback
// address ("callbackURL") or the error ("error"). A page that cannot be
// opened prints {"startError": ...} and exits 1.

#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/security/web_authentication_session.hpp"

int main(int argc, char** argv) {
  QCoreApplication loop(argc, argv);
  std::string url = "https://account.example/app/connect";
  std::string scheme = "tarnwick";
  bool ephemeral = false;
  std::optional<int> anchor;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--url" && hasValue) {
      url = argv[++i];
    } else if (word == "--scheme" && hasValue) {
      scheme = argv[++i];
    } else if (word == "--ephemeral") {
      ephemeral = true;
    } else if (word == "--anchor" && hasValue) {
      anchor = std::stoi(argv[++i]);
    } else {
      return 64;
    }
  }
  using tw::platform::WebAuthenticationSession;
  auto session = WebAuthenticationSession::make([](WebAuthenticationSession::Ending ending) {
    tw::json::Json line = tw::json::Json::object();
    line["callbackURL"] = ending.callbackURL ? tw::json::Json(*ending.callbackURL) : tw::json::Json();
    line["error"] = ending.error ? tw::json::Json(*ending.error) : tw::json::Json();
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  if (auto started = session->start(url, scheme, ephemeral, anchor); !started) {
    std::printf("%s\n", tw::json::Json{{"startError", started.error()}}.dump().c_str());
    return 1;
  }
  std::printf("shown\n");
  std::fflush(stdout);
  return loop.exec();
}
