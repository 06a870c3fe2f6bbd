// The day's step 8: the cabinet's external purchase, fiscalized once and
// reported with its rem_id, while the OFD was down for an hour of the
// day's clock; ofdsim, back on its port, took every document once and in
// order.
#include "cabsim/model.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

void CheckExternalPurchase(const RegisterRun& r)
{
    const cabsim::RegisterState state = cabsim::Model(r.root).State(whole_day::Uuid(r));
    ASSERT_EQ(1u, state.taskResults.count(801)) << state.lastPoll;
    const json result = json::parse(state.taskResults.at(801));
    EXPECT_EQ("SUCCESS", result.value("result", "")) << result.dump();

    // One purchase names the task's rem_id, with the task's position and
    // payment.
    std::vector<json> purchases;
    for (const std::string& text : state.purchaseDocuments) {
        const json doc = json::parse(text);
        for (const json& p : doc["data"]["purchases"])
            if (p.value("rem_id", "") == "ext-day-1")
                purchases.push_back(p);
    }
    ASSERT_EQ(1u, purchases.size()) << "purchase documents: " << state.purchaseDocuments.size();
    const json& p = purchases[0];
    EXPECT_EQ("SALE", p.value("type", "")) << p.dump();
    EXPECT_EQ(10000u, p.value("total_sum", 0u)) << p.dump();
    EXPECT_EQ(json::parse(R"([{"sum": 10000, "type": "CASH"}])"), p["payments"]) << p.dump();
    ASSERT_EQ(1u, p["positions"].size()) << p.dump();
    const json& line = p["positions"][0];
    EXPECT_EQ("Молоко", line["product"]["meta"].value("name", "")) << line.dump();
    EXPECT_EQ(5000u, line.value("price", 0u)) << line.dump();
    EXPECT_EQ(2000u, line.value("quantity", 0u)) << line.dump();
}

void CheckTheOfdTookEveryDocumentOnceAfterItsHour(const RegisterRun& r)
{
    // ofdsim's own log: two runs on the one port, the second after the hour.
    std::istringstream log(ReadAll(r.at("/ofd/ofdsim.log")));
    std::vector<std::string> served;
    std::vector<unsigned> documents;
    size_t runs = 0, afterReturn = 0;
    static const std::regex message("^message [0-9]+: .* document ([0-9]+) of type [0-9]+$");
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (line.rfind("serving on ", 0) == 0) {
            served.push_back(line);
            ++runs;
        } else if (std::regex_match(line, m, message)) {
            documents.push_back(static_cast<unsigned>(std::stoul(m[1])));
            if (runs >= 2)
                ++afterReturn;
        }
    }
    ASSERT_EQ(2u, served.size()) << ReadAll(r.at("/ofd/ofdsim.log"));
    EXPECT_EQ(served[0], served[1]) << "came back on another port";
    // The documents kept meanwhile went once it was back.
    const unsigned kept = static_cast<unsigned>(std::stoul("0" + ReadAll(r.at("/day08-unsent"))));
    EXPECT_GE(kept, 1u);
    EXPECT_GE(afterReturn, kept);
    // Each document once, in the storage's order, with no gap.
    for (size_t i = 0; i < documents.size(); ++i)
        EXPECT_EQ(i + 1, documents[i]) << "the OFD's document #" << i + 1;
}

}  // namespace

DAY_CHECK(8, CheckExternalPurchase);
DAY_CHECK(8, CheckTheOfdTookEveryDocumentOnceAfterItsHour);
