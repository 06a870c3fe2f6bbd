// The one log line of a Menu operation that later work builds.
#pragma once
#include "logstore/logstore.h"

inline void menuNotBuilt(const char* name) { logWARN_c(0, "%s not built", name); }
