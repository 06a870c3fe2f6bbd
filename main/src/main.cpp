// Varno, the main program: reads its options and starts the register's
// threads. An exception that reaches main ends the program with 1.
#include "constants.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

void usage(const char* path)
{
    std::printf("Usage : %s [COMMAND] \n", path);
    std::printf("\t-v \t- get current Varno release version\n");
    std::printf("\t-t \t- start thread test API\n");
    std::printf("\t-n \t- disable use NTPD to synchronize time\n");
    std::printf("\t-l \t- set log level [ERROR | WARNING | INFO | DEBUG]\n");
}

// The database log level named by an -l value, or 0 for an unknown name.
int logLevelByName(const char* name)
{
    static const char* const names[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i + 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool testApiEnabled = false;
    bool useNtpd = true;
    int logLevel = 2;
    int opt;
    while ((opt = getopt(argc, argv, "vtnl:")) != -1) {
        switch (opt) {
        case 'v':
            std::printf("Varno release version : %s\n", varno_cur_version.c_str());
            return 0;
        case 't':
            testApiEnabled = true;
            break;
        case 'n':
            useNtpd = false;
            break;
        case 'l':
            logLevel = logLevelByName(optarg);
            if (logLevel == 0) {
                usage(argv[0]);
                return 1;
            }
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    try {
        // The threads of the register start here as their modules arrive.
        (void)testApiEnabled;
        (void)useNtpd;
        (void)logLevel;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Unknown exception!\n");
        return 1;
    }
    return 0;
}
