// TCP command server. One client of the main port is served at a time; the
// agent port listens but is not accepted. Both bind to loopback unless
// FISCORE_LISTEN_ADDR names another address (service use): the main program
// is the only regular client.
#include "network_linux.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "solum_buffer.h"
#include "solum_socket.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

uint16_t Network_TcpMainPort = 50003;
uint16_t Network_TcpAgentPort = 50004;
SolumBuffer ofdOutBuffer(50000);

namespace {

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
                int n = server->readTimeout(buf, sizeof buf, 0, 5000);
                if (n <= 0)
                    continue;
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
        CLOG(LOG_INFO, "close accept socket");
        server->closeClientSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

int serverSend(ServerTCPSocket* server, const uint8_t* bytes, uint32_t count)
{
    CLOG(LOG_INFO, "send bytes %u", count);
    static int maskState = 0;
    CommandBuffer_LogMasked(__func__, __LINE__, bytes, count, maskState);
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

void Network_Process() { std::this_thread::sleep_for(std::chrono::microseconds(100)); }
