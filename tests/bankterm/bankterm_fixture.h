// One test root with briselsim (a program on ROOT/dev/ttyACM1) and, when
// asked, bankhostsim's serving thread on 127.0.0.1; the library runs in the
// test program with manual ticks.
#pragma once
#include "bankhostsim/bankhostsim.h"
#include "bankterm/bankterm.h"
#include "briselsim/briselsim.h"
#include "process.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class BankTermFlow : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // bankhostsim answering, and the allow-list naming 127.0.0.1; returns its port.
    int startBank();
    void stopBank();
    // briselsim with `options` (the device ttyACM1, the register's pack
    // size 250 checked) and the library's INI naming it.
    void startTerminal(briselsim::Options options);
    void writeIni(const std::string& device, int packSize);
    std::string run(const std::string& request);
    std::string log() const;
    // The terminal's messages in one direction, in order.
    std::vector<std::string> messages(bool fromRegister) const;
    std::vector<std::string> bankRequests() const;

    std::unique_ptr<TestRoot> root_;
    briselsim::Program terminal_;
    std::unique_ptr<bankhostsim::BankHostSim> bank_;
    std::string cwd_;
    size_t logStart_ = 0;
};

extern std::vector<int> g_statuses;
extern std::vector<std::string> g_slips;
extern int g_continues;
LibraryConfiguration RecordingCallbacks();
