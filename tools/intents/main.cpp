#include "tools/intents/intent_host.hpp"

int main(int argc, char** argv) { return tw::intentHostMain(argc, argv); }
