// A new register through the factory mode end to end: a running Varno -t
// whose configuration has no UUID, with the real fiscal core, fnsim,
// printsim, dispsim, a USB scanner of scansim and cabsim's production port
// as the factory's server. The bench's codes come from the scanner, the
// keys through the keyboard stand-in; the diagnostics run without questions
// (the keyboard test's 23 tiles, the stick, NAND, printer, drawer and the
// fiscal storage), the dash-notation MAC is asked again, the server records
// the start and the finish, and the register prints its pages, stores its
// identity and restarts; a failed run stores nothing and scans again. On a
// finished register the diagnostics (item 66) ask for each module and the
// technical report (item 132) goes to paper, or to the screen on the bus
// edition.
#include "../standins/standins.h"
#include "cabsim_runner.h"
#include "scansim/scansim.h"
#include "sqlite_rows.h"
#include "varno_excise_fixture.h"
#include "varno_transport_fixture.h"

#include <ctime>
#include <regex>
#include <sys/stat.h>

namespace {

const char kAuthCode[] = "527316058263751";
const char kArticle[] = "4600000001001";  // a model with the fiscal storage
const char kPlant[] = "0010000042";
const char kMac[] = "02:00:5e:10:00:01";

class VarnoFactory : public VarnoExcise {
protected:
    bool fiscal() const override { return false; }
    // cabsim as the factory's server (and the cloud) beside the register.
    virtual bool productionServer() const { return true; }
    void prepareRoot() override
    {
        VarnoExcise::prepareRoot();
        if (HasFatalFailure())
            return;
        root_.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
        ::chmod(root_.at("/bin/route").c_str(), 0755);
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/address", "02:00:5e:aa:bb:01\n");
        if (productionServer()) {
            root_.writeFile("/sys/class/net/eth0/carrier", "1\n");
            root_.writeFile("/sys/class/net/eth0/operstate", "up\n");
            cabsim_.start(root_);
            if (HasFatalFailure())
                return;
            root_.writeFile("/Varno/deploy.conf", ReadWholeFile(root_.at("/Varno/deploy.conf")) +
                                                      "productionServer=http://127.0.0.1:" +
                                                      std::to_string(cabsim_.prodPort()) + "\n");
            // The first MAC answer is in dash notation: no MAC for the script.
            scriptProduction({{"GET /mac", {{{"body", "02-00-5e-10-00-01"}}, {{"body", kMac}}}}});
        }
        standIns_.installFactory();
        // A stick in the USB port for the stick check.
        standIns_.set("blkid.out", "/dev/sda1: UUID=\"1234-ABCD\" TYPE=\"vfat\"\n");
        root_.mkdirs("/mnt/sda1");
        ASSERT_TRUE(usb_.plug(root_.path()));
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        cabsim_.stop();
    }
    // The production server's scripted answers (cabsim's "prod" section),
    // written whole: cabsim reads the script for every request.
    void scriptProduction(const nlohmann::json& prod) const
    {
        root_.writeFile("/cabsim/script.json.tmp", nlohmann::json{{"prod", prod}}.dump());
        std::rename(root_.at("/cabsim/script.json.tmp").c_str(), root_.at("/cabsim/script.json").c_str());
    }
    // Up to the scan screen of a new register: its start, the scanner found
    // and the bench's code taken.
    void authorise()
    {
        startVarno();
        ASSERT_TRUE(startUpTo("авторизована")) << diagnostics();
        const auto scannerFound = [&] { return VarnoLog(root_).find("USB_SERIAL FOUDND!") != std::string::npos; };
        ASSERT_TRUE(DriveClockUntil(root_, scannerFound, 30)) << diagnostics();
        const size_t mark = events().size();
        scan(kAuthCode);
        ASSERT_TRUE(waitEvents(mark, "зав. номер")) << diagnostics();
    }
    // The article and the plant number scanned on the scan screen, each shown.
    void identify(const std::string& article)
    {
        size_t mark = events().size();
        scan(article);
        ASSERT_TRUE(waitEvents(mark, "Артикул:")) << diagnostics();
        mark = events().size();
        scan(kPlant);
        ASSERT_TRUE(waitEvents(mark, kPlant)) << diagnostics();
    }
    // The 16-digit storage number the storage check logged; empty when
    // none comes.
    std::string checkedStorage() const
    {
        if (!WaitForVarnoLog(root_, "checkFS FS: ", 20000))
            return "";
        std::smatch found;
        const std::string log = VarnoLog(root_);
        return std::regex_search(log, found, std::regex("checkFS FS: ([0-9]{16})")) ? found[1].str() : "";
    }
    // A code from the scanner, handed over (the scanner thread logs it).
    void scan(const std::string& code)
    {
        const size_t before = VarnoLog(root_).size();
        ASSERT_TRUE(usb_.scan(code));
        const auto handedOver = [&] { return VarnoLog(root_).find(code, before) != std::string::npos; };
        ASSERT_TRUE(DriveClockUntil(root_, handedOver, 30)) << code << diagnostics();
    }
    std::vector<nlohmann::json> production() const
    {
        std::vector<nlohmann::json> asked;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("server", "") == "prod")
                asked.push_back(r);
        return asked;
    }
    std::string column(const std::string& name) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + name + " FROM CONFIG;");
    }

    CabsimRunner cabsim_;
    StandIns standIns_{root_.path()};
    scansim::UsbScanner usb_;
};

// A finished register (its UUID set) in fiscal mode.
class VarnoFinished : public VarnoFactory {
protected:
    bool fiscal() const override { return true; }
    bool productionServer() const override { return false; }
};

// The bus edition, whose administrator has the report on the screen.
class VarnoBusReport : public VarnoTransport {
protected:
    void prepareRoot() override
    {
        VarnoTransport::prepareRoot();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/address", "02:00:5e:aa:bb:01\n");
        root_.mkdirs("/sys/class/net/wlan0");
        root_.writeFile("/sys/class/net/wlan0/address", "not a mac\n");
    }
};

}  // namespace

TEST_F(VarnoFactory, ANewRegisterIsAuthorisedCheckedRegisteredAndRestarted)
{
    varno_.produced = false;
    startVarno();
    ASSERT_TRUE(startUpTo("авторизована")) << diagnostics();
    const auto scannerFound = [&] { return VarnoLog(root_).find("USB_SERIAL FOUDND!") != std::string::npos; };
    ASSERT_TRUE(DriveClockUntil(root_, scannerFound, 30)) << diagnostics();

    // Another code leaves the register unauthorised; the bench's code goes on.
    size_t mark = events().size();
    scan(kArticle);
    EXPECT_FALSE(eventsHoldAfter(mark, "зав. номер")) << events().substr(mark);
    mark = events().size();
    scan(kAuthCode);
    ASSERT_TRUE(waitEvents(mark, "зав. номер")) << diagnostics();

    // A 12-character code is neither value; the article and the plant number are.
    scan("460000000100");
    identify(kArticle);
    if (HasFatalFailure())
        return;

    // The diagnostics: no question; the keyboard test takes every tile once.
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "checkModule [")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "keyboard_test_tiles", "432,0,48,30");
    for (const char* key : {"KEY_CANCEL", "KEY_ARROW_DOWN", "KEY_ARROW_UP", "KEY_MENU", "KEY_7", "KEY_8", "KEY_9",
                            "KEY_DELETE", "KEY_GOODS", "KEY_4", "KEY_5", "KEY_6", "KEY_PLUS", "KEY_CARD", "KEY_1",
                            "KEY_2", "KEY_3", "KEY_MINUS", "KEY_CASH", "KEY_0", "KEY_COMMA", "KEY_MULTIPLY"})
        ASSERT_TRUE(session_.pressTaken(key)) << key << diagnostics();
    // Every tile lit but Enter's.
    ExpectVarnoScreenSettles(root_, "keyboard_test_lit", "432,0,48,30");
    ASSERT_TRUE(pressFor("KEY_ENTER", "без ошибок")) << diagnostics();
    // Stick, NAND, printer, drawer: each result closed with Enter.
    for (int module = 0; module < 5; ++module)
        ASSERT_TRUE(pressFor("KEY_ENTER", "без ошибок", 60)) << module << diagnostics();
    // The fiscal storage's number on the customer display (its events: the
    // start opens the display's line only after the factory mode).
    const std::string fn = checkedStorage();
    ASSERT_FALSE(fn.empty()) << diagnostics();
    EXPECT_NE(std::string::npos, events().find("\"Номер ФН:\""));
    EXPECT_NE(std::string::npos, events().find("\"" + fn + "\""));
    ASSERT_TRUE(pressFor("KEY_ENTER", "завершена!")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();

    // The MAC, the server's records, the pages and the restart.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 120)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
    EXPECT_EQ(std::vector<std::string>{std::string("setMacAddress.sh ") + kMac}, standIns_.calls("setMacAddress.sh"));
    EXPECT_EQ(1u, standIns_.calls("heatprint_test").size());
    EXPECT_EQ("1\n", root_.readFile("/run/drawer_openings"));
    const std::string diagnosticsFile = root_.readFile("/Varno/diagnostics");
    EXPECT_EQ(std::string::npos, diagnosticsFile.find("FAIL!")) << diagnosticsFile;
    EXPECT_NE(std::string::npos, diagnosticsFile.find("\tPRESS KEY\t28\tSUCCESS\n")) << diagnosticsFile;

    const std::vector<nlohmann::json> asked = production();
    ASSERT_EQ(4u, asked.size()) << cabsim_.diagnostics();
    EXPECT_EQ("/mac", asked[0].at("path"));
    EXPECT_EQ("fileName=varno_mac.txt", asked[0].value("query", ""));
    EXPECT_EQ("/v2/test/start", asked[2].at("path"));
    EXPECT_EQ("/v2/test/finish", asked[3].at("path"));
    const nlohmann::json finish = nlohmann::json::parse(asked[3].value("body", "{}"));
    EXPECT_EQ(kArticle, finish.value("partNumber", ""));
    EXPECT_EQ(kPlant, finish.value("serialNumber", ""));
    const std::string uuid = finish.at("fields").value("DEVICE_UUID", "");
    EXPECT_EQ(36u, uuid.size());
    EXPECT_EQ(fn, finish.at("fields").value("FN_REG_NUMBER", ""));
    EXPECT_EQ("02:00:5e:aa:bb:01", finish.at("fields").value("ETH_MAC", ""));

    EXPECT_EQ(uuid + "\n", column("UUID"));
    EXPECT_EQ(std::string(kArticle) + "\n", column("ARTICLE"));
    EXPECT_EQ(std::string(kPlant) + "\n", column("KKT_PLANT_NUM"));
    waitForPage(uuid);
    EXPECT_NE(std::string::npos, pages().find(uuid)) << pages();
}

// One start through the failures of the run and back to the scan screen each
// time: the keyboard test given up by a long Cancel (recorded as failed, the
// run goes on), a production server silent at the MAC request (the client's
// bound ends it, about a minute, and the step asks again), a finish the
// server answers with a body (the device is not found), a technological
// zeroing the core refuses (the register's clock past the years the core
// takes), then a bus edition's article that passes.
TEST_F(VarnoFactory, AFailedRunStoresNothingAndTheNextArticlePasses)
{
    const char kBusArticle[] = "4600000000101";
    varno_.produced = false;
    // The first MAC request is never answered: the client gives it up at
    // its bound and the step asks again.
    scriptProduction({{"GET /mac", {{{"stall", true}}, {{"body", kMac}}}},
                      {"POST /v2/test/finish", {{{"body", "{\"error\": \"unknown device\"}"}}, {{"body", ""}}}}});
    authorise();
    if (HasFatalFailure())
        return;
    const auto nothingStored = [&] {
        EXPECT_EQ("\n\n\n", column("UUID") + column("ARTICLE") + column("KKT_PLANT_NUM"));
        EXPECT_EQ("", ReadWholeFile(root_.at("/var/log/register_events")));
    };
    // The diagnostics of one pass: the keyboard test given up, then the
    // other modules' results, the final message, and `then` after it.
    const auto pass = [&](const std::string& article, int others, const std::string& then) {
        identify(article);
        if (HasFatalFailure())
            return;
        // The hold is pressed once the keypad reports Cancel's hold.
        const size_t logMark = VarnoLog(root_).size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        const auto holdReported = [&] { return VarnoLog(root_).find("KEY 0 HOLD INIT", logMark) != std::string::npos; };
        ASSERT_TRUE(DriveClockUntil(root_, holdReported, 30)) << diagnostics();
        ASSERT_TRUE(pressFor("hold:KEY_CANCEL", "ошибка")) << diagnostics();
        for (int module = 0; module < others; ++module)
            ASSERT_TRUE(pressFor("KEY_ENTER", "без ошибок", 60)) << module << diagnostics();
        ASSERT_TRUE(pressFor("KEY_ENTER", "завершена!")) << diagnostics();
        const size_t mark = events().size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, then); }, 120)) << diagnostics();
    };

    pass(kArticle, 5, "не найдено!");
    if (HasFatalFailure())
        return;
    nothingStored();
    ASSERT_TRUE(pressFor("KEY_ENTER", "зав. номер")) << diagnostics();

    // The core takes no date past 2050: the zeroing is refused after the
    // production page, the server having recorded the finish.
    setClock("2051-06-01 12:00:00");
    pass(kArticle, 5, "не пройдено");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WaitForVarnoLog(root_, "Technological zeroing refused!")) << diagnostics();
    nothingStored();
    setClock(std::time(nullptr));
    ASSERT_TRUE(pressFor("KEY_ENTER", "зав. номер")) << diagnostics();

    // The bus edition's article: no fiscal storage module, its prices set.
    pass(kBusArticle, 4, "успешно");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 120)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
    const std::string diagnosticsFile = root_.readFile("/Varno/diagnostics");
    const size_t given = diagnosticsFile.find("[KEYBOARD_BEEPER] TEST COMPLETE FAIL!\n");
    EXPECT_NE(std::string::npos, given) << diagnosticsFile;
    EXPECT_NE(std::string::npos, diagnosticsFile.find("[DRAWER] TEST COMPLETE SUCCESS\n", given)) << diagnosticsFile;
    EXPECT_EQ(std::string::npos, diagnosticsFile.find("[FS]")) << diagnosticsFile;

    // The silent server asked twice, then each pass's MAC, start and finish;
    // the last finish names the bus article.
    std::vector<std::string> asked;
    for (const nlohmann::json& r : production())
        asked.push_back(r.at("path"));
    EXPECT_EQ((std::vector<std::string>{"/mac", "/mac", "/v2/test/start", "/v2/test/finish", "/mac",
                                        "/v2/test/start", "/v2/test/finish", "/mac", "/v2/test/start",
                                        "/v2/test/finish"}),
              asked);
    EXPECT_EQ(std::vector<std::string>(3, std::string("setMacAddress.sh ") + kMac), standIns_.calls("setMacAddress.sh"));
    const nlohmann::json finish = nlohmann::json::parse(production().back().value("body", "{}"));
    EXPECT_EQ(kBusArticle, finish.value("partNumber", ""));
    const std::string uuid = finish.at("fields").value("DEVICE_UUID", "");
    EXPECT_EQ(uuid + "\n", column("UUID"));
    EXPECT_EQ(std::string(kBusArticle) + "\n", column("ARTICLE"));
    EXPECT_EQ(std::string(kPlant) + "\n", column("KKT_PLANT_NUM"));
    EXPECT_EQ("1\n", column("NDS_FREE_PRICE"));
    EXPECT_EQ("0\n", column("FREE_PRICE_SALE"));
}

// Item 66 twice, then item 132, on a model with the fiscal storage: each
// module asked first, the basic ones then the storage, whose number goes to
// the customer display; a Cancel at a question skips the module with one line, a Cancel at the end of a test
// ends the diagnostics without their final message, which otherwise closes
// itself; the technical report goes to paper after the core's service page.
TEST_F(VarnoFinished, TheDiagnosticsAskForEachModuleAndTheReportIsPrinted)
{
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.ARTICLE = kArticle;
        ASSERT_EQ(0, db.updateOptimized(0, ::ARTICLE, &cfg));
    }
    startVarno();
    loginToGreeting();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu({"Система", "Диагностика"})) << menuTrail_;
    ASSERT_TRUE(waitEvents(started_, "[Клавиатура]")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "diagnostics_question", "432,0,48,30");
    ASSERT_TRUE(pressFor("KEY_CANCEL", "[USB / FLASH]")) << diagnostics();
    for (const char* module : {"[USB / FLASH]", "[NAND]", "[Принтер]", "[Денежный ящик]", "[ФН]"}) {
        SCOPED_TRACE(module);
        ASSERT_TRUE(pressFor("KEY_ENTER", "без ошибок", 60)) << diagnostics();
        // The storage's number from fnsim for the customer display.
        if (std::string(module) == "[ФН]") {
            const std::string fn = checkedStorage();
            ASSERT_FALSE(fn.empty()) << diagnostics();
            const size_t at = events().rfind("\"text\":\"Номер ФН:\"");
            ASSERT_NE(std::string::npos, at) << events();
            EXPECT_NE(std::string::npos, events().find("\"text\":\"" + fn + "\"", at));
        }
        ASSERT_TRUE(pressFor("KEY_ENTER", "завершён")) << diagnostics();
        if (std::string(module) != "[ФН]") {
            ASSERT_TRUE(pressFor("KEY_ENTER", "[Ввод]-тест")) << diagnostics();
        }
    }
    size_t mark = events().size();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, "завершена!")) << events().substr(mark);
    EXPECT_EQ("[KEYBOARD_BEEPER] TEST CANCELED\n"
              "[USB_FLASH] TEST START ...\n\tSEARCHING FLASH ...\n\tFLASH IS FOUND\n"
              "[USB_FLASH] TEST COMPLETE SUCCESS\n"
              "[NAND MEMORY] TEST START ...\n[NAND MEMORY] TEST COMPLETE SUCCESS\n"
              "[PRINTER] TEST START ...\n[PRINTER] TEST COMPLETE SUCCESS\n"
              "[DRAWER] TEST START ...\n[DRAWER] TEST COMPLETE SUCCESS\n"
              "[FS] TEST START ...\n[FS] TEST COMPLETE SUCCESS\n",
              root_.readFile("/Varno/diagnostics"));
    EXPECT_EQ(std::vector<std::string>{"heatprint_test " + root_.at("/dev/ttyS10")}, standIns_.calls("heatprint_test"));
    EXPECT_EQ("1\n", root_.readFile("/run/drawer_openings"));

    // Every module skipped: the final message, gone by itself after 10 s.
    ASSERT_TRUE(openMenu({"Диагностика"})) << menuTrail_;
    for (int module = 0; module < 5; ++module)
        ASSERT_TRUE(pressFor("KEY_CANCEL", "[Ввод]-тест")) << module << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "завершена!")) << diagnostics();
    mark = events().size();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "listScreen"); }, 30)) << diagnostics();
    EXPECT_EQ("[KEYBOARD_BEEPER] TEST CANCELED\n[USB_FLASH] TEST CANCELED\n[NAND MEMORY] TEST CANCELED\n"
              "[PRINTER] TEST CANCELED\n[DRAWER] TEST CANCELED\n[FS] TEST CANCELED\n",
              root_.readFile("/Varno/diagnostics"));

    // Item 132 on the standard edition: the core's page, then the report.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    const size_t printed = pages().size();
    ASSERT_TRUE(openMenu({"Настройки", "Печать тех. отчёта"})) << menuTrail_;
    waitForPage("UUID: 9f0c6a52-3d1e-4b7a-8c55-e2e000000001");
    const std::string paper = pages().substr(printed);
    const size_t report = paper.find("ТЕХНИЧЕСКИЙ ОТЧЁТ");
    ASSERT_NE(std::string::npos, report) << paper;
    EXPECT_LT(paper.find("СОСТОЯНИЕ НАСТРОЕК ККТ"), report) << paper;
    for (const char* line : {"ЗН ККТ 00100000012345\n", "РЕЖИМ РАБОТЫ ККТ АВТОНОМНЫЙ\n", "ETHERNET НЕ ПОДКЛЮЧЕН\n",
                             "ETH MAC: 02:00:5e:aa:bb:01\n"})
        EXPECT_NE(std::string::npos, paper.find(line, report)) << line << paper;
    // No wlan0 address file: no line for it.
    EXPECT_EQ(std::string::npos, paper.find("WLAN MAC:")) << paper;
}

// Item 132 on the bus edition: no paper, the report's lines on the screen.
TEST_F(VarnoBusReport, TheTechnicalReportIsShownOnTheScreen)
{
    prepareTransportStores(AmI::_busArticles.front());
    ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET CURRENT_ROUTE='';"));
    startVarno();
    toPinEntry();
    if (HasFatalFailure())
        return;
    const size_t mark = events().size();
    typePin(true);
    ASSERT_TRUE(letGo(mark, "listScreen", 6)) << diagnostics();
    const size_t printed = pages().size();
    ASSERT_TRUE(openMenu({"Настройки", "Технический отчёт"})) << menuTrail_;
    ASSERT_TRUE(WaitForVarnoLog(root_, "scrollScreen")) << diagnostics();
    // Down to the end, past the clock's lines: the links, the counts, the
    // one valid MAC file's line and the UUID.
    for (int line = 0; line < 40; ++line)
        ASSERT_TRUE(session_.pressTaken("KEY_ARROW_DOWN")) << line << diagnostics();
    ExpectVarnoScreenSettles(root_, "tech_report_bus", "432,0,48,30");
    EXPECT_EQ(printed, pages().size());
}
