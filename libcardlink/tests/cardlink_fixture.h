// The test set-up shared by the library's tests: a root of its own, manual
// ticks, the working directory (where the daily log goes) in the root, and
// the INI file naming the in-test terminal.
#pragma once
#include "cardlink/cardlink.h"
#include "cardlink/flog.h"
#include "terminal.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <string>

class CardlinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The daily log "<MMDD>.log" as it is now.
    std::string Log() const;
    // Waits until the log holds `text` `count` times: the library writes the
    // line as it passes the step the test waits for (bounded at 10 s).
    bool WaitLog(const std::string& text, int count = 1) const;
    std::string WriteIni(const std::string& body) const;
    std::string SerialIni(const std::string& device) const;
    void AllowHosts(const std::string& list) const;

    TestRoot root_;
    std::string cwd_;
};

// The library's operations through pointers, so that the same flow runs on
// libcardlink and on libcardlink2 loaded with dlopen.
struct CardlinkApi {
    int (*init)(const char*);
    int (*exec)(int, const OP_PARAMS*);
    OP_RESULT* (*result)();
    void (*free)();
};
