// A running Varno in a root with the real fiscal core, fnsim, printsim and
// the customer display simulator, its shift open: the stores of a sale (the
// free-price sale on, one good), the login into the sale screen, keys from
// the keyboard stand-in, the events recorded by a vtclient from the start,
// and tasks handed to the test server through the recorder's session.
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
    bool ticksJump() const override { return true; }
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        // The customer display is on its line before Varno opens it.
        ASSERT_TRUE(dispsim_.start("dispsim", {"--root", root_.path(), "--screen", root_.at("/buyer.txt")},
                                   root_.path(), {{"REGISTER_ROOT", root_.path()}}, root_.at("/dispsim.out")));
        // Polls for the line: dispsim makes it from another process.
        for (int i = 0; i < 500 && !std::filesystem::exists(root_.at("/sys/class/tty/ttyACM0/device/uevent")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override
    {
        // One test-server session for each start of Varno, however many
        // requests its tests sent: each new client costs the server's pauses.
        if (starts_ > 0) {
            EXPECT_LE(countOf(VarnoLog(root_), "Events client accept success"), starts_ + ownSessions_)
                << "a session per request";
        }
        varno_.kill();
        session_.stop();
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
    // Varno and its recorder; `started_` is where this start's events begin.
    void startVarno(const std::string& killAt = "")
    {
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        if (!killAt.empty())
            e["VARNO_KILL_AT"] = killAt;
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        started_ = events().size();
        startedLog_ = VarnoLog(root_).size();
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ++starts_;
        ASSERT_TRUE(session_.start());
    }
    std::string eventsFile() const { return session_.file(); }
    const std::string& events() const { return session_.events(); }
    void press(const std::string& key) { session_.press(key); }
    // The key pressed once: its "KEY" event, then `text`.
    bool pressFor(const std::string& key, const std::string& text, int seconds = 20)
    {
        return session_.pressFor(key, text, seconds);
    }
    // Whether the events past `mark` (a size of the events, UTF-8 JSON)
    // hold `text`; and the wait of up to `seconds` for it.
    bool eventsHoldAfter(size_t mark, const std::string& text) const { return session_.holdAfter(mark, text); }
    bool waitEvents(size_t mark, const std::string& text, int seconds = 20)
    {
        return session_.waitAfter(mark, text, seconds);
    }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }
    // The start-up, its clock moved on, up to the screen of this start that
    // holds `text`.
    bool startUpTo(const std::string& text)
    {
        return DriveClockUntil(root_, [&] { return eventsHoldAfter(started_, text); });
    }
    // Past the start-up's notices (the `start`-th start) to the password entry.
    void toPasswordEntry(size_t start = 1)
    {
        ASSERT_TRUE(startUpTo("по №290-ФЗ")) << diagnostics();
        ASSERT_TRUE(waitLogCount("thread update_statusbar_ started", start)) << diagnostics();
        // A core error the start met is told over these screens: each key
        // waits until none can come.
        ASSERT_TRUE(pressPastCoreMessages("KEY_ENTER", startedLog_, "отсутствует")) << diagnostics();
        ASSERT_TRUE(pressPastCoreMessages("KEY_ENTER", startedLog_, "INPUT_PASSWORD")) << diagnostics();
    }
    // Until the log holds `text` `n` times (60 s at most).
    bool waitLogCount(const std::string& text, size_t n)
    {
        // Polls the log: Varno's log thread writes it.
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
    // The PIN at the password entry, each digit seen taken; the last one
    // leads to the greeting.
    void typePassword(const std::string& pin, const std::string& then)
    {
        for (size_t i = 0; i < pin.size(); ++i) {
            const std::string key = std::string("KEY_") + pin[i];
            ASSERT_TRUE(pressFor(key, i + 1 < pin.size() ? "INPUT_PASSWORD" : then)) << key << diagnostics();
        }
    }
    // The first login, up to the sale screen that first_start opens. The
    // greeting goes with a key.
    void loginIntoSale(const std::string& restored = "restorePurchaseBackup: no purchase backup", size_t start = 1)
    {
        toPasswordEntry(start);
        if (HasFatalFailure())
            return;
        typePassword(Users::getDefaultCashier().password, "NOTIFICATION_USER");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        ASSERT_TRUE(WaitForVarnoLog(root_, restored)) << diagnostics();
    }
    // The first login as the administrator, whose menu holds the settings,
    // into the main menu.
    void loginIntoMenu()
    {
        loginToGreeting();
        if (HasFatalFailure())
            return;
        // The greeting goes with a key; the first start opens the sale screen,
        // which Cancel leaves for the menu.
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    }
    // The administrator's PIN at the start-up's password entry, up to the
    // greeting.
    void loginToGreeting()
    {
        toPasswordEntry();
        if (HasFatalFailure())
            return;
        typeAdministratorPassword();
    }
    // The administrator's PIN at a password entry, up to the greeting.
    void typeAdministratorPassword()
    {
        const size_t logins = countOf(VarnoLog(root_), "Authorised user:");
        for (char digit : Users::getDefaultAdministrator().password)
            ASSERT_TRUE(pressFor(std::string("KEY_") + digit, "INPUT_PASSWORD")) << digit << diagnostics();
        // Shorter than the entry's seven digits.
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_USER")) << diagnostics();
        ASSERT_TRUE(waitLogCount("Authorised user:", logins + 1)) << diagnostics();
    }
    // How many messages of the core's errors the background thread has shown.
    size_t coreMessages() const { return countOf(VarnoLog(root_), "Menu::msgBIOS2User"); }
    // A core error's message, which the background thread shows over the
    // screen for 2 s of the clock and meanwhile drops every key: the clock
    // moved on until a message past the `before`-th has come and the log
    // shows the keypad unlocked after it, so that the next key is taken.
    bool passCoreMessage(size_t before)
    {
        return DriveClockUntil(root_, [&] {
            const std::string log = VarnoLog(root_);
            const size_t shown = log.rfind("Menu::msgBIOS2User");
            const size_t lock = log.rfind("keypadModeLock");
            const size_t unlock = log.rfind("keypadModeUnlock");
            return countOf(log, "Menu::msgBIOS2User") > before && lock != std::string::npos && lock > shown &&
                   unlock != std::string::npos && unlock > lock;
        });
    }
    // Until no message of the core can still come over the screen, the
    // clock moved on meanwhile: every core message recorded since `logMark`
    // (a length of Varno's log; a log begun afresh since counts whole) has
    // been judged by the background thread, which writes that once a message
    // it showed is off the screen, and no message holds the keypad. A key
    // pressed then is taken.
    bool settleCoreMessages(size_t logMark)
    {
        return DriveClockUntil(root_, [&] { return coreMessagesSettled(VarnoLog(root_), logMark); });
    }
    static bool coreMessagesSettled(const std::string& log, size_t logMark)
    {
        const size_t from = logMark > log.size() ? 0 : logMark;
        const size_t recorded = log.rfind("core message #");
        if (recorded != std::string::npos && recorded >= from) {
            const size_t judged = log.rfind("core messages judged up to #");
            if (judged == std::string::npos || judged < recorded ||
                numberAfter(log, judged, '#') < numberAfter(log, recorded, '#'))
                return false;
        }
        const size_t lock = log.rfind("keypadModeLock");
        const size_t unlock = log.rfind("keypadModeUnlock");
        return lock == std::string::npos || lock < from || (unlock != std::string::npos && unlock > lock);
    }
    static unsigned long numberAfter(const std::string& text, size_t at, char sign)
    {
        return std::strtoul(text.c_str() + text.find(sign, at) + 1, nullptr, 10);
    }
    // The key once, on a screen over which the core's messages may come:
    // pressed when none can come any more, then taken, then `text`.
    bool pressPastCoreMessages(const std::string& key, size_t logMark, const std::string& text = "")
    {
        return settleCoreMessages(logMark) && session_.pressFor(key, text);
    }
    static size_t countOf(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // Typed one key at a time, each seen in the entry before the next.
    void typeSum(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const auto& k : keys)
            ASSERT_TRUE(pressFor(k.first, "\"inputValue\":\"" + k.second + "\"")) << k.first << diagnostics();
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
    // Until a finished page holds `text`, 20 s at most: printsim finishes
    // its pages in its own process and tells nobody, so this polls the paper.
    void waitForPage(const std::string& text) const
    {
        WaitUntil([&] { return pages().find(text) != std::string::npos; }, 20000);
    }
    std::string buyerScreen(const std::string& want)
    {
        std::string got;
        // Polls the screen file: dispsim writes it from another process.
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
        ASSERT_TRUE(pressFor(openWith, openWith == "KEY_ENTER" ? "1. Наличными" : "\"INPUT")) << diagnostics();
        if (openWith == "KEY_ENTER") {
            ASSERT_TRUE(pressFor("KEY_1", "\"INPUT")) << diagnostics();
        }
        std::string typed;
        for (const std::string& k : sum) {
            typed += k.substr(4);
            ASSERT_TRUE(pressFor(k, "\"inputValue\":\"" + typed + "\"")) << k << diagnostics();
        }
    }
    // A free-price line of 150,00 and the good found by its typed code.
    void addTwoLines()
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}, {"KEY_COMMA", "150,"}, {"KEY_0", "150,0"},
                 {"KEY_0", "150,00"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        typeCode(kBarcode);
        ASSERT_TRUE(pressFor("KEY_GOODS", "Bread")) << diagnostics();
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

    // Hands one code over through the session's "SCANNER" task and waits
    // until the events grow with `expect`. The code is handed over once the
    // screen that takes it is up.
    bool scan(const std::string& code, const std::string& expect)
    {
        const size_t mark = events().size();
        session_.send({{"tasks", {{{"command", "SCANNER"}, {"task_id", 1}, {"data", {{"code", code}}}}}}});
        return waitEvents(mark, expect);
    }
    // The test server's answer to a request (its JSON text; empty when none
    // came within 20 s).
    std::string ask(const nlohmann::json& request) { return session_.answer(session_.send(request)); }

    // The last list screen's rows (text and value line) and cursor (1-based).
    std::vector<std::pair<std::string, std::string>> lastRows() const
    {
        std::vector<std::pair<std::string, std::string>> rows;
        const auto list = lastListJson();
        if (list.is_object())
            for (const auto& item : list["items"])
                rows.emplace_back(item.value("text", ""), item.value("subscript", ""));
        return rows;
    }
    std::pair<std::vector<std::string>, int> lastList() const
    {
        std::pair<std::vector<std::string>, int> out;
        const auto list = lastListJson();
        if (!list.is_object())
            return out;
        for (const auto& item : list["items"])
            out.first.push_back(item.value("text", ""));
        out.second = list["curPos"].get<int>();
        return out;
    }
    nlohmann::json lastListJson() const { return lastScreenJson("\"listScreen\"", "curPos"); }
    // The names on the last sale screen.
    std::vector<std::string> saleLines() const
    {
        std::vector<std::string> names;
        const nlohmann::json s = lastScreenJson("\"salesListScreen\"", "selectedItem");
        if (s.is_object())
            for (const auto& item : s["items"])
                names.push_back(item.value("name", ""));
        return names;
    }
    // The last screen event of the kind `tag` (its quoted name), the object
    // that holds `key`.
    nlohmann::json lastScreenJson(const std::string& tag, const std::string& key) const
    {
        const std::string all = events();
        const size_t at = all.rfind(tag);
        if (at == std::string::npos)
            return nullptr;
        const size_t begin = all.rfind('\n', at);
        const size_t end = all.find('\n', at);
        const nlohmann::json line = nlohmann::json::parse(
            all.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1)),
            nullptr, false);
        nlohmann::json out;
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
            if (!j.is_object() && !j.is_array())
                return;
            if (j.is_object() && j.contains(key) && j.contains("items")) {
                out = j;
                return;
            }
            for (const auto& v : j)
                walk(v);
        };
        walk(line);
        return out;
    }
    // Down the menu from the list on the screen, row by row with the arrows
    // and Enter, each caption a part of its row's text. The screen shows a
    // window of the rows; the cursor wraps round at the ends.
    bool openMenu(const std::vector<std::string>& captions)
    {
        for (size_t level = 0; level < captions.size(); ++level) {
            const std::string& caption = captions[level];
            bool found = false;
            std::vector<std::string> seen;
            for (int step = 0; step < 60 && !found; ++step) {
                const auto list = lastList();
                int want = 0;
                for (size_t i = 0; i < list.first.size(); ++i)
                    if (list.first[i].find(caption) != std::string::npos) {
                        want = static_cast<int>(i) + 1;
                        break;
                    }
                for (const std::string& row : list.first)
                    if (std::find(seen.begin(), seen.end(), row) == seen.end())
                        seen.push_back(row);
                if (want != 0 && want == list.second) {
                    found = true;
                    break;
                }
                if (!pressFor(want != 0 && want < list.second ? "KEY_ARROW_UP" : "KEY_ARROW_DOWN", "listScreen")) {
                    menuTrail_ = "an arrow was not taken at \"" + caption + "\"";
                    return false;
                }
            }
            if (!found) {
                menuTrail_ = "no row \"" + caption + "\" in:";
                for (const std::string& row : seen)
                    menuTrail_ += " [" + row + "]";
                return false;
            }
            if (!pressFor("KEY_ENTER", level + 1 < captions.size() ? "listScreen" : "lcdData")) {
                menuTrail_ = "Enter was not taken at \"" + caption + "\"";
                return false;
            }
        }
        return true;
    }

    std::string menuTrail_;  // why openMenu stopped
    ChildProcess dispsim_;
    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
    size_t started_ = 0;
    size_t startedLog_ = 0;  // the length of Varno's log at this start
    size_t starts_ = 0;      // the starts of Varno in this test
    size_t ownSessions_ = 0;  // the sessions a test opens beside the recorder's
};
