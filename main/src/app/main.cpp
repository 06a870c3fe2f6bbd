// Varno, the main program: builds the Menu, reads its options and starts the
// register's threads. An exception that reaches main ends the program with 1.
#include "constants.h"
#include "menu.h"
#include "threads.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Threads may already use the Menu: the process ends without destroying it.
[[noreturn]] void endNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // The whole object graph exists before the options are read.
        std::unique_ptr<Menu> menu = std::make_unique<Menu>();
        int opt;
        while ((opt = getopt(argc, argv, "vtnl:")) != -1) {
            switch (opt) {
            case 'v':
                menu.reset();
                std::printf("Varno release version : %s\n", varno_cur_version.c_str());
                return 0;
            case 't':
                menu->testApiEnabled = true;
                break;
            case 'n':
                menu->useNtpd = false;
                break;
            case 'l':
                if (!menu->updateLogLevel(optarg)) {
                    menu.reset();
                    usage(argv[0]);
                    return 1;
                }
                break;
            default:
                menu.reset();
                usage(argv[0]);
                return 1;
            }
        }
        // Ends the process itself once threads run: they share the Menu to the end.
        threads_init(*menu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
        endNow(1);
    } catch (...) {
        std::fprintf(stderr, "Unknown exception!\n");
        endNow(1);
    }
    return 0;
}
