// The library is built with hidden visibility: only what carries
// BUYERDISP_API is exported. Its own serial port and log layers share their
// names with the printer library's and must never be seen from outside.
#pragma once

#define BUYERDISP_API __attribute__((visibility("default")))
