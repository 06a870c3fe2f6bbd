// The day's step 5, sale 1, as the peers hold it after the day: the receipt
// in fnsim's own archive (the discounted bread, the weighed apples, the cash,
// the buyer's telephone), its purchase document in cabsim with the same
// numbers and sums, the one message smssim took (answered 500, never sent
// again), the total the customer display showed while the cash was typed,
// and the over-long scanned code dropped with nothing added.
#include "EncodeConvertor.h"
#include "cabsim/model.h"
#include "fiscal_fixture.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Text(const fiscal::Tlv* t) { return t ? std::string(t->value.begin(), t->value.end()) : "(none)"; }
uint64_t Number(const fiscal::Tlv* t) { return t ? fiscal::Le(t->value) : 0; }

// A quantity (tag 1023): its decimal places, then the digits little-endian.
std::string Quantity(const fiscal::Tlv* t)
{
    if (!t || t->value.empty())
        return "(none)";
    const Bytes digits(t->value.begin() + 1, t->value.end());
    std::string text = std::to_string(fiscal::Le(digits));
    const size_t places = t->value[0];
    if (places == 0)
        return text;
    if (text.size() <= places)
        text.insert(0, places + 1 - text.size(), '0');
    return text.insert(text.size() - places, ".");
}

struct Line {
    std::string name;
    std::string quantity;
    uint64_t price;
    uint64_t sum;
};

void CheckSaleOne(const RegisterRun& r)
{
    // The test server's copy of the receipt, asked right after the sale.
    const std::string asked = ReadAll(r.at("/day05/purchase.json"));
    const json answer = json::parse(asked, nullptr, false);
    ASSERT_TRUE(answer.is_object() && answer["tasks"].is_array() && !answer["tasks"].empty() &&
                answer["tasks"][0]["purchase"].is_object())
        << asked;
    const json& purchase = answer["tasks"][0]["purchase"];
    const uint32_t fd = purchase.value("fd_number", 0u);
    const uint64_t sign = purchase.value("fpd_number", uint64_t{0});
    EXPECT_EQ(19050u, purchase.value("total_sum_receipt", 0u));
    EXPECT_TRUE(purchase.value("isPaidCash", false));
    EXPECT_EQ(950u, purchase.value("delivery", 0u)) << "200.00 given";

    // fnsim's archive: 45.00 less 10 % and 1.250 kg at 120.00, in cash, the
    // buyer's telephone with them.
    const std::vector<fiscal::Tlv> doc = whole_day::Archived(r, fd).tlvs;
    ASSERT_FALSE(doc.empty()) << "document " << fd;
    EXPECT_EQ(sign, fiscal::FiscalSign(doc));
    EXPECT_EQ(19050u, Number(fiscal::Find(doc, 1020)));
    EXPECT_EQ(19050u, Number(fiscal::Find(doc, 1031))) << "all in cash";
    EXPECT_EQ(0u, Number(fiscal::Find(doc, 1081)));
    EXPECT_EQ("+79001234567", Text(fiscal::Find(doc, 1008)));
    std::vector<Line> lines;
    for (const fiscal::Tlv& t : doc) {
        if (t.tag != 1059)
            continue;
        const std::vector<fiscal::Tlv> in = fiscal::Parse(t.value);
        lines.push_back({Text(fiscal::Find(in, 1030)), Quantity(fiscal::Find(in, 1023)), Number(fiscal::Find(in, 1079)),
                         Number(fiscal::Find(in, 1043))});
    }
    ASSERT_EQ(2u, lines.size()) << "the over-long code added nothing";
    EXPECT_EQ(toCp866("Хлеб"), lines[0].name);
    EXPECT_EQ("1.000", lines[0].quantity);
    EXPECT_EQ(4050u, lines[0].price) << "the discount in the price";
    EXPECT_EQ(4050u, lines[0].sum);
    EXPECT_EQ(toCp866("Яблоки"), lines[1].name);
    EXPECT_EQ("1.250", lines[1].quantity) << "the scale's weight";
    EXPECT_EQ(12000u, lines[1].price);
    EXPECT_EQ(15000u, lines[1].sum);

    // cabsim's purchase document: the same numbers, sums, discount and payment.
    const cabsim::RegisterState state = cabsim::Model(r.root).State(whole_day::Uuid(r));
    json posted;
    const json::json_pointer first("/data/purchases/0");
    for (const std::string& text : state.purchaseDocuments) {
        const json d = json::parse(text, nullptr, false);
        if (d.is_object() && d.contains(first) && d.at(first).value("number_fd", "") == std::to_string(fd))
            posted = d.at(first);
    }
    ASSERT_TRUE(posted.is_object()) << "no purchase document for FD " << fd;
    EXPECT_EQ(std::to_string(sign), posted.value("fiscal_sign", ""));
    EXPECT_EQ("SALE", posted.value("type", ""));
    EXPECT_EQ(19050, posted.value("total_sum", 0));
    EXPECT_EQ(19500, posted.value("sum_without_discounts", 0));
    EXPECT_EQ(450, posted.value("discount_sum", 0)) << "the bread's discount, once";
    EXPECT_EQ("+79001234567", posted.value("/customer/phone"_json_pointer, ""));
    EXPECT_EQ(json::parse(R"([{"sum": "19050", "type": "CASH"}])"), posted.value("payments", json()));
    const json positions = posted.value("positions", json::array());
    ASSERT_EQ(2u, positions.size()) << posted.dump(1);
    const json::json_pointer remId("/product/meta/rem_id");
    EXPECT_EQ("bread-1", positions[0].value(remId, ""));
    EXPECT_EQ(450, positions[0].value("discount", 0));
    EXPECT_EQ(json::parse(R"([{"rem_id": "d-bread", "sum": "450"}])"), positions[0].value("discounts", json()));
    EXPECT_EQ("apples-1", positions[1].value(remId, ""));
    EXPECT_EQ(1250, positions[1].value("quantity", 0));

    // smssim: the one message, with the receipt's total and date; answered
    // 500, it was not sent again however long the day went on.
    std::vector<std::string> messages;
    if (fs::exists(r.at("/smssim")))
        for (const auto& e : fs::directory_iterator(r.at("/smssim")))
            if (e.path().filename().string().rfind("message-", 0) == 0)
                messages.push_back(ReadAll(e.path().string()));
    ASSERT_EQ(1u, messages.size());
    const std::string& message = messages[0];
    EXPECT_NE(std::string::npos, message.find("phones=+79001234567\n")) << message;
    EXPECT_NE(std::string::npos, message.find("host=127.0.0.1\n")) << message;
    EXPECT_NE(std::string::npos, message.find(" 190.50 ")) << message;
    EXPECT_NE(std::string::npos, message.find(" 15.03.2027 ")) << message;
    const std::string log = SqliteRows(r.at("/Varno/logDb.db"), "SELECT TEXT FROM LOG;");
    EXPECT_NE(std::string::npos, log.find("Net::sendSMSreq result 1"));
    EXPECT_EQ(std::string::npos, log.find("vanoq482")) << "the gateway's password is never logged";

    // The customer display while the cash was typed: the total.
    const std::string shown = ReadAll(r.at("/day05/buyer-total.txt"));
    EXPECT_NE(std::string::npos, shown.find(toCp866("Оплата наличными"))) << shown;
    EXPECT_NE(std::string::npos, shown.find("190.50")) << shown;

    // The over-long code: dropped by the reader, no good looked for.
    EXPECT_NE(std::string::npos, log.find("readCodeString:: code over 8192 bytes dropped"));
    EXPECT_EQ(std::string::npos, log.find(std::string(9000, '0')));
}

DAY_CHECK(5, CheckSaleOne);

}  // namespace
