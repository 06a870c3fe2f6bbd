// TCP command server. One client of the main port is served at a time; the
// agent port listens but is not accepted. Both bind to loopback unless
// FISCORE_LISTEN_ADDR names another address (service use): the main program
// is the only regular client.
//
// OFD link: a state machine (fetch, connect, send, receive) run by its own
// thread. It keeps the message it sends apart from the answer it reads, so a
// message waiting for its receipt can always be sent again unchanged. It
// shares with the main thread only the message source (the relay's request
// box, through its hook), the answer queue, the connection settings and
// ConfirmationTimer, each synchronised.
#include "network_linux.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "non_volatile_memory.h"
#include "solum_buffer.h"
#include "solum_socket.h"
#include "timer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <system_error>
#include <thread>

uint16_t Network_TcpMainPort = 50003;
uint16_t Network_TcpAgentPort = 50004;
SolumBuffer ofdOutBuffer(50000);
ConnectionSettings ofdSettings;
std::atomic<uint32_t> ConfirmationTimer{0};

namespace {

// The core's hooks (see network_linux.h). Atomic only so that a test may set
// them while an older thread still runs.
std::atomic<OfdMessageSource> g_askMessage{nullptr};
std::atomic<OfdAskCancel> g_cancelAsk{nullptr};
std::atomic<OfdAwaitChange> g_awaitChange{nullptr};
std::atomic<NetworkWork> g_pollWork{nullptr};
std::atomic<NetworkWork> g_clientGoneWork{nullptr};

constexpr uint32_t NO_MESSAGE = 1;  // what the link gets without a source

void runWork(const std::atomic<NetworkWork>& work)
{
    if (NetworkWork w = work.load())
        w();
}

ServerTCPSocket cashSocket;
ServerTCPSocket agentSocket;
std::string g_listenAddr = "127.0.0.1";

uint16_t envPort(const char* name, uint16_t def)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return def;
    long p = std::strtol(v, nullptr, 10);
    return (p > 0 && p < 65536) ? static_cast<uint16_t>(p) : def;
}

void serverThreadFunction(ServerTCPSocket* server, int channel)
{
    uint8_t buf[512];
    int maskState = 0;
    for (;;) {
        try {
            server->accept();
            CLOG(LOG_INFO, "server accept client");
            maskState = 0;
            for (;;) {
                // The wait ends with bytes or the client's end (its close, or
                // the main thread dropping it after a failed reply): nothing
                // else is due on this thread, so it has no time limit.
                int n = server->readWait(buf, sizeof buf);
                c_log_release();
                // The line is written with the main thread's first line of
                // the bytes (it takes the hold), before the main thread next
                // sleeps, or when this thread's next wait ends: off the path
                // from the bytes to their reader.
                c_log_hold();
                CLOG(LOG_INFO, "read bytes %u", static_cast<unsigned>(n));
                CommandBuffer_LogMasked(__func__, __LINE__, buf, static_cast<size_t>(n), maskState);
                while (mutexTcpCallback(buf, static_cast<uint32_t>(n), channel) != 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        } catch (const SolumException& e) {
            if (e.message != "Error recv packet server shutdown")
                CLOG(LOG_ERROR, "%s", e.message.c_str());
        } catch (const std::exception& e) {
            CLOG(LOG_ERROR, "%s", e.what());
        } catch (...) {
            CLOG(LOG_ERROR, "unknown error");
        }
        c_log_release();
        CLOG(LOG_INFO, "close accept socket");
        server->closeClientSocket();
        runWork(g_clientGoneWork);  // an archive reading of that client ends with it
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

int serverSend(ServerTCPSocket* server, const uint8_t* bytes, uint32_t count)
{
    CLOG(LOG_INFO, "send bytes %u", count);
    static int maskState = 0;
    CommandBuffer_LogMasked(__func__, __LINE__, bytes, count, maskState);
    c_log_flush();  // held lines reach the file before the bytes leave
    try {
        int n = server->write(bytes, count);
        if (n < static_cast<int>(count)) {
            CLOG(LOG_ERROR, "sended %u bytes only", static_cast<unsigned>(n));
            return n;
        }
        return n;
    } catch (const SolumException& e) {
        CLOG(LOG_ERROR, "%s", e.message.empty() ? "unknown error" : e.message.c_str());
    } catch (...) {
        CLOG(LOG_ERROR, "unknown error");
    }
    server->closeClientSocket();
    return -1;
}

} // namespace

void Network_LoadEnvironment()
{
    Network_TcpMainPort = envPort("FISCORE_PORT", 50003);
    Network_TcpAgentPort = envPort("FISCORE_AGENT_PORT", 50004);
    const char* addr = std::getenv("FISCORE_LISTEN_ADDR");
    if (addr && *addr)
        g_listenAddr = addr;
}

int Network_ServerInit(uint16_t mainPort, uint16_t agentPort)
{
    try {
        cashSocket.listen(mainPort, g_listenAddr.c_str());
        agentSocket.listen(agentPort, g_listenAddr.c_str());
        std::thread(serverThreadFunction, &cashSocket, static_cast<int>(Network_SocketCashSoft)).detach();
        return 0;
    } catch (const SolumException& e) {
        c_log("serverInit", __LINE__, LOG_ERROR, "%s", e.message.c_str());
    } catch (const std::exception& e) {
        c_log("serverInit", __LINE__, LOG_ERROR, "%s", e.what());
    } catch (...) {
        c_log("serverInit", __LINE__, LOG_ERROR, "unknown error");
    }
    return -1;
}

int Network_Send(int channel, const uint8_t* bytes, uint32_t count)
{
    switch (channel) {
    case Network_SocketCashSoft: return serverSend(&cashSocket, bytes, count);
    case Network_SocketAgent: return serverSend(&agentSocket, bytes, count);
    case Network_SocketOfd: return static_cast<int>(ofdOutBuffer.write(bytes, count));
    default: return -1;
    }
}

void Network_SetMessageSource(OfdMessageSource ask, OfdAskCancel cancel)
{
    g_askMessage.store(ask);
    g_cancelAsk.store(cancel);
}

void Network_SetMessageWait(OfdAwaitChange wait) { g_awaitChange.store(wait); }

void Network_SetPollWork(NetworkWork poll) { g_pollWork.store(poll); }

void Network_SetClientGoneWork(NetworkWork clientGone) { g_clientGoneWork.store(clientGone); }

void Network_Poll() { runWork(g_pollWork); }

void Network_Process()
{
    Network_Poll();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// ---- OFD connection settings ----

std::string ConnectionSettings::url()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return url_;
}

void ConnectionSettings::url(const std::string& value)
{
    std::lock_guard<std::mutex> lk(mutex_);
    if (value != url_)
        needReset_ = true;
    url_ = value;
}

uint16_t ConnectionSettings::port()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return port_;
}

void ConnectionSettings::port(uint16_t value)
{
    std::lock_guard<std::mutex> lk(mutex_);
    if (value != port_)
        needReset_ = true;
    port_ = value;
}

bool ConnectionSettings::needReset()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return needReset_;
}

void ConnectionSettings::connected()
{
    std::lock_guard<std::mutex> lk(mutex_);
    connected_ = true;
}

bool ConnectionSettings::checkConnected()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return connected_;
}

void ConnectionSettings::done()
{
    std::lock_guard<std::mutex> lk(mutex_);
    needReset_ = false;
    connected_ = false;
}

void Network_SetOfd(const char* address, uint16_t port)
{
    ofdSettings.url(address ? address : "");
    ofdSettings.port(port);
}

void Network_SetDns() {}
void Network_UpdateSettings() {}

void Network_SetOfdFromConfig()
{
    const char* text = reinterpret_cast<const char*>(config + CONFIG_OFD_ADDRESS);
    std::string address(text, strnlen(text, CONFIG_OFD_ADDRESS_WIDTH));
    uint16_t port = static_cast<uint16_t>(config[CONFIG_OFD_PORT] | (config[CONFIG_OFD_PORT + 1] << 8));
    Network_SetOfd(address.c_str(), port);
    Network_SetDns();
    Network_UpdateSettings();
}

// ---- OFD link ----

namespace {

enum LinkState { LINK_FETCH = 0, LINK_CONNECT = 1, LINK_SEND = 2, LINK_RECEIVE = 3 };

constexpr long OFD_CONNECT_TIMEOUT_US = 1500000;
constexpr long OFD_READ_TIMEOUT_US = 100000;
constexpr uint32_t OFD_ANSWER_MAX = 9999;  // what channel 3 takes

ClientTCPSocket g_ofdSocket;
int g_linkState = LINK_FETCH;
bool g_linkOpen = false;
uint8_t g_message[OFD_BUFFER_SIZE];
uint16_t g_messageSize = 0;
uint8_t g_answer[OFD_BUFFER_SIZE];
size_t g_answerSize = 0;
uint32_t g_answerDeadline = 0;

bool ticksPassed(uint32_t deadline) { return static_cast<int32_t>(Timer_GetCounter() - deadline) >= 0; }

void closeLink()
{
    g_ofdSocket.close();
    g_linkOpen = false;
}

// An answer that cannot be used is dropped with the connection (what is left
// of it would be read as the next answer); the message goes again when its
// receipt is overdue.
int dropAnswer()
{
    g_answerSize = 0;
    closeLink();
    return LINK_FETCH;
}

// The message comes from the main cycle, which owns the module and the
// register's state; the link never reads either.
int fetchStep()
{
    if (CommandBuffer_AnyWaiting())
        Timer_Delay(10);
    uint16_t size = OFD_BUFFER_SIZE;
    OfdMessageSource ask = g_askMessage.load();
    uint32_t r = ask ? ask(g_message, &size) : NO_MESSAGE;
    if (r == 0) {
        g_messageSize = size;
        CLOG(LOG_INFO, "size_r %d", static_cast<int>(size));
        return LINK_SEND;
    }
    if (r != OFD_ASK_PENDING) {
        // Nothing to send: asked again once the source may have something.
        OfdAwaitChange wait = g_awaitChange.load();
        if (ask && wait)
            wait();
        else
            Timer_Delay(30);
    }
    return LINK_FETCH;
}

int connectStep()
{
    ofdOutBuffer.clear();
    ofdSettings.done();
    CLOG(LOG_DEBUG, "trying connect to ofd");
    const std::string url = ofdSettings.url();
    const uint16_t port = ofdSettings.port();
    closeLink();
    try {
        g_ofdSocket.connectTimeout(url.c_str(), port, OFD_CONNECT_TIMEOUT_US);
        g_linkOpen = true;
        ofdSettings.connected();
        CLOG(LOG_INFO, "connected to OFD server port:%d server:%s", static_cast<int>(port), url.c_str());
        return LINK_SEND;
    } catch (const SolumException& e) {
        c_log("connet_ofd", __LINE__, LOG_ERROR, "%s", e.message.empty() ? "unknown error" : e.message.c_str());
    } catch (...) {
        c_log("connet_ofd", __LINE__, LOG_ERROR, "unknown error");
    }
    closeLink();
    Timer_Delay(100);
    return LINK_CONNECT;
}

int sendStep()
{
    // The connection is made on the first message and again after a change.
    if (ofdSettings.needReset() || !g_linkOpen)
        return LINK_CONNECT;
    try {
        size_t done = 0;
        while (done < g_messageSize)
            done += static_cast<size_t>(g_ofdSocket.write(g_message + done, g_messageSize - done));
        g_answerSize = 0;
        return LINK_RECEIVE;
    } catch (const SolumException& e) {
        c_log("send_data_ofd", __LINE__, LOG_ERROR, "%s", e.message.empty() ? "unknown error" : e.message.c_str());
    } catch (...) {
        c_log("send_data_ofd", __LINE__, LOG_ERROR, "unknown error");
    }
    closeLink();
    return LINK_CONNECT;
}

// Hands a whole answer to the main cycle once the header and the receipt
// length it announces are in.
int answerStep()
{
    if (g_answerSize < OFD_HEADER_SIZE)
        return LINK_RECEIVE;
    const size_t need = OFD_HEADER_SIZE + static_cast<size_t>(g_answer[24] | (g_answer[25] << 8));
    if (need > OFD_ANSWER_MAX) {
        CLOG(LOG_ERROR, "OFD answer of %u bytes is too large; dropped", static_cast<unsigned>(need));
        return dropAnswer();
    }
    if (g_answerSize < need)
        return LINK_RECEIVE;
    if (g_answerSize > need)
        CLOG(LOG_WARN, "%u bytes after the OFD answer dropped", static_cast<unsigned>(g_answerSize - need));
    c_log("read_data_ofd", __LINE__, LOG_ERROR, "read data from OFD server %u", static_cast<unsigned>(need));
    c_logb("read_data_ofd", __LINE__, LOG_DEBUG, g_answer, need);
    const int r = mutexTcpCallback(g_answer, static_cast<uint32_t>(need), Network_SocketOfd);
    g_answerSize = 0;
    if (r != 0) {
        CLOG(LOG_ERROR, "OFD answer of %u bytes not handed over; sending the message again",
             static_cast<unsigned>(need));
        Timer_Delay(10);
        return LINK_SEND;
    }
    return LINK_FETCH;
}

int receiveStep()
{
    if (ofdSettings.needReset()) {
        g_answerSize = 0;
        return LINK_CONNECT;
    }
    ssize_t n = 0;
    try {
        n = g_ofdSocket.readTimeout(g_answer + g_answerSize, OFD_BUFFER_SIZE - g_answerSize, 0, OFD_READ_TIMEOUT_US);
    } catch (const SolumException& e) {
        c_log("read_data_ofd", __LINE__, LOG_ERROR, "%s", e.message.empty() ? "unknown error" : e.message.c_str());
        g_answerSize = 0;
        closeLink();
        Timer_Delay(100);
        return LINK_CONNECT;
    } catch (...) {
        c_log("read_data_ofd", __LINE__, LOG_ERROR, "unknown error");
        g_answerSize = 0;
        closeLink();
        Timer_Delay(100);
        return LINK_CONNECT;
    }
    if (n > 0) {
        if (g_answerSize == 0)
            g_answerDeadline = Timer_GetCounter() + OFD_ANSWER_WAIT_TICKS;
        g_answerSize += static_cast<size_t>(n);
        return answerStep();
    }
    if (g_answerSize > 0) {
        // The rest of a begun answer has its own, shorter wait.
        if (!ticksPassed(g_answerDeadline))
            return LINK_RECEIVE;
        if (g_answerSize < OFD_HEADER_SIZE)
            CLOG(LOG_ERROR, "OFD answer of %u bytes is shorter than its header; dropped",
                 static_cast<unsigned>(g_answerSize));
        else
            CLOG(LOG_ERROR, "OFD answer incomplete: %u of %u bytes; dropped", static_cast<unsigned>(g_answerSize),
                 static_cast<unsigned>(OFD_HEADER_SIZE + (g_answer[24] | (g_answer[25] << 8))));
        return dropAnswer();
    }
    Timer_Delay(10);
    const uint32_t deadline = ConfirmationTimer.load();
    if (deadline == 0 || ticksPassed(deadline))
        return LINK_SEND;
    return LINK_RECEIVE;
}

void ofdThreadFunction()
{
    for (;;)
        Network_OfdLinkStep();
}

} // namespace

int Network_OfdLinkStep()
{
    switch (g_linkState) {
    case LINK_FETCH: g_linkState = fetchStep(); break;
    case LINK_CONNECT: g_linkState = connectStep(); break;
    case LINK_SEND: g_linkState = sendStep(); break;
    default: g_linkState = receiveStep(); break;
    }
    return g_linkState;
}

int Network_OfdLinkState() { return g_linkState; }

void Network_OfdLinkReset()
{
    closeLink();
    if (OfdAskCancel cancel = g_cancelAsk.load())
        cancel();
    g_linkState = LINK_FETCH;
    g_messageSize = 0;
    g_answerSize = 0;
}

int Network_ClientInit()
{
    try {
        std::thread(ofdThreadFunction).detach();
        return 0;
    } catch (const std::exception& e) {
        c_log("clientInit", __LINE__, LOG_ERROR, "%s", e.what());
    }
    return -1;
}

unsigned Network_OfdConnectionState()
{
    unsigned state = 0;
    if (ofdSettings.url().empty() || ofdSettings.port() == 0) {
        state = 2;
    } else {
        for (int i = 0; i < 150; ++i) {
            if (ofdSettings.checkConnected()) {
                state = 1;
                break;
            }
            Timer_Delay(1);
        }
    }
    return state;
}

namespace {

// One search of the interface list: 1 found, 0 none, -1 list unreadable.
int searchAddresses(std::string& out)
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return -1;
    for (struct ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const struct sockaddr_in* a = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
        if (!::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) || std::strcmp(text, "127.0.0.1") == 0)
            continue;
        if (!out.empty())
            out += "; ";
        out += text;
    }
    ::freeifaddrs(list);
    return out.empty() ? 0 : 1;
}

} // namespace

int Network_GetIpAddress(char* text, size_t size)
{
    if (!text || size == 0)
        return 0;
    text[0] = '\0';
    std::string found;
    for (int search = 0; search < 5 && found.empty(); ++search) {
        if (search > 0)
            Timer_Delay(100);
        int r = -1;
        for (int attempt = 0; attempt < 5 && r < 0; ++attempt) {
            if (attempt > 0)
                Timer_Delay(100);
            found.clear();
            r = searchAddresses(found);
        }
    }
    if (found.empty())
        return 0;
    std::snprintf(text, size, "%s", found.c_str());
    return 1;
}
