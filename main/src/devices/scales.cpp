// Scales placeholders: one log line each, no scale attached.
#include "scales.h"

#include "not_built.h"

bool Scales::isConnected()
{
    notBuilt("Scales::isConnected");
    return false;
}

bool Scales::setZero()
{
    notBuilt("Scales::setZero");
    return false;
}
