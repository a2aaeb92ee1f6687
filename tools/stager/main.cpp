// Tarnwick Updater: downloads and unpacks one update archive for the
// self-update, and never installs or runs anything.

#include "tools/stager/stager_command.hpp"

int main(int argc, char** argv) { return tw::StagerCommand::main(argc, argv); }
