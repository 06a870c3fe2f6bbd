// Clock setting, reboot and power-off: the only ways the register changes the
// machine it runs on. Under REGISTER_ROOT the host is never touched: a clock
// change is kept as an offset in the root (and applied by Platform_Now), a
// reboot or power-off is recorded in the root and ends the program.
#pragma once
#include <ctime>
#include <string>

// The register's wall clock: the real time plus the offset kept in the root.
void Platform_Now(struct timespec* ts);
time_t Platform_Time();

// What Platform_Now adds to the real time, in seconds (0 off a root), and a
// count of the clock changes this process made: a caller that keeps the
// offset for a while reads it again when the count moves.
long long Platform_ClockOffset();
unsigned Platform_ClockChanges();

// Sets the register's clock to `t`. Returns 0, or -1 with errno set.
int Platform_SetClock(time_t t);

// Records the event and ends the process (on the board: reboots / powers off).
[[noreturn]] void Platform_Reboot();
[[noreturn]] void Platform_PowerOff();

// Where the events above are recorded under REGISTER_ROOT.
std::string Platform_EventFile();
