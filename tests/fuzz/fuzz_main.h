// Shared set-up of the main program's targets: the private root of
// fuzz_root.h with only error lines logged (formatting the others would be
// most of the time spent), and the dispatch of the targets whose input is
// [operation][text].
#pragma once
#include "fuzz_root.h"

#include <string>

void Fuzz_MakeMainRoot();

// libFuzzer's set-up entry, the same for every main program target.
#define FUZZ_MAIN_INITIALIZE()                           \
    extern "C" int LLVMFuzzerInitialize(int*, char***) \
    {                                                  \
        Fuzz_MakeMainRoot();                           \
        return 0;                                      \
    }

// The operation's low two bits pick one of the four readers, which gets the
// rest of the input as its text; inputs longer than maxSize are skipped.
using FuzzTextReader = void (*)(const std::string& text);
int Fuzz_ReadText(const uint8_t* data, size_t size, size_t maxSize, const FuzzTextReader (&readers)[4]);

// Both entries of a target of [operation][text] inputs.
#define FUZZ_TEXT_TARGET(maxSize, r0, r1, r2, r3)                                  \
    FUZZ_MAIN_INITIALIZE()                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)       \
    {                                                                             \
        static const FuzzTextReader readers[4] = {r0, r1, r2, r3};                \
        return Fuzz_ReadText(data, size, maxSize, readers);                       \
    }
