// The stores' flushes to the disk are no-ops in the fuzz processes that write
// them: each input makes its stores anew, so a flush per write would be most
// of the time spent, and nothing here outlives the process.
#include <unistd.h>

extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
