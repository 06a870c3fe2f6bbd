// The cabinet thread end to end: a running Varno -t bound to cabsim, with
// the real fiscal core, fnsim and printsim, on the root's clock. The thread
// makes its handshake and sends the cash information once; a cash sale
// made with keys reaches the cabinet as a counters report and its purchase
// document and the receipt's row is marked sent; a poll hands a task over,
// and a poll answered "NEED_REGISTERED" detaches the register.
#include "cabsim/model.h"
#include "testsupport/poll.h"
#include "varno_cabinet_fixture.h"

namespace {

const char kUuid[] = "5b1e7c20-4d3a-4e8f-9a61-0f2c7d8e9b34";

class VarnoCabinetThread : public VarnoBesideCabsim {
protected:
    void bindToCabinet()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.IS_CABINET_ENABLE = true;
        cfg.CABINET_REG_EMAIL = "owner@cabinet.test";
        cfg.AUTO_OPEN_SHIFT = true;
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

    // A cash sale with keys: a counters report, then its purchase document.
    addTwoLines();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return !s.purchaseDocuments.empty(); }))
        << diagnostics() << cabsim_.diagnostics();
    const std::vector<std::string> sent = paths();
    const auto purchase = std::find(sent.begin(), sent.end(), "/orvikat/purchase_document_report/v3");
    EXPECT_NE(sent.end(), std::find(sent.begin(), purchase, "/orvikat/counters_report/v1"));
    const nlohmann::json doc = nlohmann::json::parse(state().purchaseDocuments.at(0))["data"]["purchases"][0];
    const std::string row = receiptRows("SELECT SHIFT_NUM, RECEIPT_NUM, FD_NUMBER, FPD_NUMBER FROM RECEIPTS;");
    EXPECT_EQ(row, std::to_string(doc.at("shift").get<uint64_t>()) + "|" +
                       std::to_string(doc.at("number").get<uint64_t>()) + "|" + doc.at("number_fd").get<std::string>() +
                       "|" + doc.at("fiscal_sign").get<std::string>() + "\n");
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return receiptRows("SELECT IS_CABINET_SEND FROM RECEIPTS;") == "1\n"; }));
    EXPECT_EQ(1u, Count(paths(), "/orvikat/cash_info_report/v1"));

    // The poll past the period takes the task out.
    ASSERT_TRUE(stateBecomes([](const cabsim::RegisterState& s) { return s.polls >= 1; })) << cabsim_.diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "1 TASKS PARSED FROM CABINET", 20000)) << diagnostics();

    // "NEED_REGISTERED": the register leaves the cabinet and says so.
    ASSERT_TRUE(cabsim::Model(root_.path()).SetPollVerdict("NEED_REGISTERED", kUuid));
    const size_t before = events().size();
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
