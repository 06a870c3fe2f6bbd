// Print layer of the fiscal core: every printout goes through here to the
// thermal printer library. Main thread only.
#pragma once
#include <cstdint>

// Feeds the paper one line; 0, or 9 when the printer failed.
uint8_t LineFeed();

// Empties the printer's text file of the -d output mode.
void PrintLayer_ClearTextFile();

// The -d option: printed output goes to the UTF-8 text file, emptied first.
void PrintLayer_UseTextFile();
