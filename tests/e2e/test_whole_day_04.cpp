// The day's step 4, from the peers: the cabinet's cashier logged in by her
// password (which no log holds), the shift opened by keys is the storage's
// opening document and reached the cabinet as OPEN_SHIFT, the register's
// image reached the cabinet's store whole (it lands in
// cabsim/files/images/<storage number>.enc), the sale screen stands ready.
#include "cabsim/model.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using whole_day::Asked;
using whole_day::Uuid;

void CheckTheCashierLoggedInAndTheShiftWasReported(const RegisterRun& r)
{
    const std::string events = ReadAll(r.at("/events.jsonl"));
    const size_t greeting = events.find(R"("text":["Петрова"],"type":"NOTIFICATION_USER")");
    ASSERT_NE(std::string::npos, greeting) << "no greeting of the cabinet's cashier";
    const size_t opened = events.find(R"("status":"SHIFT_OPENED")", greeting);
    ASSERT_NE(std::string::npos, opened);
    EXPECT_NE(std::string::npos, events.find("NOTIFICATION_SALE_ENTER_SUM", opened)) << "no sale screen after the opening";
    // The password from the task reached no log.
    const std::string logs = SqliteRows(r.at("/Varno/logDb.db"), "SELECT TEXT FROM LOG;") + ReadAll(r.at("/varno.out")) +
                             ReadAll(r.at("/mordix.log"));
    EXPECT_EQ(std::string::npos, logs.find("2468013"));

    const cabsim::RegisterState state = cabsim::Model(r.root).State(Uuid(r));
    std::vector<json> openings;
    for (const std::string& text : state.shiftDocuments) {
        const json doc = json::parse(text);
        for (const json& shift : doc.at("data").at("shifts"))
            if (shift.value("type", "") == "OPEN_SHIFT")
                openings.push_back(shift);
    }
    ASSERT_EQ(1u, openings.size()) << state.shiftDocuments.size() << " shift documents";
    EXPECT_EQ("1", openings[0].value("shift", ""));
    EXPECT_EQ("Петрова", openings[0].at("cashier").value("name", ""));
    EXPECT_EQ(0u, openings[0].value("date", "").rfind("2027-03-15T08:3", 0)) << openings[0].dump();
}
DAY_CHECK(4, CheckTheCashierLoggedInAndTheShiftWasReported);

void CheckTheImageReachedTheCabinetsStore(const RegisterRun& r)
{
    const std::string fn = json::parse(cabsim::Model(r.root).State(Uuid(r)).cashInfoReport)["data"]["kkt_info"].value(
        "fn_number", "");
    ASSERT_EQ(16u, fn.size());
    const std::string stored = ReadAll(r.at("/cabsim/files/images/" + fn + ".enc"));
    ASSERT_FALSE(stored.empty()) << "no image in the cabinet's store";
    // Its place asked for by the register's UUID and storage, then put
    // once, whole.
    const std::vector<json> https = Asked(r, "https");
    size_t asked = https.size();
    std::vector<json> puts;
    for (size_t i = 0; i < https.size(); ++i) {
        const json& a = https[i];
        if (a.value("method", "") == "PUT" && a.value("path", "") == "/v2/projects/varno/products/tarvel/configs" &&
            asked == https.size()) {
            asked = i;
            EXPECT_NE(std::string::npos, a.value("query", "").find("uuid=" + Uuid(r))) << a.dump();
            EXPECT_NE(std::string::npos, a.value("query", "").find("fn_number=" + fn)) << a.dump();
        }
        if (a.value("method", "") == "PUT" && a.value("path", "") == "/files/images/" + fn + ".enc") {
            EXPECT_LT(asked, i) << "the image put before its place was asked for";
            puts.push_back(a);
        }
    }
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ(stored.size(), puts[0].value("body_length", size_t{0}));
}
DAY_CHECK(4, CheckTheImageReachedTheCabinetsStore);

}  // namespace
