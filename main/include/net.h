// Net: the link state of the register's network interfaces and the SMS
// requests. The link states come from the kernel's files under
// /sys/class/net; the SMS request is not built yet (it logs so and fails).
// Virtual, so tests and the later network work replace them.
#pragma once
#include <string>

class Net {
public:
    Net() = default;
    virtual ~Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Link states of eth0 and wlan0 (carrier "1" and operstate "up" or
    // "unknown") and of ppp0 (carrier "1"); an absent interface is down.
    virtual bool ethIsReady();
    virtual bool wlanIsReady();
    virtual bool is2Gready();
    // The text to the telephones through the SMS gateway: -1 while not built.
    virtual int sendSMSreq(std::string phones, std::string mes);
};
