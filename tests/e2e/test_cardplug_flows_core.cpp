// The card plug-in flows of a Menu in the test's process, on the real fiscal
// core with fnsim and printsim, with the plug-in stand-in copied to the
// root's /Varno and TERMINAL_MODE 4; the next-document query of the payment's
// save on a Menu linked to fcfake's Belarusian model. Checked on the
// stand-in's request log, NEXGO.db, printsim's pages and the screens' events.
#include "bsp.h"
#include "testsupport/poll.h"
#include "cardplug.h"
#include "constants.h"
#include "events_peek.h"
#include "menu_core.h"
#include "nexgo.h"
#include "platform/ticks.h"
#include "process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

const std::string kSaleRequest =
    "<OperationDataRq>\n\t<Scenary>Simple</Scenary>\n\t<OperationType>Sale</OperationType>\n"
    "\t<Amount>1000</Amount>\n\t<Currency>BYN</Currency>\n</OperationDataRq>\n--\n";

class CardplugFlows : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        std::filesystem::copy_file(std::string(REGISTER_BIN_DIR) + "/../lib/cardplug.so",
                                   root_.at("/Varno/cardplug.so"));
        ::setenv("CARDPLUG_SCENARIO", root_.at("/scenario").c_str(), 1);
        ::setenv("CARDPLUG_LOG", root_.at("/requests").c_str(), 1);
        scenario("");
        set_keypad_mode(KEYPAD_MODE_FREE);
        conn_.close();  // the core serves one client: the menu's takes over
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        menu_->config.TERMINAL_MODE = 4;
    }
    void TearDown() override
    {
        menu_.reset();
        fake_.stop();
        Cardplug::NexGo::releaseInstance();
        DB::NexGoBase::releaseInstance();
        ::unsetenv("CARDPLUG_SCENARIO");
        ::unsetenv("CARDPLUG_LOG");
        libSetTimeouts(3000, 30000);
    }
    void scenario(const std::string& text) { root_.writeFile("/scenario", text); }
    std::string requests() const
    {
        return std::filesystem::exists(root_.at("/requests")) ? root_.readFile("/requests") : "";
    }
    // printsim's paper once everything printed so far is out: a marker
    // printed now comes after it, and is waited for (printsim writes from
    // its own process).
    std::string paperSoFar()
    {
        const std::string marker = "PAPER SO FAR " + std::to_string(++markers_);
        EXPECT_EQ(0, menu_->printer->message_print(marker));
        std::string paper;
        if (!PollUntil([&] { return (paper = PaperText(root_)).find(marker) != std::string::npos; }, 10000,
                       std::chrono::milliseconds(25)))
            ADD_FAILURE() << "no " << marker;
        return paper;
    }
    // What was printed since the last call.
    std::string printedNow()
    {
        const std::string paper = paperSoFar();
        const std::string now = paper.substr(std::min(seen_, paper.size()));
        seen_ = paper.size();
        return now;
    }
    bool shown(const std::string& text) { return EventsPeek::waitQueued(*menu_->testApi, text); }
    // Starts `flow` on the menu thread; once each screen is up its key goes.
    template <class F>
    auto withKeys(F flow, const std::vector<std::pair<std::string, uint8_t>>& keys) -> decltype(flow())
    {
        auto f = std::async(std::launch::async, flow);
        for (const auto& k : keys) {
            EXPECT_TRUE(shown(k.first)) << k.first << "\n" << MenuEventsText(*menu_);
            TakeEvents(*menu_->testApi);
            Press(k.second);
        }
        EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20)));
        return f.get();
    }
    std::vector<std::vector<std::string>> nexgoRows() const
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open(root_.at("/Varno/NEXGO.db").c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT RECEIPT_NUM, ORIGINAL_CODE, RRN FROM NEXGO ORDER BY ID;", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                                reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    // The Menu replaced by one on fcfake's Belarusian model, whose next
    // document is `next` (a negative one: the query is refused).
    void menuOnFake(int next)
    {
        menu_.reset();
        const int port = FreePort();
        std::string script;
        for (int i = 0; i < 4; ++i)
            script += next < 0 ? "reply 02 01\n" : "reply 02 00 fields=8|" + std::to_string(next) + "\n";
        root_.writeFile("/fcfake.script", script);
        ASSERT_TRUE(fake_.start("fcfake",
                                {"--port", std::to_string(port), "--belarus", "--script", root_.at("/fcfake.script")},
                                root_.path(), env(), root_.at("/fcfake.out")));
        // Polls for its line: the program opens its port in its own process.
        PollUntil([&] { return root_.readFile("/fcfake.out").find("listening") != std::string::npos; }, 5000,
                  std::chrono::milliseconds(10));
        menu_ = std::make_unique<Menu>();
        menu_->systemCalls.shutdown = [] {};
        menu_->systemCalls.reboot = [] {};
        menu_->keypad->keyClick = false;
        menu_->testApi->eventsOpen();
        libSetTimeouts(500, 2000);
        BIOS& bios = *menu_->bios;
        bios.setIP("127.0.0.1");
        bios.setPort(port);
        bios.setPass(COUNTRY_BELARUS);
        bios.setErrors(COUNTRY_BELARUS);
        bios.initConnection();
        menu_->config.TERMINAL_MODE = 4;
    }
    std::unique_ptr<Menu> menu_;
    ChildProcess fake_;
    int markers_ = 0;
    size_t seen_ = 0;
};

TEST_F(CardplugFlows, PaymentSendsItsRequestAndPrintsItsCopies)
{
    struct Case {
        int chequeCount;
        size_t copies;
        size_t closingFeeds;
    };
    // Above one copy, one more prints after the tear-off, without the feed.
    const Case cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 1}, {0, 1, 1}};
    printedNow();
    for (const Case& c : cases) {
        scenario("copies.Sale=" + std::to_string(c.chequeCount) + "\n");
        root_.writeFile("/requests", "");
        TakeEvents(*menu_->testApi);
        Receipt_new receipt;
        const int r = withKeys([&] { return menu_->payCardplug(Cardplug::ProtoEPOS::SALE, 1000, receipt); },
                               {{"Оторвите чек", KEY_ENTER}});
        EXPECT_EQ(0, r) << c.chequeCount;
        EXPECT_EQ(kSaleRequest, requests());
        const std::string cheques = printedNow();
        EXPECT_EQ(c.copies, Count(cheques, "ОПЛАТА Sale")) << c.chequeCount << "\n" << cheques;
        EXPECT_EQ(c.copies, Count(cheques, "Код оплаты: 100")) << cheques;
        EXPECT_EQ(c.copies, Count(cheques, "RRN: 7000000010")) << cheques;
        EXPECT_EQ(2 * c.copies, Count(cheques, "##############################")) << cheques;
        // The closing feed: three empty lines after a copy's last separator.
        EXPECT_EQ(c.closingFeeds, Count(cheques, "##############################\n \n \n \n")) << cheques;
    }
}

TEST_F(CardplugFlows, SavedPaymentIsFoundByItsReceiptForTheReversal)
{
    // The payment on the real core, its codes kept by the bridge.
    Receipt_new receipt;
    ASSERT_EQ(0, withKeys([&] { return menu_->payCardplug(Cardplug::ProtoEPOS::SALE, 1000, receipt); },
                          {{"Оторвите чек", KEY_ENTER}}));
    const Cardplug::OperationResult paid = Cardplug::NexGo::existing()->getOperationResult();
    ASSERT_NE(0u, paid.originalCode);

    // A refused next-document query stores nothing; 57 stores receipt 56.
    menuOnFake(-1);
    ASSERT_FALSE(HasFatalFailure());
    menu_->saveCardplugPayment();
    EXPECT_TRUE(nexgoRows().empty());
    fake_.stop();
    menuOnFake(57);
    ASSERT_FALSE(HasFatalFailure());
    menu_->saveCardplugPayment();
    const std::vector<std::vector<std::string>> want = {
        {"56", std::to_string(paid.originalCode), std::to_string(paid.rrn)}};
    EXPECT_EQ(want, nexgoRows());

    // The reversal sends that code; its cheque is left empty here (this
    // Menu's core is a fake that prints nothing).
    scenario("text.Reversal=\ncheque.Reversal=none\n");
    root_.writeFile("/requests", "");
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->cardplugReversal(56); }));
    EXPECT_EQ("<OperationDataRq>\n\t<Scenary>Simple</Scenary>\n\t<OperationType>Reversal</OperationType>\n"
              "\t<OriginalCode>" + std::to_string(paid.originalCode) + "</OriginalCode>\n</OperationDataRq>\n--\n",
              requests());

    // No row: 1 without the plug-in or a screen; another mode: 0 at once.
    root_.writeFile("/requests", "");
    TakeEvents(*menu_->testApi);
    std::filesystem::remove(root_.at("/Varno/cardplug.so"));  // a load would throw
    EXPECT_EQ(1, RunMenuFlow([&] { return menu_->cardplugReversal(99); }));
    menu_->config.TERMINAL_MODE = 1;
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->cardplugReversal(56); }));
    EXPECT_EQ("", requests());
    EXPECT_EQ("", MenuEventsText(*menu_));
    EXPECT_EQ(want, nexgoRows());
}

TEST_F(CardplugFlows, DayCloseReportsCancellationAndBalanceReachTheTerminal)
{
    ASSERT_EQ(0, menu_->saveCardplugRecord({41, 1001, 9}));
    ASSERT_EQ(0, menu_->saveCardplugRecord({42, 1002, 10}));
    printedNow();

    // The X report and the cancellation print their cheques.
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->cardplugXReport(); }));
    EXPECT_EQ(1u, Count(printedNow(), "X-ОТЧЕТ ДНЯ 1"));
    Receipt_new receipt;
    ASSERT_EQ(0, withKeys([&] { return menu_->payCardplug(Cardplug::ProtoEPOS::SALE, 1000, receipt); },
                          {{"Оторвите чек", KEY_ENTER}}));
    printedNow();
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->cardplugCancelDoc(); }));
    EXPECT_EQ(1u, Count(printedNow(), "ОТМЕНА"));
    EXPECT_EQ(1u, Count(requests(), "<OperationType>DayReport</OperationType>\n</OperationDataRq>"));
    EXPECT_EQ(1u, Count(requests(), "<OperationType>ReverseLast</OperationType>\n</OperationDataRq>"));

    // A successful balance shows and prints nothing; item 15 runs it too.
    root_.writeFile("/requests", "");
    TakeEvents(*menu_->testApi);
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->viewCardplugCardBalance(); }));
    EXPECT_EQ("", MenuEventsText(*menu_));
    RunMenuFlow([&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(15)); });
    EXPECT_EQ(2u, Count(requests(), "<OperationType>Balance</OperationType>"));
    EXPECT_EQ(std::string::npos, printedNow().find("####")) << "the balance printed";

    // A refused close keeps every record and shows the error window.
    scenario("result.CloseDay=5\ntext.CloseDay=Нет связи с банком\n");
    EXPECT_EQ(5, withKeys([&] { return menu_->closeCardplugBusinessDay(); }, {{"Продолжить", KEY_ENTER}}));
    EXPECT_EQ(2u, nexgoRows().size());
    scenario("");
    root_.writeFile("/requests", "");
    EXPECT_EQ(0, RunMenuFlow([&] { return menu_->closeCardplugBusinessDay(); }));
    EXPECT_TRUE(nexgoRows().empty());
    EXPECT_NE(std::string::npos, requests().find("<OperationType>CloseDay</OperationType>"));
}

TEST_F(CardplugFlows, ErrorTextIsShownOnShortLines)
{
    // 80 characters: ten words of 7 letters and the last of 8.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += (i ? " " : "") + std::string("abcdefg");
    text += "h";
    ASSERT_EQ(80u, text.size());
    scenario("result.Sale=3\ntext.Sale=" + text + "\n");
    Receipt_new receipt;
    auto f = std::async(std::launch::async,
                        [&] { return menu_->payCardplug(Cardplug::ProtoEPOS::SALE, 1000, receipt); });
    ASSERT_TRUE(shown("Продолжить"));
    std::vector<std::string> lines;
    for (const std::string& e : TakeEvents(*menu_->testApi)) {
        const nlohmann::json event = nlohmann::json::parse(e, nullptr, false);
        const nlohmann::json* items = nullptr;
        if (event.contains("data") && event["data"].contains("lcdData") &&
            event["data"]["lcdData"].contains("scrollScreen"))
            items = &event["data"]["lcdData"]["scrollScreen"]["items"];
        if (items)
            for (const nlohmann::json& item : *items)
                lines.push_back(item.value("text", ""));
    }
    Press(KEY_ENTER);
    EXPECT_EQ(3, f.get());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("\"Ввод\" - Продолжить", lines.back());
    std::string joined;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 35u) << lines[i];
        joined += (i ? " " : "") + lines[i];
    }
    EXPECT_EQ(text, joined);
    // The refused payment prints its result text.
    EXPECT_EQ(1u, Count(printedNow(), "abcdefgh"));
}

TEST_F(CardplugFlows, TerminalTypeIsSavedOnlyWhenTheTerminalAnswersAndOperationsOfReceiptTypes)
{
    auto stored = [&] {
        Config cfg;
        cfg.TERMINAL_MODE = 77;
        EXPECT_EQ(0, menu_->sqlWrapper->updateOptimized(1, ::TERMINAL_MODE, &cfg));
        return static_cast<int>(cfg.TERMINAL_MODE);
    };
    const int initial = stored();
    EXPECT_EQ(130, withKeys([&] { return menu_->chooseTerminalTypeRB(); }, {{"2.NEXGO", KEY_CANCEL}}));
    EXPECT_EQ(initial, stored());

    scenario("status=3\n");
    EXPECT_EQ(1, withKeys([&] { return menu_->chooseTerminalTypeRB(); },
                          {{"2.NEXGO", KEY_2}, {"2.NEXGO", KEY_ENTER}, {"с терминалом", KEY_ENTER}}));
    EXPECT_EQ(1, stored());
    EXPECT_EQ(1, menu_->config.TERMINAL_MODE);

    scenario("");
    EXPECT_EQ(4, withKeys([&] { return menu_->chooseTerminalTypeRB(); },
                          {{"2.NEXGO", KEY_2},
                           {"2.NEXGO", KEY_ENTER},
                           {"Требуемые параметры терминала", KEY_ENTER},
                           {"подключен", KEY_ENTER}}));
    EXPECT_EQ(4, stored());
    EXPECT_EQ(4, menu_->config.TERMINAL_MODE);

    // The card operation of each receipt type: 13 has no text.
    const std::pair<uint8_t, int> operations[] = {{1, 1}, {2, 3}, {0, 13}, {3, 13}, {5, 13}};
    for (const auto& c : operations)
        EXPECT_EQ(c.second, menu_->getCardplugOperation(c.first)) << int(c.first);
}

TEST_F(CardplugFlows, FailedPaymentsStoreNothingAndLogNoCardNumber)
{
    struct Case {
        const char* scenario;
        int result;
        bool window;  // the error window "Ошибка терминала!"
    };
    const Case cases[] = {
        {nullptr, 1, false},  // no plug-in file
        {"status=3\n", 1, true},
        {"perform=7\n", 7, true},
        {"answer=null\n", 1, true},
        {"answer=empty\n", 1, true},
        {"answer=malformed\n", 1, true},
        {"answer=wrongroot\n", 1, true},
        {"answer=nocode\n", 1, true},
    };
    for (const Case& c : cases) {
        const std::string plugin = root_.at("/Varno/cardplug.so");
        if (!c.scenario)
            std::filesystem::rename(plugin, plugin + ".away");
        scenario(c.scenario ? c.scenario : "");
        TakeEvents(*menu_->testApi);
        Receipt_new receipt;
        auto pay = [&] { return menu_->payCardplug(Cardplug::ProtoEPOS::SALE, 1000, receipt); };
        const int r = c.window ? withKeys(pay, {{"терминала!", KEY_ENTER}}) : RunMenuFlow(pay);
        EXPECT_EQ(c.result, r) << (c.scenario ? c.scenario : "no file");
        RunMenuFlow([&] { menu_->saveCardplugPayment(); return 0; });
        EXPECT_TRUE(nexgoRows().empty()) << (c.scenario ? c.scenario : "no file");
        if (!c.scenario) {
            EXPECT_EQ(nullptr, Cardplug::NexGo::existing());
            std::filesystem::rename(plugin + ".away", plugin);
        }
    }
    const std::string log = FlushedLogDbText(root_.at("/Varno/logDb.db"));
    EXPECT_NE(std::string::npos, log.find("Failed load library " + root_.at("/Varno/cardplug.so")));
    for (const char* secret : {"4111111111111111", "12/30", "A1B2C3"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

// printsim without paper: the first copy fails with the end of paper.
class CardplugPaperOut : public CardplugFlows {
protected:
    void prepareRoot() override { fiscal::StartPrintsim(printsim_, root_, env(), {"--no-paper"}); }
    // printsim again, with paper; it goes on after its earlier pages.
    void paperIn()
    {
        printsim_.stop();
        fiscal::StartPrintsim(printsim_, root_, env());
    }
};

TEST_F(CardplugPaperOut, ReprintAfterTheEndOfPaperPrintsEveryCopyOrNone)
{
    scenario("copies.DayReport=3\n");
    struct Case {
        uint8_t answer;
        size_t copies;
    };
    const Case cases[] = {{KEY_ENTER, 3}, {KEY_CANCEL, 0}};
    for (const Case& c : cases) {
        auto f = std::async(std::launch::async, [&] { return menu_->cardplugXReport(); });
        ASSERT_TRUE(shown("бумаги")) << MenuEventsText(*menu_);
        // No document of the copy the paper ran out in stays open in the core.
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
        EXPECT_FALSE(menu_->bios->rus()->documentOpen.load());
        TakeEvents(*menu_->testApi);
        paperIn();
        Press(KEY_ENTER);
        ASSERT_TRUE(shown("снова?")) << MenuEventsText(*menu_);
        Press(c.answer);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20)));
        EXPECT_EQ(0, f.get());
        EXPECT_EQ(c.copies, Count(printedNow(), "X-ОТЧЕТ ДНЯ")) << int(c.answer);
        printsim_.stop();
        fiscal::StartPrintsim(printsim_, root_, env(), {"--no-paper"});
    }
}

}  // namespace
