// Text conversion between UTF-8 and CP866, the printer's code page, through
// the register's one converter (platform/cp866.h), into the caller's buffers.
// Pure functions, any thread.
#pragma once
#include <cstdint>

#include "platform/cp866.h"

extern const Cp866Pair cp866table[64];

// Converts up to `length` bytes of `utf8` (or up to a zero byte) and ends the
// output with a zero byte. The output needs room for length + 1 bytes: no
// character takes more bytes in CP866 than in UTF-8.
bool convertUTF8ToCP866(const char* utf8, char* output, uint32_t length);

// Converts `count` CP866 bytes. *capacity is the room of `output` on entry and
// the length written on return (a terminating zero is added when room is left,
// not counted).
bool convertCP866ToUTF8(char* output, const char* cp866, uint32_t count, uint32_t* capacity);
