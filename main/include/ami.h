// AmI: the device edition, fixed for the whole process by the article number
// read from the configuration at start-up: the transport (bus) edition, the
// courier edition, or the ordinary one. Also carries the transport ticket
// state and the editions' default administrator password (taken from the
// configuration's settings, never written in the code). The menu engine
// creates it on the start-up path before other threads ask; the answers are
// read-only afterwards.
#pragma once
#include "position_new.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class Config;

class AmI {
public:
    // The transport ticket being sold, filled by the ticket flows on the
    // menu thread (the clock flag is timeSynchronised, beside it).
    struct ATP {
        bool paperTicket = false;        // print the ticket on paper
        bool electronicPayment = false;  // pay through the payment terminal
        std::string buyerPhone;
        std::string ticketNumberText;  // the decimal number of the last printed ticket
        Position_new tariff;           // its name and price are the ticket's tariff
    };

    // Built on the first call from the article (and the default passwords of
    // `settings`, or of a default configuration when null); later calls
    // ignore both and return the same instance.
    static AmI* instance(const std::string& article, const Config* settings = nullptr);
    static void releaseInstance();

    virtual ~AmI() = default;
    virtual bool aBus() const { return bus; }
    virtual bool aCourier() const { return courier; }

    std::atomic<bool> timeSynchronised{false};
    // The last buyer telephone entry ended with the Cash key (22).
    uint8_t phoneByCashKey = 0;
    ATP atp;
    std::string busAdminPassword;      // secret: never logged
    std::string courierAdminPassword;  // secret: never logged

    // Article numbers of the editions (product data, set at build time).
    static const std::vector<std::string> _busArticles;
    static const std::vector<std::string> _courierArticles;

private:
    AmI(const std::string& article, const Config& settings);
    bool bus = false;
    bool courier = false;
    static std::atomic<AmI*> _amI;
};
