// The cabinet thread end to end: a running Varno -t bound to cabsim, with
// the real fiscal core, fnsim and printsim, on the root's clock. The thread
// makes its handshake and sends the cash information once a run; a cash
// sale made with keys reaches the cabinet as a counters report and its
// purchase document, posted again while the cabinet refuses it and after a
// restart, and the receipt's row is marked sent; a poll hands a task over,
// a stored task result goes out with the next poll, the test server's poll
// period holds, and a poll answered "NEED_REGISTERED" detaches the register
// (its picture). A shift
// opened and closed and cash put in and taken out with keys reach it as
// shift and money documents; one made with the link down is kept in the
// receipt store, sent after a restart, and posted again after a refusal.
#include "cabsim/model.h"
#include "testsupport/poll.h"
#include "varno_cabinet_fixture.h"
#include "varno_excise_fixture.h"

namespace {

const char kUuid[] = "5b1e7c20-4d3a-4e8f-9a61-0f2c7d8e9b34";

// The excise register's fixture brings the walk through the menus.
class VarnoCabinetThread : public BesideCabsim<VarnoExcise> {
protected:
    void bindToCabinet(bool autoOpenShift = true)
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.IS_CABINET_ENABLE = true;
        cfg.CABINET_REG_EMAIL = "owner@cabinet.test";
        cfg.AUTO_OPEN_SHIFT = autoOpenShift;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID | ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::AUTO_OPEN_SHIFT, &cfg));
    }
    cabsim::RegisterState state() const { return cabsim::Model(root_.path()).State(kUuid); }
    // Until `done` holds on the register's state, the clock moved on a
    // second at a time (real time bounded by the helper).
    template <class F>
    bool stateBecomes(F done)
    {
        return DriveClockUntil(root_, [&] { return done(state()); });
    }
    // A query of the receipt store; Varno may hold its lock for a moment,
    // so a locked store is asked again (a bounded poll).
    std::string receiptRows(const std::string& sql) const
    {
        std::string rows;
        PollUntil(
            [&] {
                rows = SqliteRows(receiptsDb(), sql);
                return rows.rfind("error:", 0) != 0;
            },
            5000, std::chrono::milliseconds(10));
        return rows;
    }
    // The paths cabsim took, in order, of the register's cabinet requests.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests())
            out.push_back(r.value("path", ""));
        return out;
    }
    // The documents cabsim took at `path`, their bodies parsed.
    std::vector<nlohmann::json> posted(const std::string& path) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == path)
                out.push_back(nlohmann::json::parse(r.value("body", "{}"), nullptr, false));
        return out;
    }
    // Back to the main menu, whose list holds "Смена", from the screen an
    // item ended on (a list, or the sale screen after an opening).
    void toMainMenu(size_t mark)
    {
        ASSERT_TRUE(DriveClockUntil(root_, [&] {
            return eventsHoldAfter(mark, "listScreen") || eventsHoldAfter(mark, "NOTIFICATION_SALE_ENTER_SUM");
        })) << diagnostics();
        for (int i = 0; i < 3; ++i) {
            const auto rows = lastList().first;
            if (eventsHoldAfter(mark, "listScreen") &&
                std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("Смена") != std::string::npos; }))
                return;
            ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
        }
        FAIL() << "not back in the main menu" << diagnostics();
    }
    // A sum typed at the cash entry of `item` ("Внесение", "Изъятие") and
    // taken, back in the main menu.
    void moveCash(const std::string& item, const std::string& digits)
    {
        ASSERT_TRUE(openMenu({"Смена", item})) << menuTrail_ << diagnostics();
        for (const char d : digits)
            ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + d)) << d << diagnostics();
        const size_t mark = events().size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        toMainMenu(mark);
    }
    // A shift item whose message holds `told`, then back in the main menu;
    // the opening first asks whether the date is right.
    void shiftItem(const std::string& item, const std::string& told, bool dateAsked = false)
    {
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({"Смена", item})) << menuTrail_ << diagnostics();
        if (dateAsked) {
            ASSERT_TRUE(waitEvents(mark, "Продолжить?")) << diagnostics();
            ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        }
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, told); })) << diagnostics();
        toMainMenu(events().find(told, mark));
    }
};

size_t Count(const std::vector<std::string>& list, const std::string& item)
{
    return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

}  // namespace

TEST_F(VarnoCabinetThread, TheSaleReachesTheCabinetPollsFollowThePeriodAndNeedRegisteredDetaches)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    bindToCabinet();
    ASSERT_TRUE(cabsim::Model(root_.path())
                    .SetTasks(R"([{"type":"delete_product","task_id":7,"data":{"rem_id":"none"}}])", kUuid));
    startVarno();
    loginIntoSale();
    setLink(true);

    // The handshake failed with the link down: the next attempt within 30 s.
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.handshakes >= 1 && !s.cashInfoReport.empty(); }))
        << diagnostics() << cabsim_.diagnostics();

    // A cash sale with keys: a counters report, then its purchase document,
    // which the cabinet refuses: posted again, the row left unsent.
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPurchaseVerdict("USER_FAILURE", kUuid));
    addTwoLines();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.purchaseDocuments.size() >= 2; }))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_EQ("0\n", receiptRows("SELECT IS_CABINET_SEND FROM RECEIPTS;"));
    const std::vector<std::string> sent = paths();
    const auto purchase = std::find(sent.begin(), sent.end(), "/orvikat/purchase_document_report/v3");
    EXPECT_NE(sent.end(), std::find(sent.begin(), purchase, "/orvikat/counters_report/v1"));

    // Varno stops with the receipt unsent; the next run sends it.
    varno_.kill();
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPurchaseVerdict("OK", kUuid));
    const size_t refusedPosts = state().purchaseDocuments.size();
    startVarno();
    ASSERT_TRUE(stateBecomes([&](const cabsim::RegisterState& s) { return s.purchaseDocuments.size() > refusedPosts; }))
        << diagnostics() << cabsim_.diagnostics();
    const nlohmann::json doc = nlohmann::json::parse(state().purchaseDocuments.back())["data"]["purchases"][0];
    const std::string row = receiptRows("SELECT SHIFT_NUM, RECEIPT_NUM, FD_NUMBER, FPD_NUMBER FROM RECEIPTS;");
    EXPECT_EQ(row, std::to_string(doc.at("shift").get<uint64_t>()) + "|" +
                       std::to_string(doc.at("number").get<uint64_t>()) + "|" + doc.at("number_fd").get<std::string>() +
                       "|" + doc.at("fiscal_sign").get<std::string>() + "\n");
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return receiptRows("SELECT IS_CABINET_SEND FROM RECEIPTS;") == "1\n"; }));
    EXPECT_EQ(2u, Count(paths(), "/orvikat/cash_info_report/v1")) << "once a run";

    // The poll past the period takes the task out.
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.polls >= 1; })) << cabsim_.diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "1 TASKS PARSED FROM CABINET", 20000)) << diagnostics();

    // A task result stored as the task manager stores it goes out with the
    // next poll, its message escaped; the period of 5 s the test server sets.
    // (The task manager's own result of the task above may be there too.)
    const std::string message = "say \"hi\" \\ \x01 done";
    ASSERT_TRUE(PollUntil(
        [&] {
            if (receiptRows("SELECT COUNT(*) FROM TASKS WHERE TASK_ID = 5;") == "1\n")
                return true;
            SqliteRows(receiptsDb(), "INSERT INTO TASKS(TASK_ID, RESULT, MESSAGE, TYPE) VALUES (5, 1, ?, 3);", {message});
            return false;
        },
        5000, std::chrono::milliseconds(10)));
    const std::string setPeriod =
        ask({{"tasks", {{{"command", "SET_POLL_TIME"}, {"task_id", 1}, {"poll_time", 5}}}}});
    EXPECT_NE(std::string::npos, setPeriod.find("OK")) << setPeriod;
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.taskResults.count(5) == 1; }))
        << cabsim_.diagnostics();
    const nlohmann::json result = nlohmann::json::parse(state().taskResults.at(5));
    EXPECT_EQ("WARNING", result.value("result", "")) << result.dump();
    EXPECT_EQ(message, result.value("message", "")) << result.dump();
    EXPECT_EQ(message, result.value("error_code", "")) << result.dump();
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return receiptRows("SELECT COUNT(*) FROM TASKS;") == "0\n"; }));
    // Past the period in one jump: the poll comes within real seconds (the
    // default period would leave it 54 s away).
    for (int period = 0; period < 2; ++period) {
        const unsigned polls = state().polls;
        JumpClock(root_, 7);
        EXPECT_TRUE(PollUntil([&] { return state().polls > polls; }, 20000, std::chrono::milliseconds(50)))
            << "no poll 7 s after the last one";
    }
    const nlohmann::json lastPoll = nlohmann::json::parse(state().lastPoll);
    EXPECT_FALSE(lastPoll.value("data", nlohmann::json::object()).contains("task_results")) << lastPoll.dump();

    // "NEED_REGISTERED": the register leaves the cabinet and says so.
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPollVerdict("NEED_REGISTERED", kUuid));
    const size_t before = events().size();
    // The message holds the screen for 2 s: its picture is taken at once.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(before, "Кабинета Орвика"); })) << diagnostics();
    ExpectVarnoScreenSettles(root_, "varno_cabinet_detached", "0,0,480,30", 2);
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        sqlWrapper db;
        Config cfg;
        cfg.IS_CABINET_ENABLE = true;
        return db.updateOptimized(1, ::IS_CABINET_ENABLE, &cfg) == 0 && !cfg.IS_CABINET_ENABLE;
    })) << diagnostics();
    sqlWrapper db;
    Config cfg;
    ASSERT_EQ(0, db.updateOptimized(1, ::CABINET_REG_EMAIL | ::AUTO_OPEN_SHIFT, &cfg));
    EXPECT_EQ("", cfg.CABINET_REG_EMAIL);
    EXPECT_FALSE(cfg.AUTO_OPEN_SHIFT);
    EXPECT_TRUE(waitEvents(before, "Кабинета Орвика")) << events().substr(before);
    // Then nothing goes to the cabinet while the register is not bound (the
    // statistics document goes to its own service every minute meanwhile).
    const auto cabinetRequests = [&] {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") != "/orvikat/stats")
                out.push_back(r.value("path", ""));
        return out;
    };
    const size_t requests = cabinetRequests().size();
    // Two poll periods of the clock pass, 10 s a jump.
    int jumps = 0;
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return ++jumps > 12; }, 60, 10));
    const std::vector<std::string> after = cabinetRequests();
    std::string extra;
    for (size_t i = requests; i < after.size(); ++i)
        extra += after[i] + "\n";
    EXPECT_EQ(requests, after.size()) << "no exchange while the cabinet is off:\n" << extra;
}

TEST_F(VarnoCabinetThread, ShiftAndCashDocumentsMadeWithKeysReachTheCabinetAndAKeptOneSurvivesARestart)
{
    bindToCabinet(false);
    startVarno();
    // With the shift closed the greeting leads to the menu.
    loginToGreeting();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();
    setLink(true);
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return !s.cashInfoReport.empty(); }))
        << diagnostics() << cabsim_.diagnostics();
    shiftItem("Открыть смену", "\"открыта\"", true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.shiftDocuments.size() == 1; }))
        << diagnostics() << cabsim_.diagnostics();
    moveCash("Внесение", "100");
    ASSERT_FALSE(HasFatalFailure());
    moveCash("Изъятие", "40");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.moneyDocuments.size() == 2; }))
        << diagnostics() << cabsim_.diagnostics();
    // Each money document is followed by a counters report.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        const std::vector<std::string> p = paths();
        const auto last = std::find(p.rbegin(), p.rend(), "/orvikat/money_document_report/v1");
        return last != p.rend() && std::find(p.rbegin(), last, "/orvikat/counters_report/v1") != last;
    })) << cabsim_.diagnostics();
    {
        const std::vector<std::string> p = paths();
        const auto in = std::find(p.begin(), p.end(), "/orvikat/money_document_report/v1");
        const auto out = std::find(in + 1, p.end(), "/orvikat/money_document_report/v1");
        ASSERT_NE(p.end(), out);
        EXPECT_NE(out, std::find(in, out, "/orvikat/counters_report/v1")) << cabsim_.diagnostics();
        EXPECT_LT(std::find(p.begin(), p.end(), "/orvikat/shift_document_report/v1"), in);
    }

    const nlohmann::json open = nlohmann::json::parse(state().shiftDocuments.at(0))["data"]["shifts"][0];
    EXPECT_EQ("OPEN_SHIFT", open.value("type", "")) << open.dump();
    for (const char* key : {"shift", "number", "sum_cash_begin"})
        EXPECT_TRUE(open.at(key).is_string()) << key << open.dump();
    for (const char* key : {"sum_cash_end", "count_cash_out", "count_cash_in", "counters"})
        EXPECT_FALSE(open.contains(key)) << key << open.dump();
    struct Money {
        const char* type;
        uint64_t sum;
    };
    const Money money[] = {{"MONEY_IN", 10000}, {"MONEY_OUT", 4000}};
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json d = nlohmann::json::parse(state().moneyDocuments.at(i))["data"]["documents"][0];
        EXPECT_EQ(money[i].type, d.value("type", "")) << d.dump();
        ASSERT_TRUE(d.at("sum").is_number_unsigned()) << d.dump();
        EXPECT_EQ(money[i].sum, d.at("sum").get<uint64_t>()) << d.dump();
        EXPECT_TRUE(d.at("shift").is_number() && d.at("number").is_number()) << d.dump();
        EXPECT_EQ(open.at("shift").get<std::string>(), std::to_string(d.at("shift").get<uint64_t>())) << d.dump();
    }

    // The link down: the closing's document waits in the receipt store.
    setLink(false);
    shiftItem("Закрыть смену", "\"закрыта\"");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return receiptRows("SELECT KIND FROM CABINET_REPORTS;") == "10\n"; }))
        << receiptRows("SELECT * FROM CABINET_REPORTS;") << diagnostics();
    const std::string counted = counters("CASH_IN_FINAL, INSERTION_CNT, RESERVE_CNT");
    EXPECT_EQ(1u, state().shiftDocuments.size());

    // A restart with the link up: sent; the cabinet's NEED_HANDSHAKE keeps
    // it for after the handshake, when it is posted again.
    ASSERT_TRUE(cabsim::Model(root_.path()).SetDocumentVerdict("NEED_HANDSHAKE", kUuid));
    varno_.kill();
    setLink(true);
    startVarno();
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.shiftDocuments.size() == 2; }))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_EQ("10\n", receiptRows("SELECT KIND FROM CABINET_REPORTS;"));
    ASSERT_TRUE(cabsim::Model(root_.path()).SetDocumentVerdict("OK", kUuid));
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.shiftDocuments.size() == 3; }))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return receiptRows("SELECT COUNT(*) FROM CABINET_REPORTS;") == "0\n"; }));

    const nlohmann::json closed = nlohmann::json::parse(state().shiftDocuments.at(2))["data"]["shifts"][0];
    EXPECT_EQ(closed, nlohmann::json::parse(state().shiftDocuments.at(1))["data"]["shifts"][0]);
    EXPECT_EQ("CLOSE_SHIFT", closed.value("type", "")) << closed.dump();
    EXPECT_EQ(open.at("shift"), closed.at("shift"));
    EXPECT_EQ(counted, closed.value("sum_cash_end", "") + "|" + closed.value("count_cash_in", "") + "|" +
                           closed.value("count_cash_out", "") + "\n")
        << closed.dump();
    const char* kinds[] = {"SALE", "REFUND", "OUTFLOW", "OUTFLOW_REFUND"};
    ASSERT_EQ(4u, closed.at("counters").size()) << closed.dump();
    for (size_t i = 0; i < 4; ++i) {
        const nlohmann::json& c = closed["counters"][i];
        EXPECT_EQ(kinds[i], c.value("type", "")) << c.dump();
        ASSERT_EQ(2u, c.at("payments").size()) << c.dump();
        EXPECT_EQ("CASH", c["payments"][0].value("type", "")) << c.dump();
        EXPECT_EQ("CASHLESS", c["payments"][1].value("type", "")) << c.dump();
        EXPECT_TRUE(c["payments"][0].at("sum").is_number_unsigned()) << c.dump();
    }
}
