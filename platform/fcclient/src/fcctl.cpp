// fcctl: sends one command to the fiscal core and prints its reply.
//   fcctl [-h host] [-p port] [-w password] [-t timeout-ms] CODE [FIELD ...]
// CODE is two hex digits. Prints "reply CC error EE" and one field per line;
// exits 0 when the reply's error is 00, 1 on an error reply, 2 on no reply.
#include "fcclient/frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static void usage()
{
    std::fprintf(stderr, "usage: fcctl [-h host] [-p port] [-w password] [-t ms] CODE [FIELD ...]\n");
}

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    std::string password = "TOVK";
    int timeoutMs = 10000;
    int opt;
    while ((opt = getopt(argc, argv, "h:p:w:t:")) != -1) {
        switch (opt) {
        case 'h': host = optarg; break;
        case 'p': port = std::atoi(optarg); break;
        case 'w': password = optarg; break;
        case 't': timeoutMs = std::atoi(optarg); break;
        default: usage(); return 2;
        }
    }
    if (optind >= argc) {
        usage();
        return 2;
    }
    char* end = nullptr;
    long code = std::strtol(argv[optind], &end, 16);
    if (!end || *end || code < 0 || code > 255) {
        usage();
        return 2;
    }
    std::vector<std::string> fields(argv + optind + 1, argv + argc);

    fcclient::Connection c;
    c.setPassword(password);
    if (!c.connect(host, static_cast<uint16_t>(port), timeoutMs)) {
        std::fprintf(stderr, "fcctl: cannot connect to %s:%d\n", host.c_str(), port);
        return 2;
    }
    fcclient::Reply r;
    if (!c.command(static_cast<uint8_t>(code), fields, r, timeoutMs)) {
        std::fprintf(stderr, "fcctl: no reply\n");
        return 2;
    }
    std::printf("reply %02X error %02X\n", r.code, r.error);
    for (const auto& f : r.fields)
        std::printf("%s\n", f.c_str());
    return r.error == 0 ? 0 : 1;
}
