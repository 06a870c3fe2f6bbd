// A network service that records the SMS requests instead of sending them.
#pragma once
#include "net.h"

#include <string>
#include <utility>
#include <vector>

class SmsProbe : public Net {
public:
    int sendSMSreq(std::string phones, std::string mes) override
    {
        sent.emplace_back(phones, mes);
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> sent;
};
