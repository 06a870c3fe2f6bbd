// A running Varno in a root with the real fiscal core, fnsim, printsim and
// the customer display simulator, its shift open: the stores of a sale (the
// free-price sale on, one good), the login into the sale screen, keys from
// the keyboard stand-in, the events recorded by a vtclient from the start,
// and tasks handed to the test server.
#pragma once
#include "EncodeConvertor.h"
#include "drawer/drawer_api.h"
#include "fiscal_fixture.h"
#include "goods_new.h"
#include "constants.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "users.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <string>
#include <vector>

constexpr const char* kBarcode = "4600000000017";

class VarnoSale : public FiscalRegister {
protected:
    // Autonomous: the core closes a receipt without a place of settlement.
    uint8_t workModes() const override { return 0x02; }
    std::vector<std::string> coreArgs() const override { return {}; }
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        // The customer display is on its line before Varno opens it.
        ASSERT_TRUE(dispsim_.start("dispsim", {"--root", root_.path(), "--screen", root_.at("/buyer.txt")},
                                   root_.path(), {{"REGISTER_ROOT", root_.path()}}, root_.at("/dispsim.out")));
        for (int i = 0; i < 500 && !std::filesystem::exists(root_.at("/sys/class/tty/ttyACM0/device/uevent")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    void TearDown() override
    {
        varno_.kill();
        recorder_.stop();
        dispsim_.stop();
    }
    // The free-price sale switched on and one good of 35.50 at VAT 20 %.
    void prepareStores()
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.FREE_PRICE_SALE = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg));
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        GoodsStructure_new good;
        good.name = "Bread";
        good.barcode = kBarcode;
        good.price = 3550;
        good.nds = TAX_VAT20;
        good.rem_id = "bread-1";
        ASSERT_EQ(0, goods.addGood(&good));
    }
    void startVarno(const std::string& killAt = "")
    {
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        if (!killAt.empty())
            e["VARNO_KILL_AT"] = killAt;
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        e["REGISTER_TICKS"] = "jump";
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        startRecorder();
    }
    void startRecorder()
    {
        ASSERT_TRUE(recorder_.start("vtclient",
                                    {"--port", std::to_string(testPort_), "--events-port",
                                     std::to_string(eventsPort_), "--timeout", "120", "--events", eventsFile()},
                                    root_.path(), {}, root_.at("/vtclient.out")));
    }
    std::string eventsFile() const { return root_.at("/events.jsonl"); }
    std::string events() const { return ReadWholeFile(eventsFile()); }
    void press(const std::string& key)
    {
        std::string out;
        EXPECT_EQ(0, RunToEnd("keypress", {"--root", root_.path(), key}, root_.path(), {}, out)) << out;
    }
    // A key pressed while a screen is drawn but before its wait begins may
    // be dropped: the key is pressed again until the events grow past `mark`
    // with `text`.
    bool pressUntil(const std::string& key, const std::string& text, int seconds = 5)
    {
        const size_t mark = events().size();
        for (int attempt = 0; attempt < 5; ++attempt) {
            press(key);
            if (waitEvents(mark, text, seconds))
                return true;
        }
        return false;
    }
    // Whether the events past `mark` (a size of the events file, UTF-8 JSON)
    // hold `text`; and the wait of up to `seconds` for it.
    bool eventsHoldAfter(size_t mark, const std::string& text) const
    {
        const std::string all = events();
        return all.size() > mark && all.find(text, mark) != std::string::npos;
    }
    bool waitEvents(size_t mark, const std::string& text, int seconds = 20)
    {
        for (int i = 0; i < seconds * 50; ++i) {
            if (eventsHoldAfter(mark, text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }
    // Past the start-up's notices (the `start`-th start) to the password entry.
    void toPasswordEntry(size_t start = 1)
    {
        ASSERT_TRUE(waitLogCount("thread update_statusbar_ started", start)) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "отсутствует")) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
    }
    // Until the log holds `text` `n` times (60 s at most).
    bool waitLogCount(const std::string& text, size_t n)
    {
        for (int i = 0; i < 3000; ++i) {
            const std::string log = VarnoLog(root_);
            size_t count = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++count;
            if (count >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The first login, up to the sale screen that first_start opens.
    void loginIntoSale(const std::string& restored = "restorePurchaseBackup: no purchase backup", size_t start = 1)
    {
        toPasswordEntry(start);
        if (HasFatalFailure())
            return;
        for (char digit : Users::getDefaultCashier().password)
            press(std::string("KEY_") + digit);
        ASSERT_TRUE(WaitForVarnoLog(root_, restored)) << diagnostics();
    }
    // Typed one key at a time, each seen in the entry before the next.
    void typeSum(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const auto& k : keys)
            ASSERT_TRUE(pressUntil(k.first, "\"inputValue\":\"" + k.second + "\"")) << k.first << diagnostics();
    }
    std::string receiptsDb() const { return root_.at("/Varno/receiptsDb.db"); }
    // The files of printsim's finished pages with this extension (".txt",
    // ".png"), in order.
    std::vector<std::string> pageFiles(const std::string& extension) const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(root_.at("/paper")))
            for (const auto& e : std::filesystem::directory_iterator(root_.at("/paper")))
                if (e.path().extension() == extension)
                    names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every page printsim has finished, in order.
    std::string pages() const
    {
        std::string all;
        for (const std::string& n : pageFiles(".txt"))
            all += ReadWholeFile(n);
        return all;
    }
    std::string buyerScreen(const std::string& want)
    {
        std::string got;
        for (int i = 0; i < 300; ++i) {
            got = ReadWholeFile(root_.at("/buyer.txt"));
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }
    // The payment list, the cash entry and the sum, the change screen.
    void payCash(const std::string& openWith, const std::vector<std::string>& sum)
    {
        ASSERT_TRUE(pressUntil(openWith, openWith == "KEY_ENTER" ? "1. Наличными" : "\"INPUT")) << diagnostics();
        if (openWith == "KEY_ENTER") {
            ASSERT_TRUE(pressUntil("KEY_1", "\"INPUT")) << diagnostics();
        }
        std::string typed;
        for (const std::string& k : sum) {
            typed += k.substr(4);
            ASSERT_TRUE(pressUntil(k, "\"inputValue\":\"" + typed + "\"")) << k << diagnostics();
        }
    }
    // A free-price line of 150,00 and the good found by its typed code.
    void addTwoLines()
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}, {"KEY_COMMA", "150,"}, {"KEY_0", "150,0"},
                 {"KEY_0", "150,00"}});
        ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
        typeCode(kBarcode);
        ASSERT_TRUE(pressUntil("KEY_GOODS", "Bread")) << diagnostics();
    }
    void typeCode(const std::string& digits)
    {
        std::string code;
        for (char d : digits) {
            code += d;
            typeSum({{std::string("KEY_") + d, code}});
        }
    }
    std::string counters(const std::string& columns) const
    {
        return SqliteRows(root_.at("/Varno/countersDb.db"), "SELECT " + columns + " FROM COUNTERS;");
    }

    // Hands one code over through the test server's "SCANNER" task and
    // waits until the events grow with `expect` (20 s at most: on a loaded
    // machine the new client, the look-up and the screen take their time).
    bool scan(const std::string& code, const std::string& expect)
    {
        const nlohmann::json request = {
            {"tasks", {{{"command", "SCANNER"}, {"task_id", 1}, {"data", {{"code", code}}}}}}};
        bool came = false;
        runTasks(request, [&](size_t mark) {
            for (int i = 0; i < 1000 && !came; ++i) {
                came = events().find(expect, mark) != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        });
        return came;
    }
    // The test server's answer to a request (its JSON text; empty when none
    // came within about 20 s).
    std::string ask(const nlohmann::json& request)
    {
        std::string answer;
        runTasks(request, [&](size_t) {
            answer = ReadWholeFile(root_.at("/task.out"));
            return answer.find("\"tasks\"") != std::string::npos;
        });
        return answer;
    }
    // Sends a request with its own vtclient and calls `done` (given the
    // events' size before) until it holds, jumping the clock over the
    // runner's pause after each task. The server takes one client: the
    // recorder makes way and the task's own client records meanwhile.
    void runTasks(const nlohmann::json& request, const std::function<bool(size_t)>& done)
    {
        const size_t mark = events().size();
        recorder_.stop();
        std::filesystem::remove(root_.at("/task.out"));
        ChildProcess client;
        EXPECT_TRUE(client.start("vtclient",
                                 {"--port", std::to_string(testPort_), "--events-port", std::to_string(eventsPort_),
                                  "--timeout", "20", "--events", eventsFile(), "-e", request.dump()},
                                 root_.path(), {}, root_.at("/task.out")));
        for (int i = 0; i < 100 && !done(mark); ++i) {
            JumpClock(root_, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        JumpClock(root_, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.stop();
        startRecorder();
    }

    ChildProcess dispsim_;
    ChildProcess printsim_;
    ChildProcess recorder_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};
