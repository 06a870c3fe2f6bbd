// fcbench: round-trip time of a one-field command over TCP, or whole receipts.
//   fcbench [-h host] [-p port] [-n count] [-c code]
//   fcbench -r [-P pid] [-h host] [-p port] [-n count]
// Without -r: sends `count` commands (default code 65, a no-operation, with
// one field) one after another and prints the median, 90th percentile and
// maximum. With -r: runs `count` sale receipts (open, one position, subtotal,
// cash payment, close) on a core whose shift is open, and prints receipts per
// second and, given the core's pid, its CPU time per receipt.
#include "cpu_seconds.h"
#include "fcclient/frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool step(fcclient::Connection& c, uint8_t code, const std::vector<std::string>& fields)
{
    fcclient::Reply r;
    if (!c.command(code, fields, r, 20000)) {
        std::fprintf(stderr, "fcbench: no reply to %02X\n", code);
        return false;
    }
    if (r.error != 0) {
        std::fprintf(stderr, "fcbench: %02X answered %02X\n", code, r.error);
        return false;
    }
    return true;
}

int receipts(fcclient::Connection& c, int count, int pid)
{
    const std::string goods = "\x92\xae\xa2\xa0\xe0";     // "Товар" in CP866
    const std::string cashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов"
    double cpu0 = pid > 0 ? cpuSeconds(pid) : 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!step(c, 0x30, {"2", "1", cashier}) || !step(c, 0x42, {goods, "", "1.5", "10.00", "0"}) ||
            !step(c, 0x44, {}) || !step(c, 0x47, {"0", "20.00"}) || !step(c, 0x31, {"", "", "", "Shop"}))
            return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("receipts %d  %.1f receipts/s", count, count / secs);
    if (pid > 0)
        std::printf("  fiscore CPU %.2f ms/receipt", 1000.0 * (cpuSeconds(pid) - cpu0) / count);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    int count = 200;
    int code = 0x65;
    bool wholeReceipts = false;
    int pid = 0;
    int opt;
    while ((opt = getopt(argc, argv, "h:p:n:c:rP:")) != -1) {
        switch (opt) {
        case 'r': wholeReceipts = true; break;
        case 'P': pid = std::atoi(optarg); break;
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
    if (wholeReceipts)
        return receipts(c, count, pid);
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
