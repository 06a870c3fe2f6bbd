// TCP command server of the fiscal core (main port 50003, agent port 50004)
// and the send path of replies; the OFD link lives here too.
// The server thread only moves bytes into the receive queues; replies are
// written by the main thread through Network_Send.
#pragma once
#include <cstdint>

class SolumBuffer;

extern uint16_t Network_TcpMainPort;   // 50003, or FISCORE_PORT
extern uint16_t Network_TcpAgentPort;  // 50004, or FISCORE_AGENT_PORT
extern SolumBuffer ofdOutBuffer;       // data for the OFD server (channel 3)

// Reads the port overrides and the listening address from the environment.
void Network_LoadEnvironment();

int Network_ServerInit(uint16_t mainPort, uint16_t agentPort);
int Network_Send(int channel, const uint8_t* bytes, uint32_t count);
void Network_Process();
