// statbench: round trips of the status command (0x00) over a plain socket.
//   statbench [-p port] [-n count] [-P pid] [-e] [-i]
//   statbench [-p port] -o seconds
// Prints the median and 90th percentile in microseconds and, given the
// server's pid, its CPU time (user + system) per command. With -e the server
// is an echo: the frame's own bytes coming back end the round trip, so the
// same frame is timed against a server that does nothing with it. With -i
// the commands are the information requests in turn (0x01 to 0x06 with each
// of their request numbers, and the clock, 0x13) instead of the status.
// With -o it waits, up to the seconds given, until the storage module holds
// no message for the OFD (0x78 7), prints the seconds it waited and the
// messages waiting at its start and at its end, and exits 0, or 1 when
// messages were still waiting.
#include "cpu_seconds.h"
#include "fcclient/frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Every information request: the code and its one field (none for 0x04, 0x13).
std::vector<std::pair<uint8_t, std::vector<std::string>>> informationRequests()
{
    std::vector<std::pair<uint8_t, std::vector<std::string>>> all;
    const std::pair<uint8_t, int> numbered[] = {{0x01, 18}, {0x02, 71}, {0x03, 2}, {0x05, 9}, {0x06, 2}};
    for (const auto& [code, last] : numbered)
        for (int n = 1; n <= last; ++n)
            all.push_back({code, {std::to_string(n)}});
    all.push_back({0x04, {}});
    all.push_back({0x13, {}});
    return all;
}

// One round trip; false when the link broke. The core's reply goes to
// `reply` when one is given.
bool roundTrip(int fd, const std::string& frame, bool echo, fcclient::Reply* reply = nullptr)
{
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        return false;
    std::string in;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        in.append(buf, static_cast<size_t>(n));
        if (echo) {
            if (in.size() >= frame.size())
                return true;
            continue;
        }
        fcclient::Reply got;
        size_t used = 0;
        if (fcclient::parseReply(in, got, used) == fcclient::ParseResult::Ok) {
            if (reply)
                *reply = got;
            return true;
        }
    }
}

// Polls the messages waiting for the OFD until none is left or `seconds`
// have passed; 0 when none is left. A poll every 200 ms: the core's CPU per
// status command would weigh in the figure measured around the wait if it
// were asked more often.
int waitForOfd(int fd, int seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    std::string first;
    for (int i = 0;; ++i) {
        fcclient::Reply r;
        const std::string frame = fcclient::buildFrame("TOVK", static_cast<uint8_t>(0x21 + i % 90), 0x78, {"7"});
        if (!roundTrip(fd, frame, false, &r) || r.error != 0 || r.fields.size() < 3) {
            std::fprintf(stderr, "statbench: no count of the OFD's messages\n");
            return 1;
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (first.empty())
            first = r.fields[2];
        const bool none = r.fields[2] == "0";
        if (none || std::chrono::steady_clock::now() >= until) {
            std::printf("%.1f %s %s\n", waited, first.c_str(), r.fields[2].c_str());
            return none ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    int count = 500;
    int pid = 0;
    int ofdSeconds = -1;
    bool echo = false, information = false;
    int opt;
    while ((opt = getopt(argc, argv, "p:n:P:eio:")) != -1) {
        switch (opt) {
        case 'p': port = std::atoi(optarg); break;
        case 'n': count = std::atoi(optarg); break;
        case 'P': pid = std::atoi(optarg); break;
        case 'e': echo = true; break;
        case 'i': information = true; break;
        case 'o': ofdSeconds = std::atoi(optarg); break;
        default:
            std::fprintf(stderr, "usage: statbench [-p port] [-n count] [-P pid] [-e] [-i] | [-p port] -o seconds\n");
            return 2;
        }
    }
    int fd = connectTo(port);
    if (fd < 0 || count < 1) {
        std::fprintf(stderr, "statbench: cannot connect\n");
        return 2;
    }
    if (ofdSeconds >= 0) {
        const int rc = waitForOfd(fd, ofdSeconds);
        ::close(fd);
        return rc;
    }
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    const double cpu0 = pid > 0 ? cpuSeconds(pid) : 0;
    const auto requests = informationRequests();
    for (int i = 0; i < count; ++i) {
        static const std::pair<uint8_t, std::vector<std::string>> status{0x00, {}};
        const auto& [code, fields] = information ? requests[static_cast<size_t>(i) % requests.size()] : status;
        const std::string frame = fcclient::buildFrame("TOVK", static_cast<uint8_t>(0x21 + i % 90), code, fields);
        auto t0 = std::chrono::steady_clock::now();
        if (!roundTrip(fd, frame, echo)) {
            std::fprintf(stderr, "statbench: no reply to command %d\n", i);
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const double cpu = pid > 0 ? cpuSeconds(pid) - cpu0 : 0;
    ::close(fd);
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%.1f %.1f", at(0.5), at(0.9));
    if (pid > 0)
        std::printf(" %.1f", 1e6 * cpu / count);
    std::printf("\n");
    return 0;
}
