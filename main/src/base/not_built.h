// The one log line of an operation that later work builds.
#pragma once
#include "logstore/logstore.h"

inline void notBuilt(const char* name) { logWARN_c(0, "%s not built", name); }
