// The status-bar thread and the device checks behind its icons.
#include "threads.h"

#include "menu.h"

void update_statusbar_(Menu*) {}
