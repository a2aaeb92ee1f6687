// Tarnwick Login: the login item that opens the background agent without
// activating it, then quits.

#include "tools/launcher/login_launcher.hpp"

int main(int argc, char** argv) { return tw::LoginLauncher::main(argc, argv); }
