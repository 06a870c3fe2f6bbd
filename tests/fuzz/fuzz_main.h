// Shared set-up of the main program's targets: the private root of
// fuzz_root.h with only error lines logged (formatting the others would be
// most of the time spent), and the dispatch of the targets whose input is
// [operation][text].
#pragma once
#include "fuzz_root.h"

#include <string>

void Fuzz_MakeMainRoot();

// The operation's low two bits pick one of the four readers, which gets the
// rest of the input as its text; inputs longer than maxSize are skipped.
using FuzzTextReader = void (*)(const std::string& text);
int Fuzz_ReadText(const uint8_t* data, size_t size, size_t maxSize, const FuzzTextReader (&readers)[4]);
