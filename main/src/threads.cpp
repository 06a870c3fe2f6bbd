// Start-up of the main program's threads and the bodies that only hand over.
#include "threads.h"

#include "menu.h"

void threads_init(Menu&) {}
void main_(Menu*) {}
void keypad_mixed_mode_(Menu*) {}
void cabTerminalThread_(Menu*) {}
void taskManagerThread_(Menu*) {}
void updateDowload_(Menu*) {}
void first_start_(Menu*) {}
