// Debian's libcxx-serial-dev includes this header from serial.h without
// shipping it; what it stands for is the standard fixed-width integers.
#pragma once
#include <stdint.h>
