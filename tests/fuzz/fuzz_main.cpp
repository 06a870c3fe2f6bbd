// The main program's targets' set-up; see fuzz_main.h.
#include "fuzz_main.h"

#include "logstore/logstore.h"

void Fuzz_MakeMainRoot()
{
    Fuzz_MakeRoot();
    setLogLevel_c(LOGSTORE_ERROR);
    // The log's queue filled to its bound (20000 lines), past which it drops
    // new lines: an input's lines then leave the heap as it was, where a
    // growing queue made libFuzzer search every input for leaks.
    for (int i = 0; i < 21000; ++i)
        logERR_c(0, "fuzz: the log queue kept full");
}

int Fuzz_ReadText(const uint8_t* data, size_t size, size_t maxSize, const FuzzTextReader (&readers)[4])
{
    if (size == 0 || size > maxSize)
        return 0;
    readers[data[0] & 3](std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
