// Scales placeholders: one log line each, no scale attached.
#include "scales.h"

#include "logstore/logstore.h"

bool Scales::isConnected()
{
    logWARN_c(0, "%s not built", "Scales::isConnected");
    return false;
}

bool Scales::setZero()
{
    logWARN_c(0, "%s not built", "Scales::setZero");
    return false;
}
