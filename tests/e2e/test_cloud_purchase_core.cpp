// The purchase document report of a Menu with its whole object graph against
// the real fiscal core, fnsim, printsim and cabsim on verified TLS: receipts
// fiscalized through the sale flow are loaded one at a time and posted after
// a counters report; cabsim keeps each document, whose fiscal numbers are
// those of fnsim's archive; "OK" marks the row sent, a refusal posts the same
// receipt again while later ones wait, and a receipt that cannot make a
// document is passed over.
#include "EncodeConvertor.h"
#include "cabsim/model.h"
#include "cabsim_runner.h"
#include "bsp.h"
#include "constants.h"
#include "excise_goods.h"
#include "goods.h"
#include "goods_new.h"
#include "menu.h"
#include "menu_core.h"
#include "ofd_fixture.h"
#include "receiptsDb.h"
#include "platform/system.h"
#include "testsupport/poll.h"
#include "sqlite_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <regex>
#include <string>

namespace {

using fiscal::Find;
using fiscal::Le;

const char kUuid[] = "2b7e4c19-8d3f-4a60-9c15-e0f7a2d4b813";
const char kBread[] = "4600000000017";
// A weight code: prefix 20, the good's code 12345, 01500 g, check digit.
const char kCheese1500g[] = "2012345015005";

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

class CloudPurchaseCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        link_.start(root_);
        cabsim_.start(root_);
        if (HasFatalFailure())
            return;
        libSetTimeouts(3000, 30000);
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        GoodsStructure_new bread = ExciseGood("Хлеб", kBread, "1", 3550);
        bread.nds = TAX_VAT20;
        ASSERT_EQ(0, goods.addGood(&bread));
        GoodsStructure_new cheese = ExciseGood("Сыр", "12345", "64", 45000);
        cheese.nds = TAX_VAT20;
        ASSERT_EQ(0, goods.addGood(&cheese));
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        Menu& m = *menu_;
        m.config.STAGE = 2;
        m.config.UUID = kUuid;
        m.config.INC_POS = 1;
        m.config.FREE_PRICE_SALE = false;
        m.config.KKT_REG_NUM = fiscal::kRegNumber;
        m.config.ORGANIZATION_INN = "7701234567";
        m.config.ORGANIZATION_NAME = toCp866("ООО Ромашка");
        m.config.CALCULATION_ADDRESS = toCp866("г. Москва");
        // As the menu's start gives the receipt in progress its requisites.
        m.requisites_data_update(m.config);
        m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        m.goods->positions->setTaxes(m.taxes);
        // The storage's number, as the start asks it of the core.
        ASSERT_TRUE(m.bios->rus()->fs_number_ask());
        ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
        m.receipt.type_set(Receipt_new::SALE);
        m.printer->fiscal_data.receipt_type = Receipt_new::SALE;
    }
    void TearDown() override
    {
        menu_.reset();
        cabsim_.stop();
        link_.stop();
    }
    // The codes entered on the sale screen, then a cash payment of the whole
    // receipt; the storage's number of its document.
    uint32_t sell(std::initializer_list<const char*> codes)
    {
        Menu& m = *menu_;
        for (const char* code : codes)
            RunMenuFlow([&] { m.search_goods(code); return 0; });
        Press(KEY_ENTER);
        Press(KEY_ENTER);
        bool paid = false;
        RunMenuFlow([&] { paid = m.salePayment(Receipt_new::PAYMENT_CASH); return 0; }, 30);
        EXPECT_TRUE(paid) << MenuEventsText(m);
        return static_cast<uint32_t>(m.getLastPurchaseNumBios());
    }
    std::string row(uint32_t fd, const char* columns) const
    {
        return SqliteRows(root_.at("/Varno/receiptsDb.db"),
                          std::string("SELECT ") + columns + " FROM RECEIPTS WHERE FD_NUMBER = " + std::to_string(fd) + ";");
    }
    // The purchases of every document cabsim kept, in order.
    std::vector<nlohmann::json> posted() const
    {
        std::vector<nlohmann::json> all;
        for (const std::string& doc : cabsim::Model(root_.path()).State(kUuid).purchaseDocuments)
            all.push_back(nlohmann::json::parse(doc).at("data").at("purchases").at(0));
        return all;
    }
    // The report step's work as the cabinet thread runs it, after the query.
    int report()
    {
        return RunMenuFlow([&] { return menu_->purchaseReport(); }, 30);
    }

    CabsimRunner cabsim_;
    std::unique_ptr<Menu> menu_;
    CloudLinkStandIn link_;
};

}  // namespace

TEST_F(CloudPurchaseCore, StoredReceiptsReachTheCabinetOneAtATime)
{
    Menu& m = *menu_;
    const uint32_t first = sell({kBread, kBread, kCheese1500g});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(std::string("0|") + fiscal::kRegNumber + "\n", row(first, "IS_CABINET_SEND, KKT_REG_NUM"));

    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(first, m.cabinetReceipt.FD_NUMBER);
    ASSERT_EQ(0, report()) << cabsim_.diagnostics();
    EXPECT_EQ("1\n", row(first, "IS_CABINET_SEND"));
    EXPECT_EQ(0, m.receiptSendWait);
    // The counters went first.
    EXPECT_NE("", cabsim::Model(root_.path()).State(kUuid).countersReport);
    ASSERT_EQ(1u, posted().size()) << cabsim_.diagnostics();
    const nlohmann::json doc = posted()[0];
    EXPECT_EQ(fiscal::kRegNumber, doc.value("registry_number", "")) << doc.dump(2);
    EXPECT_EQ(std::to_string(first), doc.value("number_fd", ""));
    EXPECT_TRUE(std::regex_match(doc.value("date", ""),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000\+\d\d:00)")))
        << doc.value("date", "");
    ASSERT_EQ(2u, doc.at("positions").size()) << doc.dump(2);
    EXPECT_EQ(2000u, doc["positions"][0].value("quantity", 0u));
    EXPECT_EQ(1500u, doc["positions"][1].value("quantity", 0u));  // weighed, no scales: unchanged
    ASSERT_EQ(1u, doc.at("payments").size());
    // 2 x 35.50 + 1.5 kg x 450.00, as a text of digits.
    EXPECT_EQ(nlohmann::json({{"sum", "74600"}, {"type", "CASH"}}), doc["payments"][0]) << doc.dump(2);
    EXPECT_EQ(0, m.receipts_query());  // nothing left

    // A refusal: the same receipt is posted again, the one after it waits.
    const uint32_t second = sell({kBread});
    const uint32_t third = sell({kBread});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPurchaseVerdict("REQUEST_FAILURE"));
    ASSERT_EQ(1, m.receipts_query());
    EXPECT_NE(0, report());
    EXPECT_EQ(0, m.receipts_query());  // still in flight
    EXPECT_EQ(second, m.cabinetReceipt.FD_NUMBER);
    EXPECT_NE(0, report());
    EXPECT_EQ("0\n", row(second, "IS_CABINET_SEND"));
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPurchaseVerdict("OK"));
    EXPECT_EQ(0, m.receipts_query());
    ASSERT_EQ(0, report()) << cabsim_.diagnostics();
    std::vector<nlohmann::json> all = posted();
    ASSERT_EQ(4u, all.size());
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(std::to_string(second), all[i].value("number_fd", "")) << i;
    EXPECT_EQ("1\n", row(second, "IS_CABINET_SEND"));
    EXPECT_EQ("0\n", row(third, "IS_CABINET_SEND"));

    // A stored row that cannot make a document is passed over for the run,
    // left as it is; the receipt after it goes.
    SqliteRows(root_.at("/Varno/receiptsDb.db"),
               "UPDATE RECEIPTS SET KKT_REG_NUM = '' WHERE FD_NUMBER = " + std::to_string(third) + ";");
    const uint32_t fourth = sell({kBread});
    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(third, m.cabinetReceipt.FD_NUMBER);
    EXPECT_EQ(-3, report());
    ASSERT_EQ(1, m.receipts_query());
    EXPECT_EQ(fourth, m.cabinetReceipt.FD_NUMBER);
    ASSERT_EQ(0, report()) << cabsim_.diagnostics();
    EXPECT_EQ("0|\n", row(third, "IS_CABINET_SEND, KKT_REG_NUM"));
    EXPECT_EQ("1\n", row(fourth, "IS_CABINET_SEND"));
    EXPECT_EQ(5u, posted().size());

    // The first document's numbers are those of the storage's archive.
    menu_.reset();
    stopCore();
    const std::vector<fiscal::Tlv> tlvs = archived(first);
    const auto number = [&](uint16_t tag) {
        const fiscal::Tlv* t = Find(tlvs, tag);
        return t ? Le(t->value) : 0;
    };
    const auto text = [&](uint16_t tag) {
        const fiscal::Tlv* t = Find(tlvs, tag);
        std::string s = t ? std::string(t->value.begin(), t->value.end()) : "<none>";
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(number(1040), first);
    EXPECT_EQ(number(1038), doc.value("shift", 0u));
    EXPECT_EQ(number(1042), doc.value("number", 0u));
    EXPECT_EQ(text(1041), doc.value("number_fn", ""));
    EXPECT_EQ(text(1037), doc.value("registry_number", ""));
    const fiscal::Tlv* sign = Find(tlvs, 1077);
    ASSERT_TRUE(sign && sign->value.size() >= 6);
    const auto& v = sign->value;
    const uint32_t fpd = static_cast<uint32_t>(v[2]) << 24 | static_cast<uint32_t>(v[3]) << 16 |
                         static_cast<uint32_t>(v[4]) << 8 | v[5];
    EXPECT_EQ(std::to_string(fpd), doc.value("fiscal_sign", ""));
}

// Thirty days without the OFD are told once, then the documents still to go
// while the storage holds any; once the OFD has taken them all, purchases
// are allowed again without a restart.
TEST_F(CloudPurchaseCore, ThirtyDaysWithoutTheOfdStopACabinetPurchaseUntilTheDocumentsAreSent)
{
    Menu& m = *menu_;
    std::string reason;
    EXPECT_TRUE(m.isPurchaseAvailable(reason)) << reason;
    // No OFD takes the storage's documents; the root's clock moves on.
    const time_t start = Platform_Time();
    ASSERT_EQ(0, Platform_SetClock(start + 31 * 86400L));
    const auto refusal = [&] {
        reason.clear();
        EXPECT_FALSE(m.isPurchaseAvailable(reason));
        return reason;
    };
    EXPECT_EQ("Нет связи с ОФД 30 дней", refusal());
    EXPECT_TRUE(m.ofdDisconnected30Days);
    const uint32_t unsent = m.bios->rus()->getUndelegatedDocsCnt();
    ASSERT_GT(unsent, 0u);
    const std::string toSend = "Необходимо отправить " + std::to_string(unsent) + " документов в ОФД";
    EXPECT_EQ(toSend, refusal());
    EXPECT_EQ(toSend, refusal());
    // The core no longer counts 30 days, but the documents are still there.
    ASSERT_EQ(0, Platform_SetClock(start + 60));
    EXPECT_EQ(toSend, refusal());
    EXPECT_TRUE(m.ofdDisconnected30Days);

    // The OFD is back and takes every document.
    ChildProcess ofdsim;
    const int ofdPort = FreePort();
    ofdflow::StartOfdsim(ofdsim, root_, env(), ofdPort, "answer", "/ofd");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m.bios->rus()->setOFDSettings("127.0.0.1", static_cast<unsigned>(ofdPort)));
    ASSERT_TRUE(PollUntil(
        [&] { return m.bios->rus()->getOfdDisconnectStatus() && m.bios->rus()->getUndelegatedDocsCnt() == 0; },
        60000, std::chrono::milliseconds(200)))
        << ReadWholeFile(root_.at("/ofd/ofdsim.out"));
    reason = "untouched";
    EXPECT_TRUE(m.isPurchaseAvailable(reason));
    EXPECT_EQ("untouched", reason);
    EXPECT_FALSE(m.ofdDisconnected30Days);
    ofdsim.stop();
}

// A cabinet's request of one fiscal document of this storage: the document
// is read back from the core, rebuilt and posted again; another storage's
// number is refused without reading, and "fd_number" 0 never parses.
TEST_F(CloudPurchaseCore, AnFsDocumentRequestPostsThatDocumentAgain)
{
    Menu& m = *menu_;
    const uint32_t fd = sell({kBread});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(1, m.receipts_query());
    ASSERT_EQ(0, report()) << cabsim_.diagnostics();
    ASSERT_EQ(1u, posted().size());
    m.config.FS_NUMBER = m.bios->rus()->fs_number_get();
    ASSERT_FALSE(m.config.FS_NUMBER.empty());

    JSON json;
    JSON::JSON_FN_DOCUMENT_REQUEST request;
    ASSERT_TRUE(json.parseFnDocumentRequest(
        nlohmann::json::parse(R"({"task_id": 13, "data": {"fd_number": )" + std::to_string(fd) +
                              R"(, "fn_number": )" + m.config.FS_NUMBER + "}}"),
        request));
    const JSON::JSON_TASK_RESULTS sent = RunMenuFlow([&] { return m.applyFnDocumentRequest(request); }, 30);
    EXPECT_EQ(0, sent.result) << sent.message << cabsim_.diagnostics();
    const std::vector<nlohmann::json> all = posted();
    ASSERT_EQ(2u, all.size()) << cabsim_.diagnostics();
    EXPECT_EQ(std::to_string(fd), all[1].value("number_fd", ""));
    EXPECT_EQ(all[0].value("fiscal_sign", ""), all[1].value("fiscal_sign", ""));

    request.fnNumber = "1";
    const JSON::JSON_TASK_RESULTS other = m.applyFnDocumentRequest(request);
    EXPECT_EQ("Invalid fn number", other.message);
    EXPECT_EQ(2u, posted().size());
    EXPECT_FALSE(json.parseFnDocumentRequest(
        nlohmann::json::parse(R"({"task_id": 13, "data": {"fd_number": 0, "fn_number": 1}})"), request));
}
