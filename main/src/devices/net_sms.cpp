// Net::sendSMSreq: the receipt text to the buyer's telephone through the SMS
// gateway.
#include "net.h"

#include "not_built.h"

int Net::sendSMSreq(std::string, std::string)
{
    notBuilt("Net::sendSMSreq");
    return -1;
}
