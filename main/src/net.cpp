// Net placeholders: one log line each, the link reported down.
#include "net.h"

#include "logstore/logstore.h"

bool Net::ethIsReady()
{
    logWARN_c(0, "%s not built", "Net::ethIsReady");
    return false;
}

bool Net::wlanIsReady()
{
    logWARN_c(0, "%s not built", "Net::wlanIsReady");
    return false;
}

bool Net::is2Gready()
{
    logWARN_c(0, "%s not built", "Net::is2Gready");
    return false;
}

int Net::sendSMSreq(std::string, std::string)
{
    logWARN_c(0, "%s not built", "Net::sendSMSreq");
    return -1;
}
