// The Brisel terminal over Bluetooth on a running Varno: briselsim in its
// Bluetooth mode (listed by the BlueZ tool stand-ins, first on PATH, beside
// a phone), bankhostsim as its bank host, the terminal paired in the stored
// configuration. The start-up identifies it, the cashier's terminal items
// run through the menus, the pairing lists and binds it, and the checker
// switches Bluetooth off once it has been out of range for 600 s of the
// jumped clock; in the bus edition a ticket paid by card is bought on it.
// On USB (mode 4 on a ttyACM node) a sale, its return and the shift close
// run on it. Keys through keypress, screens as events and pictures.
#include "bankhostsim/bankhostsim.h"
#include "brisel.h"
#include "briselsim/briselsim.h"
#include "../standins/standins.h"
#include "varno_card_fixture.h"
#include "varno_excise_fixture.h"
#include "varno_transport_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kTerminal = "5C:F8:21:0A:3B:7E";
const std::string kPhone = "A4:50:46:11:22:33";
const std::string kPhoneScan = "\t" + kPhone + "\tPhone\n";
// The clock box of the status bar and its icons (Bluetooth's among them,
// drawn by the bar's own thread).
const std::string kBarMask = "320,0,160,30";

// The numbers of the checker's "disconnected N seconds" lines, in order.
std::vector<long> AwaySeconds(const std::string& log)
{
    static const std::string kLine = "Bluetooth device is disconnected ";
    std::vector<long> out;
    for (size_t at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1))
        out.push_back(std::strtol(log.c_str() + at + kLine.size(), nullptr, 10));
    return out;
}

// A printed page against its golden picture (kept with the display's), the
// document's closing date and time masked.
void ExpectPaperPicture(const std::string& page, const std::string& name)
{
    if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))
        std::filesystem::copy_file(page, std::string(keep) + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string golden = std::string(LCD_GOLDEN) + "/" + name + ".png";
    const std::string compare = "'" + BinPath("fbshot") + "' --compare '" + golden + "' '" + page +
                                "' --mask 0,190,200,40 >/dev/null";
    EXPECT_EQ(0, std::system(compare.c_str())) << page << " differs from " << golden;
}

// The terminal in range of the Bluetooth stand-ins beside a phone, with its
// bank host.
void StartInRange(const TestRoot& root, std::unique_ptr<bankhostsim::BankHostSim>& host,
                  std::unique_ptr<briselsim::BriselSim>& sim)
{
    bankhostsim::Options h;
    h.recordDir = root.at("/bankhostsim");
    host = std::make_unique<bankhostsim::BankHostSim>(h);
    ASSERT_TRUE(host->Start()) << host->error();
    root.mkdirs("/standin");
    root.writeFile("/standin/hcitool_scan", kPhoneScan);
    root.writeFile("/standin/hcitool_inq", "\t" + kPhone + "\tclock offset: 0x1234\tclass: 0x5a020c\n");
    briselsim::Options o;
    o.device = "rfcomm0";
    o.bluetoothMac = kTerminal;
    o.expectPackSize = 250;
    o.bankHost = "127.0.0.1:" + std::to_string(host->port());
    o.logToStderr = false;
    sim = std::make_unique<briselsim::BriselSim>(o);
    std::string error;
    ASSERT_TRUE(sim->Start(root.path(), &error)) << error;
}

// The register's requests to the terminal that are JSON objects, in order.
std::vector<nlohmann::json> RegisterRequests(const briselsim::BriselSim& sim)
{
    std::vector<nlohmann::json> out;
    for (const auto& m : sim.messages())
        if (m.in) {
            auto j = nlohmann::json::parse(m.bytes.substr(0, m.bytes.find('\0')), nullptr, false);
            if (j.is_object())
                out.push_back(std::move(j));
        }
    return out;
}

// The bank host is on this machine's loopback, which a terminal may reach
// only when the deployment allows it.
void AllowLoopbackHost(const TestRoot& root)
{
    const std::string deploy = ReadWholeFile(root.at("/Varno/deploy.conf"));
    root.writeFile("/Varno/deploy.conf", deploy + "bankHostAllow=127.0.0.1\n");
}

// Bluetooth on and the terminal paired in the stored configuration, the
// loopback host allowed, the stand-ins first on PATH for Varno (only from
// here: the core started before them).
void PairInStore(const TestRoot& root, std::unique_ptr<StandIns>& tools)
{
    ASSERT_EQ("", SqliteRows(root.at("/Varno/configDb.db"), "UPDATE CONFIG SET BT_STATE=1, BT_PAIR=?, TERMINAL_MODE=0;",
                             {kTerminal}));
    AllowLoopbackHost(root);
    tools = std::make_unique<StandIns>(root.path());
}

}  // namespace

// The excise fixture for its menu walk and the administrator's login; its
// alcohol module and customer display are not started.
class VarnoBrisel : public VarnoExcise {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        StartInRange(root_, host_, sim_);
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        sim_.reset();
        host_.reset();
        tools_.reset();
    }
    void startPaired()
    {
        prepareStores();
        PairInStore(root_, tools_);
        startVarno();
    }
    std::string stored(const std::string& column) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + column + " FROM CONFIG;");
    }
    // The methods of the register's requests, in order.
    std::vector<std::string> methodsIn() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& j : RegisterRequests(*sim_))
            if (j.contains("method"))
                out.push_back(j["method"].get<std::string>());
        return out;
    }
    // What the terminal noted, the messages on its line and its host's
    // requests, for a failure's message.
    std::string terminalRecords() const
    {
        std::string out = ::testing::PrintToString(sim_->findings()) + "\n";
        for (const auto& m : sim_->messages())
            out += (m.in ? "in  " : "out ") + m.bytes + "\n";
        for (const auto& r : host_->requests())
            out += "host " + r + "\n";
        return out;
    }
    // The administrator's login; on this register the greeting's key leads
    // to the main menu.
    void loginAdministrator()
    {
        loginToGreeting();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();
    }
    // Cancel up to the list whose cursor row is `caption`.
    bool backTo(const std::string& caption)
    {
        for (int i = 0; i < 8; ++i) {
            const auto list = lastList();
            if (list.second >= 1 && static_cast<size_t>(list.second) <= list.first.size() &&
                list.first[static_cast<size_t>(list.second) - 1].find(caption) != std::string::npos)
                return true;
            if (!pressFor("KEY_CANCEL", "listScreen"))
                return false;
        }
        return false;
    }

    std::unique_ptr<StandIns> tools_;
    std::unique_ptr<bankhostsim::BankHostSim> host_;
    std::unique_ptr<briselsim::BriselSim> sim_;
};

TEST_F(VarnoBrisel, PairedTerminalIsIdentifiedServedPairedAndDroppedOutOfRange)
{
    startPaired();
    ASSERT_FALSE(HasFatalFailure());
    loginAdministrator();
    ASSERT_FALSE(HasFatalFailure());

    // The start-up bound the stored MAC and found the terminal's class.
    ASSERT_TRUE(WaitForVarnoLog(root_, "bluetoothIdentify Brisel connect ok")) << diagnostics();
    EXPECT_EQ("4\n", stored("TERMINAL_MODE"));
    EXPECT_EQ(1u, tools_->count("rfcomm bind /dev/rfcomm0 " + kTerminal));
    EXPECT_EQ("[terminal]\nComPortPath=" + root_.at("/dev/rfcomm0") +
                  "\nBaudRate=115200\nPackSize=250\n[logger]\nFileSize=512000\nLevel=info\nUseConsole=false\n"
                  "UseFile=true\n",
              root_.readFile("/Varno/" + Brisel::_iniFile));

    // Item 116: the terminal, then its bank host through the register.
    size_t mark = events().size();
    ASSERT_TRUE(openMenu({"Настройки", "Оборудование", "Банковский терминал", "Сервисные операции",
                          "Операции для кассира", "Проверка соединения"}))
        << menuTrail_;
    // Each answer's screen stays a second of the clock.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "подключен"); })) << terminalRecords();
    EXPECT_TRUE(eventsHoldAfter(mark, "Терминал"));
    EXPECT_TRUE(eventsHoldAfter(mark, "успешно"));
    ExpectVarnoScreenSettles(root_, "brisel_bt_connection", kBarMask);
    EXPECT_EQ((std::vector<std::string>{"TestConnection", "TestConnectionWithHost"}), methodsIn());
    // The relay carried the terminal's bytes to its host as they were.
    ASSERT_EQ(1u, host_->requests().size()) << terminalRecords();
    EXPECT_NE(std::string::npos, host_->requests()[0].find("PING")) << host_->requests()[0];
    for (const auto& f : sim_->frames()) {
        briselsim::Frame frame;
        if (briselsim::ParseFrame(f.bytes, frame)) {
            EXPECT_LE(frame.data.size(), 250u) << (f.in ? "in" : "out");
        }
    }
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();

    // Item 117: the terminal's report goes to the printer (its page is
    // read once printsim has stopped, at the end).
    const size_t pagesBefore = pageFiles(".png").size();
    ASSERT_TRUE(openMenu({"Краткий отчёт"})) << menuTrail_;
    mark = events().size();
    ASSERT_TRUE(sim_->WaitFor([&] { return sim_->operations() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ("ShortReport", methodsIn().back());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "listScreen"); })) << diagnostics();
    ASSERT_TRUE(backTo("Краткий отчёт")) << diagnostics();

    // Item 130: the devices in range, the paired one marked; the marked one
    // chosen is bound again.
    ASSERT_TRUE(backTo("Банковский терминал")) << diagnostics();
    tools_->clearCalls();
    mark = events().size();
    ASSERT_TRUE(openMenu({"Bluetooth", "Подключение устройства"})) << menuTrail_;
    ASSERT_TRUE(waitEvents(mark, "2. Brisel T2", 60)) << diagnostics();
    const auto rows = lastRows();
    ASSERT_EQ(2u, rows.size()) << events().substr(mark);
    EXPECT_EQ((std::make_pair(std::string("1. Phone"), kPhone)), rows[0]);
    EXPECT_EQ((std::make_pair(std::string("2. Brisel T2"), kTerminal)), rows[1]);
    EXPECT_EQ(2, lastList().second) << "the paired one under the cursor";
    ExpectVarnoScreenSettles(root_, "brisel_bt_devices", kBarMask);
    mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "подключено", 60)) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "Brisel T2"));
    EXPECT_EQ(1u, tools_->count("rfcomm bind /dev/rfcomm0 " + kTerminal)) << ::testing::PrintToString(tools_->calls());
    EXPECT_EQ(kTerminal + "\n", stored("BT_PAIR"));
    EXPECT_EQ("4\n", stored("TERMINAL_MODE"));
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();

    // Out of range: the checker counts the seconds, 15 at a time at least,
    // and after 600 switches Bluetooth off and clears its stored state.
    root_.writeFile("/standin/hcitool_scan", kPhoneScan);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return VarnoLog(root_).find("Bluetooth timeout!") != std::string::npos; },
                                240, 5))
        << diagnostics();
    const std::vector<long> away = AwaySeconds(VarnoLog(root_));
    ASSERT_GE(away.size(), 3u);
    for (size_t i = 1; i < away.size(); ++i)
        EXPECT_GE(away[i] - away[i - 1], 15) << ::testing::PrintToString(away);
    EXPECT_GT(away.back(), 600);
    ASSERT_TRUE(WaitForVarnoLog(root_, "bluetoothChecker Bluetooth down ok")) << diagnostics();
    EXPECT_EQ("0\n", stored("BT_STATE"));
    EXPECT_FALSE(tools_->has("hci0.up"));

    // Item 128 (the submenu drawn afresh): on again, stored.
    ASSERT_TRUE(backTo("Bluetooth")) << diagnostics();
    mark = events().size();
    ASSERT_TRUE(openMenu({"Bluetooth", "Включить"})) << menuTrail_;
    ASSERT_TRUE(waitEvents(mark, "включен", 60)) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "модуль"));
    ExpectVarnoScreenSettles(root_, "brisel_bt_on", kBarMask);
    EXPECT_EQ("1\n", stored("BT_STATE"));
    EXPECT_EQ(-1, varno_.exitCode(0));

    // printsim writes the page still open when it stops. One page holds the
    // report alone, as the terminal sent it, in the small font.
    varno_.kill();
    printsim_.stop();
    const std::vector<std::string> pngs = pageFiles(".png");
    std::vector<std::string> reports;
    for (size_t n = pagesBefore; n < pngs.size(); ++n)
        if (ReadWholeFile(pngs[n].substr(0, pngs[n].size() - 4) + ".txt").find("КРАТКИЙ ОТЧЁТ") != std::string::npos)
            reports.push_back(pngs[n]);
    ASSERT_EQ(1u, reports.size()) << pages();
    const std::string page = ReadWholeFile(reports[0].substr(0, reports[0].size() - 4) + ".txt");
    EXPECT_NE(std::string::npos, page.find("БРИСЕЛЬ ТЕРМИНАЛ")) << page;
    ExpectPaperPicture(reports[0], "brisel_bt_short_report");
}

// The bus edition with the paired terminal: a ticket paid "Картой" (the
// payment key switches the sum screen to electronic) is bought on the
// terminal and stored through the purchase queue; Enter asks for no paper
// ticket, and the terminal's slip is not printed either.
class VarnoBriselBus : public VarnoTransport {
protected:
    void prepareRoot() override
    {
        VarnoTransport::prepareRoot();
        StartInRange(root_, host_, sim_);
    }
    void TearDown() override
    {
        VarnoTransport::TearDown();
        sim_.reset();
        host_.reset();
        tools_.reset();
    }

    std::unique_ptr<StandIns> tools_;
    std::unique_ptr<bankhostsim::BankHostSim> host_;
    std::unique_ptr<briselsim::BriselSim> sim_;
};

TEST_F(VarnoBriselBus, TicketPaidByCardIsBoughtOnTheTerminalAndQueuedWithoutASlip)
{
    prepareTransportStores(AmI::_busArticles.front());
    PairInStore(root_, tools_);
    ASSERT_FALSE(HasFatalFailure());
    startVarno();
    driverIntoRouteSale();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForVarnoLog(root_, "bluetoothIdentify Brisel connect ok")) << diagnostics();

    ASSERT_TRUE(pressFor("KEY_2", "(НАЛИЧНЫМИ)")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CARD", "(ЭЛЕКТРОННЫМИ)")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    // Room for a loaded machine: the exchange over the Bluetooth stand-in
    // goes in parts of 250 bytes.
    ASSERT_TRUE(sim_->WaitFor([&] { return sim_->journal().size() == 1; }, std::chrono::seconds(60)))
        << diagnostics();
    const briselsim::JournalEntry paid = sim_->journal()[0];
    EXPECT_EQ("Purchase", paid.operation);
    EXPECT_EQ(4000, paid.amount);
    EXPECT_EQ("0", paid.code);
    // The answer's screen stays a second of the clock.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return VarnoLog(root_).find("Save receipts in data base OK!") != std::string::npos;
    })) << diagnostics();
    EXPECT_EQ("4000|0|4000\n", SqliteRows(receiptsDb(), "SELECT TOTAL_SUM_RECEIPT, CASH_SUM, CASHLESS_SUM FROM RECEIPTS;"));
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    EXPECT_EQ(-1, varno_.exitCode(0));

    // printsim writes the page still open when it stops.
    varno_.kill();
    printsim_.stop();
    EXPECT_EQ(std::string::npos, pages().find("БРИСЕЛЬ ТЕРМИНАЛ")) << pages();
    EXPECT_EQ(std::string::npos, pages().find("БИЛЕТ №")) << pages();
}

// Mode 4 with the terminal on USB: briselsim on a ttyACM node of the
// terminal's vendor beside the customer display, its bank host, nothing
// paired. The start-up sets the link up on that node; a sale paid
// "cashless" is bought on the terminal, its slip printed, the receipt made
// with its cashless sum and the slip stored with the card number masked; a
// return with the slip's reference number cancels the purchase and makes
// the return receipt; the shift close reconciles.
class VarnoBriselUsb : public VarnoPax {
protected:
    bool configurePax(paxsim::Options&) const override { return false; }
    void prepareRoot() override
    {
        VarnoPax::prepareRoot();
        bankhostsim::Options h;
        h.recordDir = root_.at("/bankhostsim");
        host_ = std::make_unique<bankhostsim::BankHostSim>(h);
        ASSERT_TRUE(host_->Start()) << host_->error();
        briselsim::Options o;
        o.device = "ttyACM1";
        o.bankHost = "127.0.0.1:" + std::to_string(host_->port());
        o.fullPan = 1;  // the register must mask it
        o.logToStderr = false;
        sim_ = std::make_unique<briselsim::BriselSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->Start(root_.path(), &error)) << error;
        AllowLoopbackHost(root_);
    }
    void TearDown() override
    {
        VarnoPax::TearDown();
        sim_.reset();
        host_.reset();
    }
    std::string terminalRecords() const override
    {
        std::string out = ::testing::PrintToString(sim_->findings()) + "\n";
        for (const auto& m : sim_->messages())
            out += (m.in ? "in  " : "out ") + m.bytes + "\n";
        return out;
    }

    std::unique_ptr<bankhostsim::BankHostSim> host_;
    std::unique_ptr<briselsim::BriselSim> sim_;
};

TEST_F(VarnoBriselUsb, CardSaleAndItsCancellationRunOnTheTerminalOnUsb)
{
    startInSale(4);
    ASSERT_FALSE(HasFatalFailure());
    // The start-up's link: the terminal's node in the library's settings.
    EXPECT_NE(std::string::npos,
              root_.readFile("/Varno/" + Brisel::_iniFile).find("ComPortPath=" + root_.at("/dev/ttyACM1") + "\n"))
        << root_.readFile("/Varno/" + Brisel::_iniFile);
    // The answer's screen stays a second of the clock.
    size_t mark = 0;
    sellByCard(1, mark);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<briselsim::JournalEntry> journal = sim_->journal();
    ASSERT_EQ(1u, journal.size()) << terminalRecords();
    EXPECT_EQ("Purchase", journal[0].operation);
    EXPECT_EQ(18550, journal[0].amount);
    EXPECT_EQ("0", journal[0].code);
    ASSERT_TRUE(waitEvents(mark, "Отдайте")) << events().substr(mark);
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    waitForPage("БРИСЕЛЬ ТЕРМИНАЛ");
    EXPECT_EQ("553691******5678|" + journal[0].rrn + "|1\n", slips("SELECT PAN, RRN, SHIFT_NUM FROM SLIPS;"));
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("5536913812345678")) << "the whole card number logged";
    const std::string fd = SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;");
    ASSERT_EQ(1u, countOf(fd, "\n")) << fd;

    // The return of this shift's purchase cancels it by its reference number.
    toReturnOfTheSale();
    ASSERT_FALSE(HasFatalFailure());
    refundWith(journal[0].rrn, mark);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return waitLogCount("Save receipts in data base OK!", 2); }))
        << diagnostics() << terminalRecords();
    journal = sim_->journal();
    ASSERT_EQ(2u, journal.size()) << terminalRecords();
    EXPECT_EQ("Cancel", journal[1].operation);
    EXPECT_EQ(15000, journal[1].amount);
    EXPECT_EQ(journal[0].rrn, journal[1].original);
    EXPECT_TRUE(journal[0].reversed);
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE TYPE=2;"));

    // The shift close reconciles the terminal's totals.
    ASSERT_TRUE(waitEvents(mark, "Отдайте")) << events().substr(mark);
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_REVERT_ENTER_SUM")) << events().substr(mark);
    // Up from the return's submenus to the main menu.
    const auto mainMenu = [&] {
        const auto list = lastList().first;
        return std::any_of(list.begin(), list.end(),
                           [](const std::string& row) { return row.find("Смена") != std::string::npos; });
    };
    for (int i = 0; i < 4 && !mainMenu(); ++i)
        ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    mark = events().size();
    ASSERT_TRUE(openMenu({"Смена", "Закрыть смену"})) << menuTrail_;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "NOTIFICATION_CLOSE_SHIFT"); }))
        << diagnostics() << terminalRecords();
    size_t reconciliations = 0;
    for (const nlohmann::json& j : RegisterRequests(*sim_))
        reconciliations += j.value("method", std::string()) == "Reconciliation";
    EXPECT_EQ(1u, reconciliations) << terminalRecords();
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    paidByCardInTheArchive(fd);
}
