// The main program's BIOS facade against the real core of the fixtures: the
// core serves one client at a time, so BIOS takes over from the fixture's own
// protocol connection.
#pragma once

#include "bios.h"
#include "fcclient/fclib.h"
#include "fiscal_fixture.h"
#include "logstore/logstore.h"

#include <gtest/gtest.h>

#include <memory>

// Connects bios to the core on port (the fixture's connection closed first).
inline void ConnectBios(BIOS& bios, int port)
{
    bios.setIP("127.0.0.1");
    bios.setPort(port);
    bios.setPass(COUNTRY_RUSSIA);
    bios.setErrors(COUNTRY_RUSSIA);
    ASSERT_TRUE(bios.initConnection());
}

// A registered register printing to printsim, read through one BIOS object
// with the log at debug level in CP866.
class BiosRegister : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        setCode_CP866_c();
        libSetTimeouts(3000, 60000);
    }
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }
    // Hands the core over from the fixture's connection to BIOS.
    void connectBios()
    {
        conn_.close();
        bios_ = std::make_unique<BIOS>();
        ConnectBios(*bios_, port_);
    }
    std::unique_ptr<BIOS> bios_;
};
