// BIOS's counters calls against the scripted fake core, for what the real
// core cannot be driven to: a refused state record chunk and refused counter
// requests. The real core's answers are the end-to-end tests' part.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "fcfake/fcfake.h"
#include "logstore/logstore.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

class BiosCounters : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        setCode_CP866_c();
        libSetTimeouts(300, 500);
        ASSERT_TRUE(fake_.start());
        bios_.setIP("127.0.0.1");
        bios_.setPort(fake_.port());
        bios_.setPass(COUNTRY_RUSSIA);
        bios_.setErrors(COUNTRY_RUSSIA);
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        libSetTimeouts(3000, 30000);
    }
    std::string logText()
    {
        flushLogDb_c();
        std::string out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(root_.at("/Varno/logDb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT TEXT FROM LOG ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW)
                    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
                sqlite3_finalize(st);
            }
        }
        sqlite3_close(db);
        return out;
    }
    std::vector<fcfake::Received> frames(uint8_t code)
    {
        std::vector<fcfake::Received> out;
        for (const fcfake::Received& r : fake_.received())
            if (r.code == code)
                out.push_back(r);
        return out;
    }
    TestRoot root_;
    fcfake::FakeCore fake_;
    BIOS bios_;
};

TEST_F(BiosCounters, RefusedThirdChunkStopsTheImageAfterTwo)
{
    Counters c;
    ASSERT_EQ(0, c.set(CASH_IN_FINAL, 1500));
    NVR nvr;
    c.convertToNvr(nvr, false);
    fake_.push(0x97, {0, {}});
    fake_.push(0x97, {0, {}});
    fake_.push(0x97, {0x03, {}});
    fake_.setDefault(0x97, {0, {}});
    EXPECT_FALSE(bios_.rus()->setNVR(nvr));
    const auto sent = frames(0x97);
    ASSERT_EQ(3u, sent.size());
    const unsigned addresses[] = {0xF000, 0xF040, 0xF080};
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(4u, sent[i].fields.size());
        EXPECT_EQ("3", sent[i].fields[0]);
        EXPECT_EQ(std::to_string(addresses[i]), sent[i].fields[1]);
        EXPECT_EQ("64", sent[i].fields[2]);
        EXPECT_EQ(128u, sent[i].fields[3].size());
    }
    EXPECT_EQ("05", sent[0].fields[3].substr(0, 2));
    EXPECT_NE(std::string::npos, logText().find("setNVR:: Ошибка! выход из цикла отправки пакетов NVR в Мордикс!"));

    // All twenty chunks when the core takes them: the last holds 35 bytes.
    fake_.clearRecord();
    EXPECT_TRUE(bios_.rus()->setNVR(nvr));
    const auto all = frames(0x97);
    ASSERT_EQ(20u, all.size());
    EXPECT_EQ(std::to_string(0xF4C0), all.back().fields[1]);
    EXPECT_EQ("35", all.back().fields[2]);
}

TEST_F(BiosCounters, ReadersJudgeTheirCodeAtLevelTwo)
{
    struct Case {
        uint8_t error;
        bool result;
    };
    for (const Case& k : {Case{0x20, false}, Case{0x03, false}, Case{11, true}}) {
        fake_.push(0x01, {k.error, {"12"}});
        X_Z_DATA data;
        EXPECT_EQ(k.result, bios_.getCounters_XZ(data)) << int(k.error);
        const bool logged =
            logText().find("getCounters_XZ():: \tERROR, Ошибка выгрузки счётчиков!") != std::string::npos;
        EXPECT_TRUE(logged || k.result) << int(k.error);
    }
    // A good answer fills the record from its fields.
    std::vector<std::string> fields = {"3"};
    for (int i = 0; i < 16; ++i)
        fields.push_back(std::to_string(i) + ".50");
    fake_.push(0x01, {0, fields});
    OPERATION<double> sums;
    ASSERT_TRUE(bios_.getCounters_SaleSumByPay(sums));
    EXPECT_DOUBLE_EQ(0.5, sums.CASH);
    EXPECT_DOUBLE_EQ(1.5, sums.CARD);
    EXPECT_DOUBLE_EQ(13.5, sums.ADVANCE);
    EXPECT_DOUBLE_EQ(14.5, sums.CREDIT);
    EXPECT_DOUBLE_EQ(15.5, sums.EXCHANGE);
    EXPECT_EQ(std::vector<std::string>{"3"}, frames(0x01).back().fields);
}

TEST_F(BiosCounters, ZeroingRefusesAPlantNumberOfThirteenCharacters)
{
    EXPECT_FALSE(bios_.techZeroing("0010000001234"));
    EXPECT_TRUE(fake_.received().empty());
    EXPECT_NE(std::string::npos, logText().find("techZeroing(): Ошибка! Неверная длина зав. номера = 13"));
}

}  // namespace
