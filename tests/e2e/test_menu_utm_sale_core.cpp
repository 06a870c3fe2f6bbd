// The sale of excise alcohol by a Menu with its whole object graph against
// the real fiscal core, FN simulator and printer simulator of a registered
// register with its shift open, and the utmsim stand-in of the alcohol module
// on 127.0.0.1: the vodka is found by its code, its excise mark comes through
// the test server's scanner hand-over, keys from the keyboard stand-in. The
// module hears of each receipt before the core closes it, a closing given up
// sends the cheque that cancels it, and a module that cannot be reached or
// does not sign stops the payment with nothing in the storage.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "constants.h"
#include "convert.h"
#include "events_peek.h"
#include "excise_goods.h"
#include "goods_new.h"
#include "key_text.h"
#include "menu.h"
#include "goods.h"
#include "mrp.h"
#include "menu_core.h"
#include "platform/ticks.h"
#include "receiptsDb.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "utmsim/server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char* const kVodka = "4601234567893";
const char* const kBread = "4600000000017";
// A 150-character excise mark of the new form; `tail` makes it unique.
std::string AlcoholMark(char tail) { return "123456" "00000001" "05" "20" "123" + std::string(129, tail); }

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void PressKeys(const std::string& keys)
{
    for (uint8_t k : KeysOfText(keys))
        Press(k);
}

class MenuUtmSaleCore : public PrintedRegister {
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
        root_.mkdirs("/utm");
        startUtm(utmsim::Mode::Normal);
        if (HasFatalFailure())
            return;
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        addGood(goods, "Водка", kVodka, "128", 50000, true, "200", 0.5, 40);
        addGood(goods, "Хлеб", kBread, "1", 3550);
        MRP::MRPtables tables;
        tables = nlohmann::json::parse(R"([{"start_date": "2020-01-01", "data": [{"cond": {"gt": 28, "lte": 40},
            "price": {"vodka": 33000, "cognac": 1, "brandy": 1, "liquor": 1, "champagne": 1}}]}])");
        MRP::MRPdb prices;
        ASSERT_EQ(0, prices.create());
        ASSERT_EQ(0, prices.insert(tables));
        SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET UTM_ADDRESS='127.0.0.1', UTM_PORT=" +
                                                       std::to_string(utmPort_) + ", UTM_TIMEOUT=2;");
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        Menu& m = *menu_;
        m.config.STAGE = 2;
        m.config.FREE_PRICE_SALE = false;
        m.config.PRINT_EGAIS = true;
        m.config.ORGANIZATION_INN = "7701234567";
        m.config.ORGANIZATION_KPP = "770101001";
        m.config.ORGANIZATION_NAME = toCp866("ООО Ромашка");
        m.config.CALCULATION_ADDRESS = toCp866("г. Москва");
        m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        m.goods->positions->setTaxes(m.taxes);
        const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
        ASSERT_TRUE(rus->openShift(fiscal::kCashier));
        ASSERT_TRUE(rus->fs_status_get());
        ASSERT_TRUE(rus->getFSshiftParam());
        m.receipt.type_set(Receipt_new::SALE);
        m.printer->fiscal_data.receipt_type = Receipt_new::SALE;
        m.scanToInput = 1;  // as the sale screen holds it
    }
    void TearDown() override
    {
        menu_.reset();
        utm_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    static void addGood(Goods_new& goods, const char* name, const char* barcode, const char* type, int32_t price,
                        bool alcohol = false, const char* typeCode = "", double capacity = 0, double content = 0)
    {
        GoodsStructure_new g = ExciseGood(name, barcode, type, price, false, alcohol, typeCode, capacity, content);
        g.nds = TAX_VAT20;
        ASSERT_EQ(0, goods.addGood(&g)) << name;
    }
    // The module in `mode`, on the port it had before when it is started again.
    void startUtm(utmsim::Mode mode)
    {
        utm_.reset();
        utmsim::Config c;
        c.port = static_cast<uint16_t>(utmPort_);
        c.dir = root_.at("/utm");
        c.mode = mode;
        c.delayMs = 5000;  // beyond UTM_TIMEOUT
        utm_ = std::make_unique<utmsim::Server>(c);
        ASSERT_TRUE(utm_->Start()) << utm_->error();
        utmPort_ = utm_->port();
    }
    template <class F>
    void flow(F call, int seconds = 30)
    {
        RunMenuFlow([&] { call(); return 0; }, seconds);
    }
    // The vodka found by its code, its mark scanned at the prompt; `keys`
    // answer what follows (the age question of the first bottle).
    void enterVodka(const std::string& mark, const std::string& keys)
    {
        Menu& m = *menu_;
        auto f = std::async(std::launch::async, [&] { m.search_goods(kVodka); });
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Отсканируйте")) << events();
        m.scannerEmulate(mark);
        PressKeys(keys);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20))) << events();
        f.get();
    }
    // A cash payment of the whole receipt: `keys` typed before it starts.
    bool payCash(const std::string& keys)
    {
        PressKeys(keys);
        bool paid = false;
        flow([&] { paid = menu_->salePayment(Receipt_new::PAYMENT_CASH); });
        return paid;
    }
    uint32_t coreLastFd() { return static_cast<uint32_t>(menu_->getLastPurchaseNumBios()); }
    // The purchase backup rows the receipt store holds.
    int backupRows()
    {
        Receipt_new backup;
        return menu_->receiptsDb->loadPurchaseBackup(backup) < 1 ? 0 : 1;
    }
    // The screens drawn since the last call, one a line.
    std::string events()
    {
        std::string all;
        for (const std::string& s : ScreenLines(TakeEvents(*menu_->testApi)))
            all += s + "\n";
        return all;
    }
    // Every cheque document the module was sent, in order.
    std::string chequeXml()
    {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(root_.at("/utm")))
            if (e.path().filename().string().compare(0, 5, "part-") == 0)
                all += root_.readFile("/utm/" + e.path().filename().string());
        return all;
    }

    std::unique_ptr<Menu> menu_;
    std::unique_ptr<utmsim::Server> utm_;
    unsigned utmPort_ = 0;
};

// The module refuses the first closing of a receipt.
class MenuUtmRefusedClose : public MenuUtmSaleCore {
protected:
    std::vector<std::string> fnArgs() const override { return {"--error", "0x16:0x02"}; }
};

}  // namespace

TEST_F(MenuUtmSaleCore, AVodkaSaleIsReportedFirstAndItsSlipPrinted)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    const uint64_t lastFd = before;  // LAST_FD follows the core
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.positions.size()) << events();
    ASSERT_EQ(1u, m.receipt.utm_cheque.bottles.size());
    const size_t pagesBefore = PaperFiles(root_, ".png").size();
    TakeEvents(*m.testApi);
    ASSERT_TRUE(payCash("500EE")) << events();
    EXPECT_TRUE(m.receipt.positions.empty());
    EXPECT_TRUE(m.receipt.utm_cheque.bottles.empty());

    // Probe, then the cheque, before the core closed the receipt.
    const auto cheques = utm_->cheques();
    ASSERT_EQ(1u, cheques.size());
    const utmsim::Cheque& c = cheques.begin()->second;
    EXPECT_EQ(lastFd + 1, c.number);
    EXPECT_EQ(fiscal::kFnNumber, c.kassa);
    EXPECT_EQ(10u, c.datetime.size());
    ASSERT_EQ(1u, c.bottles.size());
    EXPECT_EQ("500.00", c.bottles[0].price);
    EXPECT_EQ(AlcoholMark('A'), c.bottles[0].barcode);
    EXPECT_EQ(kVodka, c.bottles[0].ean);
    const std::string xml = chequeXml();
    for (const std::string& attr :
         {std::string("inn=\"7701234567\""), std::string("kpp=\"770101001\""), std::string("name=\"ООО Ромашка\""),
          std::string("address=\"г. Москва\""),
          "shift=\"" + std::to_string(m.bios->rus()->shift_num_get()) + "\""})
        EXPECT_NE(std::string::npos, xml.find(attr)) << attr << "\n" << xml;
    EXPECT_EQ(before + 1, coreLastFd());
    EXPECT_EQ(0, backupRows());

    // The slip: the module's URL and its signature in groups of four, and
    // the URL as a QR code (after the receipt's own).
    const std::string url = "https://check.utmsim.test/?id=" + std::string(fiscal::kFnNumber) + "&dt=" + c.datetime +
                            "&cn=" + std::to_string(c.number);
    m.printer->message_print("END");
    std::string read;
    // Polls printsim's pictures, written from its process.
    for (int i = 0; i < 250 && read.find(url) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> pngs = PaperFiles(root_, ".png");
        read.clear();
        for (size_t n = pagesBefore; n < pngs.size(); ++n)
            read += Convert::execArgv({"zbarimg", "--quiet", "--raw", root_.at("/paper/" + pngs[n])});
    }
    EXPECT_NE(std::string::npos, read.find(url)) << read;
    const std::string paper = PaperText(root_);
    const std::string sign = c.sign;
    ASSERT_GE(sign.size(), 8u);
    EXPECT_NE(std::string::npos, paper.find(sign.substr(0, 4) + " " + sign.substr(4, 4))) << paper;
    EXPECT_NE(std::string::npos, paper.find(url.substr(0, 40))) << paper;

    // A refund of the vodka tells the module of negative prices.
    m.receipt.type_set(Receipt_new::RETURN);
    m.printer->fiscal_data.receipt_type = Receipt_new::RETURN;
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.utm_cheque.bottles.size()) << events();
    ASSERT_TRUE(payCash("EE")) << events();
    const auto after = utm_->cheques();
    ASSERT_EQ(2u, after.size());
    ASSERT_EQ(1u, after.count(lastFd + 2));
    EXPECT_EQ("-500.00", after.at(lastFd + 2).bottles.at(0).price);
    EXPECT_EQ(before + 2, coreLastFd());
}

TEST_F(MenuUtmSaleCore, AReceiptWithoutBottlesNeverReachesTheModule)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    flow([&] { m.search_goods(kBread); });
    ASSERT_EQ(1u, m.receipt.positions.size());
    ASSERT_TRUE(payCash("100EE")) << events();
    EXPECT_EQ(before + 1, coreLastFd());
    EXPECT_EQ(0u, utm_->requests());
}

TEST_F(MenuUtmSaleCore, AModuleThatCannotBeReachedStopsThePaymentUntilItIsBack)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.positions.size());
    utm_->Stop();
    // Cancel at the question: nothing paid, the receipt stays.
    TakeEvents(*m.testApi);
    EXPECT_FALSE(payCash("C"));
    EXPECT_NE(std::string::npos, events().find("Нет связи с УТМ.|Для продажи|алкогольной продукции|"
                                               "необходимо соединение с УТМ.|Повторить тест соединения?"));
    EXPECT_EQ(1u, m.receipt.positions.size());
    EXPECT_EQ(before, coreLastFd());

    // Ten seconds of the platform clock end it as Cancel does: once the
    // question is up, the test's clock moves them (a tick each millisecond
    // until the payment returns).
    {
        auto f = std::async(std::launch::async, [&] { return m.salePayment(Receipt_new::PAYMENT_CASH); });
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Повторить тест соединения?"));
        Platform_TicksSetManual(true);
        for (int t = 0; t < 2000 && f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++t)
            Platform_TicksAdvance(1);
        Platform_TicksSetManual(false);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20)));
        EXPECT_FALSE(f.get());
    }
    EXPECT_EQ(before, coreLastFd());

    // Enter after the module is back goes on to the payment.
    TakeEvents(*m.testApi);
    auto f = std::async(std::launch::async, [&] { return m.salePayment(Receipt_new::PAYMENT_CASH); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Повторить тест соединения?"));
    startUtm(utmsim::Mode::Normal);
    PressKeys("E500EE");
    ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(f.get());
    EXPECT_EQ(before + 1, coreLastFd());
    EXPECT_EQ(1u, utm_->cheques().size());
}

TEST_F(MenuUtmSaleCore, AnAnswerWithoutASignatureOrNoneInTimeFiscalizesNothing)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.positions.size());
    const std::string utmError = "Ошибка|УТМ!|Для продажи алкогольной продукции|необходима передача чека в УТМ.|"
                                 "Проверьте ваши настройки ЕГАИС.";
    const std::string retry = "Повторить тест соединения?";
    const struct {
        const char* name;
        utmsim::Mode mode;
        const char* keys;
        std::string shown;
    } cases[] = {
        {"an empty signature", utmsim::Mode::EmptySign, "500EE", utmError},
        {"an answer that is no XML", utmsim::Mode::NotXml, "500EE", utmError},
        {"accepted and never answered", utmsim::Mode::Silent, "C", retry},
        {"an answer too late", utmsim::Mode::Slow, "C", retry},
    };
    for (const auto& c : cases) {
        startUtm(c.mode);
        TakeEvents(*m.testApi);
        EXPECT_FALSE(payCash(c.keys)) << c.name;
        EXPECT_NE(std::string::npos, events().find(c.shown)) << c.name;
        EXPECT_EQ(before, coreLastFd()) << c.name;
        EXPECT_EQ(0, backupRows()) << c.name;
        EXPECT_EQ(1u, m.receipt.positions.size()) << c.name;
        EXPECT_EQ(1u, m.receipt.utm_cheque.bottles.size()) << c.name;
        EXPECT_EQ(50000, m.receipt.utm_cheque.bottles[0].price) << c.name;
    }
    // A status of 500 with a signature is an accepted cheque.
    startUtm(utmsim::Mode::Status500);
    ASSERT_TRUE(payCash("500EE")) << events();
    EXPECT_EQ(before + 1, coreLastFd());
}

TEST_F(MenuUtmRefusedClose, AClosingGivenUpSendsTheCounterpart)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    const uint64_t number = before + 1;  // LAST_FD follows the core
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.positions.size());
    // The closing fails, the cashier gives up.
    EXPECT_FALSE(payCash("500EC")) << events();
    EXPECT_EQ(before, coreLastFd());
    EXPECT_EQ(0, backupRows());
    const auto cheques = utm_->cheques();
    ASSERT_EQ(1u, cheques.count(number));
    ASSERT_EQ(1u, cheques.count(number + 1000000));
    EXPECT_TRUE(cheques.at(number).cancelled);
    EXPECT_EQ("-500.00", cheques.at(number + 1000000).bottles.at(0).price);
    // The receipt stays, its cheque as it was.
    ASSERT_EQ(1u, m.receipt.utm_cheque.bottles.size());
    EXPECT_EQ(50000, m.receipt.utm_cheque.bottles[0].price);
}

TEST_F(MenuUtmRefusedClose, AClosingRetriedSendsNoCounterpart)
{
    Menu& m = *menu_;
    const uint32_t before = coreLastFd();
    enterVodka(AlcoholMark('A'), "E");
    ASSERT_EQ(1u, m.receipt.positions.size());
    EXPECT_TRUE(payCash("500EEE")) << events();
    EXPECT_EQ(before + 1, coreLastFd());
    const auto cheques = utm_->cheques();
    ASSERT_EQ(1u, cheques.size());
    EXPECT_FALSE(cheques.begin()->second.cancelled);
}
