// Tarnwick Local MCP Bridge: started by a local MCP client, it relays the
// client's lines to the background agent's local control socket and the
// agent's messages back.

#include "tools/bridge/local_mcp_bridge.hpp"

int main(int argc, char**) { return tw::LocalMCPBridge::main(argc); }
