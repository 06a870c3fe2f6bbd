// BIOS::BEL against fcfake's model of the Belarusian control unit: a fresh
// model per test, the frames it received and the log.
#pragma once
#include "EncodeConvertor.h"
#include "bios.h"
#include "fcfake/fcfake.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <unistd.h>

class BiosBelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        flushLogDb_c();
        ::unlink(root_.at("/Varno/logDb.db").c_str());
        libSetTimeouts(500, 2000);
        fake_.enableBelarus();
        ASSERT_TRUE(fake_.start());
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        libSetTimeouts(3000, 30000);
    }
    void pointAt(BIOS& bios, Country errors = COUNTRY_BELARUS)
    {
        bios.setIP("127.0.0.1");
        bios.setPort(fake_.port());
        bios.setPass(COUNTRY_BELARUS);
        bios.setErrors(errors);
    }
    // A connected BIOS on the fake, its record and the error state cleared.
    void connect(BIOS& bios, Country errors = COUNTRY_BELARUS)
    {
        pointAt(bios, errors);
        ASSERT_TRUE(bios.initConnection());
        fake_.clearRecord();
        fbErrorClear();
    }
    std::vector<uint8_t> codes() const
    {
        std::vector<uint8_t> out;
        for (const fcfake::Received& r : fake_.received())
            out.push_back(r.code);
        return out;
    }
    std::vector<std::vector<std::string>> sent(uint8_t code) const
    {
        std::vector<std::vector<std::string>> out;
        for (const fcfake::Received& r : fake_.received())
            if (r.code == code)
                out.push_back(r.fields);
        return out;
    }
    template <class F>
    auto model(F f)
    {
        return fake_.belarus(f);
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    static bool mutexFree()
    {
        if (!BIOS::commandMutex().try_lock())
            return false;
        BIOS::commandMutex().unlock();
        return true;
    }
    // A receipt of two positions, 2 x 50.00 (with a discount of 500 and a
    // markup of 200) and 1 x 60.00, a receipt discount of 1000, paid by the
    // payment map.
    static BelReceipt TwoPositions()
    {
        BelReceipt r;
        r.header.cashier = "Ivanov";
        BelPosition a;
        a.name = "Milk";
        a.quantity = 2;
        a.price = 50;
        a.taxNumber = 1;
        a.discountName = "Promo";
        a.discountAmount = 500;
        a.marginName = "Fee";
        a.marginAmount = 200;
        BelPosition b;
        b.name = "Bread";
        b.quantity = 1;
        b.price = 60;
        b.posNumber = 2;
        r.positions = {a, b};
        r.discountName = "Card";
        r.discountAmount = 1000;
        r.payment.index = 16;
        return r;
    }
    TestRoot root_;
    fcfake::FakeCore fake_;
};
