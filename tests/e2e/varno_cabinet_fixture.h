// A running Varno -t beside cabsim: the link check's route commands go to a
// stand-in, and the Ethernet link is down at the start (its notices tell
// it) until the test brings it up. `Base` is the running register's
// fixture (the sale's, or one built on it).
#pragma once
#include "cabsim_runner.h"
#include "varno_sale_fixture.h"

#include <sys/stat.h>

template <class Base>
class BesideCabsim : public Base {
protected:
    void prepareRoot() override
    {
        Base::prepareRoot();
        if (this->HasFatalFailure())
            return;
        this->root_.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
        ::chmod(this->root_.at("/bin/route").c_str(), 0755);
        setLink(false);
        cabsim_.start(this->root_);
    }
    void TearDown() override
    {
        Base::TearDown();
        cabsim_.stop();
    }
    // The administrator's login with no shift open (the greeting leads to
    // the menu), then the link up.
    void loginWithoutShift()
    {
        this->loginToGreeting();
        if (this->HasFatalFailure())
            return;
        ASSERT_TRUE(this->pressFor("KEY_ENTER", "listScreen")) << this->diagnostics();
        setLink(true);
    }
    void setLink(bool up)
    {
        this->root_.mkdirs("/sys/class/net/eth0");
        this->root_.writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n");
        this->root_.writeFile("/sys/class/net/eth0/operstate", up ? "up\n" : "down\n");
    }

    CabsimRunner cabsim_;
};

using VarnoBesideCabsim = BesideCabsim<VarnoSale>;
