// Print layer (the part the protocol needs so far): line feeds and the text
// file of the -d option. Main thread only.
#include "heatprint.h"

#include "heatprint/heatprint_API.h"

uint8_t LineFeed()
{
    return Heatprint_API_LineFeed() == 0 ? 0 : 9;
}

void PrintLayer_ClearTextFile() { Heatprint_API_clearFile(); }

void PrintLayer_UseTextFile()
{
    Heatprint_API_SetOutput(HEATPRINT_OUTPUT_FILE);
    Heatprint_API_clearFile();
}
