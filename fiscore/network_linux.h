// TCP command server of the fiscal core (main port 50003, agent port 50004)
// and the send path of replies; the OFD link lives here too.
// The server thread only moves bytes into the receive queues; replies are
// written by the main thread through Network_Send.
//
// The OFD link: one thread asks the main cycle, through its message source
// (the relay, set as a hook), for the storage module's next message (header
// and message), sends it to the OFD server over plain TCP,
// reads the answer until the header and the receipt length it announces are
// in, and queues it for the main cycle (channel 3). The connection is made on
// the first message and kept; a changed address or port reconnects. The
// server is named by settings 77 (host name or address) and 78 (port).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class SolumBuffer;

extern uint16_t Network_TcpMainPort;   // 50003, or FISCORE_PORT
extern uint16_t Network_TcpAgentPort;  // 50004, or FISCORE_AGENT_PORT
extern SolumBuffer ofdOutBuffer;       // data for the OFD server (channel 3)

// Reads the port overrides and the listening address from the environment.
void Network_LoadEnvironment();

int Network_ServerInit(uint16_t mainPort, uint16_t agentPort);
int Network_Send(int channel, const uint8_t* bytes, uint32_t count);
// The main cycle's idle work, once per pass and from lower layers' waits (as
// the idle hook): ends an archive reading whose client left or whose time ran
// out, then yields the processor for 100 microseconds so the channel threads
// run. Main thread only.
void Network_Process();
// The same idle work without the pause, for a cycle that has input waiting.
void Network_Poll();

// ---- Hooks the core sets at start-up ----
// The link's source of messages, asked from the link thread: 0 and the
// message with its header in `buffer` (its length in `length`, which comes
// in as the room there), OFD_ASK_PENDING while the main cycle has not
// answered yet, another code when there is nothing to send; and the drop of
// a request not answered yet. Without a source the link has nothing to send.
constexpr uint32_t OFD_ASK_PENDING = 0x100;
using OfdMessageSource = uint32_t (*)(uint8_t* buffer, uint16_t* length);
using OfdAskCancel = void (*)();
void Network_SetMessageSource(OfdMessageSource ask, OfdAskCancel cancel);
// The link's wait after an answer with nothing to send, until the source may
// have something new (set at start-up). Without it the link asks again
// after 300 ms.
using OfdAwaitChange = void (*)();
void Network_SetMessageWait(OfdAwaitChange wait);
// The idle work of Network_Poll (main thread), and what ends with a client
// that left (server thread). Without them there is none.
using NetworkWork = void (*)();
void Network_SetPollWork(NetworkWork poll);
void Network_SetClientGoneWork(NetworkWork clientGone);

// Tick until which no further message is read while a receipt is awaited;
// 0: not waiting. Written by the main thread, read by the link.
extern std::atomic<uint32_t> ConfirmationTimer;

// Where the OFD server is. Written by the main thread, read by the link
// thread and command 0xA5, always under the object's own mutex. Setting a
// value other than the stored one asks the link to reconnect.
class ConnectionSettings {
public:
    std::string url();
    void url(const std::string& value);
    uint16_t port();
    void port(uint16_t value);
    bool needReset();
    void connected();
    bool checkConnected();
    void done();  // clears the reconnect request and the connected flag

private:
    std::mutex mutex_;
    std::string url_;
    uint16_t port_ = 0;
    bool needReset_ = false;
    bool connected_ = false;
};

extern ConnectionSettings ofdSettings;

constexpr uint16_t OFD_HEADER_SIZE = 30;          // the session header before each message
constexpr size_t OFD_BUFFER_SIZE = 10240;       // a message with its header, or an answer
constexpr uint32_t OFD_ANSWER_WAIT_TICKS = 500;  // for the rest of an answer once it began

void Network_SetOfd(const char* address, uint16_t port);
void Network_SetDns();
void Network_UpdateSettings();
// Network_SetOfd with the configuration's OFD server address and port, then
// Network_SetDns and Network_UpdateSettings (start-up, commands 0x11 and 0x12).
void Network_SetOfdFromConfig();
// Starts the OFD link thread (detached); -1 when it cannot be created.
int Network_ClientInit();
// For command 0xA5: 2 when no server is set; else 1 as soon as the link is
// connected, 0 after 1.5 s without.
unsigned Network_OfdConnectionState();
// The register's IPv4 addresses but 127.0.0.1, joined by "; " (bounded by
// `size`); 1 when one was found, 0 otherwise.
int Network_GetIpAddress(char* text, size_t size);

// One state of the OFD link thread (0 fetch, 1 connect, 2 send, 3 receive);
// returns the state it goes to. The thread runs it for ever; tests step it
// and play the main cycle's part (OFDRelay_ServeLink) themselves.
int Network_OfdLinkStep();
int Network_OfdLinkState();
// Tests: close the link's connection, drop its request, start over at state 0.
void Network_OfdLinkReset();
