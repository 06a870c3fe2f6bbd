// The main program's targets' set-up; see fuzz_main.h.
#include "fuzz_main.h"

#include "logstore/logstore.h"

void Fuzz_MakeMainRoot()
{
    Fuzz_MakeRoot();
    setLogLevel_c(LOGSTORE_ERROR);
}

int Fuzz_ReadText(const uint8_t* data, size_t size, size_t maxSize, const FuzzTextReader (&readers)[4])
{
    if (size == 0 || size > maxSize)
        return 0;
    readers[data[0] & 3](std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
