#pragma once

#include <filesystem>

namespace tw {

// The login item that the platform starts when the user logs in: it opens
// the background agent beside it in the main application, without bringing
// it to the front, and quits. It reads no file, option, environment variable
// or dictionary key: whoever starts it cannot choose what it opens, which
// follows only from where its own executable lies.
struct LoginLauncher {
  // Where the agent lies inside the main application bundle.
  static constexpr const char* backgroundAgentPath = "Contents/Library/LoginItems/Tarnwick Background.app";

  // The agent's bundle for a launcher bundle at `launcherBundle`: four
  // components removed (the launcher's bundle name, "LoginItems", "Library"
  // and "Contents") leave the main application, to which the agent's path is
  // appended. A launcher at another depth names another folder, whose open
  // then fails.
  static std::filesystem::path backgroundAgent(const std::filesystem::path& launcherBundle);

  // The program's entry. Arguments, standard input and the environment are
  // ignored. Ends with status 0 once the agent is open (started now or
  // running already); on failure writes the system's description and a line
  // feed to standard error and ends at once with status 1, with no shutdown.
  static int main(int argc, char** argv);
};

}  // namespace tw
