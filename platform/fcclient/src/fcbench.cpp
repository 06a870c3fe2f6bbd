// fcbench: round-trip time of a one-field command over TCP.
//   fcbench [-h host] [-p port] [-n count] [-c code]
// Sends `count` commands (default code 65, a no-operation, with one field)
// one after another and prints the median, 90th percentile and maximum.
#include "fcclient/frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    int count = 200;
    int code = 0x65;
    int opt;
    while ((opt = getopt(argc, argv, "h:p:n:c:")) != -1) {
        switch (opt) {
        case 'h': host = optarg; break;
        case 'p': port = std::atoi(optarg); break;
        case 'n': count = std::atoi(optarg); break;
        case 'c': code = static_cast<int>(std::strtol(optarg, nullptr, 16)); break;
        default: std::fprintf(stderr, "usage: fcbench [-h host] [-p port] [-n count] [-c code]\n"); return 2;
        }
    }
    fcclient::Connection c;
    if (!c.connect(host, static_cast<uint16_t>(port), 5000)) {
        std::fprintf(stderr, "fcbench: cannot connect\n");
        return 2;
    }
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        fcclient::Reply r;
        auto t0 = std::chrono::steady_clock::now();
        if (!c.command(static_cast<uint8_t>(code), {"1"}, r, 5000)) {
            std::fprintf(stderr, "fcbench: no reply to command %d\n", i);
            return 1;
        }
        auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
    std::printf("commands %d  median %.0f us  p90 %.0f us  max %.0f us\n", count, at(0.5), at(0.9), us.back());
    return 0;
}
