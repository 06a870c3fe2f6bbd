// The fiscal-core link thread and the background-events thread.
#include "threads.h"

#include "menu.h"

void varno_bios_(Menu*) {}
void background_events_(Menu*) {}
