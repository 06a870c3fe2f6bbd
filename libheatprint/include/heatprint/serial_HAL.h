// Serial port layer of the printer library, exported for its users; the one
// source is shared with the display library (see seriallog/serial_HAL.h).
#pragma once
#include "seriallog/serial_HAL.h"
