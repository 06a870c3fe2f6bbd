// The receipts store's RECEIPTS and POSITIONS rows: their columns with the
// receipt and position fields they hold, the save in one transaction, the
// loads and look-ups, and the conversion of the collected rows.
#include "receiptsDb.h"

#include "convert.h"
#include "logstore/logstore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// Per-load state of the conversion: the tax table built from the VAT columns.
struct ReadState {
    // The R_TAX columns fill slots 1 to 6 and slot 0 stays 0. Starting from zeros also gives 0 for
    // a VAT column that is missing from the row.
    unsigned long long tax[7] = {};
};

// One entry describes a column for every use: the CREATE TABLE text, the INSERT, the bound value
// and the load. Adding an entry changes all of them together, but a table that already exists is
// not altered by CREATE TABLE IF NOT EXISTS. The converters are plain function pointers, so the
// lambdas given for them must not capture anything.
struct ReceiptColumn {
    // Both SQL text and look-up key, so it must be unique within its list.
    const char* name;
    // Pasted after the name in CREATE TABLE, so it may also carry a constraint such as DEFAULT 0.
    const char* type;
    // The bound value; `date` is the receipt date text.
    std::string (*write)(const Receipt_new& r, const std::string& date);
    // Null: the column is not read back.
    void (*read)(Receipt_new& r, const std::string& v, ReadState& s);
};

// Works like ReceiptColumn, but the reader gets no ReadState because no line field is put together
// from several columns.
struct PositionColumn {
    const char* name;
    const char* type;
    std::string (*write)(const Position_new& p, const std::string& date);
    void (*read)(Position_new& p, const std::string& v);
};

// The stored 1 or 0 is what the queries compare with, as in IS_BACKUP=0.
std::string flagText(bool v) { return v ? "1" : "0"; }
// Text without a leading number reads as 0, here and in the other integer readers.
int32_t readInt(const std::string& v) { return std::atoi(v.c_str()); }
uint32_t readUint(const std::string& v) { return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)); }
uint64_t readU64(const std::string& v) { return std::strtoull(v.c_str(), nullptr, 10); }
// Nonzero numbers all count as true, so a stored 2 reads the same as 1.
bool readFlag(const std::string& v) { return std::atoi(v.c_str()) != 0; }
std::string realText(double v) { return Convert::double2str(v, 6); }
// A text that is not a number reads as 0; nothing throws.
double readReal(const std::string& v) { return static_cast<double>(std::strtold(v.c_str(), nullptr)); }

// The word `enum` is needed because Receipt_new also has a field called PAYMENT_TYPE, which hides
// the type of the same name. The entry is added even for a zero sum, and payments the receipt
// already holds stay, so a load should start from a fresh receipt.
void appendPayment(Receipt_new& r, enum Receipt_new::PAYMENT_TYPE type, uint64_t sum)
{
    r.payments.push_back(Receipt_new::Payment{type, sum});
}

// Expands to one braced ReceiptColumn entry. `field` is pasted after `r.`, so a nested path such
// as cashier.CASHIER_INN works too.
#define R_TEXT(col, field)                                                                   \
    {                                                                                        \
        col, "TEXT", [](const Receipt_new& r, const std::string&) { return r.field; },       \
            [](Receipt_new& r, const std::string& v, ReadState&) { r.field = v; }            \
    }
// The value goes out through int32_t and comes back cast to the field's own type, so enum fields
// and narrow integers can share this macro.
#define R_INT(col, field)                                                                                    \
    {                                                                                                        \
        col, "INTEGER",                                                                                      \
            [](const Receipt_new& r, const std::string&) { return std::to_string(static_cast<int32_t>(r.field)); }, \
            [](Receipt_new& r, const std::string& v, ReadState&) { r.field = static_cast<decltype(r.field)>(readInt(v)); } \
    }
// The unsigned counterpart of R_INT: a document number of 3000000000 is stored as that number,
// where the signed path would make it negative.
#define R_UINT(col, field)                                                                                    \
    {                                                                                                         \
        col, "INTEGER",                                                                                       \
            [](const Receipt_new& r, const std::string&) { return std::to_string(static_cast<uint32_t>(r.field)); }, \
            [](Receipt_new& r, const std::string& v, ReadState&) { r.field = static_cast<decltype(r.field)>(readUint(v)); } \
    }
// No narrowing in either direction, which is why the money sums use it.
#define R_U64(col, field)                                                                         \
    {                                                                                             \
        col, "INTEGER", [](const Receipt_new& r, const std::string&) { return std::to_string(r.field); }, \
            [](Receipt_new& r, const std::string& v, ReadState&) { r.field = readU64(v); }        \
    }
#define R_FLAG(col, field)                                                                     \
    {                                                                                          \
        col, "INTEGER", [](const Receipt_new& r, const std::string&) { return flagText(r.field); }, \
            [](Receipt_new& r, const std::string& v, ReadState&) { r.field = readFlag(v); }    \
    }
// Saving takes the sum straight from the receipt, but loading only collects it in ReadState.
// parseFromBaseFields hands the finished table to the receipt after the last column.
#define R_TAX(col, index)                                                                                      \
    {                                                                                                          \
        col, "INTEGER", [](const Receipt_new& r, const std::string&) { return std::to_string(r.tax_sums[index]); }, \
            [](Receipt_new&, const std::string& v, ReadState& s) { s.tax[index] = readU64(v); }                \
    }
// Saves the sum of one payment kind and restores it as one payment entry. The SQL type is a
// parameter because these columns carry a default.
#define R_PAY(col, type, kind)                                                                            \
    {                                                                                                     \
        col, type,                                                                                        \
            [](const Receipt_new& r, const std::string&) { return std::to_string(r.getPaymentSum(kind)); }, \
            [](Receipt_new& r, const std::string& v, ReadState&) { appendPayment(r, kind, readU64(v)); }  \
    }

// The list is built once, on the first call, and never changed, so pointers to its entries stay
// valid for the whole run. Its order sets the order of columns, marks and bound values alike,
// which is what keeps them matched. The row ID is left out because the database assigns it.
const std::vector<ReceiptColumn>& receiptColumnList()
{
    static const std::vector<ReceiptColumn> columns = {
        R_UINT("POS_COUNT", POS_COUNT),
        R_FLAG("SPEC_CLC_METHOD", SPEC_CLC_METHOD),
        R_FLAG("CLC_ADVANCE", CLC_ADVANCE),
        R_FLAG("CLC_CREDIT_PAY", CLC_CREDIT_PAY),
        R_U64("ADVANCE", ADVANCE),
        R_U64("CREDIT_PAY", CREDIT_PAY),
        R_U64("RECEIVED", RECEIVED),
        R_U64("DELIVERY", DELIVERY),
        {"SHIFT_NUM", "INTEGER", [](const Receipt_new& r, const std::string&) { return std::to_string(r.SHIFT_NUM); },
         [](Receipt_new& r, const std::string& v, ReadState&) {
             // A shift number below 1, or text that is not a number, loads as 1; the stored row is
             // not changed.
             r.SHIFT_NUM = readInt(v);
             if (r.SHIFT_NUM < 1)
                 r.SHIFT_NUM = 1;
         }},
        R_TEXT("FS_NUMBER", FS_NUMBER),
        R_TEXT("CASHIER_NAME", cashier.CASHIER_NAME),
        R_TEXT("CASHIER_SUR_NAME", cashier.CASHIER_SUR_NAME),
        R_TEXT("CASHIER_MID_NAME", cashier.CASHIER_MID_NAME),
        R_TEXT("CASHIER_INN", cashier.CASHIER_INN),
        R_FLAG("IS_PAID_CARD", IS_PAID_CARD),
        R_FLAG("IS_PAID_CASH", IS_PAID_CASH),
        R_TEXT("ORGANIZATION_NAME", ORGANIZATION_NAME),
        R_TEXT("CALCULATION_ADDR", CALCULATION_ADDR),
        R_TEXT("CALCULATION_PLACE", CALCULATION_PLACE),
        R_TEXT("ORGANIZATION_INN", ORGANIZATION_INN),
        R_TEXT("KKT_EMAIL", KKT_EMAIL),
        R_TEXT("KKT_REG_NUM", KKT_REG_NUM),
        R_TEXT("KKT_PLANT_NUM", KKT_PLANT_NUM),
        R_INT("CUR_TAX_SYSTEM", CUR_TAX_SYSTEM),
        {"CUR_AGENT", "INTEGER",
         [](const Receipt_new& r, const std::string&) {
             return std::to_string(static_cast<int32_t>(r.agent.getAgentType()));
         },
         [](Receipt_new& r, const std::string& v, ReadState&) {
             // The kind with its own set of fields, the values emptied.
             const int32_t id = r.agent.getId();
             // The assignment replaces the whole agent, so its id is saved before and put back
             // after.
             r.agent = Agent(static_cast<Agent::AGENT_TYPE>(readInt(v)));
             r.agent.setId(id);
         }},
        R_FLAG("OFFLINE_MODE", OFFLINE_MODE),
        R_TEXT("OFD_NAME", OFD_NAME),
        R_TEXT("OFD_INN", OFD_INN),
        R_TEXT("OFD_SERVER_ADDR", OFD_SERVER_ADDR),
        R_TEXT("OFD_SERVER_IP", OFD_SERVER_IP),
        R_TEXT("OFD_CHECK_RECEIPT_ADDR", OFD_CHECK_RECEIPT_ADDR),
        R_INT("OFD_SERVER_PORT", OFD_SERVER_PORT),
        R_UINT("FD_NUMBER", FD_NUMBER),
        R_UINT("FPD_NUMBER", FPD_NUMBER),
        R_INT("RECEIPT_NUM", RECEIPT_NUM),
        R_INT("TYPE", TYPE),
        R_TEXT("TEL_NUMBER", TEL_NUMBER),
        R_TEXT("BYER_EMAIL", BYER_EMAIL),
        R_INT("DAY", DAY),
        R_INT("MONTH", MONTH),
        R_INT("YEAR", YEAR),
        R_INT("HOURS", HOURS),
        R_INT("MINUTES", MINUTES),
        R_INT("SECONDS", SECONDS),
        {"QR_CODE", "TEXT",
         [](const Receipt_new& r, const std::string&) {
             // strnlen stops at the end of the buffer, so a code that fills it without a
             // terminator is not read past its end.
             return std::string(r.QR_CODE, ::strnlen(r.QR_CODE, Receipt_new::QR_CODE_SIZE));
         },
         [](Receipt_new& r, const std::string& v, ReadState&) {
             // The text must be shorter than the buffer to leave room for the terminator. One that
             // is too long is logged and leaves QR_CODE as it was, while the other columns still
             // load.
             if (v.size() >= Receipt_new::QR_CODE_SIZE) {
                 logERR_c(0, "PARSING RECEIPT DB: qr code len incorrect!");
                 return;
             }
             // The extra byte copies the terminating zero.
             std::memcpy(r.QR_CODE, v.c_str(), v.size() + 1);
         }},
        R_FLAG("IS_CABINET_SEND", IS_CABINET_SEND),
        R_U64("TOTAL_SUM_RECEIPT", TOTAL_SUM_RECEIPT),
        {"CASH_SUM", "INTEGER",
         [](const Receipt_new& r, const std::string&) {
             // The saved value comes from the payment list, not from the CASH_SUM field, so a sum
             // set only in that field is not stored.
             return std::to_string(r.getPaymentSum(Receipt_new::PAYMENT_CASH));
         },
         [](Receipt_new& r, const std::string& v, ReadState&) {
             // Loading fills both the field and the payment list, so a loaded receipt saved again
             // gives the same cash sum.
             r.CASH_SUM = readU64(v);
             appendPayment(r, Receipt_new::PAYMENT_CASH, r.CASH_SUM);
         }},
        {"CASHLESS_SUM", "INTEGER",
         [](const Receipt_new& r, const std::string&) {
             return std::to_string(r.getPaymentSum(Receipt_new::PAYMENT_CASHLESS));
         },
         [](Receipt_new& r, const std::string& v, ReadState&) {
             // Restored in two places for the same reason as the cash sum.
             r.CASHLESS_SUM = readU64(v);
             appendPayment(r, Receipt_new::PAYMENT_CASHLESS, r.CASHLESS_SUM);
         }},
        R_INT("TIMEZONE", TIMEZONE),
        R_FLAG("EXCESS", EXCESS),
        R_U64("TOTAL_SUM_DISPLAY", TOTAL_SUM_DISPLAY),
        R_TAX("NDS_NO", 6),
        R_TAX("NDS_0", 5),
        R_TAX("NDS_10", 2),
        R_TAX("NDS_18", 1),
        R_TAX("NDS_10_110", 4),
        R_TAX("NDS_18_118", 3),
        {"RECEIPT_CREATE_DATE", "TEXT", [](const Receipt_new&, const std::string& date) { return date; }, nullptr},
        {"PAYMENT_TYPE", "INTEGER",
         [](const Receipt_new& r, const std::string&) { return std::to_string(static_cast<int32_t>(r.PAYMENT_TYPE)); },
         [](Receipt_new& r, const std::string& v, ReadState&) { r.PAYMENT_TYPE = static_cast<uint8_t>(readUint(v)); }},
        R_TEXT("LEGAL_ENTITY_NAME", LEGAL_ENTITY_NAME),
        R_TEXT("LEGAL_ENTITY_INN", LEGAL_ENTITY_INN),
        R_TEXT("REM_ID", REM_ID),
        R_TEXT("CASHIER_TAB_NUMBER", cashier.CASHIER_TAB_NUMBER),
        // The password is not kept in this store.
        {"CASHIER_PASSWORD", "TEXT", [](const Receipt_new&, const std::string&) { return std::string(); }, nullptr},
        R_TEXT("TICKET_NUMBER", TICKET_NUMBER),
        {"IS_BACKUP", "INTEGER DEFAULT 0", [](const Receipt_new& r, const std::string&) { return flagText(r.IS_BACKUP); },
         [](Receipt_new& r, const std::string& v, ReadState&) { r.IS_BACKUP = readFlag(v); }},
        R_PAY("ADVANCE_SUM", "INTEGER DEFAULT 0", Receipt_new::PAYMENT_PREPAID),
        R_PAY("CREDIT_SUM", "INTEGER DEFAULT 0", Receipt_new::PAYMENT_CREDIT),
        R_PAY("EXCHANGE_SUM", "INTEGER DEFAULT 0", Receipt_new::PAYMENT_CONSIDERATION),
        R_TEXT("TAGS", TAGS),
    };
    return columns;
}

// `write` and `read` are names of functions from and to text. The cast brings the result of `read`
// back to the field's own type, so one reader serves fields of several widths.
#define P_COL(col, type, field, write, read)                                                   \
    {                                                                                          \
        col, type, [](const Position_new& p, const std::string&) { return write(p.field); },   \
            [](Position_new& p, const std::string& v) { p.field = static_cast<decltype(p.field)>(read(v)); } \
    }
// Serves text columns in both directions.
std::string sameText(const std::string& v) { return v; }
// The parameter type converts the field before std::to_string picks its overload, so the stored
// text does not depend on the field's exact type.
std::string intText(int32_t v) { return std::to_string(v); }
std::string uintText(uint32_t v) { return std::to_string(v); }
std::string u64Text(uint64_t v) { return std::to_string(v); }
#define P_TEXT(col, field) P_COL(col, "TEXT", field, sameText, sameText)
#define P_INT(col, field) P_COL(col, "INTEGER", field, intText, readInt)
#define P_UINT(col, field) P_COL(col, "INTEGER", field, uintText, readUint)
#define P_U64(col, field) P_COL(col, "INTEGER", field, u64Text, readU64)
#define P_FLAG(col, field) P_COL(col, "INTEGER", field, flagText, readFlag)

// Built once and kept for the whole run, like the receipt list. The owning receipt's ID is not in
// it, because the INSERT takes that from a subquery rather than from the line. AGENTS_INFO is
// saved as empty text unless clc_pl_agent is set, and RECEIPT_CREATE_DATE is written but not read
// back.
const std::vector<PositionColumn>& positionColumnList()
{
    static const std::vector<PositionColumn> columns = {
        P_TEXT("BARCODE", barcode),
        P_TEXT("GOODS_NAME", goods_name),
        P_TEXT("UNIT_NAME", unit_name),
        P_TEXT("DIRECTORY_CODE", directory_code),
        P_TEXT("GOODS_GROUP_CODE", goods_group_code),
        P_TEXT("ID_GOODS_GROUP", id_goods_group),
        P_TEXT("GOODS_CODE", goods_code),
        P_TEXT("REM_ID", rem_id),
        P_TEXT("MEASURE", measure),
        P_TEXT("DEP_NAME", dep_name),
        P_INT("ATTRIBUTES", attributes),
        P_INT("PRECISION", precision),
        P_UINT("POS_NUM", pos_num),
        P_INT("TAX_NUMBER", tax_number),
        P_FLAG("CLC_FULL_PREPAIMENT", clc_full_prepayment),
        P_FLAG("CLC_IMPREST", clc_imprest),
        P_FLAG("CLC_PREPAIMENT", clc_prepayment),
        P_FLAG("CLC_FULL_CREDIT", clc_full_credit),
        P_FLAG("CLC_CREDIT", clc_credit),
        P_U64("PREPAIMENT", prepayment),
        P_U64("CREDIT", credit),
        P_U64("GOODS_TYPE", goods_type),
        P_U64("QUANTITY", quantity),
        P_U64("POS_COST", pos_cost),
        P_U64("TOTAL_POS_SUM", total_pos_sum),
        P_U64("TAX_SUM", tax_sum),
        P_TEXT("ARTICLE", article),
        P_U64("UNIT_PRICE", unit_price),
        P_U64("POS_SUM_DISPLAY", pos_sum_display),
        {"RECEIPT_CREATE_DATE", "TEXT", [](const Position_new&, const std::string& date) { return date; }, nullptr},
        {"AGENTS_INFO", "TEXT",
         [](const Position_new& p, const std::string&) { return p.clc_pl_agent ? p.agents_info : std::string(); },
         [](Position_new& p, const std::string& v) { p.agents_info = v; }},
        P_COL("MODE", "INTEGER DEFAULT '0'", mode, intText, readInt),
        P_TEXT("MODE_VALUE", mode_value),
        P_TEXT("DISCOUNT_REM_ID", discount_rem_id),
        P_U64("DISCOUNT", discount),
        P_U64("DISCOUNT_UNIT", discount_unit),
        P_TEXT("DATA_MATRIX", data_matrix),
        P_TEXT("PRODUCT_CODE", product_code),
        P_TEXT("PRODUCT_CODE_BS64", product_code_bs64),
        P_COL("ORIGIN_COUNTRY_CODE", "TEXT NOT NULL", origin_country_code, sameText, sameText),
        P_COL("CUSTOM_ENTRY_NUM", "TEXT NOT NULL", custom_entry_num, sameText, sameText),
        P_COL("EXCISE_DUTY", "INT NOT NULL", excise_duty, uintText, readUint),
        P_COL("MARKED", "INTEGER NOT NULL", marked, flagText, readFlag),
        P_COL("ALCOHOL", "INTEGER NOT NULL", alcohol, flagText, readFlag),
        P_COL("ALC_CODE", "TEXT NOT NULL", alc_code, sameText, sameText),
        P_COL("ALC_TYPE_CODE", "TEXT NOT NULL", alc_type_code, sameText, sameText),
        P_COL("CAPACITY", "REAL NOT NULL", capacity, realText, readReal),
        P_COL("ALC_CONTENT", "REAL NOT NULL", alc_content, realText, readReal),
        P_COL("KEG", "INTEGER NOT NULL", keg, flagText, readFlag),
        P_COL("IS_SCALE_USE", "INTEGER NOT NULL", is_scale_use, flagText, readFlag),
        P_TEXT("TAGS", tags),
    };
    return columns;
}

// The index points into the vector it is given, so that vector must outlive it and must not grow.
// Both callers pass the static lists. If a name appeared twice, the first entry would win.
template <class Column>
std::unordered_map<std::string, const Column*> indexOf(const std::vector<Column>& columns)
{
    std::unordered_map<std::string, const Column*> index;
    for (const auto& c : columns)
        index.emplace(c.name, &c);
    return index;
}

// Returns null for a name outside the list. ID is such a name, so callers handle it themselves
// before or beside this look-up.
const ReceiptColumn* receiptColumn(const std::string& name)
{
    static const auto index = indexOf(receiptColumnList());
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Null has the same meaning as in receiptColumn; the ID of a line is not found here either.
const PositionColumn* positionColumn(const std::string& name)
{
    static const auto index = indexOf(positionColumnList());
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// A comma goes before each name except the first, so no trailing one has to be removed: A, B and C
// give "A,B,C".
template <class Column>
std::string columnNames(const std::vector<Column>& columns)
{
    std::string out;
    for (const auto& c : columns)
        out += std::string(out.empty() ? "" : ",") + c.name;
    return out;
}

// For n = 3 this gives "?,?,?", and for 0 an empty text.
std::string placeholders(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += i ? ",?" : "?";
    return out;
}

// Names and marks come from the same list, so their counts cannot differ. ID is not named, which
// lets AUTOINCREMENT assign it.
const std::string& insertReceiptStatement()
{
    static const std::string sql = "INSERT INTO RECEIPTS(" + columnNames(receiptColumnList()) + ") VALUES(" +
                                   placeholders(receiptColumnList().size()) + ");\n";
    return sql;
}

// The receipt row's ID inside the same transaction.
const std::string& insertPositionStatement()
{
    // SQLite keeps the last ID given by AUTOINCREMENT in SQLITE_SEQUENCE. If the receipt just
    // inserted got 41, its lines get 41 too, so this statement has to follow the receipt's INSERT
    // with no other receipt inserted in between. ID has no mark of its own, hence exactly one mark
    // per listed column.
    static const std::string sql = "INSERT INTO POSITIONS(ID," + columnNames(positionColumnList()) +
                                   ") VALUES((SELECT SEQ FROM SQLITE_SEQUENCE WHERE NAME='RECEIPTS')," +
                                   placeholders(positionColumnList().size()) + ");\n";
    return sql;
}

}  // namespace

// The receipt rows matching `where`; the end row after them ends the wait
// also when no receipt matches.
std::string ReceiptsDb::receiptRowsQuery(const std::string& where)
{
    // `where` is pasted in as SQL, so values belong in ? marks and travel separately. As the text
    // ends right before the semicolon, it may also carry ORDER BY and LIMIT, which the loaders
    // use.
    return "SELECT * FROM RECEIPTS WHERE " + where + ";" + kReceiptsEndRow;
}

// AUTOINCREMENT is needed for two reasons: the line INSERT reads SQLITE_SEQUENCE, which only such
// tables fill, and the ID of a deleted receipt is not given out again.
std::string ReceiptsDb::createReceiptsStatement()
{
    std::string sql = "CREATE TABLE IF NOT EXISTS RECEIPTS(ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : receiptColumnList())
        sql += std::string(",") + c.name + " " + c.type;
    return sql + ");";
}

// ID here is the owning receipt's ID, shared by all its lines, so it is not unique. No foreign key
// links the tables, so deleting a receipt does not remove its lines; that takes a statement of its
// own.
std::string ReceiptsDb::createPositionsStatement()
{
    std::string sql = "CREATE TABLE IF NOT EXISTS POSITIONS(ID INTEGER NOT NULL";
    for (const auto& c : positionColumnList())
        sql += std::string(",") + c.name + " " + c.type;
    return sql + ");";
}

// Names are compared exactly, including letter case. A table not listed here gives false for all
// columns.
bool ReceiptsDb::isStoreColumn(const std::string& table, const std::string& column)
{
    static const char* const kTasks[] = {"TASK_ID", "RESULT", "MESSAGE", "TYPE"};
    static const char* const kPurchase[] = {"TASK_ID", "STATUS", "NUMBER", "SHIFT", "DATE",  "SUM",    "FN",
                                            "I",       "FP",     "FD",     "PHONE", "CODE", "MESSAGE"};
    // A generic lambda, so that it accepts both arrays although their lengths differ.
    auto in = [&column](const auto& names) {
        for (const char* n : names)
            if (column == n)
                return true;
        return false;
    };
    if (table == "RECEIPTS")
        return column == "ID" || receiptColumn(column);
    if (table == "POSITIONS")
        return column == "ID" || positionColumn(column);
    if (table == "TASKS")
        return in(kTasks);
    if (table == "PURCHASE_RESULTS")
        return in(kPurchase);
    if (table == "CANCELED")
        return column == "ID";
    return false;
}

// Day, month, year, hours and minutes in that order, without seconds: day 5, month 3, year 24, 9
// hours and 7 minutes give "0503240907". A null receipt gives an empty text. It takes no lock, so
// insertRequest can call it while the store is locked.
std::string ReceiptsDb::receiptTimeCreate(Receipt_new* receipt)
{
    logDBG_c(0, "RECEIPT TIME CREATE");
    if (!receipt)
        return std::string();
    // Pads values up to 9 with a zero and leaves longer ones whole, so the text has ten characters
    // only when YEAR has at most two digits.
    auto two = [](int32_t v) { return (v <= 9 ? "0" : "") + std::to_string(v); };
    return two(receipt->DAY) + two(receipt->MONTH) + two(receipt->YEAR) + two(receipt->HOURS) + two(receipt->MINUTES);
}

namespace {

// The statements and values that insert a receipt's row and its lines.
void insertRequest(ReceiptsDb& db, Receipt_new& receipt, std::string& sql, std::vector<std::string>& binds)
{
    // Built once, so the receipt and its lines carry the same date text.
    const std::string date = db.receiptTimeCreate(&receipt);
    sql += insertReceiptStatement();
    binds.reserve(binds.size() + receiptColumnList().size() + receipt.positions.size() * positionColumnList().size());
    // Values must be added in the order of their marks: first the receipt's columns, then those of
    // each line, matching the order of the statements in `sql`.
    for (const auto& c : receiptColumnList())
        binds.push_back(c.write(receipt, date));
    logDBG_c(0, "adding positions...");
    for (const auto& p : receipt.positions) {
        // One INSERT for each line, all in the same request. A receipt without lines adds only its
        // own row.
        sql += insertPositionStatement();
        for (const auto& c : positionColumnList())
            binds.push_back(c.write(p, date));
    }
}

}  // namespace

// Saves without looking for an earlier copy; commitPurchase is the variant that checks first. The
// ID given by the database is not written back to `receipt`.
int ReceiptsDb::saveReceipt(Receipt_new& receipt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "SAVE RECEIPT");
    std::string sql;
    std::vector<std::string> binds;
    insertRequest(*this, receipt, sql, binds);
    receiptsRequest_.set(std::move(sql), std::move(binds));
    // One transaction: the receipt and all its positions, or nothing.
    if (runRequest(Runner::RECEIPTS, receiptsRequest_, true) != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    return 0;
}

// The look-up, the insert and the removal of backups run under one lock, so no other operation of
// the store can slip in between. The insert and the removal also share one transaction: the final
// receipt replaces its backup completely or not at all. A receipt that is already stored counts as
// success.
int ReceiptsDb::commitPurchase(Receipt_new& receipt, bool dropBackups)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "COMMIT PURCHASE %d", static_cast<int>(receipt.FD_NUMBER));
    // A receipt settled again (a retry, the next start) is stored once.
    flagReceiptExists = 0;
    // The document number and the storage number together identify a receipt. The backup of the
    // same purchase can carry the same pair, so backups are excluded; otherwise one would pass for
    // the final receipt and block the insert.
    if (queryRows(opIsReceiptExists,
                  std::string("SELECT ID FROM RECEIPTS WHERE IS_BACKUP=0 AND FD_NUMBER=? AND FS_NUMBER=?;") +
                      kReceiptsEndRow,
                  {std::to_string(receipt.FD_NUMBER), receipt.FS_NUMBER}) != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    std::string sql;
    std::vector<std::string> binds;
    if (!flagReceiptExists)
        insertRequest(*this, receipt, sql, binds);
    else
        logWARN_c(0, "receipt %d is stored already", static_cast<int>(receipt.FD_NUMBER));
    // Lines go first because the subquery finds them through the backup rows in RECEIPTS; once
    // those were gone it would match nothing. Neither statement has a mark, so the bound values
    // still fit. The receipt's own insert comes earlier in the same text, so it must not be
    // flagged as a backup itself.
    if (dropBackups)
        sql += "DELETE FROM POSITIONS WHERE ID IN (SELECT ID FROM RECEIPTS WHERE IS_BACKUP!=0);\n"
               "DELETE FROM RECEIPTS WHERE IS_BACKUP!=0;\n";
    // Reached when the receipt is stored already and the caller wants the backups kept.
    if (sql.empty())
        return 0;
    receiptsRequest_.set(std::move(sql), std::move(binds));
    if (runRequest(Runner::RECEIPTS, receiptsRequest_, true) != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    return 0;
}

// Takes no lock, because the methods it calls lock mutex_ themselves and a std::mutex must not be
// locked twice by one thread.
int ReceiptsDb::updateReceiptsDb(Receipt_new* receipt, int how)
{
    // Indexed by `how`, so the order must follow the cases below. Other codes return before the
    // array is used.
    static const char* const kFailures[] = {"Failed to save receipt", "Failed to load receipt",
                                            "Failed to load not sended receipt receipt", "Failed to delete receipt",
                                            "Failed to update receipt"};
    logDBG_c(0, "updateReceiptsDb");
    if (!receipt) {
        logERR_c(0, "Failed to find receipt, receipt is NULL");
        return -1;
    }
    int rc = 0;
    switch (how) {
    case 0: rc = saveReceipt(*receipt); break;
    case 1: rc = loadReceipt(receipt); break;
    case 2: rc = loadReceiptNotSended(receipt); break;
    case 3: rc = deleteReceipt(*receipt); break;
    case 4: rc = updateReciept(receipt); break;
    default: logERR_c(0, "Incorrect HOW code!"); return -1;
    }
    // Results of 0 and above pass through unchanged. For code 2 that means 1 for a loaded receipt
    // and 0 for none, while for code 1 both outcomes give 0.
    if (rc < 0) {
        logERR_c(0, "%s", kFailures[how]);
        return -1;
    }
    return rc;
}

// Writes only the IS_CABINET_SEND flag; other changes to the receipt are not stored. The row is
// chosen by ID, so the receipt should come from a load. An ID that matches no row changes nothing
// and still returns 0.
int ReceiptsDb::updateReciept(Receipt_new* receipt)
{
    if (!receipt)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "Update receipt method!");
    receiptsRequest_.set("UPDATE RECEIPTS SET IS_CABINET_SEND = ? WHERE ID = ?;",
                         {std::to_string(receipt->IS_CABINET_SEND ? 1 : 0), std::to_string(receipt->ID)});
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to update position!");
        return -1;
    }
    return 0;
}

// Needs mutex_ held. The old fields are cleared first, so an empty foundReceipt after a successful
// query means that no receipt matched.
int ReceiptsDb::selectReceipt(const std::string& where, const std::vector<std::string>& binds)
{
    foundReceipt.clear();
    const int rc = queryRows(opGetReceipt, receiptRowsQuery(where), binds);
    // Reset after success and failure alike, so the setting made by loadFirstReceipt lasts for one
    // query.
    opFindId = 0;
    return rc;
}

// The second half of a load: foundReceipt must still hold the fields from selectReceipt, as both
// lists are converted together at the end. A null countLine leaves out the log line with the field
// count, while an empty one only drops its prefix.
int ReceiptsDb::loadPositions(const std::string& id, const char* countLine, Receipt_new* receipt)
{
    foundPositions.clear();
    if (queryRows(opGetPositions, std::string("SELECT * FROM POSITIONS WHERE ID=?;") + kPositionsEndRow, {id}) !=
        0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    pauseAfterPositions();
    if (countLine)
        logDBG_c(0, "%s%sposition fields found = %d", countLine, *countLine ? " " : "",
                 static_cast<int>(foundPositions.size()));
    parseFromBaseFields(foundReceipt, foundPositions, receipt);
    return 0;
}

int ReceiptsDb::loadReceipt(Receipt_new* receipt)
{
    if (!receipt)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "get receipt by field");
    // The ID wanted is taken from the caller's receipt, which the load then fills.
    const std::string id = std::to_string(receipt->ID);
    if (selectReceipt("ID=?", {id}) != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    logDBG_c(0, "query %s", receiptsRequest_.sql.c_str());
    if (foundReceipt.empty()) {
        logERR_c(0, "This receipt not found!");
        return 0;
    }
    return loadPositions(id, "", receipt);
}

// Shared by the loaders that take the first match, which must hold mutex_. Returns 1 when a
// receipt was loaded, 0 when none matched and -1 on failure. `where` should limit the result to
// one row, since all collected fields go into the same receipt.
int ReceiptsDb::loadFirstReceipt(const char* where, const char* function, Receipt_new* receipt)
{
    const char* sep = *function ? " " : "";
    // Both are set before the query: idOfReceipt is read afterwards to find the lines, and -1
    // keeps the ID of an earlier search from being used.
    idOfReceipt = -1;
    opFindId = 1;
    if (selectReceipt(where, {}) != 0) {
        logERR_c(0, "%s%sFailed to execute query!", function, sep);
        return -1;
    }
    if (foundReceipt.empty()) {
        logDBG_c(0, "%s%sThis receipt not found!", function, sep);
        return 0;
    }
    // The 0 for success from loadPositions becomes 1 here, because 0 already means that nothing
    // was found. deleteAllPurchasesBackup relies on this to end its loop.
    return loadPositions(std::to_string(idOfReceipt), function, receipt) == 0 ? 1 : -1;
}

// Without ORDER BY, SQLite does not promise which unsent receipt comes first;
// loadReceiptNotSendedAfter is the ordered variant.
int ReceiptsDb::loadReceiptNotSended(Receipt_new* receipt)
{
    if (!receipt)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "get receipt by field");
    return loadFirstReceipt("IS_CABINET_SEND=0 AND IS_BACKUP=0 LIMIT 1", "", receipt);
}

// Lets a caller walk through the unsent receipts by passing the last ID it got: with unsent IDs 5,
// 9 and 12, passing 5 gives 9 and passing 12 gives 0 as the result. A receipt that stays unsent
// therefore does not hold up those after it.
int ReceiptsDb::loadReceiptNotSendedAfter(Receipt_new* receipt, uint64_t afterId)
{
    if (!receipt)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string where =
        "IS_CABINET_SEND=0 AND IS_BACKUP=0 AND ID > " + std::to_string(afterId) + " ORDER BY ID LIMIT 1";
    return loadFirstReceipt(where.c_str(), "", receipt);
}

// The mask is compared for equality, so a combination of several masks is refused. On refusal
// `where` is unchanged, but `binds` is already empty.
bool ReceiptsDb::selector(uint64_t mask, const std::string& value, std::string& where,
                          std::vector<std::string>& binds)
{
    binds.clear();
    if (mask == BY_FS_NUMBER)
        where = "FS_NUMBER=?";
    else if (mask == BY_SHIFT_NUM)
        where = "SHIFT_NUM=?";
    else if (mask == BY_RECEIPT_NUM)
        where = "RECEIPT_NUM=?";
    else if (mask == BY_NOT_SENT)
        where = "IS_CABINET_SEND=0 AND IS_BACKUP=0";
    else
        return false;
    // BY_NOT_SENT has no mark in its condition, so `value` is ignored; binding it would give one
    // value too many.
    if (mask != BY_NOT_SENT)
        binds.push_back(value);
    return true;
}

// Returns 1 when a receipt was loaded, 0 when none matched and -1 for a wrong mask, a null receipt
// or a failed query. The mask and the pointer are checked before the lock is taken.
int ReceiptsDb::getReceiptByField(std::string value, uint64_t mask, Receipt_new* receipt)
{
    logDBG_c(0, "get receipt by field");
    std::string where;
    std::vector<std::string> binds;
    if (!selector(mask, value, where, binds)) {
        logERR_c(0, "Incorrect mask!");
        return -1;
    }
    if (!receipt)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (selectReceipt(where, binds) != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    if (foundReceipt.empty()) {
        logERR_c(0, "This receipt not found!");
        return 0;
    }
    int id = -1;
    // Names sit at even places and values right after them, hence the step of two. The search ends
    // at the first ID.
    for (size_t i = 0; i + 1 < foundReceipt.size(); i += 2)
        if (foundReceipt[i] == "ID") {
            id = std::atoi(foundReceipt[i + 1].c_str());
            break;
        }
    if (id < 0) {
        logERR_c(0, "Failed to find receipt id for finding position!");
        return -1;
    }
    return loadPositions(std::to_string(id), nullptr, receipt) == 0 ? 1 : -1;
}

int ReceiptsDb::isReceiptExist(std::string value, uint64_t mask, Receipt_new*)
{
    logDBG_c(0, "is receipt exit");
    std::string where;
    std::vector<std::string> binds;
    if (!selector(mask, value, where, binds)) {
        logERR_c(0, "Incorrect mask!");
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is shared with commitPurchase and keeps its last value, so without this reset an
    // earlier hit would be reported again.
    flagReceiptExists = 0;
    logDBG_c(0, "query SELECT * FROM RECEIPTS WHERE %s;", where.c_str());
    const int rc = queryRows(opIsReceiptExists, receiptRowsQuery(where), binds);
    if (rc != 0) {
        logERR_c(0, "Failed to execute query!");
        return -1;
    }
    return flagReceiptExists;
}

// Takes copies of both lists, so the collected rows in the store stay as they were. Payments and
// positions are appended to what the receipt already holds, while the other fields are
// overwritten.
void ReceiptsDb::parseFromBaseFields(std::vector<std::string> receiptFields, std::vector<std::string> positionFields,
                                     Receipt_new* receipt)
{
    logDBG_c(0, "parse loaded fields");
    if (!receipt)
        return;
    logDBG_c(0, "parse receipt");
    ReadState state;
    for (size_t i = 0; i + 1 < receiptFields.size(); i += 2) {
        // ID has no entry in the column list, so it is handled before the look-up.
        if (receiptFields[i] == "ID") {
            receipt->ID = readU64(receiptFields[i + 1]);
            continue;
        }
        // Names without an entry are passed over, so a table with additional columns still loads.
        // The write-only columns have a null reader and are skipped in the same way.
        const ReceiptColumn* c = receiptColumn(receiptFields[i]);
        if (c && c->read)
            c->read(*receipt, receiptFields[i + 1], state);
    }
    // Done once after the loop, because the VAT columns arrive one by one and the receipt takes
    // the table as a whole.
    receipt->total_tax_sum_set(state.tax);

    logDBG_c(0, "parse position");
    if (positionFields.empty())
        return;
    // Every row starts from a fresh line, so a column left out of one row
    // (a NULL value) never carries the previous row's value.
    Position_new position;
    for (size_t i = 0; i + 1 < positionFields.size(); i += 2) {
        const std::string& name = positionFields[i];
        // ID is the first column of a POSITIONS row, so it marks where a new line begins. The
        // first one has no finished line before it. With two lines, the second ID stores the first
        // line.
        if (name == "ID") {
            if (i != 0) {
                receipt->positions.push_back(position);
                position = Position_new();
            }
            continue;
        }
        const PositionColumn* c = positionColumn(name);
        if (c && c->read)
            c->read(position, positionFields[i + 1]);
    }
    // No further ID follows the last line, so it is stored here.
    receipt->positions.push_back(position);
}
