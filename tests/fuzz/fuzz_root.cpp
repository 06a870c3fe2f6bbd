// Private root for a fuzz process; see fuzz_root.h.
#include "fuzz_root.h"

#include "platform/ticks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

void Fuzz_MakeRoot()
{
    // TMPDIR lets the script keep the roots inside its build directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/register-fuzz-XXXXXX";
    const char* dir = mkdtemp(&tmpl[0]);
    if (!dir) {
        std::perror("mkdtemp");
        std::abort();
    }
    setenv("REGISTER_ROOT", dir, 1);
    for (const char* sub : {"/dev", "/solum_memory_files", "/Varno", "/etc", "/var", "/var/log"})
        mkdir((std::string(dir) + sub).c_str(), 0755);
    Platform_TicksSetManual(true);
}

// The storage library flushes every file system at each of its error lines;
// under fuzz that is thousands of host-wide syncs a second, so it is a no-op
// in these processes.
extern "C" void sync(void) {}
