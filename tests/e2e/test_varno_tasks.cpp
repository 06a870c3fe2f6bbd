// The cloud task manager end to end: a running Varno -t bound to cabsim, with
// the real fiscal core, fnsim and printsim. cabsim hands out one task of
// every kind in one poll; the next poll carries one result per task in the
// task order, and each store the tasks name has changed. An external
// purchase is fiscalized and reported once, a counters report follows; the
// cloud cashier logs in at the keypad and the cloud discount goes into a
// sale made with keys. Registration tasks, put off or refused, and on a
// blank storage registered and closed with their reports; the banner a
// task brought at the shift's opening; on a register outside fiscal mode
// purchases are refused with the reason; on the courier edition the sale
// waits for its result only until it is stored; on the bus edition the
// route download after binding counts the goods the tasks bring.
#include "cabsim/model.h"
#include "testsupport/poll.h"
#include "varno_cabinet_fixture.h"
#include "varno_transport_fixture.h"

#include <regex>

namespace {

const char kUuid[] = "3e9f1c7a-52d4-4b8e-9c06-7a1d2f4e8b51";
const char kCloudCode[] = "4600000000024";
const char kCloudPin[] = "9753102";  // seven digits end the entry

using nlohmann::json;

json Task(uint64_t id, const char* type, const json& data)
{
    return {{"task_id", id}, {"type", type}, {"data", data}};
}

json Purchase(uint64_t id, const std::string& remId)
{
    return Task(id, "external_purchase",
                {{"rem_id", remId},
                 {"type", "SALE"},
                 {"tax_mode", "DEFAULT"},
                 {"positions", json::array({{{"name", "Молоко"},
                                             {"type", "COUNTABLE"},
                                             {"quantity", 2},
                                             {"price", 5000},
                                             {"total", 10000},
                                             {"tax", "NDS_20"}}})},
                 {"payments", json::array({{{"type", "CASH"}, {"sum", 10000}}})},
                 {"total", {{"total_sum", 10000}}},
                 {"tags", json::array({{{"tag", 1192}, {"value", "доп"}}})}});
}

// The cabinet's side of a running Varno bound to cabsim.
template <class Fixture>
class Tasks : public BesideCabsim<Fixture> {
protected:
    // The register bound to the cabinet in its configuration.
    void bindConfig()
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.IS_CABINET_ENABLE = true;
        cfg.CABINET_REG_EMAIL = "owner@cabinet.test";
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID | ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL, &cfg));
    }
    cabsim::RegisterState state() const { return cabsim::Model(this->root_.path()).State(kUuid); }
    // The results of the latest poll that carried `ids` of them at least,
    // as cabsim took them, in the poll's order; empty when none did in
    // time. Not cabsim's latest poll: an empty one may follow before this
    // looks.
    json resultsFor(size_t ids)
    {
        json found = json::array();
        DriveClockUntil(this->root_, [&] {
            if (state().taskResults.size() < ids)
                return false;
            for (const json& r : this->cabsim_.requests()) {
                if (r.value("path", "") != "/orvikat/poll/v3")
                    continue;
                const json body = json::parse(r.value("body", "{}"), nullptr, false);
                const json results = body.is_object() ? body.value("data", json::object()).value("task_results", json::array())
                                                      : json::array();
                if (results.size() >= ids)
                    found = results;
            }
            return true;
        });
        return found;
    }
    // "id result message" of each result.
    static std::vector<std::string> lines(const json& results)
    {
        std::vector<std::string> out;
        for (const json& r : results)
            out.push_back(std::to_string(r.at("task_id").get<uint64_t>()) + " " + r.value("result", "") + " " +
                          r.value("message", ""));
        return out;
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const json& r : this->cabsim_.requests())
            out.push_back(r.value("path", ""));
        return out;
    }
    std::string rows(const std::string& file, const std::string& sql) const
    {
        std::string got;
        PollUntil(
            [&] {
                got = SqliteRows(this->root_.at(file), sql);
                return got.rfind("error:", 0) != 0;
            },
            5000, std::chrono::milliseconds(10));
        return got;
    }
};

const json kBanner = {{"image", "https://hub.cabinet.test/files/promo/banner.png"}, {"delete", false}};

class VarnoTasks : public Tasks<VarnoSale> {
protected:
    // The banner of kBanner in cabsim's file store: a picture of the
    // screen's icons the register shows nowhere else as a whole screen. Its path.
    std::string offerBanner()
    {
        const std::string png = root_.at("/Varno/ico/kabinet.png");
        root_.writeFile("/cabsim/files/promo/banner.png", ReadWholeFile(png));
        return png;
    }
    void bind()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        bindConfig();
    }
};

// Not registered: the storage is outside fiscal mode.
class VarnoTasksNotFiscal : public VarnoTasks {
protected:
    bool fiscal() const override { return false; }
};

}  // namespace

TEST_F(VarnoTasks, EveryKindIsAnsweredInOrderItsStoreChangesAndThePurchaseIsFiscalizedOnce)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    bind();
    const std::string png = offerBanner();
    const json table = json::parse(R"({"start_date": "2021-01-01", "data": [{"cond": {"gt": 28.0, "lte": 100.0},
        "price": {"vodka": 26500, "cognac": 50100, "brandy": 36300, "liquor": 0, "champagne": 0}}]})");
    const json result = {{"status", "SUCCESS"},
                         {"origin", {{"number", 7}, {"shift", 3}}},
                         {"customer", {{"phone", "+79990001122"}}},
                         {"result",
                          {{"t", "20200101T1000"}, {"s", "123.45"}, {"fn", "9999078900001234"}, {"i", "15"},
                           {"fp", "3522165000"}, {"n", 1}}}};
    const json tasks = {
        Task(101, "upsert_product",
             {{"rem_id", "kefir-1"}, {"name", "Кефир"}, {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"price", 7990},
              {"measure", "шт"}, {"barcodes", {kCloudCode}}}),
        Task(102, "bind_product", {{"item_id", "i-1"}, {"rem_id", "kefir-1"}}),
        Task(103, "delete_product", {{"rem_id", "bread-1"}}),
        Task(104, "upsert_discount",
             {{"rem_id", "d-1"},
              {"name", "Скидка"},
              {"mode", "AUTO"},
              {"result", {{"type", "PERCENT"}, {"value", 1000}}},
              {"targets", json::array({{{"data", {{"products", json::array({{{"rem_id", "kefir-1"}}})}}}}})}}),
        Task(105, "upsert_cashier", {{"tab_number", "77"}, {"name", "Облачный"}, {"password", kCloudPin}}),
        Task(106, "delete_cashier", {{"tab_number", "9999"}}),
        Task(107, "update_mrp_tables", {{"tables", json::array({table})}}),
        Task(108, "purchase_document_result", result),
        Task(109, "modify_banner", kBanner),
        Task(110, "frobnicate", json::object()),
        Purchase(111, "ext-1"),
    };
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(tasks.dump(), kUuid));
    startVarno();
    toPasswordEntry();
    setLink(true);

    const json results = resultsFor(tasks.size());
    EXPECT_EQ((std::vector<std::string>{"101 SUCCESS ", "102 WARNING IGNORE", "103 SUCCESS ", "104 SUCCESS ",
                                        "105 SUCCESS ", "106 SUCCESS ", "107 SUCCESS ", "108 ERROR Error during save purchase document result",
                                        "109 SUCCESS ", "110 ERROR ", "111 SUCCESS "}),
              lines(results))
        << diagnostics() << cabsim_.diagnostics();

    // The stores.
    EXPECT_EQ(toCp866("Кефир") + "|7990\n",
              rows("/Varno/goodsDb.db", "SELECT NAME, PRICE FROM GOODS WHERE REM_ID='kefir-1';"));
    EXPECT_EQ("", rows("/Varno/goodsDb.db", "SELECT ID FROM GOODS WHERE REM_ID='bread-1';"));
    EXPECT_EQ("10.0\n", rows("/Varno/goodsDb.db", "SELECT VALUE FROM DISCOUNTS WHERE REM_ID='d-1';"));
    EXPECT_EQ("1\n", rows("/Varno/usersDb.db", "SELECT COUNT(*) FROM USERS WHERE TAB_NUMBER='77';"));
    EXPECT_EQ("1\n", rows("/Varno/mrpDb.sqlite3", "SELECT COUNT(*) FROM MIN_RETAIL_PRICES_DATES;"));
    EXPECT_EQ(ReadWholeFile(png), ReadWholeFile(root_.at("/Varno/ico/promo/modify_banner.png")));

    // The purchase: reported once with its rem_id, a counters report after
    // the run.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !state().purchaseDocuments.empty(); })) << cabsim_.diagnostics();
    const std::vector<std::string> sent = paths();
    const auto tasksPoll = std::find(sent.begin(), sent.end(), "/orvikat/poll/v3");
    EXPECT_NE(sent.end(), std::find(tasksPoll, sent.end(), "/orvikat/counters_report/v1"));
    const std::vector<std::string> docs = state().purchaseDocuments;
    ASSERT_EQ(1u, docs.size());
    EXPECT_NE(std::string::npos, docs[0].find("ext-1")) << docs[0];
    // With the fiscal data of its document, as a sale's report has them.
    const json reported = json::parse(docs[0]).at("data").at("purchases").at(0);
    EXPECT_NE("", reported.value("number_fd", "")) << docs[0];
    EXPECT_NE("", reported.value("fiscal_sign", "")) << docs[0];
    EXPECT_NE("", reported.value("number_fn", "")) << docs[0];
    EXPECT_EQ("1\n", rows("/Varno/receiptsDb.db", "SELECT COUNT(*) FROM RECEIPTS;"));

    // The cloud cashier logs in with the task's password.
    typePassword(kCloudPin, "NOTIFICATION_USER");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitEvents(started_, "Облачный")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "restorePurchaseBackup: no purchase backup")) << diagnostics();

    // The cloud good sold with keys carries the automatic discount.
    typeCode(kCloudCode);
    ASSERT_TRUE(pressFor("KEY_GOODS", "Кефир")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_1", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(waitLogCount("Save receipts in data base OK!", 1)) << diagnostics();
    const std::string fds = rows("/Varno/receiptsDb.db", "SELECT FD_NUMBER FROM RECEIPTS ORDER BY ID;");
    ASSERT_EQ(2u, static_cast<size_t>(std::count(fds.begin(), fds.end(), '\n'))) << fds;
    const uint32_t externalFd = static_cast<uint32_t>(std::stoul(fds));
    const uint32_t saleFd = static_cast<uint32_t>(std::stoul(fds.substr(fds.find('\n') + 1)));

    varno_.kill();
    stopCore();
    // The cashier's password from the task was logged nowhere.
    const std::string log = VarnoLog(root_);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(std::string::npos, log.find(kCloudPin));
    // The external purchase's position, payment and tag in the storage.
    const std::vector<fiscal::Tlv> external = archived(externalFd);
    const fiscal::Tlv* line = fiscal::Find(external, 1059);
    ASSERT_NE(nullptr, line);
    const std::vector<fiscal::Tlv> inner = fiscal::Parse(line->value);
    const fiscal::Tlv* name = fiscal::Find(inner, 1030);
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(toCp866("Молоко"), std::string(name->value.begin(), name->value.end()));
    ASSERT_NE(nullptr, fiscal::Find(inner, 1079));
    EXPECT_EQ(5000u, fiscal::Le(fiscal::Find(inner, 1079)->value));
    ASSERT_NE(nullptr, fiscal::Find(external, 1031));
    EXPECT_EQ(10000u, fiscal::Le(fiscal::Find(external, 1031)->value));
    const fiscal::Tlv* extra = fiscal::Find(external, 1192);
    ASSERT_NE(nullptr, extra);
    EXPECT_EQ(toCp866("доп"), std::string(extra->value.begin(), extra->value.end()));
    // The sale: 79,90 less 10 %.
    const std::vector<fiscal::Tlv> sale = archived(saleFd);
    const fiscal::Tlv* total = fiscal::Find(sale, 1020);
    ASSERT_NE(nullptr, total);
    EXPECT_EQ(7191u, fiscal::Le(total->value));
    const fiscal::Tlv* soldLine = fiscal::Find(sale, 1059);
    ASSERT_NE(nullptr, soldLine);
    const std::vector<fiscal::Tlv> soldInner = fiscal::Parse(soldLine->value);
    const fiscal::Tlv* soldName = fiscal::Find(soldInner, 1030);
    ASSERT_NE(nullptr, soldName);
    EXPECT_EQ(toCp866("Кефир"), std::string(soldName->value.begin(), soldName->value.end()));
}

// A registration the task puts off is stored and answered without reports;
// one the register refuses is printed, shown, answered with its outcome, and
// the menu thread draws afresh.
TEST_F(VarnoTasks, ADelayedRegistrationSendsNoReportsAndARefusedOneIsPrintedAndShown)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    bind();
    const json delayed = {{"type", "CHANGE_PARAMETERS"},
                          {"execute_date", "2027-01-10"},
                          {"kkt_registration_info", {{"inn", "7701"}}},
                          {"cashier", {{"name", "Иванов"}, {"inn", "1234"}}}};
    const json tasks = {Task(401, "registration", {{"type", "REGISTRATION"}}), Task(402, "registration", delayed)};
    const std::string refusedScreen = "[\"Ошибка\",\"ККТ уже\",\"зарегистрирована\"]";
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(tasks.dump(), kUuid));
    startVarno();
    loginIntoSale();
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = events().size();
    setLink(true);

    // The storage is registered already: the outcome on paper and screen,
    // the clock moved on slowly enough to see the screen before its 3 s end.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().polls >= 1; })) << cabsim_.diagnostics();
    bool shown = false;
    for (int s = 0; s < 20 && !shown; ++s) {
        shown = PollUntil([&] { return eventsHoldAfter(mark, refusedScreen); }, 300, std::chrono::milliseconds(10));
        if (!shown)
            JumpClock(root_, 1);
    }
    ASSERT_TRUE(shown) << diagnostics();
    ExpectVarnoScreen(root_, "task_registration_refused");
    waitForPage("ККТ уже зарегистрирована");
    EXPECT_EQ((std::vector<std::string>{"401 ERROR ККТ уже зарегистрирована", "402 SUCCESS "}), lines(resultsFor(tasks.size())))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "task_manager:: SAVED  DELAY REG, NO REPORTS!", 1000));
    EXPECT_EQ("1\n", rows("/Varno/configDb.db", "SELECT COUNT(*) FROM DELAYED_REGISTRATIONS;"));
    // The injected release of key 4 ends the sale screen's key wait: on it
    // that key opens the sale's menu.
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(events().rfind(refusedScreen), "На позицию"); }))
        << diagnostics();
}

// The banner a task brought is shown when a shift opens, until Enter.
TEST_F(VarnoTasks, TheBannerATaskBroughtIsShownWhenTheShiftOpens)
{
    bind();
    offerBanner();
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(json::array({Task(501, "modify_banner", kBanner)}).dump(), kUuid));
    startVarno();
    toPasswordEntry();
    ASSERT_FALSE(HasFatalFailure());
    setLink(true);
    EXPECT_EQ((std::vector<std::string>{"501 SUCCESS "}), lines(resultsFor(1))) << cabsim_.diagnostics();
    typePassword(Users::getDefaultCashier().password, "NOTIFICATION_USER");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pressFor("KEY_ENTER", "Смена")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "Открыть смену")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "modify_banner.png")) << diagnostics();
    ExpectVarnoScreen(root_, "task_banner_at_shift_opening");
    const size_t mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "lcdData"); })) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, "modify_banner.png"));
}

TEST_F(VarnoTasksNotFiscal, PurchasesOutsideFiscalModeAreRefusedWithTheReasonAndTheCountersStillGo)
{
    bind();
    json bad = Purchase(203, "ext-bad");
    bad["data"]["payments"] = json::array();
    const json tasks = {Purchase(201, "ext-a"), Purchase(202, "ext-b"), bad};
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(tasks.dump(), kUuid));
    startVarno();
    setLink(true);
    EXPECT_EQ((std::vector<std::string>{"201 ERROR Нефискальный режим", "202 ERROR Нефискальный режим",
                                        "203 ERROR BAD EXTERNAL PURCHASE"}),
              lines(resultsFor(tasks.size())))
        << diagnostics() << cabsim_.diagnostics();
    const std::vector<std::string> sent = paths();
    const auto tasksPoll = std::find(sent.begin(), sent.end(), "/orvikat/poll/v3");
    EXPECT_NE(sent.end(), std::find(tasksPoll, sent.end(), "/orvikat/counters_report/v1"));
    EXPECT_TRUE(state().purchaseDocuments.empty());
}

// A blank storage registered by the cabinet's task through the core: the
// report with the storage's number and sign reaches the cabinet and so
// does the cash info; a task before it whose data does not fit is refused
// and makes no document; the closing a second task orders is reported
// without a cash info.
TEST_F(VarnoTasksNotFiscal, ARegistrationTaskRegistersAndReportsAndTheClosingSendsNoCashInfo)
{
    bind();
    const std::string regNumber = fiscal::IssuedRegNumber("0000000001", "7701234567", serial());
    // A blank register has its requisites from the task alone.
    const json registration = {
        {"type", "REGISTRATION"},
        {"shop_info", {{"legal_name", "ООО Ромашка"}, {"address", "Москва"}, {"real_address", "Магазин \"У дома\""}, {"inn", "7701234567"}}},
        {"kkt_registration_info",
         {{"registry_number", regNumber},
          {"autonomic", true},
          {"sender_email", "shop@cabinet.test"},
          {"tax_modes", {"DEFAULT"}},
          {"ofd_provider", {{"name", "ОФД"}, {"server_host", "ofd.example"}, {"server_port", 7777}, {"inn", "7704358518"}}}}},
        {"cashier", {{"name", "Иванов"}}}};
    json overLong = registration;
    overLong["shop_info"]["inn"] = "77012345678901234";
    ASSERT_TRUE(cabsim::Model(root_.path())
                    .SetTasks(json::array({Task(600, "registration", overLong), Task(601, "registration", registration)}).dump(),
                              kUuid));
    startVarno();
    toPasswordEntry();
    ASSERT_FALSE(HasFatalFailure());
    setLink(true);
    const auto count = [](const std::vector<std::string>& all, size_t from, const char* path) {
        return std::count(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(), path);
    };

    EXPECT_EQ((std::vector<std::string>{"600 ERROR Ошибка настроек ККМ", "601 SUCCESS "}), lines(resultsFor(2)))
        << diagnostics() << cabsim_.diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().registrationReports.size() >= 2; })) << cabsim_.diagnostics();
    std::vector<std::string> sent = paths();
    const auto tasksPoll = std::find(sent.begin(), sent.end(), "/orvikat/poll/v3");
    EXPECT_NE(sent.end(), std::find(tasksPoll, sent.end(), "/orvikat/cash_info_report/v1"));
    const json info = json::parse(state().cashInfoReport);
    EXPECT_EQ(true, info["data"]["kkt_info"].value("fn_registered", false)) << info.dump();
    // The register works in its fiscal stage from now on, not from its next start.
    EXPECT_EQ("2\n", rows("/Varno/configDb.db", "SELECT STAGE FROM CONFIG;"));

    // The closing: its report and no cash info.
    const size_t mark = paths().size();
    ASSERT_TRUE(cabsim::Model(root_.path())
                    .SetTasks(json::array({Task(602, "registration", {{"type", "CLOSE_FN"}})}).dump(), kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().taskResults.count(602) != 0; }, 120)) << cabsim_.diagnostics();
    EXPECT_EQ("SUCCESS", json::parse(state().taskResults.at(602)).value("result", "")) << state().taskResults.at(602);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().registrationReports.size() >= 3; })) << cabsim_.diagnostics();
    sent = paths();
    EXPECT_EQ(1, count(sent, mark, "/orvikat/registration_report/v1"));
    EXPECT_EQ(0, count(sent, mark, "/orvikat/cash_info_report/v1"));
    // The refused one's report tells its error; the two reports of the
    // first run may come in either order.
    std::vector<std::string> reports;
    size_t refused = 0;
    for (const std::string& r : state().registrationReports) {
        const json data = json::parse(r).at("data");
        if (data.contains("error")) {
            ++refused;
            EXPECT_EQ("CFG_ERROR", data["error"].value("code", "")) << r;
        } else {
            reports.push_back(r);
        }
    }
    EXPECT_EQ(1u, refused);

    varno_.kill();
    stopCore();
    // Each report names its document in the storage by number and sign.
    const struct {
        const char* type;
        uint16_t document;
    } kinds[] = {{"REGISTRATION", 1}, {"CLOSE_FN", 6}};
    ASSERT_EQ(2u, reports.size());
    for (size_t i = 0; i < 2; ++i) {
        const json doc = json::parse(reports[i]);
        const json& data = doc.at("data");
        EXPECT_EQ(kinds[i].type, data.value("type", "")) << reports[i];
        ASSERT_TRUE(data.contains("registration_data")) << reports[i];
        const json& reg = data.at("registration_data");
        const uint32_t fd = static_cast<uint32_t>(std::stoul(reg.value("number_fd", "0")));
        uint16_t type = 0;
        const std::vector<fiscal::Tlv> tlvs = archived(fd, &type);
        EXPECT_EQ(kinds[i].document, type) << reports[i];
        EXPECT_EQ(std::to_string(fiscal::FiscalSign(tlvs)), reg.value("fiscal_sign", "")) << reports[i];
        EXPECT_EQ("Магазин \"У дома\"", reg.at("shop_info").value("real_address", "")) << reports[i];
        EXPECT_EQ(regNumber, reg.at("kkt_registration_info").value("registry_number", "")) << reports[i];
    }
    // The registration's report is dated by its document.
    const std::string date = json::parse(reports[0])["data"].value("date", "");
    EXPECT_TRUE(std::regex_match(date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-9]{2}:[0-9]{2}:[0-9]{2}.*"))) << date;
    // The requisites came from the task; the refused task made no document.
    EXPECT_EQ("1", json::parse(reports[0])["data"]["registration_data"].value("number_fd", ""));
    uint16_t type = 0;
    const std::vector<fiscal::Tlv> registered =
        archived(static_cast<uint32_t>(std::stoul(json::parse(reports[0])["data"]["registration_data"].value("number_fd", "0"))), &type);
    const fiscal::Tlv* user = fiscal::Find(registered, 1048);
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(toCp866("ООО Ромашка"), std::string(user->value.begin(), user->value.end()));
    // The task's cashier signs it, in the storage's code page.
    const fiscal::Tlv* cashier = fiscal::Find(registered, 1021);
    ASSERT_NE(nullptr, cashier);
    EXPECT_EQ(toCp866("Иванов"), std::string(cashier->value.begin(), cashier->value.end()));
    EXPECT_EQ(lastFd(), static_cast<uint32_t>(std::stoul(json::parse(reports[1])["data"]["registration_data"].value("number_fd", "0"))));
}

// The courier edition: after a sale the poll comes every 5 s until the
// cabinet's result for the purchase is stored, then every 60 s again.
class VarnoCourierTasks : public Tasks<VarnoTransportFiscal> {};

TEST_F(VarnoCourierTasks, TheSaleWaitsForItsResultOnlyUntilItIsStoredThenPollsEveryMinute)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareTransportStores(AmI::_courierArticles.front());
    bindConfig();
    Goods_new goods;
    GoodsStructure_new good;
    good.name = "Bread";
    good.barcode = kBarcode;
    good.price = 3550;
    good.nds = TAX_VAT20;
    good.rem_id = "bread-1";
    ASSERT_EQ(0, goods.addGood(&good));
    startVarno();
    toPinEntry();
    ASSERT_FALSE(HasFatalFailure());
    setLink(true);
    size_t mark = events().size();
    typePin(false);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(letGo(mark, "listScreen", 6)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", "INPUT_PASSWORD")) << diagnostics();
    mark = events().size();
    typePin(false);
    ASSERT_TRUE(letGo(mark, "lcdData", 6)) << diagnostics();
    const auto sale = [&] { return VarnoLog(root_).find("RECEIPT TYPE SET AT SALE") != std::string::npos; };
    ASSERT_TRUE(DriveClockUntil(root_, sale, 20)) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().handshakes >= 1; })) << cabsim_.diagnostics();

    ASSERT_TRUE(scan(kBarcode, "Bread")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_1", "KEY_0", "KEY_0"});
    ASSERT_FALSE(HasFatalFailure());
    mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    // The purchase reaches the cabinet while the sale waits; its result
    // comes with the next poll.
    int seconds = 0;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return ++seconds && !state().purchaseDocuments.empty(); }))
        << cabsim_.diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, "Отдайте")) << "the sale waits for the cabinet's result";
    const json result = {{"status", "SUCCESS"},
                         {"origin", {{"number", 1}, {"shift", 1}}},
                         {"result",
                          {{"t", "20200101T1000"}, {"s", "35.50"}, {"fn", "9999078900001234"}, {"i", "2"},
                           {"fp", "3522165000"}, {"n", 1}}}};
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(json::array({Task(301, "purchase_document_result", result)}).dump(),
                                                     kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return ++seconds && eventsHoldAfter(mark, "Отдайте"); })) << diagnostics();
    EXPECT_LT(seconds, 50) << "the wait ended when the result was stored, not at 60 s";
    EXPECT_TRUE(WaitForVarnoLog(root_, "Reciept arrived!", 1000));
    EXPECT_EQ("301|3522165000\n", rows("/Varno/receiptsDb.db", "SELECT TASK_ID, FP FROM PURCHASE_RESULTS;"));
    EXPECT_EQ((std::vector<std::string>{"301 SUCCESS "}), lines(resultsFor(1)));

    // Back at 60 s: over 40 s of the clock no poll comes.
    const unsigned polls = state().polls;
    int jumps = 0;
    DriveClockUntil(root_, [&] { return ++jumps > 40; });
    EXPECT_EQ(polls, state().polls);

    // A purchase the cabinet hands over is answered at once: the task run
    // waits for no result of its own purchase, which only a later poll
    // could bring.
    ASSERT_TRUE(cabsim::Model(root_.path()).SetTasks(json::array({Purchase(302, "ext-courier")}).dump(), kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().polls > polls; }, 90)) << cabsim_.diagnostics();
    seconds = 0;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return ++seconds && state().taskResults.count(302) != 0; }, 90))
        << diagnostics();
    EXPECT_LT(seconds, 30);
    EXPECT_EQ("SUCCESS", json::parse(state().taskResults.at(302)).value("result", "")) << state().taskResults.at(302);
}

// The bus edition bound with item 237: the route download counts the goods
// the cabinet's tasks bring against the count the binding announced.
class VarnoBusTasks : public Tasks<VarnoTransport> {};

TEST_F(VarnoBusTasks, TheBindingDownloadsTheRoutesTheTasksBringAndTellsTheProgress)
{
    prepareTransportStores(AmI::_busArticles.front());
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
    }
    const cabsim::Model model(root_.path());
    cabsim::Account account;
    account.owner = "owner@cabinet.test";
    account.productCount = 3;
    ASSERT_TRUE(model.SetAccount(account));
    ASSERT_TRUE(model.SetPin("13579"));
    json tasks = json::array();
    for (int i = 1; i <= 3; ++i)
        tasks.push_back(Task(700 + static_cast<uint64_t>(i), "upsert_product",
                             {{"rem_id", "route-" + std::to_string(i)}, {"name", "Маршрут " + std::to_string(10 + i)},
                              {"tax", "NDS_20"}, {"type", "COUNTABLE"}, {"price", 3000 + i}, {"measure", "шт"}}));
    ASSERT_TRUE(model.SetTasks(tasks.dump(), kUuid));
    startVarno();
    toPinEntry();
    ASSERT_FALSE(HasFatalFailure());
    setLink(true);
    size_t mark = events().size();
    typePin(true);
    ASSERT_TRUE(letGo(mark, "listScreen", 6)) << tail(events().substr(mark));
    ASSERT_TRUE(openMenu({"Настройки", "Кабинет Орвика", "Подключить"})) << menuTrail_ << diagnostics();
    for (const char digit : std::string("13579"))
        ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + digit)) << digit << diagnostics();
    mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "\"подключена\"", 60)) << diagnostics() << cabsim_.diagnostics();
    mark = events().size();
    const unsigned polls = state().polls;
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();

    // The clock moves on only until the poll that hands the tasks out: the
    // loader gives up after 120 s of the clock, and cabsim answers in real
    // time. Each good the tasks bring then moves the count on, up to the
    // end, which stays 5 s: caught as it shows.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return state().polls > polls; })) << cabsim_.diagnostics();
    ASSERT_TRUE(waitEvents(mark, "\"Загрузка\",\"завершена\"", 60)) << tail(events().substr(mark));
    ExpectVarnoScreenSettles(root_, "bus_routes_loaded", "0,0,480,30", 4);
    const std::string shown = events().substr(mark);
    const std::string head = "\"Идёт загрузка маршрутов\",\"из Кабинета Орвика\",";
    size_t at = 0;
    for (const std::string& text : {head + "\"0 из 3\"", head + "\"1 из 3\"", head + "\"2 из 3\"",
                                    head + "\"3 из 3\"", std::string("\"Загрузка\",\"завершена\"")}) {
        at = shown.find(text, at);
        ASSERT_NE(std::string::npos, at) << text << tail(shown);
    }
    EXPECT_EQ(toCp866("Маршрут 11") + "|3001\n" + toCp866("Маршрут 12") + "|3002\n" + toCp866("Маршрут 13") + "|3003\n",
              rows("/Varno/goodsDb.db", "SELECT NAME, PRICE FROM GOODS WHERE REM_ID LIKE 'route-%' ORDER BY REM_ID;"));
    EXPECT_EQ((std::vector<std::string>{"701 SUCCESS ", "702 SUCCESS ", "703 SUCCESS "}), lines(resultsFor(3)))
        << state().lastPoll << cabsim_.diagnostics();
}
