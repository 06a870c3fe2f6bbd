// Net placeholders: one log line each, the link reported down.
#include "net.h"

#include "not_built.h"

bool Net::ethIsReady()
{
    notBuilt("Net::ethIsReady");
    return false;
}

bool Net::wlanIsReady()
{
    notBuilt("Net::wlanIsReady");
    return false;
}

bool Net::is2Gready()
{
    notBuilt("Net::is2Gready");
    return false;
}

int Net::sendSMSreq(std::string, std::string)
{
    notBuilt("Net::sendSMSreq");
    return -1;
}
