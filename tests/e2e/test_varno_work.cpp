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
    }
    std::vector<std::string> coreArgs() const override { return {}; }
    bool ticksJump() const override { return true; }
    void TearDown() override
    {
        varno_.kill();
        session_.stop();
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
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(session_.start());
    }
    std::string eventsFile() const { return session_.file(); }
    std::vector<std::string> screens() const { return Screens(eventsFile()); }
    // The start-up, its clock moved on over its pauses, until `screen` has
    // come `times` times.
    bool waitScreen(const std::string& screen, size_t times = 1)
    {
        return DriveClockUntil(root_, [&] {
            const auto s = screens();
            return static_cast<size_t>(std::count(s.begin(), s.end(), screen)) >= times;
        });
    }
    bool exists(const std::string& boardPath) const { return ::access(root_.at(boardPath).c_str(), F_OK) == 0; }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }

    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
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
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started")) << diagnostics();
    EXPECT_FALSE(exists("/flags/backupWas"));
    EXPECT_FALSE(exists("/flags/revertWas"));
    const std::string log = VarnoLog(root_);
    // Reported once: the restore; the empty revert marker is not reported.
    EXPECT_EQ(1u, Count(StartUpLog(log), "Menu::sendStatistics: ")) << log;
    EXPECT_EQ(0u, Count(log, "MANUAL REVERT")) << log;

    // The notice holds the start-up until a key: time passes, no menu comes
    // (the other threads may tell of the storage meanwhile: the jump moves
    // the core's and the simulator's clock too). A key that the notice does
    // not answer is still taken by its wait after the time.
    JumpClock(root_, 60);
    ASSERT_TRUE(session_.pressTaken("KEY_1")) << diagnostics();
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
    EXPECT_EQ(0u, Count(StartUpLog(log), "Menu::sendStatistics: "));
    // The threads that use the menus start only once they are built, after
    // the last steps before them.
    const size_t lastStep = log.find("bluetoothCheckerUp");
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
    startVarno();
    ASSERT_TRUE(waitScreen(kFreePrice)) << diagnostics();
    // No cloud server name resolves here: the cycle says so before the login.
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "отсутствует")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
    for (char digit : Users::getDefaultCashier().password)
        ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + digit)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(session_.waitAfter(0, "NOTIFICATION_USER")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "listScreen", 15)) << diagnostics();
    // A closed shift: the first login stays in the menus, on the main level,
    // whose rows keep each item's number among all its children ("Расход и
    // Возврат" is hidden while the shift is closed).
    const std::vector<std::string> rows = {"1. Смена|", "2. Документы|", "4. Система|", "5. Настройки|"};
    // Polls the events: the list may be drawn again as its items settle.
    for (int i = 0; i < 250 && LastListRows(eventsFile()) != rows; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rows, LastListRows(eventsFile())) << diagnostics();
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
    for (size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(waitScreen(kNotDone, i + 1)) << diagnostics();
        ASSERT_TRUE(session_.pressTaken(c.keys[i])) << c.keys[i] << diagnostics();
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
