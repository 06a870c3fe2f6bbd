// Net: the link state of the register's network interfaces and the SMS
// requests. Not built yet: each operation logs that it is not there and
// answers that the link is down or the request failed, so that no caller
// takes a missing link for a working one. Virtual, so tests and the later
// network work replace them.
#pragma once
#include <string>

class Net {
public:
    Net() = default;
    virtual ~Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Link states of eth0, wlan0 and ppp0: false while not built.
    virtual bool ethIsReady();
    virtual bool wlanIsReady();
    virtual bool is2Gready();
    // The text to the telephones through the SMS gateway: -1 while not built.
    virtual int sendSMSreq(std::string phones, std::string mes);
};
