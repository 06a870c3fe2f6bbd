// fcctl: sends one command to the fiscal core and prints its reply.
//   fcctl [-h host] [-p port] [-w password] [-t timeout-ms] CODE [FIELD ...]
// CODE is two hex digits. Fields are typed in UTF-8 and sent in CP866, the
// protocol's code page; reply fields are shown in UTF-8 (-r sends and shows
// bytes as they are). Prints "reply CC error EE" and one field per line
// (an error's description goes to standard error);
// exits 0 when the reply's error is 00, 1 on an error reply, 2 on no reply.
#include "fcclient/codepage.h"
#include "fcclient/frame.h"
#include "fcclient/texts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static void usage()
{
    std::fprintf(stderr, "usage: fcctl [-r] [-h host] [-p port] [-w password] [-t ms] CODE [FIELD ...]\n");
}

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    std::string password = "TOVK";
    int timeoutMs = 10000;
    bool raw = false;
    int opt;
    while ((opt = getopt(argc, argv, "rh:p:w:t:")) != -1) {
        switch (opt) {
        case 'r': raw = true; break;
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
    if (!raw)
        for (auto& f : fields)
            f = fcclient::toCp866(f);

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
        std::printf("%s\n", raw ? f.c_str() : fcclient::fromCp866(f).c_str());
    if (r.error != 0)
        std::fprintf(stderr, "fcctl: command %02X (%s): error %02X (%s)\n", r.code, fcclient::CommandText(r.code),
                     r.error, fcclient::ErrorText(r.error));
    return r.error == 0 ? 0 : 1;
}
