// A running Varno -t beside cabsim: the link check's route commands go to a
// stand-in, and the Ethernet link is down at the start (its notices tell
// it) until the test brings it up.
#pragma once
#include "cabsim_runner.h"
#include "varno_sale_fixture.h"

#include <sys/stat.h>

class VarnoBesideCabsim : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        if (HasFatalFailure())
            return;
        root_.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
        ::chmod(root_.at("/bin/route").c_str(), 0755);
        setLink(false);
        cabsim_.start(root_);
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        cabsim_.stop();
    }
    // The administrator's login with no shift open (the greeting leads to
    // the menu), then the link up.
    void loginWithoutShift()
    {
        loginToGreeting();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();
        setLink(true);
    }
    void setLink(bool up)
    {
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n");
        root_.writeFile("/sys/class/net/eth0/operstate", up ? "up\n" : "down\n");
    }

    CabsimRunner cabsim_;
};
