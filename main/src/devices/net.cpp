// Net: the link states read from the kernel's interface files (each call
// opens and closes its own files, so any thread may ask), and the SMS
// request, still a placeholder.
#include "net.h"

#include "logstore/logstore.h"
#include "not_built.h"
#include "platform/root.h"

#include <fstream>

namespace {

// The first line of an interface file; false when it cannot be read (the
// interface is absent: link down, nothing to log).
bool firstLine(const std::string& iface, const char* file, std::string& line)
{
    std::ifstream in(Platform_Path("/sys/class/net/" + iface + "/" + file));
    line.clear();
    return in && std::getline(in, line);
}

bool carrierUp(const std::string& carrier) { return carrier == "1"; }

bool operstateUp(const std::string& state) { return state == "up" || state == "unknown"; }

}  // namespace

bool Net::ethIsReady()
{
    std::string carrier, state;
    if (!firstLine("eth0", "carrier", carrier))
        return false;
    logDBG_c(0, "ETH carrier %s", carrier.c_str());
    if (!carrierUp(carrier) || !firstLine("eth0", "operstate", state))
        return false;
    logDBG_c(0, "ETH operstate %s", state.c_str());
    return operstateUp(state);
}

bool Net::wlanIsReady()
{
    std::string carrier, state;
    return firstLine("wlan0", "carrier", carrier) && carrierUp(carrier) && firstLine("wlan0", "operstate", state) &&
           operstateUp(state);
}

bool Net::is2Gready()
{
    std::string carrier;
    if (!firstLine("ppp0", "carrier", carrier))
        return false;
    logDBG_c(0, "PPP carrier %s", carrier.c_str());
    const bool up = carrierUp(carrier);
    logDBG_c(0, up ? "***interface ppp0 is up" : "***interface ppp0 is down");
    return up;
}

int Net::sendSMSreq(std::string, std::string)
{
    notBuilt("Net::sendSMSreq");
    return -1;
}
