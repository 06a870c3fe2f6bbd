// The register's clock as the core's date records. Lowest layer: it calls
// only the platform clock and the log, so the drivers and every command may
// use it. Any thread may read the clock; only the main cycle sets it.
#pragma once
#include <cstddef>
#include <cstdint>

// Date record: day, month, 16-bit little-endian year, hour, minute, second.
constexpr size_t DATE_TIME_SIZE = 7;

// Sets the register's clock to the local date-time of the record (whole
// seconds, through the platform clock) and writes it to the hardware clock
// ("hwclock -u -w", found through PATH). A record with a second or minute
// above 59, an hour above 23, a day outside 1..31, a month outside 1..12 or a
// year before 1900 changes nothing. Returns false when the clock was not set.
bool DateTime_Set(const uint8_t* date);
// The register's clock as a local date record.
void DateTime_Get(uint8_t* date);
