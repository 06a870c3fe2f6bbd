// Receipts in the store: the save and load of every column of both tables,
// the all-or-nothing save, the query for the next unreported receipt, the
// look-ups by field and two threads working on the store at once.
#include "test_receipts_db_support.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using ReceiptText = std::function<std::string(const Receipt_new&)>;
using PositionText = std::function<std::string(const Position_new&)>;

// Gives the sum of the first payment of this type, or "none" when the list has no such entry. A
// payment that went missing therefore reads differently from one whose sum is 0, which gives "0".
std::string paymentText(const Receipt_new& r, enum Receipt_new::PAYMENT_TYPE type)
{
    for (const auto& p : r.payments)
        if (p.type == type)
            return std::to_string(p.sum);
    return "none";
}

// Turns flags, small integers and plain enums into digits, since they widen to an integer type for
// std::to_string, so a flag gives "0" or "1". Floating values come out with six decimals, so a
// smaller difference would not show in a comparison.
template <class T>
std::string num(T v)
{
    return std::to_string(v);
}

// Every RECEIPTS column read back, with the receipt field it restores.
const std::vector<std::pair<std::string, ReceiptText>>& receiptFields()
{
    // The order is part of the check: the names are joined and compared with the table's own
    // column list, so an entry has to stand where its column does. CASH_SUM and CASHLESS_SUM are
    // restored to two places, the plain field and the payment list, and their text joins both with
    // a slash. The tax columns do not follow the array: NDS_NO is tax_sums[6], while NDS_18 is
    // tax_sums[1].
    static const std::vector<std::pair<std::string, ReceiptText>> fields = {
        {"ID", [](const Receipt_new& r) { return num(r.ID); }},
        {"POS_COUNT", [](const Receipt_new& r) { return num(r.POS_COUNT); }},
        {"SPEC_CLC_METHOD", [](const Receipt_new& r) { return num(r.SPEC_CLC_METHOD); }},
        {"CLC_ADVANCE", [](const Receipt_new& r) { return num(r.CLC_ADVANCE); }},
        {"CLC_CREDIT_PAY", [](const Receipt_new& r) { return num(r.CLC_CREDIT_PAY); }},
        {"ADVANCE", [](const Receipt_new& r) { return num(r.ADVANCE); }},
        {"CREDIT_PAY", [](const Receipt_new& r) { return num(r.CREDIT_PAY); }},
        {"RECEIVED", [](const Receipt_new& r) { return num(r.RECEIVED); }},
        {"DELIVERY", [](const Receipt_new& r) { return num(r.DELIVERY); }},
        {"SHIFT_NUM", [](const Receipt_new& r) { return num(r.SHIFT_NUM); }},
        {"FS_NUMBER", [](const Receipt_new& r) { return r.FS_NUMBER; }},
        {"CASHIER_NAME", [](const Receipt_new& r) { return r.cashier.CASHIER_NAME; }},
        {"CASHIER_SUR_NAME", [](const Receipt_new& r) { return r.cashier.CASHIER_SUR_NAME; }},
        {"CASHIER_MID_NAME", [](const Receipt_new& r) { return r.cashier.CASHIER_MID_NAME; }},
        {"CASHIER_INN", [](const Receipt_new& r) { return r.cashier.CASHIER_INN; }},
        {"IS_PAID_CARD", [](const Receipt_new& r) { return num(r.IS_PAID_CARD); }},
        {"IS_PAID_CASH", [](const Receipt_new& r) { return num(r.IS_PAID_CASH); }},
        {"ORGANIZATION_NAME", [](const Receipt_new& r) { return r.ORGANIZATION_NAME; }},
        {"CALCULATION_ADDR", [](const Receipt_new& r) { return r.CALCULATION_ADDR; }},
        {"CALCULATION_PLACE", [](const Receipt_new& r) { return r.CALCULATION_PLACE; }},
        {"ORGANIZATION_INN", [](const Receipt_new& r) { return r.ORGANIZATION_INN; }},
        {"KKT_EMAIL", [](const Receipt_new& r) { return r.KKT_EMAIL; }},
        {"KKT_REG_NUM", [](const Receipt_new& r) { return r.KKT_REG_NUM; }},
        {"KKT_PLANT_NUM", [](const Receipt_new& r) { return r.KKT_PLANT_NUM; }},
        {"CUR_TAX_SYSTEM", [](const Receipt_new& r) { return num(r.CUR_TAX_SYSTEM); }},
        {"CUR_AGENT", [](const Receipt_new& r) { return num(static_cast<uint32_t>(r.agent.getAgentType())); }},
        {"OFFLINE_MODE", [](const Receipt_new& r) { return num(r.OFFLINE_MODE); }},
        {"OFD_NAME", [](const Receipt_new& r) { return r.OFD_NAME; }},
        {"OFD_INN", [](const Receipt_new& r) { return r.OFD_INN; }},
        {"OFD_SERVER_ADDR", [](const Receipt_new& r) { return r.OFD_SERVER_ADDR; }},
        {"OFD_SERVER_IP", [](const Receipt_new& r) { return r.OFD_SERVER_IP; }},
        {"OFD_CHECK_RECEIPT_ADDR", [](const Receipt_new& r) { return r.OFD_CHECK_RECEIPT_ADDR; }},
        {"OFD_SERVER_PORT", [](const Receipt_new& r) { return num(r.OFD_SERVER_PORT); }},
        {"FD_NUMBER", [](const Receipt_new& r) { return num(r.FD_NUMBER); }},
        {"FPD_NUMBER", [](const Receipt_new& r) { return num(r.FPD_NUMBER); }},
        {"RECEIPT_NUM", [](const Receipt_new& r) { return num(r.RECEIPT_NUM); }},
        {"TYPE", [](const Receipt_new& r) { return num(r.TYPE); }},
        {"TEL_NUMBER", [](const Receipt_new& r) { return r.TEL_NUMBER; }},
        {"BYER_EMAIL", [](const Receipt_new& r) { return r.BYER_EMAIL; }},
        {"DAY", [](const Receipt_new& r) { return num(r.DAY); }},
        {"MONTH", [](const Receipt_new& r) { return num(r.MONTH); }},
        {"YEAR", [](const Receipt_new& r) { return num(r.YEAR); }},
        {"HOURS", [](const Receipt_new& r) { return num(r.HOURS); }},
        {"MINUTES", [](const Receipt_new& r) { return num(r.MINUTES); }},
        {"SECONDS", [](const Receipt_new& r) { return num(r.SECONDS); }},
        {"QR_CODE", [](const Receipt_new& r) { return std::string(r.QR_CODE); }},
        {"IS_CABINET_SEND", [](const Receipt_new& r) { return num(r.IS_CABINET_SEND); }},
        {"TOTAL_SUM_RECEIPT", [](const Receipt_new& r) { return num(r.TOTAL_SUM_RECEIPT); }},
        {"CASH_SUM", [](const Receipt_new& r) { return num(r.CASH_SUM) + "/" + paymentText(r, Receipt_new::PAYMENT_CASH); }},
        {"CASHLESS_SUM",
         [](const Receipt_new& r) { return num(r.CASHLESS_SUM) + "/" + paymentText(r, Receipt_new::PAYMENT_CASHLESS); }},
        {"TIMEZONE", [](const Receipt_new& r) { return num(r.TIMEZONE); }},
        {"EXCESS", [](const Receipt_new& r) { return num(r.EXCESS); }},
        {"TOTAL_SUM_DISPLAY", [](const Receipt_new& r) { return num(r.TOTAL_SUM_DISPLAY); }},
        {"NDS_NO", [](const Receipt_new& r) { return num(r.tax_sums[6]); }},
        {"NDS_0", [](const Receipt_new& r) { return num(r.tax_sums[5]); }},
        {"NDS_10", [](const Receipt_new& r) { return num(r.tax_sums[2]); }},
        {"NDS_18", [](const Receipt_new& r) { return num(r.tax_sums[1]); }},
        {"NDS_10_110", [](const Receipt_new& r) { return num(r.tax_sums[4]); }},
        {"NDS_18_118", [](const Receipt_new& r) { return num(r.tax_sums[3]); }},
        {"PAYMENT_TYPE", [](const Receipt_new& r) { return num(r.PAYMENT_TYPE); }},
        {"LEGAL_ENTITY_NAME", [](const Receipt_new& r) { return r.LEGAL_ENTITY_NAME; }},
        {"LEGAL_ENTITY_INN", [](const Receipt_new& r) { return r.LEGAL_ENTITY_INN; }},
        {"REM_ID", [](const Receipt_new& r) { return r.REM_ID; }},
        {"CASHIER_TAB_NUMBER", [](const Receipt_new& r) { return r.cashier.CASHIER_TAB_NUMBER; }},
        {"TICKET_NUMBER", [](const Receipt_new& r) { return r.TICKET_NUMBER; }},
        {"IS_BACKUP", [](const Receipt_new& r) { return num(r.IS_BACKUP); }},
        {"ADVANCE_SUM", [](const Receipt_new& r) { return paymentText(r, Receipt_new::PAYMENT_PREPAID); }},
        {"CREDIT_SUM", [](const Receipt_new& r) { return paymentText(r, Receipt_new::PAYMENT_CREDIT); }},
        {"EXCHANGE_SUM", [](const Receipt_new& r) { return paymentText(r, Receipt_new::PAYMENT_CONSIDERATION); }},
        {"TAGS", [](const Receipt_new& r) { return r.TAGS; }},
    };
    return fields;
}

// Every POSITIONS column read back, with its position field.
const std::vector<std::pair<std::string, PositionText>>& positionFields()
{
    // Kept in the table's column order like the receipt list. The names follow the table's
    // spelling, such as PREPAIMENT for the field prepayment. The ID column has no entry, because
    // it holds the key of the owning receipt and a position has no field for it.
    static const std::vector<std::pair<std::string, PositionText>> fields = {
        {"BARCODE", [](const Position_new& p) { return p.barcode; }},
        {"GOODS_NAME", [](const Position_new& p) { return p.goods_name; }},
        {"UNIT_NAME", [](const Position_new& p) { return p.unit_name; }},
        {"DIRECTORY_CODE", [](const Position_new& p) { return p.directory_code; }},
        {"GOODS_GROUP_CODE", [](const Position_new& p) { return p.goods_group_code; }},
        {"ID_GOODS_GROUP", [](const Position_new& p) { return p.id_goods_group; }},
        {"GOODS_CODE", [](const Position_new& p) { return p.goods_code; }},
        {"REM_ID", [](const Position_new& p) { return p.rem_id; }},
        {"MEASURE", [](const Position_new& p) { return p.measure; }},
        {"DEP_NAME", [](const Position_new& p) { return p.dep_name; }},
        {"ATTRIBUTES", [](const Position_new& p) { return num(p.attributes); }},
        {"PRECISION", [](const Position_new& p) { return num(p.precision); }},
        {"POS_NUM", [](const Position_new& p) { return num(p.pos_num); }},
        {"TAX_NUMBER", [](const Position_new& p) { return num(p.tax_number); }},
        {"CLC_FULL_PREPAIMENT", [](const Position_new& p) { return num(p.clc_full_prepayment); }},
        {"CLC_IMPREST", [](const Position_new& p) { return num(p.clc_imprest); }},
        {"CLC_PREPAIMENT", [](const Position_new& p) { return num(p.clc_prepayment); }},
        {"CLC_FULL_CREDIT", [](const Position_new& p) { return num(p.clc_full_credit); }},
        {"CLC_CREDIT", [](const Position_new& p) { return num(p.clc_credit); }},
        {"PREPAIMENT", [](const Position_new& p) { return num(p.prepayment); }},
        {"CREDIT", [](const Position_new& p) { return num(p.credit); }},
        {"GOODS_TYPE", [](const Position_new& p) { return num(p.goods_type); }},
        {"QUANTITY", [](const Position_new& p) { return num(p.quantity); }},
        {"POS_COST", [](const Position_new& p) { return num(p.pos_cost); }},
        {"TOTAL_POS_SUM", [](const Position_new& p) { return num(p.total_pos_sum); }},
        {"TAX_SUM", [](const Position_new& p) { return num(p.tax_sum); }},
        {"ARTICLE", [](const Position_new& p) { return p.article; }},
        {"UNIT_PRICE", [](const Position_new& p) { return num(p.unit_price); }},
        {"POS_SUM_DISPLAY", [](const Position_new& p) { return num(p.pos_sum_display); }},
        {"AGENTS_INFO", [](const Position_new& p) { return p.agents_info; }},
        {"MODE", [](const Position_new& p) { return num(p.mode); }},
        {"MODE_VALUE", [](const Position_new& p) { return p.mode_value; }},
        {"DISCOUNT_REM_ID", [](const Position_new& p) { return p.discount_rem_id; }},
        {"DISCOUNT", [](const Position_new& p) { return num(p.discount); }},
        {"DISCOUNT_UNIT", [](const Position_new& p) { return num(p.discount_unit); }},
        {"DATA_MATRIX", [](const Position_new& p) { return p.data_matrix; }},
        {"PRODUCT_CODE", [](const Position_new& p) { return p.product_code; }},
        {"PRODUCT_CODE_BS64", [](const Position_new& p) { return p.product_code_bs64; }},
        {"ORIGIN_COUNTRY_CODE", [](const Position_new& p) { return p.origin_country_code; }},
        {"CUSTOM_ENTRY_NUM", [](const Position_new& p) { return p.custom_entry_num; }},
        {"EXCISE_DUTY", [](const Position_new& p) { return num(p.excise_duty); }},
        {"MARKED", [](const Position_new& p) { return num(p.marked); }},
        {"ALCOHOL", [](const Position_new& p) { return num(p.alcohol); }},
        {"ALC_CODE", [](const Position_new& p) { return p.alc_code; }},
        {"ALC_TYPE_CODE", [](const Position_new& p) { return p.alc_type_code; }},
        {"CAPACITY", [](const Position_new& p) { return num(p.capacity); }},
        {"ALC_CONTENT", [](const Position_new& p) { return num(p.alc_content); }},
        {"KEG", [](const Position_new& p) { return num(p.keg); }},
        {"IS_SCALE_USE", [](const Position_new& p) { return num(p.is_scale_use); }},
        {"TAGS", [](const Position_new& p) { return p.tags; }},
    };
    return fields;
}

// Fixture whose store has already been started, so each test can save at once. The tests drive the
// store through its public calls and look at the stored rows through tool(), which runs SQL apart
// from the code under test.
class ReceiptsDbReceipts : public ReceiptsDbTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, as the next line already works on db_.
        ReceiptsDbTest::SetUp();
        db_->startUp(nullptr);
    }
    // The stored IDs of the receipt rows, in order.
    std::string ids() { return tool("SELECT ID FROM RECEIPTS ORDER BY ID;"); }
};

// Saves one full receipt with code 0, checks the raw rows, loads it again with code 1 and compares
// field by field through the two lists above.
TEST_F(ReceiptsDbReceipts, EveryColumnOfBothTablesRoundTrips)
{
    Receipt_new saved = fullReceipt(1, 3);
    ASSERT_EQ(0, db_->updateReceiptsDb(&saved, 0));
    // ID is one of the compared fields, so the expected receipt has to carry the key of the first
    // row in the table.
    saved.ID = 1;  // given by the table

    // Every column of the tables is covered by the tables of this test,
    // but the two that are never read back.
    std::string columns;
    for (const auto& f : receiptFields())
        columns += f.first + "\n";
    EXPECT_EQ(columns, tool("SELECT name FROM pragma_table_info('RECEIPTS') WHERE name NOT IN "
                            "('RECEIPT_CREATE_DATE', 'CASHIER_PASSWORD');"));
    // The list starts with ID by hand, because positionFields() leaves that column out.
    columns = "ID\n";
    for (const auto& f : positionFields())
        columns += f.first + "\n";
    EXPECT_EQ(columns, tool("SELECT name FROM pragma_table_info('POSITIONS') WHERE name != 'RECEIPT_CREATE_DATE';"));

    // The receipt date text in both tables; the password never written.
    EXPECT_EQ("0503260908||1\n", tool("SELECT RECEIPT_CREATE_DATE, CASHIER_PASSWORD, ID FROM RECEIPTS;"));
    // All three lines carry key 1, the ID of their receipt, which is what ties a position to it.
    EXPECT_EQ("0503260908|1\n0503260908|1\n0503260908|1\n", tool("SELECT RECEIPT_CREATE_DATE, ID FROM POSITIONS;"));
    // typeof gives the storage class SQLite really holds. A sum kept as text would print the same
    // digits in the other queries and show only here.
    EXPECT_EQ("integer|integer|real|text\n", tool("SELECT typeof(POS_COST), typeof(TAX_NUMBER), typeof(CAPACITY), "
                                                  "typeof(GOODS_NAME) FROM POSITIONS LIMIT 1;"));
    EXPECT_FALSE(logged("secret-digest"));

    Receipt_new loaded;
    // Code 1 finds the row by the ID already set in the receipt, so it must be filled in before
    // the call.
    loaded.ID = 1;
    ASSERT_EQ(0, db_->updateReceiptsDb(&loaded, 1));
    for (const auto& f : receiptFields()) {
        // The trace puts the column name into the failure message, and EXPECT lets the loop go on,
        // so one run reports every column that differs.
        SCOPED_TRACE(f.first);
        EXPECT_EQ(f.second(saved), f.second(loaded));
    }
    // The password is left out of receiptFields(), so its absence after a load needs a check of
    // its own.
    EXPECT_EQ("", loaded.cashier.CASHIER_PASSWORD);
    ASSERT_EQ(3u, loaded.positions.size());
    for (size_t i = 0; i < 3; ++i)
        for (const auto& f : positionFields()) {
            SCOPED_TRACE(f.first + " of line " + std::to_string(i));
            EXPECT_EQ(f.second(saved.positions[i]), f.second(loaded.positions[i]));
        }
    // Distinct values, so a column read into the wrong field shows.
    std::set<std::string> texts;
    for (const auto& f : receiptFields())
        texts.insert(f.second(saved));
    // Two fields with equal text could be swapped unnoticed, so at least 46 different texts are
    // required. Full distinctness is out of reach, because the flags can only read "0" or "1".
    EXPECT_GT(texts.size(), 45u);
}

// Each case alters the receipt before the save, the stored row after it, or neither, then checks
// what a load by FS_NUMBER gives.
TEST_F(ReceiptsDbReceipts, LoadingEdgeCases)
{
    // A null change and an empty sql mean that step is skipped; check runs in every case.
    struct Case {
        const char* what;
        std::function<void(Receipt_new&)> change;      // before the save
        std::string sql;                               // on the stored row after it
        std::function<void(const Receipt_new&)> check;  // on the loaded receipt
    };
    // The QR statement builds its text from 300 zero bytes: hex gives 600 zeros, and replacing
    // each pair by one letter leaves 300 characters. The ARTICLE statement picks the highest
    // rowid, which is the line inserted last.
    const Case cases[] = {
        {"no positions", [](Receipt_new& r) { r.positions.clear(); }, "",
         [](const Receipt_new& r) { EXPECT_TRUE(r.positions.empty()); }},
        {"shift 0 loads as 1", [](Receipt_new& r) { r.SHIFT_NUM = 0; }, "",
         [](const Receipt_new& r) { EXPECT_EQ(1, r.SHIFT_NUM); }},
        {"five payments, zero sums too", [](Receipt_new& r) { r.payments = {{Receipt_new::PAYMENT_CASH, 5}}; }, "",
         [](const Receipt_new& r) {
             // One cash payment of 5 is saved, yet the load gives an entry for each of the types 1
             // to 5 in order, with sums 5, 0, 0, 0, 0. A failed ASSERT leaves only this lambda,
             // not the test around it.
             ASSERT_EQ(5u, r.payments.size());
             for (int k = 0; k < 5; ++k) {
                 EXPECT_EQ(k + 1, static_cast<int>(r.payments[static_cast<size_t>(k)].type));
                 EXPECT_EQ(k == 0 ? 5u : 0u, r.payments[static_cast<size_t>(k)].sum);
             }
         }},
        {"a value equal to a column name", [](Receipt_new& r) { r.TAGS = "TAGS"; r.FS_NUMBER = "ID"; }, "",
         [](const Receipt_new& r) {
             // Guards against a loader that mistakes a value for a column name and so puts it, or
             // the value after it, into the wrong field.
             EXPECT_EQ("TAGS", r.TAGS);
             EXPECT_EQ("ID", r.FS_NUMBER);
             ASSERT_EQ(3u, r.positions.size());
             EXPECT_EQ("TAGS", r.positions[2].tags);
         }},
        {"a QR text of 300 characters is not restored", nullptr,
         "UPDATE RECEIPTS SET QR_CODE=replace(hex(zeroblob(300)), '00', 'q');",
         [](const Receipt_new& r) { EXPECT_STREQ("kept", r.QR_CODE); }},
        {"a NULL column of one line is not taken from the line before", nullptr,
         "UPDATE POSITIONS SET ARTICLE=NULL WHERE rowid=(SELECT max(rowid) FROM POSITIONS);",
         [](const Receipt_new& r) {
             ASSERT_EQ(3u, r.positions.size());
             EXPECT_EQ("ART'102", r.positions[1].article);
             EXPECT_EQ("", r.positions[2].article);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that the look-up by FS_NUMBER cannot find a receipt left by
        // the case before.
        ASSERT_EQ(0, db_->clearReceiptsDb());
        Receipt_new r = fullReceipt(1, 3);
        if (c.change)
            c.change(r);
        ASSERT_EQ(0, db_->saveReceipt(r));
        if (!c.sql.empty())
            tool(c.sql);
        Receipt_new loaded;
        // Set ahead of the load, so the case with the overlong QR text can tell a field left alone
        // from one that was cleared.
        loaded.qr_code_set("kept");
        // Uses the FS_NUMBER after the change, because one case replaces it. The result 1 means
        // found.
        ASSERT_EQ(1, db_->getReceiptByField(r.FS_NUMBER, ReceiptsDb::BY_FS_NUMBER, &loaded));
        c.check(loaded);
    }
    EXPECT_TRUE(logged("PARSING RECEIPT DB: qr code len incorrect!"));
}

// Both receipts are stored before either is loaded, so a position query that ignored the receipt's
// ID would bring back five lines instead of two or three.
TEST_F(ReceiptsDbReceipts, TwoReceiptsKeepTheirPositionsUnderTheirOwnIds)
{
    Receipt_new a = fullReceipt(1, 2), b = fullReceipt(2, 3);
    ASSERT_EQ(0, db_->saveReceipt(a));
    ASSERT_EQ(0, db_->saveReceipt(b));
    // The keys follow the order of the saves: receipt a gets ID 1 with two lines, receipt b gets
    // ID 2 with three.
    EXPECT_EQ("1|2\n2|3\n", tool("SELECT ID, COUNT(*) FROM POSITIONS GROUP BY ID ORDER BY ID;"));
    for (int id : {1, 2}) {
        Receipt_new loaded;
        loaded.ID = static_cast<uint64_t>(id);
        ASSERT_EQ(0, db_->loadReceipt(&loaded));
        const Receipt_new& saved = id == 1 ? a : b;
        // Equal sizes are required before the loop, which indexes the loaded lines by the saved
        // count.
        ASSERT_EQ(saved.positions.size(), loaded.positions.size());
        for (size_t i = 0; i < saved.positions.size(); ++i)
            EXPECT_EQ(saved.positions[i].goods_name, loaded.positions[i].goods_name);
    }
}

TEST_F(ReceiptsDbReceipts, ASaveWhoseLastPositionFailsLeavesNothing)
{
    Receipt_new before = fullReceipt(1, 1);
    // A good receipt with one line is stored first, so the checks also show that the failed save
    // leaves earlier rows alone.
    ASSERT_EQ(0, db_->saveReceipt(before));
    // The last line's insert fails inside the transaction.
    tool("CREATE TRIGGER refuse BEFORE INSERT ON POSITIONS WHEN NEW.GOODS_NAME='bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Receipt_new r = fullReceipt(2, 3);
    // Only the third line trips the trigger; the two lines ahead of it are acceptable on their
    // own.
    r.positions[2].goods_name = "bad";
    EXPECT_EQ(-1, db_->updateReceiptsDb(&r, 0));
    EXPECT_TRUE(logged("Failed to execute query!"));
    EXPECT_TRUE(logged("Failed to save receipt"));
    EXPECT_EQ(1, db_->receiptDbSize());
    // A save that kept its two good lines would make this 3, and a receipt row left without its
    // lines would make the count above 2.
    EXPECT_EQ(1, db_->positionsDbSize());
    EXPECT_EQ("1|1\n", tool("SELECT ID, COUNT(*) FROM POSITIONS GROUP BY ID;"));
    // The store works on afterwards.
    r.positions[2].goods_name = "good";
    // The trigger is still there but no longer matches. This save would fail if the refused one
    // had left its transaction open.
    EXPECT_EQ(0, db_->saveReceipt(r));
    EXPECT_EQ(2, db_->receiptDbSize());
}

// Walks the reporting cycle: code 2 fetches a receipt not yet sent, code 4 stores it as sent, and
// the next fetch moves on.
TEST_F(ReceiptsDbReceipts, TheQueryForTheNextUnreportedReceipt)
{
    // The backup is saved first and so has the lowest ID; a query that ignored IS_BACKUP would
    // return it before the others.
    Receipt_new backup = fullReceipt(1, 1);
    backup.IS_BACKUP = true;
    Receipt_new first = fullReceipt(2, 2), second = fullReceipt(3, 1);
    for (Receipt_new* r : {&backup, &first, &second})
        ASSERT_EQ(0, db_->saveReceipt(*r));

    for (int expected : {2, 3}) {
        Receipt_new next;
        ASSERT_EQ(1, db_->updateReceiptsDb(&next, 2));
        EXPECT_EQ(expected, next.RECEIPT_NUM) << "the backup is never picked";
        EXPECT_EQ(expected == 2 ? 2u : 1u, next.positions.size());
        // The flag has to be stored before the next turn, or the same fetch would give receipt 2
        // again instead of 3.
        next.IS_CABINET_SEND = true;
        ASSERT_EQ(0, db_->updateReceiptsDb(&next, 4));
    }
    Receipt_new none;
    // A marker value: finding nothing returns 0, unlike the -1 of a refused call, and must not
    // touch the receipt passed in.
    none.RECEIPT_NUM = 42;
    EXPECT_EQ(0, db_->updateReceiptsDb(&none, 2));
    EXPECT_EQ(42, none.RECEIPT_NUM) << "left as it was";

    // A copy of all receipt rows, compared after the two refused calls to show that neither
    // changed the table.
    const std::string before = tool("SELECT * FROM RECEIPTS;");
    EXPECT_EQ(-1, db_->updateReceiptsDb(&none, 7));
    EXPECT_TRUE(logged("Incorrect HOW code!"));
    EXPECT_EQ(-1, db_->updateReceiptsDb(nullptr, 2));
    EXPECT_TRUE(logged("Failed to find receipt, receipt is NULL"));
    EXPECT_EQ(before, tool("SELECT * FROM RECEIPTS;"));
}

// Two receipts that differ in storage number, shift, number and sent flag, so each look-up can
// match only one of them.
TEST_F(ReceiptsDbReceipts, LookUpsByFieldAndExistence)
{
    Receipt_new a = fullReceipt(11, 1), b = fullReceipt(12, 2);
    a.FS_NUMBER = "9999'0001";
    b.SHIFT_NUM = 8;
    b.IS_CABINET_SEND = true;
    ASSERT_EQ(0, db_->saveReceipt(a));
    ASSERT_EQ(0, db_->saveReceipt(b));
    struct Case {
        uint64_t mask;
        std::string value;
        int found;  // RECEIPT_NUM, 0 none, -1 refused
    };
    // The second value would match every row if it were pasted into the query text; expecting 0
    // shows it is compared as plain text. BY_NOT_SENT pays no heed to the value and finds 11,
    // since 12 is marked as sent. Two masks joined, or an unknown one, are refused with -1.
    const Case cases[] = {
        {ReceiptsDb::BY_FS_NUMBER, "9999'0001", 11},
        {ReceiptsDb::BY_FS_NUMBER, "9999' OR '1'='1", 0},
        {ReceiptsDb::BY_SHIFT_NUM, "8", 12},
        {ReceiptsDb::BY_SHIFT_NUM, "9", 0},
        {ReceiptsDb::BY_RECEIPT_NUM, "12", 12},
        {ReceiptsDb::BY_RECEIPT_NUM, "13", 0},
        {ReceiptsDb::BY_NOT_SENT, "anything", 11},
        {ReceiptsDb::BY_FS_NUMBER | ReceiptsDb::BY_SHIFT_NUM, "8", -1},
        {0x1, "8", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " mask " + std::to_string(c.mask));
        Receipt_new r;
        const int rc = db_->getReceiptByField(c.value, c.mask, &r);
        // A receipt number becomes the result 1, while 0 and -1 stand for themselves: 12 expects
        // 1, and a refused mask expects -1.
        EXPECT_EQ(c.found > 0 ? 1 : c.found, rc);
        if (c.found > 0) {
            EXPECT_EQ(c.found, r.RECEIPT_NUM);
            EXPECT_EQ(c.found == 11 ? 1u : 2u, r.positions.size());
        }
        // The existence check has to agree with the look-up in every case, refusals included, and
        // is called here without a third argument.
        EXPECT_EQ(c.found > 0 ? 1 : c.found, db_->isReceiptExist(c.value, c.mask, nullptr));
    }
    EXPECT_TRUE(logged("Incorrect mask!"));

    // Code 3 deletes only the receipt whose storage, shift and number match.
    Receipt_new other = a;
    // The storage and shift come from a and the number from b, so no row matches all three. The
    // call still returns 0, and both receipts stay.
    other.RECEIPT_NUM = 12;
    EXPECT_EQ(0, db_->updateReceiptsDb(&other, 3));
    EXPECT_EQ(2, db_->receiptDbSize());
    Receipt_new loaded;
    ASSERT_EQ(1, db_->getReceiptByField("12", ReceiptsDb::BY_RECEIPT_NUM, &loaded));
    EXPECT_EQ(0, db_->updateReceiptsDb(&loaded, 3));
    // Receipt b is gone together with its two lines; what remains is a, with its single position.
    EXPECT_EQ("1\n", ids());
    EXPECT_EQ("1\n", tool("SELECT ID FROM POSITIONS;"));
}

// One thread saves receipts while this one fetches, checks and marks them. At the end each must
// have been seen exactly once, with the right lines.
TEST_F(ReceiptsDbReceipts, ASaverAndTheReceiptsQueryOnTwoThreads)
{
    constexpr int kRounds = 100;
    std::atomic<bool> saving{true};
    std::atomic<int> saveFailures{0};
    // The thread only counts its failures; the checks on them are made on the main thread once it
    // has ended.
    std::thread saver([&] {
        for (int n = 1; n <= kRounds; ++n) {
            // The line count follows from the number, so the reader can work it out again:
            // receipts 1, 2 and 3 get 2, 3 and 1 lines.
            Receipt_new r = fullReceipt(n, 1 + n % 3);
            if (db_->updateReceiptsDb(&r, 0) != 0)
                ++saveFailures;
        }
        saving = false;
    });
    std::map<int, int> reported;
    int failures = 0;
    int wrongLines = 0;
    for (;;) {
        // Read before the query on purpose. Read after it, the last receipt could be saved between
        // an empty answer and the flag, and the loop would end without reporting it.
        const bool lastRound = !saving;
        Receipt_new r;
        const int rc = db_->updateReceiptsDb(&r, 2);
        if (rc < 0)
            ++failures;
        if (rc == 1) {
            ++reported[r.RECEIPT_NUM];
            const size_t lines = static_cast<size_t>(1 + r.RECEIPT_NUM % 3);
            // The size is compared first, so positions[0] is reached only when a line exists.
            // Receipt 7 must have 2 lines, the first built from 701; anything else means a receipt
            // was seen half saved or with lines of another.
            if (r.positions.size() != lines ||
                r.positions[0].goods_name != fullPosition(r.RECEIPT_NUM * 100 + 1).goods_name)
                ++wrongLines;
            r.IS_CABINET_SEND = true;
            if (db_->updateReceiptsDb(&r, 4) != 0)
                ++failures;
            // After a hit the next query follows at once, so waiting receipts are drained before
            // the loop thinks of stopping or sleeping.
            continue;
        }
        // Reached when the query found nothing or failed; the loop ends only if saving was already
        // over before that query began.
        if (lastRound)
            break;
        Platform_SleepTicks(200);  // the 2-s period; manual ticks
    }
    // Joined before the totals are read, so every save has been counted.
    saver.join();
    EXPECT_EQ(0, saveFailures.load());
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0, wrongLines);
    // With the numbers 1 to 100 as keys, a full map means each receipt was reported, and the loop
    // below rules out repeats.
    ASSERT_EQ(static_cast<size_t>(kRounds), reported.size()) << "none lost";
    for (const auto& [number, times] : reported)
        EXPECT_EQ(1, times) << "receipt " << number << " reported once";
    EXPECT_EQ(kRounds, db_->receiptDbSize());
    // The marks must have reached the table itself: no row may still count as unsent.
    EXPECT_EQ("0\n", tool("SELECT COUNT(*) FROM RECEIPTS WHERE IS_CABINET_SEND=0;"));
}

}  // namespace
