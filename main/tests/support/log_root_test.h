// A test with its own root whose /Varno holds a fresh log database, for tests
// that read back what the code logged.
#pragma once

#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <string>

class LogRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(logPath());
    }
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }
    std::string logPath() const { return root_.at("/Varno/logDb.db"); }
    std::string logText() { return FlushedLogDbText(logPath()); }
    bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }
    TestRoot root_;
};
