// The cloud-facing registration services of a Menu while the cloud client
// is a placeholder: they answer "no connection" at once and lose nothing;
// the cabinet PIN is entered with the keypad's secret entry on.
#include "fake_cloud.h"
#include "test_menu_fixture.h"
#include "counters.h"
#include "sqlWrapper.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

// The dialog runs on a second thread because the flag under test is on only while the dialog waits
// for keys. The test thread watches the flag, feeds the keys and moves the clock in the meantime.
TEST_F(MenuTest, TheCabinetPinIsFiveDigitsEnteredAsASecret)
{
    Menu& m = make();
    // In the second row Enter on "12" is refused, 3 is typed and deleted, and 4, 5, 6 complete
    // "12456". The 7 and 8 come after the fifth digit and are dropped.
    struct Case {
        std::vector<uint8_t> keys;
        int result;
        const char* pin;
    } cases[] = {
        {{KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_ENTER}, KEY_ENTER, "12345"},
        {{KEY_1, KEY_2, KEY_ENTER, KEY_3, KEY_DELETE, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_ENTER}, KEY_ENTER,
         "12456"},
        {{KEY_1, KEY_2, KEY_CANCEL}, 0, ""},
    };
    for (const Case& c : cases) {
        // A non-empty start value lets the cancelled case show that the PIN is emptied, not merely
        // left untouched.
        std::string pin = "x";
        auto run = std::async(std::launch::async, [&] { return m.cabinet_passwd_get(pin); });
        bool secret = false;
        // Polls the keypad's flag while moving the clock: the dialog runs on
        // its own thread and tells of its entry only through the flag.
        for (int i = 0; i < 500 && !secret; ++i) {
            secret = m.keypad->secretEntry();
            Platform_TicksAdvance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(secret);  // on while the PIN is typed
        // The keys go in only after the flag was sampled: the last one closes the dialog, and the
        // flag would be off again.
        for (uint8_t k : c.keys)
            press(k);
        // The dialog still needs the clock to move while it works through the keys. The count
        // bounds the wait, so a dialog that never ends shows up in the assertion below.
        for (int t = 0; t < 2000 && run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++t)
            Platform_TicksAdvance(1);
        ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(1)));
        // The other thread writes the PIN through a captured reference. Taking the result first
        // makes sure that thread has finished before the string is read.
        EXPECT_EQ(c.result, run.get());
        EXPECT_EQ(c.pin, pin);
        EXPECT_FALSE(m.keypad->secretEntry());  // switched back
    }
    // This is the PIN accepted in the first case, so a log line that echoed the entry would
    // contain it.
    EXPECT_FALSE(logged("12345"));
}

TEST_F(MenuTest, CabinetRequestsAnswerNoConnectionAndThePendingReportStays)
{
    Menu& m = make();
    // Unbinding and binding are both tried, since the flag selects different requests; 255 is the
    // answer for no connection in either direction.
    EXPECT_EQ(255, m.registerInCabinet("00000", false));
    EXPECT_EQ(255, m.registerInCabinet("12345", true));
    // The probe itself takes the mutex when it succeeds, so it has to be given back at once.
    EXPECT_TRUE(m.cabinetMutex.try_lock());  // released
    m.cabinetMutex.unlock();
    EXPECT_EQ(nullptr, m.loaderRunner);

    const std::string path = LcdRoot().at("/Varno/ex_reg_rep");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // report is looked for.
    std::ofstream(path) << "{\"report\":1}";
    // A failed attempt returns false and must leave the file byte for byte as it was, because the
    // file is what a later attempt sends.
    EXPECT_FALSE(m.regRep(JSON::REG_REPORT_PENDING));
    EXPECT_TRUE(logged("regRep Need send previous registration report"));
    std::ifstream in(path);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("{\"report\":1}", kept);
    // A value outside the report types the method handles is refused with its own log line,
    // without touching the pending file's logic.
    EXPECT_FALSE(m.regRep(static_cast<JSON::REG_REPORT_TYPE>(3)));
    EXPECT_TRUE(logged("regRep Unknown registration report type!!!"));
    ::unlink(path.c_str());
}

TEST_F(MenuTest, TheStartRecordHoldsTheSampleRequisitesOfAnUnregisteredRegister)
{
    Menu& m = make();
    EXPECT_EQ(0u, m.startConfig.STAGE);
    // The record holds its texts in CP866 while this source is UTF-8, so the literals are
    // converted before they are compared.
    EXPECT_EQ(toCp866("Организация"), m.startConfig.ORGANIZATION_NAME);
    EXPECT_EQ(toCp866("Адрес расчетов"), m.startConfig.CALCULATION_ADDRESS);
    EXPECT_EQ(toCp866("Место расчетов"), m.startConfig.CALCULATION_PLACE);
    EXPECT_EQ(1, m.startConfig.TAX_SYSTEMS);
    EXPECT_EQ(1, m.startConfig.CUR_TAX_SYSTEM);

    Config used;  // a record full of another register's data is cleared first
    used.KKT_REG_NUM = "0000000001012345";
    used.STAGE = 2;
    // The number and the stage are set beforehand, so finding them empty and 0 proves that the
    // record was cleared and not just partly overwritten with the sample texts.
    m.init_start_config(used);
    EXPECT_TRUE(used.KKT_REG_NUM.empty());
    EXPECT_EQ(0u, used.STAGE);
    EXPECT_EQ(m.startConfig.ORGANIZATION_NAME, used.ORGANIZATION_NAME);
}

TEST_F(MenuTest, TheRequisitesGiveThePrinterTheTaxSystems)
{
    Menu& m = make();
    Config c;
    // The two bits make the mask 5, and the current system 4 is one of them. The different numbers
    // would reveal the two fields being swapped on their way to the printer.
    c.TAX_SYSTEMS = 1 | 4;
    c.CUR_TAX_SYSTEM = 4;
    m.requisites_data_update(c);
    EXPECT_EQ(5, m.printer->tax_systems);
    EXPECT_EQ(4, m.printer->cur_tax_system);
}

TEST_F(MenuTest, TheRequisitesReachTheReceiptInProgress)
{
    Menu& m = make();
    // A position is already in the receipt, so an update that rebuilt the whole receipt instead of
    // its requisites would lose it and fail the last check.
    Position_new kept;
    kept.goods_name = "A";
    m.receipt.positions.push_back(kept);
    Config c;
    c.KKT_REG_NUM = "0000000001028726";
    // The four requisites have different values, so one copied into the wrong field would be
    // noticed.
    c.KKT_PLANT_NUM = "0499001234";
    c.ORGANIZATION_INN = "7700000000";
    c.OFD_INN = "7704211201";
    m.requisites_data_update(c);
    EXPECT_EQ("0000000001028726", m.receipt.KKT_REG_NUM);
    EXPECT_EQ("0499001234", m.receipt.KKT_PLANT_NUM);
    EXPECT_EQ("7700000000", m.receipt.ORGANIZATION_INN);
    EXPECT_EQ("7704211201", m.receipt.OFD_INN);
    EXPECT_EQ(1u, m.receipt.positions.size());
}

TEST_F(MenuTest, CountersResetWithoutItsServicesDoesNothing)
{
    Menu& m = make();
    ASSERT_EQ(0, m.counters->set(::CASH_IN_FINAL, 700));
    // This copy keeps the object alive while the menu's own pointer is empty, and lets the test
    // put it back for the second half.
    std::shared_ptr<BIOS> bios = m.bios;
    m.bios.reset();
    m.countersReset();
    EXPECT_TRUE(logged("countersReset : null pointer!"));
    // The counter still holds 700, so the missing service is noticed before anything is reset, not
    // halfway through.
    EXPECT_EQ(700, m.counters->get(::CASH_IN_FINAL));
    m.bios = bios;
    // Now the other service is missing. There is no expectation after the call: returning without
    // dereferencing the empty pointer is the check.
    m.counters.reset();
    m.countersReset();
}

TEST_F(MenuTest, TheKppIsNineDigitsSavedIntoTheConfiguration)
{
    Menu& m = make();
    // The cases share one menu. The second one types a digit and cancels, so it must find the KPP
    // saved by the first one still in place.
    const struct {
        std::vector<uint8_t> keys;
        int result;
        const char* kpp;
    } cases[] = {
        // Enter on eight digits is not taken; the ninth completes it.
        {{KEY_7, KEY_7, KEY_0, KEY_1, KEY_0, KEY_1, KEY_0, KEY_0, KEY_ENTER, KEY_1, KEY_ENTER}, KEY_ENTER,
         "770101001"},
        {{KEY_5, KEY_CANCEL}, KEY_CANCEL, "770101001"},
    };
    for (const auto& c : cases) {
        for (uint8_t k : c.keys)
            press(k);
        // The keys are queued before the dialog starts and it takes them in order, so no second
        // thread is needed here.
        EXPECT_EQ(c.result, withClock([&] { return m.setKpp(); }));
        EXPECT_EQ(c.kpp, m.config.ORGANIZATION_KPP);
        // A fresh record is filled from the database (1 reads, 0 writes), so the comparison does
        // not merely repeat the working configuration.
        Config stored;
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, ::ORGANIZATION_KPP, &stored));
        EXPECT_EQ(c.kpp, stored.ORGANIZATION_KPP);
    }
}

TEST_F(MenuTest, TheTaxSystemChoiceStartsFromTheCurrentOneAndLeavesTheChosenOne)
{
    Menu& m = make();
    // The mask is 35 with three systems in it, so the list has three entries: 1, 2 and 32. Key 3
    // therefore means system 32, not bit 3.
    m.printer->tax_systems = 1 | 2 | 32;
    const struct {
        uint8_t current;
        std::vector<uint8_t> keys;
        int result;
        uint8_t chosen;
    } cases[] = {
        {2, {KEY_ENTER}, KEY_ENTER, 2},       // the current one is marked
        {2, {KEY_3, KEY_ENTER}, KEY_ENTER, 32},  // the third registered one
        {8, {KEY_ENTER}, KEY_ENTER, 1},       // not registered: the first
        {1, {KEY_2, KEY_CANCEL}, 0, 77},      // cancelled: nothing left
    };
    m.dialogHeader = toCp866("Система налогоо-бложения");
    for (const auto& c : cases) {
        m.printer->cur_tax_system = c.current;
        // 77 is no system of the mask. It is still there after a cancelled choice, which shows
        // that the field is written only when Enter confirms.
        m.printer->chosen_tax_system = 77;
        for (uint8_t k : c.keys)
            press(k);
        // The current system is a byte and would be printed as a character, hence the conversion
        // in the failure message.
        EXPECT_EQ(c.result, withClock([&] { return m.tax_sys_cor_rec(); })) << int(c.current);
        EXPECT_EQ(c.chosen, m.printer->chosen_tax_system) << int(c.current);
    }
    m.printer->tax_systems = 0;
    // With an empty mask there is nothing to offer. The call is made with no keys and no moving
    // clock, so it has to return without opening a dialog.
    EXPECT_EQ(0, m.tax_sys_cor_rec());
}

TEST_F(MenuTest, TheAutonomousModeChoiceIsKeptAndCancelGives130)
{
    Menu& m = make();
    // The mode is the entry number less one: entry 2 gives 1, entry 1 gives 0. The last case moves
    // to entry 2 and cancels, so the 0 kept from the case before must survive.
    const struct {
        std::vector<uint8_t> keys;
        int result;
        uint8_t mode;
    } cases[] = {
        {{KEY_2, KEY_ENTER}, KEY_ENTER, 1},
        {{KEY_1, KEY_ENTER}, KEY_ENTER, 0},
        {{KEY_2, KEY_CANCEL}, 130, 0},
    };
    for (const auto& c : cases) {
        for (uint8_t k : c.keys)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.choose_offline_mode(); }));
        EXPECT_EQ(c.mode, m.regKktMode);
    }
}

TEST_F(MenuTest, TheCloudApplicationStateStaysWhileTheCloudCannotBeReached)
{
    Menu& m = make();
    // Each starting state is compared with itself afterwards, so a failed query may neither reset
    // the state nor advance it.
    for (int32_t status : {0, 1, 2, 3}) {
        m.config.CLOUD_REG_STATUS = status;
        const auto start = std::chrono::steady_clock::now();
        m.cloud_reg_status_set();
        // The steady clock measures real time, independent of the ticks the tests move by hand.
        // The bound catches a wait for a reply that cannot come.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(status, m.config.CLOUD_REG_STATUS);
        EXPECT_EQ(nullptr, m.loaderRunner);
    }
    EXPECT_TRUE(m.cabinetMutex.try_lock());
    m.cabinetMutex.unlock();
}

TEST_F(MenuTest, ThePendingRegistrationReportIsTriedOnItsOwnThread)
{
    Menu& m = make();
    const std::string path = LcdRoot().at("/Varno/ex_reg_rep");
    std::ofstream(path) << "{\"report\":2}";
    m.regReport(JSON::REG_REPORT_PENDING);
    bool tried = false;
    // Polls the log: the attempt runs on a thread the code detaches.
    for (int i = 0; i < 200 && !tried; ++i) {
        // The sleep comes before the lock, so the mutex is free for a while in each round and the
        // other thread can take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> done(m.regRepMutex);  // the attempt has ended
        tried = logged("regRep Need send previous registration report");
    }
    EXPECT_TRUE(tried);
    // Held to the end of the test, so an attempt cannot work on the file while it is read and
    // removed.
    std::lock_guard<std::mutex> done(m.regRepMutex);
    std::ifstream in(path);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("{\"report\":2}", kept);
    ::unlink(path.c_str());
}

namespace {

// The newline after each event keeps a search from matching text that runs from one event into the
// next.
std::string Joined(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += e + "\n";
    return all;
}

}  // namespace

TEST_F(MenuTest, TheOfdApplicationAndRegistrationRequestsAnswerNoConnectionAtOnce)
{
    Menu& m = make();
    JSON::JSON_OFD_REGISTER application;
    JSON::JSON_OFD_REGISTRATION_STATUS status;
    JSON::JSON_OFD_SIGN sign;
    JSONKKTRegInfo info;
    std::string answer = "old";
    // The null rows give -1 with a log line, the others 255. The state query answers -1 in both
    // situations, because it returns a state and has none to give.
    const struct {
        const char* what;
        // The calls take different arguments, so each is wrapped in a closure. They capture the
        // records above by reference, which must therefore outlive the table.
        std::function<int()> call;
        int result;
        const char* line;  // logged, when not null
    } cases[] = {
        {"application", [&] { return m.CloudOFDRegister(&application); }, 255, nullptr},
        {"state", [&] { return m.CloudRegistrationStatus(&status); }, 255, nullptr},
        {"sign", [&] { return m.CloudOfdSign(&sign); }, 255, nullptr},
        {"state query", [&] { return m.cloud_reg_status_get(&status); }, -1, nullptr},
        {"tax service data", [&] { return m.registerInNalog(&info, answer); }, 255, nullptr},
        {"null application", [&] { return m.CloudOFDRegister(nullptr); }, -1, "NULL OFD REGISTER POINTER!!!"},
        {"null state", [&] { return m.CloudRegistrationStatus(nullptr); }, -1, "NULL JSON OFD REG STATUS PONTER!!!"},
        {"null state query", [&] { return m.cloud_reg_status_get(nullptr); }, -1, "NULL JSON OFD REG STATUS PONTER!!!"},
        {"null sign", [&] { return m.CloudOfdSign(nullptr); }, -1, "NULL JSON OFD SIGN POINTER!!!"},
        {"null tax service data", [&] { return m.registerInNalog(nullptr, answer); }, -1, "registerInNalog, nullptr!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.call()) << c.what;  // at once: a wait would hang the test
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.what;
        }
        EXPECT_TRUE(m.cabinetMutex.try_lock()) << c.what;  // released
        m.cabinetMutex.unlock();
    }
    // The application is filled in before the sending is tried, so the registry name is present
    // although the request failed.
    EXPECT_EQ(toCp866("Тарвел"), application.kktRegistryName);
    EXPECT_EQ(0, info.result);
}

TEST_F(MenuTest, TheApplicationStateIsTheCabinetsStatusAndIsStored)
{
    Menu& m = make();
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    m.config.UUID = "uuid-1";
    cloud->ofd = 0;
    // Two different statuses share state 1. An unknown or empty status gives -1, and so does a
    // result other than OK, even when the status beside it says REGISTERED.
    const struct {
        const char* result;
        const char* status;
        int state;
    } cases[] = {
        {"OK", "WAITING", 2},        {"OK", "NEED_SIGN", 3}, {"OK", "NEED_REPORT", 4}, {"OK", "REGISTERED", 5},
        {"OK", "NOT_REGISTERED", 1}, {"OK", "ERROR", 1},     {"OK", "LATER", -1},      {"OK", "", -1},
        {"NEED_HANDSHAKE", "REGISTERED", -1},
    };
    for (const auto& c : cases) {
        cloud->statusResult = c.result;
        cloud->status = c.status;
        JSON::JSON_OFD_REGISTRATION_STATUS record;
        EXPECT_EQ(c.state, m.cloud_reg_status_get(&record)) << c.result << " " << c.status;
        EXPECT_EQ("uuid-1", cloud->lastUuid);
    }
    cloud->ofd = 254;  // an empty answer
    JSON::JSON_OFD_REGISTRATION_STATUS record;
    EXPECT_EQ(-1, m.cloud_reg_status_get(&record));

    // The state set from the answer, in the working record and the store.
    cloud->ofd = 0;
    cloud->statusResult = "OK";
    cloud->status = "NEED_REPORT";
    m.config.CLOUD_REG_STATUS = 2;
    // Events gathered so far are taken out first, so the text found below can only come from the
    // next call.
    TakeEvents(*m.testApi);
    m.cloud_reg_status_set();
    EXPECT_EQ(4, m.config.CLOUD_REG_STATUS);
    Config stored;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, ::CLOUD_REG_STATUS, &stored));
    EXPECT_EQ(4, stored.CLOUD_REG_STATUS);
    const std::string shown = Joined(TakeEvents(*m.testApi));
    // The state is also told to the user, so the screen text is checked besides the two stored
    // values.
    EXPECT_NE(std::string::npos, shown.find("нужен отчет")) << shown;
    EXPECT_EQ(nullptr, m.loaderRunner);

    cloud->ofd = 255;  // the query fails: the state stays
    m.cloud_reg_status_set();
    EXPECT_EQ(4, m.config.CLOUD_REG_STATUS);
    EXPECT_NE(std::string::npos, Joined(TakeEvents(*m.testApi)).find("Нет связи"));
}

TEST_F(MenuTest, TheCabinetBindingRunsItsHandshakesRequestAndCashInfoReport)
{
    Menu& m = make();
    const std::shared_ptr<BIOS> bios = m.bios;
    m.bios.reset();  // no core here: nothing to refresh after the binding
    // The rows stop the exchange one step later each time: at the handshake, at the request, at
    // its empty answer, then after a full binding. Unbinding ends after the request, with no cash
    // info report.
    const struct {
        const char* what;
        bool add;
        std::vector<int> handshakes;
        int request;
        const char* answer;
        int result;
        int requests;
        int cashInfos;
    } cases[] = {
        {"no link", true, {255}, 0, "{}", 255, 0, 0},
        {"cabinet wants registering", false, {1}, 0, "{}", 1, 0, 0},
        {"request failed", true, {0}, 255, "", 255, 1, 0},
        {"empty answer", true, {0}, 0, "", 187, 1, 0},
        {"bound", true, {0, 0}, 0, "{\"result\":\"OK\",\"token\":\"sEcReT\"}", 7, 1, 1},
        {"unbound", false, {0}, 0, "{\"result\":\"OK\"}", 0, 1, 0},
    };
    for (const auto& c : cases) {
        auto cloud = std::make_shared<FakeCloud>();
        cloud->handshakes = c.handshakes;
        cloud->request = c.request;
        cloud->requestAnswer = c.answer;
        // No other step answers 7, so a result of 7 shows that a binding ends with the result of
        // the cash info report.
        cloud->cashInfo = 7;
        m.cloud = cloud;
        EXPECT_EQ(c.result, m.registerInCabinet(c.add ? "24680" : "00000", c.add)) << c.what;
        EXPECT_EQ(c.requests, cloud->requestCalls.load()) << c.what;
        EXPECT_EQ(c.cashInfos, cloud->cashInfoCalls.load()) << c.what;
        // The list of kinds has an entry only when a request went out; at() would throw on an
        // empty one.
        if (c.requests) {
            EXPECT_EQ(c.add ? HttpsExchange::ADDTOCABINET : HttpsExchange::DELFROMCABINET, cloud->kinds.at(0));
        }
        if (c.cashInfos) {
            EXPECT_EQ(2, cloud->handshakeCalls.load()) << c.what;  // the second one after the binding
        }
        EXPECT_TRUE(m.cabinetMutex.try_lock()) << c.what;
        m.cabinetMutex.unlock();
        EXPECT_EQ(nullptr, m.loaderRunner);
    }
    // The answer is logged by its length alone: the binding answer with its token is 32 characters
    // long. The token and the PIN must not appear in the log.
    EXPECT_TRUE(logged("JSON STR IS: 32 bytes, result 0"));
    EXPECT_FALSE(logged("sEcReT"));
    EXPECT_FALSE(logged("24680"));
    m.bios = bios;
}

TEST_F(MenuTest, RegistrationReportsGoToTheCabinetAndThePendingOneLeavesItsFileOnceTaken)
{
    Menu& m = make();
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    HttpsExchange::EX_REG_RESULT failed;
    failed.resultCode = 10;
    // The same record is sent twice, first failing and then succeeding, and the return value
    // follows the answer.
    for (int answer : {255, 0}) {
        cloud->report = answer;
        EXPECT_EQ(answer == 0, m.regRepToHub(failed)) << answer;
    }
    EXPECT_EQ(2, cloud->reportCalls.load());

    const std::string path = LcdRoot().at("/Varno/ex_reg_rep");
    std::ofstream(path) << "{\"report\":3}";
    cloud->data = 255;
    EXPECT_FALSE(m.regRep(JSON::REG_REPORT_PENDING));
    EXPECT_EQ(0, ::access(path.c_str(), F_OK));
    // A completed transfer that is an error page took nothing.
    cloud->data = 0;
    cloud->httpStatus = 500;
    EXPECT_FALSE(m.regRep(JSON::REG_REPORT_PENDING));
    EXPECT_EQ(0, ::access(path.c_str(), F_OK));
    // Transfer and HTTP status are both good now. Only then is the file deleted, and the body sent
    // is exactly its text.
    cloud->httpStatus = 200;
    EXPECT_TRUE(m.regRep(JSON::REG_REPORT_PENDING));
    EXPECT_EQ("{\"report\":3}", cloud->lastBody);
    EXPECT_NE(0, ::access(path.c_str(), F_OK));
    EXPECT_FALSE(m.regRep(JSON::REG_REPORT_PENDING));  // nothing pending now
}

TEST_F(MenuTest, TheOutcomeOfABackgroundRegistrationIsShown)
{
    Menu& m = make();
    // The quotes in the expected texts belong to the JSON, so a text matches only as a whole
    // value. The message of code 20 is split over two lines, and code 8, which has no message,
    // shows its number instead.
    const struct {
        int32_t code;
        const char* message;  // UTF-8, empty for none
        std::vector<const char*> shown;
    } cases[] = {
        {26, "", {"\"Регистрация\"", "\"выполнена\"", "NOTIFICATION_OK"}},
        {28, "", {"\"Регистрация\"", "\"отложена\""}},
        {19, "Смена открыта", {"\"Ошибка\"", "\"Смена открыта\""}},
        {20, "Есть неотправленные документы в ОФД", {"\"Есть неотправленные\"", "\"документы в ОФД\""}},
        {8, "", {"\"Ошибка\"", "\"Код 8\""}},
    };
    for (const auto& c : cases) {
        HttpsExchange::EX_REG_RESULT r;
        r.resultCode = c.code;
        // The record carries its message in CP866, while the events are searched as UTF-8.
        r.errorMessage = toCp866(c.message);
        TakeEvents(*m.testApi);
        m.exRegErrDisplay(&r);
        const std::string shown = Joined(TakeEvents(*m.testApi));
        for (const char* text : c.shown)
            EXPECT_NE(std::string::npos, shown.find(text)) << c.code << " " << text << "\n" << shown;
    }
    // A null record is only logged; nothing is read from it.
    m.exRegErrDisplay(nullptr);
    EXPECT_TRUE(logged("exRegErrDisplay, nullptr!"));
}
