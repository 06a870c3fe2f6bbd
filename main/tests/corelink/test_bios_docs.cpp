// Registration checks, the sign word, the plant number and the journal's
// document text against the scripted fake core: what the real core cannot be
// made to answer, and proof that refused input sends nothing.
#include "EncodeConvertor.h"
#include "bios.h"
#include "config.h"
#include "fcfake/fcfake.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

class BiosDocs : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        libSetTimeouts(300, 500);
        ASSERT_TRUE(fake_.start());
        fake_.setDefault(0x10, {});
        fake_.setDefault(0x00, {0, {"0", "0", "0"}});
        bios_.setIP("127.0.0.1");
        bios_.setPort(fake_.port());
        bios_.setPass(COUNTRY_RUSSIA);
        bios_.setErrors(COUNTRY_RUSSIA);
        ASSERT_TRUE(bios_.initConnection());
        fake_.clearRecord();
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        libSetTimeouts(3000, 30000);
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    static BIOS::RUS::registrationStruct Valid()
    {
        BIOS::RUS::registrationStruct r;
        r.type = 1;
        r.regNumber = "0000000001012345";
        r.INN = "7701234567";
        r.systemTax = 1;
        r.rej = 0;
        r.cashierName = "Cashier";
        r.userName1 = "Romashka";
        r.addressSettle1 = "Moscow";
        r.placeSettle = "Shop";
        r.OFDName = "OFD";
        r.OFD_INN = "7701234560";
        r.senderEMAIL = "kkt@example.com";
        r.FNS_Site = "www.nalog.gov.ru";
        return r;
    }
    TestRoot root_;
    fcfake::FakeCore fake_;
    BIOS bios_;
};

TEST_F(BiosDocs, RegistrationFieldChecks)
{
    using Change = std::function<void(BIOS::RUS::registrationStruct&)>;
    struct Case {
        const char* what;
        Change change;
        bool sent;
        const char* message;  // UTF-8 log text when refused
    } cases[] = {
        {"regNumber of 15", [](auto& r) { r.regNumber.resize(15); }, false,
         "Неверная длина поля regNumber = 15, Требуется = 16"},
        {"regNumber of 17", [](auto& r) { r.regNumber += "1"; }, false,
         "Неверная длина поля regNumber = 17, Требуется = 16"},
        {"type 2", [](auto& r) { r.type = 2; }, false, "Неверное значение поля type = 0x02"},
        {"empty INN", [](auto& r) { r.INN.clear(); }, false, "Поле INN Не заполнено!"},
        {"systemTax 64", [](auto& r) { r.systemTax = 64; }, false, "Неверная маска СНО! systemTax = '64'"},
        {"rej 65536", [](auto& r) { r.rej = 65536; }, false, "Неверная маска режимов! rej = '65536'"},
        {"empty OFD_INN", [](auto& r) { r.OFD_INN.clear(); }, false,
         "Поле OFD_INN Не заполнено или неверная длина строки:''"},
        {"empty cashier", [](auto& r) { r.cashierName.clear(); }, false,
         "Поле cashierName Не заполнено или неверная длина строки:''"},
        {"cashier of 65", [](auto& r) { r.cashierName = std::string(65, 'c'); }, false,
         "Поле cashierName Не заполнено или неверная длина строки"},
        {"rej 65535", [](auto& r) { r.rej = 65535; }, true, nullptr},
        {"empty OFDName", [](auto& r) { r.OFDName.clear(); }, true, nullptr},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        fake_.push(0x60, {});
        BIOS::RUS::registrationStruct r = Valid();
        c.change(r);
        EXPECT_EQ(c.sent, bios_.rus()->registerKKT_BIOS(r)) << c.what;
        bool sent60 = false;
        for (const fcfake::Received& f : fake_.received())
            if (f.code == 0x60) {
                sent60 = true;
                ASSERT_GE(f.fields.size(), 19u) << c.what;
                EXPECT_EQ(std::to_string(r.rej), f.fields[4]) << c.what;
                EXPECT_EQ(r.OFDName, f.fields[14]) << c.what;
                EXPECT_EQ(r.regNumber, f.fields[1]) << c.what;
            }
        EXPECT_EQ(c.sent, sent60) << c.what;
        if (!c.sent) {
            EXPECT_TRUE(fake_.received().empty()) << c.what;
        }
        if (c.message) {
            EXPECT_NE(logText().find(c.message), std::string::npos) << c.what;
        }
    }
}

TEST_F(BiosDocs, SignWordTable)
{
    struct Case {
        const char* signs;
        const char* printer;
        uint8_t bsoBefore;
        uint8_t kktSigns, addSigns, agentMask, encryption, payingAgent, lottery, bso, kktMode;
    } cases[] = {
        {"16385", "0", 0, 0x01, 0x00, 0x40, 1, 1, 0, 0, 0},  // 0x4001
        {"0", "0", 1, 0x00, 0x00, 0x00, 0, 0, 0, 1, 0},      // bit 4 clear leaves BSO
        {"16", "0", 0, 0x10, 0x00, 0x00, 0, 0, 0, 1, 0},
        {"0", "1", 0, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0},      // a printer in an automat
        {"65474", "0", 0, 0x02, 0x07, 0x7F, 0, 1, 1, 0, 1},  // 0xFFC2
    };
    for (const Case& c : cases) {
        fake_.push(0x02, {0, {"23", "1", c.signs, c.printer}});
        fake_.push(0x02, {0, {"23", "1", c.signs, c.printer}});
        Config cfg;
        cfg.BSO = c.bsoBefore;
        cfg.KKT_SIGNS = 0xFF;
        ASSERT_TRUE(bios_.rus()->getSignSettingsFromSolum(cfg));
        EXPECT_EQ(c.kktSigns, cfg.KKT_SIGNS) << c.signs;
        EXPECT_EQ(c.addSigns, cfg.ADD_KKT_SIGNS) << c.signs;
        EXPECT_EQ(c.agentMask, cfg.AGENT_MASK) << c.signs;
        EXPECT_EQ(c.encryption, cfg.ENCRYPTION_SIGN) << c.signs;
        EXPECT_EQ(c.payingAgent, cfg.PAYING_AGENT_SIGN) << c.signs;
        EXPECT_EQ(c.lottery, cfg.LOTTERY_SIGN) << c.signs;
        EXPECT_EQ(c.bso, cfg.BSO) << c.signs;
        EXPECT_EQ(c.kktMode, cfg.KKT_MODE) << c.signs;
    }
}

TEST_F(BiosDocs, PlantNumberLosesTrailingBlanksAndKeyResourceIsTheSecondValue)
{
    fake_.push(0x02, {0, {"1", "00100000012345   "}});
    std::string plant = "old";
    ASSERT_TRUE(bios_.rus()->getKKTPlantNum(plant));
    EXPECT_EQ("00100000012345", plant);

    fake_.push(0x02, {0, {"14", "311227", "540"}});
    uint16_t resource = 7;
    ASSERT_TRUE(bios_.rus()->getFSValidityDate(resource));
    EXPECT_EQ(540, resource);
    // Format 1.05 gives the end date alone: the field keeps its value, and
    // no error is raised for the cashier.
    fb_wasErr = false;
    fake_.push(0x02, {0, {"14", "311227"}});
    EXPECT_FALSE(bios_.rus()->getFSValidityDate(resource));
    EXPECT_EQ(540, resource);
    EXPECT_FALSE(fb_wasErr);

    // A refused read leaves the value too.
    fake_.push(0x02, {0x03, {}});
    EXPECT_FALSE(bios_.rus()->getKKTPlantNum(plant));
    EXPECT_EQ("00100000012345", plant);
}

TEST_F(BiosDocs, JournalDocumentText)
{
    char buf[64];
    fake_.push(0xB5, {0, {"RECEIPT 3", "TOTAL 15.00"}});
    ASSERT_TRUE(bios_.getDocFromFN(3, buf, sizeof buf));
    EXPECT_STREQ("RECEIPT 3\nTOTAL 15.00", buf);
    ASSERT_FALSE(fake_.received().empty());
    EXPECT_EQ((std::vector<std::string>{"3"}), fake_.received().back().fields);

    const struct {
        uint8_t error;
        std::vector<std::string> fields;
        int size;
    } failures[] = {{0x10, {}, 64}, {0x02, {}, 64}, {0, {std::string(100, 'x')}, 64}};
    for (const auto& f : failures) {
        std::memset(buf, 'z', sizeof buf);
        fake_.push(0xB5, {f.error, f.fields});
        EXPECT_FALSE(bios_.getDocFromFN(4, buf, f.size));
        EXPECT_EQ('\0', buf[0]);
    }
}

}  // namespace

namespace {

std::string Hex(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (uint8_t x : b) {
        out.push_back(d[x >> 4]);
        out.push_back(d[x & 15]);
    }
    return out;
}

std::vector<uint8_t> TlvBytes(uint16_t tag, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                                static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A receipt of two TLVs: an item (1059) of more than 500 bytes, then its FD.
struct LongReceipt {
    std::vector<uint8_t> item, fd, all;
    LongReceipt()
    {
        std::vector<uint8_t> members;
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> t = TlvBytes(1030, std::vector<uint8_t>(128, static_cast<uint8_t>('A' + i)));
            members.insert(members.end(), t.begin(), t.end());
        }
        for (const auto& t : {TlvBytes(1079, {0x10, 0x27}), TlvBytes(1023, {0x00, 0x01}), TlvBytes(1199, {1})})
            members.insert(members.end(), t.begin(), t.end());
        item = TlvBytes(1059, members);
        fd = TlvBytes(1040, {3, 0, 0, 0});
        all = item;
        all.insert(all.end(), fd.begin(), fd.end());
    }
};

}  // namespace

TEST_F(BiosDocs, ItemOfMoreThan500BytesReadsBackWhole)
{
    const LongReceipt doc;
    ASSERT_GT(doc.item.size(), 500u);
    auto script = [&] {
        fake_.push(0x78, {0, {"15", "3", std::to_string(doc.all.size())}});
        fake_.push(0x78, {0, {Hex(doc.item)}});
        fake_.push(0x78, {0, {Hex(doc.fd)}});
    };
    script();
    std::vector<uint8_t> bytes;
    int type = 0;
    ASSERT_TRUE(bios_.rus()->getDocSTLV(3u, bytes, type));
    EXPECT_EQ(3, type);
    EXPECT_EQ(doc.all, bytes);

    script();
    std::vector<Requisites::Requisite> reqs;
    ASSERT_TRUE(bios_.rus()->getDocSTLV(3, reqs));
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(1059, reqs[0].tag);
    ASSERT_EQ(7u, reqs[0].children.size());
    EXPECT_EQ(std::string(128, 'D'),
              std::string(reqs[0].children[3].text_value.begin(), reqs[0].children[3].text_value.end()));
    EXPECT_EQ(1040, reqs[1].tag);
    EXPECT_EQ(3, reqs[1].int_value);
    // Reading stops at the announced length: nothing more was asked.
    size_t asked = 0;
    for (const fcfake::Received& f : fake_.received())
        asked += f.code == 0x78;
    EXPECT_EQ(6u, asked);

    // A reading cut short by the core is a failure, not a document.
    fake_.push(0x78, {0, {"15", "3", std::to_string(doc.all.size())}});
    fake_.push(0x78, {0, {Hex(doc.item)}});
    fake_.push(0x78, {0x48, {}});
    EXPECT_FALSE(bios_.rus()->getDocSTLV(3u, bytes, type));
    EXPECT_TRUE(bytes.empty());
}

TEST_F(BiosDocs, PaymentTypesFromTheStoredNames)
{
    auto rus = bios_.rus();
    rus->payTypes.push_back({99, "stale"});
    ASSERT_TRUE(rus->readPayTypes());
    ASSERT_EQ(5u, rus->payTypes.size());
    const int indexes[] = {0, 1, 13, 14, 15};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(indexes[i], rus->payTypes[i].index);
        EXPECT_EQ(rus->payTypeNames[i], rus->payTypes[i].name);
    }
    EXPECT_EQ(toCp866("ИНАЯ ФОРМА ОПЛАТЫ"), rus->payTypes[4].name);
    EXPECT_TRUE(fake_.received().empty());
}
