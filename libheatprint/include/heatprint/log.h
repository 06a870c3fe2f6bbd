// Syslog front end of the printer library (identity "heatprint", starting
// level 6), exported for its users; see seriallog/log.h.
#pragma once
#include "seriallog/log.h"
