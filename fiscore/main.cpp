// fiscore: the fiscal core. Options "vd": -v prints the version and exits,
// -d sends printed output to the text file "printer_UTF8.txt" instead of the
// printer. Otherwise it starts its services and runs the main cycle for ever.
#include "cycle.h"
#include "heatprint.h"
#include "version.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "vd")) != -1) {
        switch (opt) {
        case 'd':
            PrintLayer_UseTextFile();
            break;
        case 'v':
            std::printf("version:%s\n", Fiscore_VersionText().c_str());
            return 0;
        default:
            break;
        }
    }
    Fiscore_Startup();
    for (;;)
        MainCycle_Step();
}
