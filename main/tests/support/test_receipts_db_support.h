// The receipts store's tests: a fresh root with its log database, manual
// ticks (the store's pauses return at once), the sqlite3 tool on the store's
// file, and receipts with every field set.
#pragma once
#include "EncodeConvertor.h"
#include "log_root_test.h"
#include "platform/ticks.h"
#include "receiptsDb.h"
#include "toolrun/tool_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Gives each test a ReceiptsDb living in a temporary root, together with a second way of looking
// at what it wrote. SetUp prepares the root and the clock before the store is made, and TearDown
// undoes this in reverse. fullReceipt builds a filled receipt and takes its lines from
// fullPosition; a test can hand that to db_ and check the result either through the store or
// through the sqlite3 tool run on the same file.
class ReceiptsDbTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        // The clock goes manual before the store exists, so that a pause during its construction
        // does not wait either.
        Platform_TicksSetManual(true);
        db_ = std::make_unique<ReceiptsDb>();
    }
    void TearDown() override
    {
        // The store goes first, while the root and the manual ticks it works with are still in
        // place.
        db_.reset();
        Platform_TicksSetManual(false);
        LogRootTest::TearDown();
    }
    std::string dbPath() const { return root_.at("/Varno/receiptsDb.db"); }

    // The sqlite3 tool on the store's file: its standard output, "|" between
    // columns. The statement goes as one argument, no shell.
    std::string tool(const std::string& sql) const
    {
        std::string text;
        toolrun::CaptureTool({"sqlite3", "-batch", "-separator", "|", dbPath(), sql}, text);
        return text;
    }

    // A receipt whose every stored field holds its own value, `n` keeping
    // receipts apart; `positions` lines, each also distinct.
    static Receipt_new fullReceipt(int n, int positions)
    {
        Receipt_new r;
        const std::string k = std::to_string(n);
        // Must agree with the loop at the end, which adds exactly this many lines.
        r.POS_COUNT = positions;
        r.SPEC_CLC_METHOD = true;
        r.CLC_ADVANCE = true;
        r.CLC_CREDIT_PAY = true;
        r.ADVANCE = 101;
        r.CREDIT_PAY = 102;
        r.RECEIVED = 103;
        r.DELIVERY = 104;
        r.SHIFT_NUM = 7;
        r.FS_NUMBER = "99990000" + k;
        r.cashier.CASHIER_NAME = toCp866("Пётр");
        // The apostrophe would end an SQL string literal early, so this name survives only if the
        // store binds or escapes its values.
        r.cashier.CASHIER_SUR_NAME = toCp866("О'Брайен");
        r.cashier.CASHIER_MID_NAME = toCp866("Ильич");
        r.cashier.CASHIER_INN = "500100732259";
        r.cashier.CASHIER_TAB_NUMBER = "T-17";
        r.cashier.CASHIER_PASSWORD = "secret-digest";
        r.IS_PAID_CARD = true;
        r.IS_PAID_CASH = true;
        r.ORGANIZATION_NAME = toCp866("ООО \"Ромашка\" 'и К'");
        r.CALCULATION_ADDR = toCp866("г. Минск, ул. Ленина, 1");
        r.CALCULATION_PLACE = toCp866("Магазин №1");
        r.ORGANIZATION_INN = "7701234567";
        r.KKT_EMAIL = "kkt@example.org";
        r.KKT_REG_NUM = "0000000001012345";
        r.KKT_PLANT_NUM = "00100000012345";
        r.CUR_TAX_SYSTEM = 4;
        r.agent = Agent(Agent::COMMISION_AGENT);
        r.OFFLINE_MODE = true;
        r.OFD_NAME = "OFD 'One'";
        r.OFD_INN = "7704211201";
        r.OFD_SERVER_ADDR = "ofd.example.org";
        r.OFD_SERVER_IP = "10.0.0.7";
        r.OFD_CHECK_RECEIPT_ADDR = "check.example.org";
        r.OFD_SERVER_PORT = 21101;
        // The same for every n, like the shift and the date: a test that tells receipts apart by
        // these sets them itself.
        r.FD_NUMBER = 345;
        // Above 2147483647, so passing through a signed 32-bit integer would change it.
        r.FPD_NUMBER = 3000000001u;
        r.RECEIPT_NUM = n;
        r.TYPE = Receipt_new::RETURN;
        r.TEL_NUMBER = "+375291234567";
        r.BYER_EMAIL = "buyer@example.org";
        // One-digit parts show whether padding is added or lost on the way.
        r.DAY = 5;
        r.MONTH = 3;
        r.YEAR = 26;
        r.HOURS = 9;
        r.MINUTES = 8;
        r.SECONDS = 59;
        // Agrees with the fields around it: 5.3.26 09:08, document 345, FPD_NUMBER, and the total
        // 1234 as 12.34.
        r.qr_code_set("t=20260305T0908&s=12.34&fn=9999&i=345&fp=3000000001&n=2");
        r.IS_CABINET_SEND = false;
        r.TOTAL_SUM_RECEIPT = 1234;
        // The amounts differ to tell the kinds apart and do not balance: they add up to 1015, not
        // 1234.
        r.payments = {{Receipt_new::PAYMENT_CASH, 201},
                      {Receipt_new::PAYMENT_CASHLESS, 202},
                      {Receipt_new::PAYMENT_PREPAID, 203},
                      {Receipt_new::PAYMENT_CREDIT, 204},
                      {Receipt_new::PAYMENT_CONSIDERATION, 205}};
        // Repeats the cash entry of payments, as the next line does the cashless one.
        r.CASH_SUM = 201;
        r.CASHLESS_SUM = 202;
        r.TIMEZONE = 3;
        r.EXCESS = true;
        r.TOTAL_SUM_DISPLAY = 1235;
        // Gives 301 to 306 under keys 1 to 6, the range tax_number has in the lines.
        for (int t = 1; t <= 6; ++t)
            r.tax_sums[t] = 300 + static_cast<unsigned long long>(t);
        r.PAYMENT_TYPE = 2;
        r.LEGAL_ENTITY_NAME = toCp866("ИП Иванов");
        r.LEGAL_ENTITY_INN = "123456789012";
        r.REM_ID = "rem-" + k;
        r.TICKET_NUMBER = "TK-" + k;
        r.IS_BACKUP = false;
        r.TAGS = "receipt tags '" + k + "'";
        for (int p = 1; p <= positions; ++p)
            r.positions.push_back(fullPosition(n * 100 + p));
        return r;
    }

    // Depends on n alone, so a second call with the same n gives the expected values; n must not
    // be negative, as the unsigned casts would wrap.
    static Position_new fullPosition(int n)
    {
        Position_new p;
        const std::string k = std::to_string(n);
        p.barcode = "460" + k;
        p.goods_name = toCp866("Сок 'Добрый' №" + k);
        p.unit_name = toCp866("шт");
        p.directory_code = "dir" + k;
        p.goods_group_code = "grp" + k;
        p.id_goods_group = "idg" + k;
        p.goods_code = "gc" + k;
        p.rem_id = "prem" + k;
        p.measure = "m" + k;
        p.dep_name = toCp866("Отдел ") + k;
        // Each number is n plus an offset of its own, so swapped columns show: for n = 101 this is
        // 102 and precision 103.
        p.attributes = n + 1;
        p.precision = n + 2;
        p.pos_num = static_cast<uint32_t>(n + 3);
        // Stays within 1 to 6: 101 gives 6, 102 gives 1.
        p.tax_number = static_cast<uint8_t>(n % 6 + 1);
        // Neighbouring flags alternate, so a shift by one column shows.
        p.clc_full_prepayment = true;
        p.clc_imprest = false;
        p.clc_prepayment = true;
        p.clc_full_credit = false;
        p.clc_credit = true;
        p.prepayment = static_cast<uint64_t>(n) + 4;
        p.credit = static_cast<uint64_t>(n) + 5;
        p.goods_type = 64;
        p.quantity = static_cast<uint64_t>(n) + 6;
        p.pos_cost = static_cast<uint64_t>(n) + 7;
        p.total_pos_sum = static_cast<uint64_t>(n) + 8;
        p.tax_sum = static_cast<uint64_t>(n) + 9;
        p.article = "ART'" + k;
        p.unit_price = static_cast<uint64_t>(n) + 10;
        p.pos_sum_display = static_cast<uint64_t>(n) + 11;
        p.clc_pl_agent = true;
        p.agents_info = "agents " + k;
        p.mode = 2;
        p.mode_value = "mv" + k;
        p.discount_rem_id = "drem" + k;
        p.discount = static_cast<uint64_t>(n) + 12;
        p.discount_unit = static_cast<uint64_t>(n) + 13;
        p.data_matrix = "010460" + k;
        p.product_code = "pc" + k;
        p.product_code_bs64 = "cGM=" + k;
        p.origin_country_code = "112";
        p.custom_entry_num = "cen" + k;
        p.excise_duty = static_cast<uint32_t>(n) + 14;
        p.marked = true;
        p.alcohol = true;
        p.alc_code = "alc" + k;
        p.alc_type_code = "at" + k;
        // Halves and quarters are exact in binary floating point, so they can be compared for
        // equality after a round trip.
        p.capacity = 0.5 + n;
        p.alc_content = 40.25;
        p.keg = true;
        p.is_scale_use = true;
        // SQLite takes a double-quoted word for a column if one has that name, so a value quoted
        // that way would not come back as this text.
        p.tags = "TAGS";  // a value equal to a column name
        return p;
    }

    // Null until SetUp ends and again once TearDown begins.
    std::unique_ptr<ReceiptsDb> db_;
};
