// The test server's "GET_LAST_PURCHASE": the runner takes the task, and the
// answer carries the purchase object of the last saved receipt, or
// "no_last_purchase" without one or for a receipt it cannot describe.
#include "EncodeConvertor.h"
#include "receipt_new.h"
#include "tax.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Sends a GET_LAST_PURCHASE request through parser, runner and answer, and inspects the "purchase"
// value that comes out. SoldReceipt builds a receipt by hand, setLastPurchase hands it to the api,
// and Ask runs the whole path on that same api, returning either an object or the string
// "no_last_purchase". Receipt texts are CP866 while JSON is UTF-8, so names are converted on the
// way in and compared as UTF-8 on the way out.
std::string cp866(const std::string& utf8)
{
    EncodeConvertor conv;
    int err = 0;
    return conv.UTF8toCP866(utf8, &err);
}

// A sold receipt of two lines: one with a discount, one marked full prepayment.
std::shared_ptr<Receipt_new> SoldReceipt()
{
    auto r = std::make_shared<Receipt_new>();
    r->ID = 7;
    r->TYPE = Receipt_new::SALE;
    r->PAYMENT_TYPE = 0;
    Position_new bread;
    bread.goods_name = cp866("Хлеб");
    bread.pos_num = 1;
    bread.quantity = 1;
    bread.pos_cost = bread.total_pos_sum = 3550;
    bread.discountName = cp866("Скидка");
    // This 50 shows up twice in the answer: as the position's discountSum and, because the other
    // line has no discount, as the receipt's discountSumPubl.
    bread.discountSum = 50;
    bread.discount = 50;
    Position_new free;
    free.goods_name = cp866("Товар");
    free.pos_num = 2;
    free.quantity = 1;
    free.pos_cost = free.total_pos_sum = 15000;
    free.clc_full_prepayment = true;
    r->positions = {bread, free};
    r->POS_COUNT = 2;
    // The sums are set by hand, not added up: 3550 + 15000 = 18550, and 20000 - 18550 = 1450 for
    // DELIVERY. Changing a position means changing these as well.
    r->TOTAL_SUM_RECEIPT = 18550;
    r->RECEIVED = 20000;
    r->DELIVERY = 1450;
    r->IS_PAID_CASH = true;
    r->cashier.CASHIER_SUR_NAME = cp866("Иванов");
    r->FS_NUMBER = "9999078900001234";
    r->FD_NUMBER = 3;
    r->FPD_NUMBER = 123456789;
    r->OFFLINE_MODE = true;
    // Day, month, hour and minute are below ten so that the expected date also proves the zero
    // padding.
    r->DAY = 5;
    r->MONTH = 3;
    r->YEAR = 2026;
    r->HOURS = 9;
    r->MINUTES = 7;
    r->TIMEZONE = 3;
    // The only tax sum set here; the answer gets a key for it, named after the tax.
    r->tax_sums[TAX_VAT20] = 592;
    r->setTaxes(std::make_shared<Taxes>());
    return r;
}

// The answer to one GET_LAST_PURCHASE task, run as the server runs it.
nlohmann::json Ask(const std::shared_ptr<VARNO_TEST_API>& api)
{
    api->packet = "{\"tasks\": [{\"command\": \"GET_LAST_PURCHASE\", \"task_id\": 4}]}";
    // Parsing comes first because it fills the tasks that the runner then carries out.
    EXPECT_EQ(0, api->parse());
    // The second argument is null: this task is carried out without it.
    VarnoTestRunner runner(api, nullptr);
    uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
    EXPECT_EQ(0, runner.VarnoTestAction(code));
    // The code goes in as ACTIONS_CODE and has to read 16 after the call.
    EXPECT_EQ(16, code);
    // The answer is built only after the runner has finished, since it carries the task's result.
    // Text that is not valid JSON makes parse throw and so fails the test.
    const nlohmann::json answer = nlohmann::json::parse(api->answer_create());
    const nlohmann::json& task = answer.at("tasks").at(0);
    // The id sent in the request comes back, which ties the answer to its task.
    EXPECT_EQ(4, task.at("task_id"));
    // This holds without a receipt too: "no_last_purchase" is an ordinary value of a successful
    // task, not an error.
    EXPECT_EQ("OK", task.at("result"));
    // Returned by value, because task only refers into the local answer.
    return task.at("purchase");
}

TEST(TestServerPurchase, NoReceiptYetThenTheCopyOfTheLastSavedOne)
{
    ::unsetenv("VARNO_TEST_PORT");
    auto api = std::make_shared<VARNO_TEST_API>();
    EXPECT_EQ("no_last_purchase", Ask(api));

    // The same api is asked again, so the second answer shows that a receipt set later is picked
    // up.
    api->setLastPurchase(SoldReceipt());
    const nlohmann::json p = Ask(api);
    // Stops the test if the string came back, because at() with a key throws on anything but an
    // object.
    ASSERT_TRUE(p.is_object()) << p.dump();
    EXPECT_EQ(7u, p.at("id"));
    EXPECT_EQ("SALE", p.at("type"));
    EXPECT_EQ(2u, p.at("pos_count"));
    ASSERT_EQ(2u, p.at("positions").size());
    const nlohmann::json& bread = p.at("positions").at(0);
    EXPECT_EQ("Хлеб", bread.at("goods_name"));
    EXPECT_EQ("Скидка", bread.at("discountName"));
    EXPECT_EQ(50u, bread.at("discountSum"));
    // A position leaves out the keys of what it does not have: no marginName here, no discountName
    // on the second line.
    EXPECT_FALSE(bread.contains("marginName"));
    EXPECT_TRUE(p.at("positions").at(1).at("clc_full_prepayment"));
    EXPECT_FALSE(p.at("positions").at(1).contains("discountName"));
    EXPECT_EQ(18550u, p.at("total_sum_receipt"));
    EXPECT_EQ(50u, p.at("discountSumPubl")) << "the line's discount";
    // Unlike the names on a line, the receipt's margin total stays in the answer when it is 0.
    EXPECT_EQ(0u, p.at("marginSumPubl"));
    EXPECT_EQ(20000u, p.at("received"));
    EXPECT_EQ(1450u, p.at("delivery"));
    EXPECT_TRUE(p.at("isPaidCash"));
    EXPECT_EQ("Иванов", p.at("cashier_sur_name"));
    // TIMEZONE 3 becomes the suffix +03:00, and the seconds, which SoldReceipt does not set, come
    // out as 00.000.
    EXPECT_EQ("2026-03-05T09:07:00.000+03:00", p.at("date"));
    // A valid storage number brings the fiscal keys; offline, no OFD keys.
    EXPECT_EQ("9999078900001234", p.at("fs_number"));
    EXPECT_EQ(3u, p.at("fd_number"));
    EXPECT_EQ(123456789u, p.at("fpd_number"));
    EXPECT_TRUE(p.at("offline_mode"));
    EXPECT_FALSE(p.contains("ofd_name"));
    EXPECT_FALSE(p.contains("payment_type")) << "kind 0 has no key";
    EXPECT_FALSE(p.contains("excess_name"));
    EXPECT_FALSE(p.contains("credit_payment")) << "no credit sum";
    // One key per tax with a sum: its printed name.
    Taxes taxes;
    EncodeConvertor conv;
    int err = 0;
    // The expected key comes from a default Taxes, like the one SoldReceipt attaches, and is
    // converted because the printed name is CP866.
    EXPECT_EQ(592u, p.at(conv.CP866toUTF8(taxes.get_tax_name(TAX_VAT20), &err)));
}

TEST(TestServerPurchase, ReceiptsTheObjectCannotDescribeAnswerNoLastPurchase)
{
    ::unsetenv("VARNO_TEST_PORT");
    auto api = std::make_shared<VARNO_TEST_API>();
    struct Case {
        const char* what;
        uint8_t type;
        uint8_t payment;
        const char* fsNumber;
        bool described;
    };
    // Payment kind 5 is still described and kind 6 is not, and an annulled sale is refused
    // whatever the rest holds. An empty storage number does not prevent the description; it only
    // removes the fiscal keys.
    const Case cases[] = {
        {"sale paid by card", Receipt_new::SALE, 1, "9999078900001234", true},
        {"return purchase", Receipt_new::RETURN_PURHASE, 5, "9999078900001234", true},
        {"annulled sale (type 5)", Receipt_new::SALE_ANNUL, 0, "9999078900001234", false},
        {"payment kind 6", Receipt_new::SALE, 6, "9999078900001234", false},
        {"no storage number", Receipt_new::RETURN, 2, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh receipt for each row keeps one row's changes out of the next. The api is shared,
        // so a "no_last_purchase" after a described row also shows that the older receipt is not
        // answered again.
        std::shared_ptr<Receipt_new> r = SoldReceipt();
        r->TYPE = c.type;
        r->PAYMENT_TYPE = c.payment;
        r->FS_NUMBER = c.fsNumber;
        api->setLastPurchase(r);
        const nlohmann::json p = Ask(api);
        if (!c.described) {
            EXPECT_EQ("no_last_purchase", p);
            continue;
        }
        ASSERT_TRUE(p.is_object());
        // The first character is the terminator only for "", so the fiscal keys are expected
        // exactly when a number was given.
        EXPECT_EQ(c.fsNumber[0] != '\0', p.contains("fs_number"));
        EXPECT_EQ(c.fsNumber[0] != '\0', p.contains("fd_number"));
        if (c.payment == 1) {
            EXPECT_EQ("CASHLESS", p.at("payment_type"));
        }
        if (c.type == Receipt_new::RETURN_PURHASE) {
            // The answer spells this value as the constant does; clients see this text, so the
            // spelling is part of the format.
            EXPECT_EQ("RETURN_PURHASE", p.at("type"));
            EXPECT_EQ("EXCHANGE", p.at("payment_type"));
        }
    }
}

}  // namespace
