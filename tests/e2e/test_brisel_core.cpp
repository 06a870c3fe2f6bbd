// The Brisel terminal on a Menu against the real core: the link set-up on
// the simulator's USB node (briselsim in this process), the card payment of
// a receipt through the bank terminal library with its slip, its fiscal
// receipt in the storage and its row in slips.db, and the reversal when the
// storage refuses the receipt; the transport card's requests with the route
// table's first row.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_routes.h"
#include "testsupport/poll.h"
#include "bios_fixture.h"
#include "fiscore_fixture.h"
#include "briselsim/briselsim.h"
#include "goods.h"
#include "key_text.h"
#include "bsp.h"
#include "menu.h"
#include "menu_core.h"
#include "sqlite_rows.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using fiscal::Find;
using fiscal::Le;
using nlohmann::json;

void PressKeys(const std::string& keys)
{
    for (uint8_t k : KeysOfText(keys)) {
        KeyDown(k);
        KeyUp(k);
    }
}

class BriselCore : public PrintedRegister {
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
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        startTerminal([](briselsim::Options&) {});
    }
    // The terminal on the USB node ttyACM1; every answer carries the whole
    // card number, which the register must mask.
    template <class F>
    void startTerminal(F faults)
    {
        if (sim_)
            sim_->Stop();
        briselsim::Options options;
        options.device = "ttyACM1";
        options.expectPackSize = 4096;
        options.logToStderr = false;
        options.fullPan = -1;
        faults(options);
        sim_ = std::make_unique<briselsim::BriselSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(root_.path(), &error)) << error;
    }
    std::string varnoLog() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    void TearDown() override
    {
        menu_.reset();
        if (sim_)
            sim_->Stop();
    }
    // One piece good of `sum` kopecks in both records of the receipt.
    void addLine(uint64_t sum)
    {
        Positions& list = *menu_->goods->positions;
        list.setTaxes(menu_->taxes);
        Positions::Position line;
        line.goods.goods_type = GoodsData::GOODS_COUNTABLE;
        line.quantity = 1;
        line.price = line.goods.price = line.total_sum_pos = sum;
        list.positions.push_back(line);
        Position_new pos;
        pos.goods_type = static_cast<uint64_t>(GoodsData::GOODS_COUNTABLE);
        pos.goods_name = toCp866("Товар");
        pos.quantity = 1;
        pos.pos_cost = pos.unit_price = pos.total_pos_sum = sum;
        menu_->receipt.positions.push_back(pos);
        list.calc_total_sum_receipt(1);
        menu_->receipt.TOTAL_SUM_RECEIPT = list.get_total_sum_receipt();
        menu_->setCurPosSale(1);
    }
    // The register's requests as the terminal received them.
    std::vector<json> requests() const
    {
        std::vector<json> out;
        for (const briselsim::LineRecord& r : sim_->messages()) {
            const json j = json::parse(r.bytes, nullptr, false);
            if (r.in && !j.is_discarded() && j.contains("method"))
                out.push_back(j);
        }
        return out;
    }
    std::string slipRows() { return SqliteRows(root_.at("/Varno/slips.db"), "SELECT PAN, RRN, SHIFT_NUM FROM SLIPS;"); }
    void connect()
    {
        menu_->editConfig.TERMINAL_MODE = 0;
        PressKeys("E");
        RunMenuFlow([&] { menu_->connectBrisel(sim_->devicePath()); });
        ASSERT_NE(nullptr, menu_->brisel);
    }

    std::unique_ptr<Menu> menu_;
    std::unique_ptr<briselsim::BriselSim> sim_;
};

// The storage refuses the first closing of a receipt.
class BriselCoreRefusedClose : public BriselCore {
protected:
    std::vector<std::string> fnArgs() const override { return {"--error", "0x16:0x02"}; }
};

}  // namespace

TEST_F(BriselCore, TheLinkIsSetUpOnTheNodeAndACardPaymentIsFiscalisedWithItsSlip)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(4, menu_->editConfig.TERMINAL_MODE);
    EXPECT_EQ("[terminal]\nComPortPath=" + sim_->devicePath() +
                  "\nBaudRate=115200\nPackSize=4096\n[logger]\nFileSize=512000\nLevel=info\nUseConsole=false\n"
                  "UseFile=true\n",
              root_.readFile("/Varno/" + Brisel::_iniFile));
    EXPECT_NE(std::string::npos, MenuEventsText(*menu_).find("успешно")) << "the link's screen";

    addLine(25000);
    // The result screen, then the receipt's farewell.
    PressKeys("EE");
    EXPECT_EQ(242, RunMenuFlow([&] { return menu_->payByBrisel(1, 25000); }, 60));
    const std::vector<json> sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("TestConnection", sent[0].at("method"));
    EXPECT_EQ((json{{"id", "1"},
                    {"jsonrpc", "2.0"},
                    {"method", "Transaction"},
                    {"params",
                     {{"Amount", "25000"},
                      {"Currency", {{"Code", 643}, {"Exp", 2}, {"Name", "RUB"}}},
                      {"Operation", "Purchase"},
                      {"Terminal ID", ""}}}}),
              sent[1]);
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings().front();
    ASSERT_EQ(1u, sim_->journal().size());
    const briselsim::JournalEntry paid = sim_->journal()[0];
    EXPECT_EQ("Purchase", paid.operation);
    EXPECT_EQ(25000, paid.amount);
    // The slip row: the masked card number, the RRN, the core's shift.
    const std::string rows = slipRows();
    EXPECT_NE(std::string::npos, rows.find("553691******5678|" + paid.rrn + "|")) << rows;
    // printsim keeps a page at the long feed that ends a document: a service
    // message ends the slip's. Polls printsim's pages, written from its process.
    menu_->printer->message_print("END");
    std::string paper;
    PollUntil([&] { return (paper = PaperText(root_)).find("553691") != std::string::npos; }, 5000,
              std::chrono::milliseconds(20));
    EXPECT_NE(std::string::npos, paper.find("553691")) << "the slip was printed";
    EXPECT_EQ(std::string::npos, varnoLog().find("5536913812345678")) << "the whole card number is logged";

    const uint32_t fd = static_cast<uint32_t>(menu_->getLastPurchaseNumBios());
    menu_.reset();
    stopCore();
    const std::vector<fiscal::Tlv> doc = archived(fd);
    ASSERT_NE(nullptr, Find(doc, 1081)) << "a cashless payment";
    EXPECT_EQ(25000u, Le(Find(doc, 1081)->value));
}

TEST_F(BriselCoreRefusedClose, AnApprovedPaymentWhoseReceiptIsRefusedIsReversed)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    addLine(25000);
    // The result screen, then the cashier gives up the refused receipt.
    PressKeys("EC");
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->payByBrisel(1, 25000); }, 60));
    const std::vector<json> sent = requests();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("ReversalLast", sent[2].at("params").at("Operation"));
    EXPECT_EQ((json{{"Code", 643}, {"Exp", 2}, {"Name", "RUB"}}), sent[2].at("params").at("Currency"));
    EXPECT_FALSE(sent[2].at("params").contains("Amount"));
    ASSERT_EQ(2u, sim_->journal().size());
    EXPECT_EQ("ReversalLast", sim_->journal()[1].operation);
    EXPECT_EQ("", slipRows());
}

TEST_F(BriselCore, AnAnswerWithoutAReadableCodeFiscalisesNothing)
{
    const struct {
        const char* name;
        void (*fault)(briselsim::Options&);
    } cases[] = {
        {"no code", [](briselsim::Options& o) { o.noCode = -1; }},
        {"wrong types", [](briselsim::Options& o) { o.wrongTypes = -1; }},
        {"error final", [](briselsim::Options& o) { o.errorFinal = -1; }},
    };
    addLine(25000);
    const uint32_t before = static_cast<uint32_t>(menu_->getLastPurchaseNumBios());
    for (const auto& c : cases) {
        startTerminal(c.fault);
        ASSERT_FALSE(HasFatalFailure());
        connect();
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        EXPECT_EQ(0, RunMenuFlow([&] { return menu_->payByBrisel(1, 25000); }, 60)) << c.name;
        EXPECT_EQ(before, static_cast<uint32_t>(menu_->getLastPurchaseNumBios())) << c.name;
        EXPECT_EQ(2u, requests().size()) << c.name << ": no reversal of what was not confirmed";
    }
    EXPECT_EQ("", slipRows());
    EXPECT_FALSE(menu_->receipt.positions.empty()) << "the receipt is left for the cashier";
}

// The service flows against the terminal: the date and time in six digits
// each, the transport card's lines (no route table here: none sent), and the
// connection check, which stops at the first test that fails.
TEST_F(BriselCore, ServiceFlowsTalkToTheTerminal)
{
    connect();
    ASSERT_FALSE(HasFatalFailure());
    // Each answer's screen waits for a key.
    PressKeys("E");
    RunMenuFlow([&] { menu_->briselSetDateTime(); });
    json sent = requests().back();
    EXPECT_EQ("SetDateTime", sent.at("method"));
    for (const char* key : {"Date", "Time"}) {
        const std::string v = sent["params"].value(key, "");
        EXPECT_EQ(6u, v.size()) << key << " " << v;
        EXPECT_EQ(std::string::npos, v.find_first_not_of("0123456789")) << key << " " << v;
    }
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings().front();

    MenuEventsText(*menu_);
    PressKeys("EvvC");  // the answer, then the card's lines, scrolled to the last
    RunMenuFlow([&] { menu_->briselTcValidate(); });
    sent = requests().back();
    EXPECT_EQ("TCValidate", sent.at("method"));
    EXPECT_FALSE(sent["params"].contains("RouteId")) << sent.dump();
    const std::string card = MenuEventsText(*menu_);
    for (const char* line : {"123456789", "Доступно 150.00 руб.", "До 20271231", "5 поездок НГПТ", "3 поездок метро"})
        EXPECT_NE(std::string::npos, card.find(line)) << line << "\n" << card;

    const struct {
        const char* name;
        void (*fault)(briselsim::Options&);
        bool stopped;  // the terminal gone from its node
        const char* keys;  // one for each answer's screen and the verdict's
        const char* shown;
        std::vector<std::string> methods;
    } cases[] = {
        {"both answer", [](briselsim::Options&) {}, false, "EEE", "успешно", {"TestConnection", "TestConnectionWithHost"}},
        {"host refused", [](briselsim::Options& o) { o.refusingHost = -1; }, false, "EEE", "от банка",
         {"TestConnection", "TestConnectionWithHost"}},
        {"no terminal", [](briselsim::Options&) {}, true, "EE", "от терминала", {}},
    };
    for (const auto& c : cases) {
        startTerminal(c.fault);
        ASSERT_FALSE(HasFatalFailure());
        if (c.stopped)
            sim_->Stop();
        MenuEventsText(*menu_);
        PressKeys(c.keys);
        RunMenuFlow([&] { menu_->checkBriselConnection(); }, 60);
        EXPECT_NE(std::string::npos, MenuEventsText(*menu_).find(c.shown)) << c.name;
        std::vector<std::string> methods;
        for (const json& r : requests())
            methods.push_back(r.at("method"));
        EXPECT_EQ(c.methods, methods) << c.name;
    }
}

// In the bus edition with two route rows: the transport card's validation
// and fare carry the first row (its plate upper-cased, in UTF-8), the fare's
// slip is withheld with the ticket-print flag clear, and a refund's slip
// still prints.
TEST_F(BriselCore, TransportRequestsCarryTheFirstRouteAndOnlyTheFaresSlipIsWithheld)
{
    // Route, vehicle type, vehicle, inspector, run, operator, driver, plate,
    // tail number, start zone.
    const AR::RoutesBase::Route first{42, 3, 7, 5, 2, 9, 11, toCp866("а123вс"), 301, 1};
    AR::RoutesBase::instance()->insert(first);
    AR::RoutesBase::instance()->insert(AR::RoutesBase::Route{99, 1, 8, 6, 3, 10, 12, toCp866("х999хх"), 302, 2});
    // The edition is read once per process; the Menu's end releases it.
    menu_->config.ARTICLE = AmI::_busArticles.front();
    AmI::releaseInstance();
    AmI* bus = AmI::instance(menu_->config.ARTICLE);
    ASSERT_TRUE(bus->aBus());
    bus->atp.paperTicket = false;
    connect();
    ASSERT_FALSE(HasFatalFailure());

    PressKeys("EvvC");  // the answer, then the card's lines
    RunMenuFlow([&] { menu_->briselTcValidate(); });
    json sent = requests().back();
    EXPECT_EQ("TCValidate", sent.at("method"));
    EXPECT_EQ((json{{"Terminal ID", ""}, {"VehicleType", 3}, {"RouteId", 42}, {"VehicleId", 7}, {"InspectorId", 5}}),
              sent.at("params"));

    Brisel::TermFuncData fare(Brisel::TC_PURCHASE);
    fare.setAmount(4000);
    PressKeys("E");
    EXPECT_EQ(Brisel::CODE_OK, RunMenuFlow([&] { return menu_->briselWrapper(fare); }, 60).code);
    sent = requests().back();
    EXPECT_EQ("TCPurchase", sent.at("params").at("Operation"));
    EXPECT_EQ("4000", sent.at("params").at("Amount"));
    EXPECT_EQ((json{{"RunId", 2}, {"OperatorId", 9}, {"RouteId", 42}, {"DriverId", 11}, {"VehicleId", 7},
                    {"TailNumber", 301}, {"InspectorId", 5}, {"StartZone", 1}, {"PlateNumber", "А123ВС"}}),
              sent.at("params").at("TransportCard"));
    ASSERT_EQ(1u, sim_->journal().size());
    const std::string fareRrn = sim_->journal()[0].rrn;

    Brisel::TermFuncData refund(Brisel::REFUND);
    refund.setAmount(4000);
    refund.rrn = fareRrn;
    PressKeys("E");
    EXPECT_EQ(Brisel::CODE_OK, RunMenuFlow([&] { return menu_->briselWrapper(refund); }, 60).code);
    ASSERT_EQ(2u, sim_->journal().size());
    EXPECT_EQ("Refund", sim_->journal()[1].operation);
    EXPECT_EQ(fareRrn, sim_->journal()[1].original);
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings().front();
    // A service message ends the refund slip's page; polls printsim's pages.
    menu_->printer->message_print("END");
    std::string paper;
    PollUntil([&] { return (paper = PaperText(root_)).find("END") != std::string::npos; }, 5000,
              std::chrono::milliseconds(20));
    EXPECT_NE(std::string::npos, paper.find("RRN: " + sim_->journal()[1].rrn)) << "the refund's slip\n" << paper;
    EXPECT_EQ(std::string::npos, paper.find("RRN: " + fareRrn)) << "the fare's slip\n" << paper;
    AR::RoutesBase::instance()->reset();
    AR::RoutesBase::releaseInstance();
}
