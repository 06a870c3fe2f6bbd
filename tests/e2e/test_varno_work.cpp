// The menu thread's start-up of a running Varno with the fiscal core, its FN
// and printer simulators: the marker files of a restore and of a manual
// return, the free-price notice before the menus, and a fiscal document
// left open in the core. Screens are read from the test server's events (a
// vtclient records them from the start), keys come from the keyboard
// stand-in, the platform clock moves by jumps.
#include "config.h"
#include "constants.h"
#include "fiscal_fixture.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "users.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace {

// The screens recorded so far: each notification's lines joined by "/", and
// "list" for each list screen, in the order they came.
std::vector<std::string> Screens(const std::string& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.contains("event") || !j["event"].is_object())
            continue;
        const nlohmann::json& e = j["event"];
        if (!e.contains("data") || !e["data"].contains("lcdData"))
            continue;
        const nlohmann::json& lcd = e["data"]["lcdData"];
        if (lcd.contains("listScreen"))
            out.push_back("list");
        if (!lcd.contains("notificationScreen") || !lcd["notificationScreen"]["text"].is_array())
            continue;
        std::string text;
        for (const auto& l : lcd["notificationScreen"]["text"])
            text += (text.empty() ? "" : "/") + l.get<std::string>();
        out.push_back(text);
    }
    return out;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The log of the menu thread's start-up: up to the threads that start once
// the menus exist (the statistics thread among them also reports).
std::string StartUpLog(const std::string& log)
{
    return log.substr(0, log.find("thread keypad_mixed_mode_ started"));
}

const std::string kRestored = "Система/была/восстановлена/ ";
const std::string kFreePrice = "Cуммовой режим/запрещен/по №290-ФЗ/с 1 февраля";
const std::string kNotDone = "Ошибка/выполнения/операции";
const std::string kRetrying = "Печать/кассового/чека";

class VarnoWork : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    std::vector<std::string> coreArgs() const override { return {}; }
    void TearDown() override
    {
        varno_.kill();
        recorder_.stop();
    }
    // Varno with its test server, and a client that records every event.
    void startVarno()
    {
        {
            sqlWrapper db;  // a new configuration, as the start-up's own steps make it
            ASSERT_EQ(0, db.createConfigDb());
        }
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        e["REGISTER_TICKS"] = "jump";
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(recorder_.start("vtclient",
                                    {"--port", std::to_string(testPort_), "--events-port",
                                     std::to_string(eventsPort_), "--timeout", "120", "--events", eventsFile()},
                                    root_.path(), {}, root_.at("/vtclient.out")));
    }
    std::string eventsFile() const { return root_.at("/events.jsonl"); }
    std::vector<std::string> screens() const { return Screens(eventsFile()); }
    // Waits (real time, 60 s at most: the start-up of a registered register
    // holds three 6-s pauses of the storage module) until a screen has come.
    bool waitScreen(const std::string& screen)
    {
        for (int i = 0; i < 3000; ++i) {
            const auto s = screens();
            if (std::find(s.begin(), s.end(), screen) != s.end())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void press(const std::string& key)
    {
        std::string out;
        EXPECT_EQ(0, RunToEnd("keypress", {"--root", root_.path(), key}, root_.path(), {}, out)) << out;
    }
    bool exists(const std::string& boardPath) const { return ::access(root_.at(boardPath).c_str(), F_OK) == 0; }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }

    ChildProcess printsim_;
    ChildProcess recorder_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};

}  // namespace

TEST_F(VarnoWork, RestoreAndRevertMarkersAreConsumedAndTheFreePriceNoticeWaitsBeforeTheMenus)
{
    root_.mkdirs("/flags");
    root_.writeFile("/flags/backupWas", "");
    root_.writeFile("/flags/revertWas", "");
    startVarno();
    ASSERT_TRUE(waitScreen(kRestored)) << diagnostics();
    // No key: the notice goes once 5 s of the platform clock have passed.
    JumpClock(root_, 6);
    ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started")) << diagnostics();
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    EXPECT_FALSE(exists("/flags/backupWas"));
    EXPECT_FALSE(exists("/flags/revertWas"));
    const std::string log = VarnoLog(root_);
    // Reported once: the restore; the empty revert marker is not reported.
    EXPECT_EQ(1u, Count(StartUpLog(log), "Menu::sendStatistics not built")) << log;
    EXPECT_EQ(0u, Count(log, "MANUAL REVERT")) << log;

    // The notice holds the start-up until a key: time passes, no menu comes
    // (the other threads may tell of the storage meanwhile: the jump moves
    // the core's and the simulator's clock too).
    JumpClock(root_, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto s = screens();
    EXPECT_EQ(s.end(), std::find(s.begin(), s.end(), "list"));
    EXPECT_EQ(-1, varno_.exitCode(0));
}

TEST_F(VarnoWork, WithoutMarkersNothingIsReported)
{
    root_.mkdirs("/sys/class/graphics/fbcon");
    startVarno();
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    const auto s = screens();
    EXPECT_EQ(s.end(), std::find(s.begin(), s.end(), kRestored));
    // The start-up screen came before the notice.
    const auto starting = std::find(s.begin(), s.end(), "Идёт запуск ККТ/Версия " + varno_cur_version);
    EXPECT_LT(starting, std::find(s.begin(), s.end(), kFreePrice));
    // The files of the start-up's first steps, written without a shell, and
    // the log level every start-up stores (a new configuration holds another).
    EXPECT_EQ("0", ReadWholeFile(root_.at("/sys/class/graphics/fbcon/cursor_blink")));
    EXPECT_EQ(0, std::stoi("0" + ReadWholeFile(root_.at("/Varno/stat/FastKeyCnt"))));
    EXPECT_NE(6, Config().LOG_TYPE);
    EXPECT_EQ("6\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LOG_TYPE FROM CONFIG;"));
    ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started")) << diagnostics();
    const std::string log = VarnoLog(root_);
    EXPECT_EQ(0u, Count(StartUpLog(log), "Menu::sendStatistics not built"));
    // The threads that use the menus start only once they are built, after
    // the last steps before them.
    const size_t lastStep = log.find("Menu::bluetoothCheckerUp not built");
    ASSERT_NE(std::string::npos, lastStep) << log;
    EXPECT_LT(lastStep, log.find("thread keypad_mixed_mode_ started")) << log;
}

namespace {

// The rows of the last list screen recorded, each "text|subscript".
std::vector<std::string> LastListRows(const std::string& file)
{
    std::vector<std::string> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.contains("event") || !j["event"].is_object() || !j["event"].contains("data") ||
            !j["event"]["data"].contains("lcdData") || !j["event"]["data"]["lcdData"].contains("listScreen"))
            continue;
        rows.clear();
        for (const auto& item : j["event"]["data"]["lcdData"]["listScreen"]["items"])
            rows.push_back(item.value("text", "") + "|" + item.value("subscript", ""));
    }
    return rows;
}

}  // namespace

TEST_F(VarnoWork, AfterTheLoginTheMainMenuShowsItsVisibleItems)
{
    // A key pressed while a screen is drawn but before its wait begins may be
    // dropped: each key is pressed again until what it leads to has come.
    const auto pressUntil = [this](const std::string& key, const std::function<bool()>& came, int seconds) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            press(key);
            for (int i = 0; i < seconds * 50; ++i) {
                if (came())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return false;
    };
    const auto eventsHold = [this](const std::string& text) {
        return [this, text] { return ReadWholeFile(eventsFile()).find(text) != std::string::npos; };
    };
    startVarno();
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    // No cloud server name resolves here: the cycle says so before the login.
    ASSERT_TRUE(pressUntil("KEY_ENTER", eventsHold("отсутствует"), 5)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", eventsHold("INPUT_PASSWORD"), 5)) << diagnostics();
    for (char digit : Users::getDefaultCashier().password)
        press(std::string("KEY_") + digit);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", eventsHold("listScreen"), 15)) << diagnostics();
    // A closed shift: the first login stays in the menus, on the main level,
    // whose rows keep each item's number among all its children ("Расход и
    // Возврат" is hidden while the shift is closed).
    ASSERT_TRUE(waitScreen("list")) << diagnostics();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ((std::vector<std::string>{"1. Смена|", "2. Документы|", "4. Система|", "5. Настройки|"}),
              LastListRows(eventsFile()))
        << diagnostics();
    // The status bar's icons follow the links at the status thread's own
    // pace: the whole bar is left out of the comparison.
    ExpectVarnoScreenSettles(root_, "varno_main_menu", "0,0,480,30");
    EXPECT_EQ(-1, varno_.exitCode(0));
}

namespace {

// A sale receipt left open in the core with its payment taken; the module
// refuses the receipt's closing `refusals` times.
struct OpenDocCase {
    const char* name;
    int refusals;
    std::vector<std::string> keys;  // pressed at each "not done" notice
    bool closed;
};

class VarnoOpenDoc : public VarnoWork, public ::testing::WithParamInterface<OpenDocCase> {
protected:
    // Autonomous: the core closes a receipt without a place of settlement.
    uint8_t workModes() const override { return 0x02; }
    std::vector<std::string> fnArgs() const override
    {
        if (GetParam().refusals == 0)
            return {};
        return {"--error", "0x16:0x02:-1:" + std::to_string(GetParam().refusals)};
    }
};

}  // namespace

TEST_P(VarnoOpenDoc, IsClosedAtStartUpOrLeftOpenOnCancel)
{
    const OpenDocCase& c = GetParam();
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    openSale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    startVarno();
    for (const std::string& key : c.keys) {
        ASSERT_TRUE(waitScreen(kNotDone)) << diagnostics();
        const size_t before = screens().size();
        press(key);
        for (int i = 0; i < 500 && screens().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    const auto s = screens();
    EXPECT_EQ(c.keys.size(), static_cast<size_t>(std::count(s.begin(), s.end(), kNotDone))) << c.name;
    // Each Enter shows the printing indicator while the closing is tried again.
    EXPECT_EQ(static_cast<size_t>(std::count(c.keys.begin(), c.keys.end(), "KEY_ENTER")),
              static_cast<size_t>(std::count(s.begin(), s.end(), kRetrying)))
        << c.name;
    // The log database is written by its own thread: the line may come a little later.
    if (!c.closed) {
        EXPECT_TRUE(WaitForVarnoLog(root_, "the open document is left open", 10000)) << c.name;
    }
    EXPECT_EQ(c.closed ? 0u : 1u, Count(VarnoLog(root_), "the open document is left open")) << c.name;

    // The core, asked again without Varno: a closed receipt cannot be closed twice.
    varno_.kill();
    ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
    if (c.closed)
        EXPECT_EQ(1, command(0x31, fiscal::kPlace).error) << c.name;
    else
        EXPECT_EQ(0, command(0x32, {}).error) << c.name << ": the receipt is still there to annul";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VarnoOpenDoc,
    ::testing::Values(OpenDocCase{"closes at once", 0, {}, true},
                      OpenDocCase{"Enter tries again", 1, {"KEY_ENTER"}, true},
                      OpenDocCase{"Cancel goes on", 5, {"KEY_ENTER", "KEY_CANCEL"}, false}),
    [](const ::testing::TestParamInfo<OpenDocCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });
