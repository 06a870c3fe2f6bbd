// The receipts store's CABINET_REPORTS: the shift and money documents built
// for the cloud cabinet, each kept as its own row until the cabinet has
// answered it. The cashier's name (CP866) has a column of its own; the rest
// of the document's entry is a JSON text of this store.
#include "receiptsDb.h"

#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

// Stores each report as one CABINET_REPORTS row and rebuilds it later. Saving turns the first
// shift or money document of a report into JSON text, inserts it with its kind, uuid and cashier,
// and hands the new row id back in the Kept object. Reading walks the name and value pairs in
// foundCabinetReports and lets keepRow sort the rows by kind into two lists. deleteCabinetReport
// takes the same id to remove a row. The database methods hold mutex_ while they use the shared
// result list. The kind numbers are written into the rows, so changing one makes rows already
// stored unknown to keepRow.
constexpr int kMoneyKind = 9;
constexpr int kShiftKind = 10;

using nlohmann::json;

std::string text(const json& document)
{
    // Our own texts (dates, kinds); a stray byte is replaced, never thrown on.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The cashier is left out on purpose: the name is CP866, and the replace handler in text() would
// spoil its bytes, since JSON text is UTF-8. The member names must match those asked for in
// readShift, or stored rows stop reading.
json shiftEntry(const JSON::SHIFTS& s)
{
    // Starts as an array so that a shift without counters is written as [] and not as null.
    json counters = json::array();
    for (const JSON::COUNTERS& c : s.counters) {
        json payments = json::array();
        for (const JSON::PAYMENTS& p : c.payments)
            payments.push_back({{"type", p.type}, {"count", p.count}, {"sum", p.sum}});
        counters.push_back({{"type", c.type}, {"total", c.total}, {"payments", payments}});
    }
    return {{"shift", s.shift},
            {"number", s.number},
            {"date", s.date},
            {"type", s.type},
            {"sum_cash_begin", s.sum_cash_begin},
            {"sum_cash_end", s.sum_cash_end},
            {"count_cash_out", s.count_cash_out},
            {"count_cash_in", s.count_cash_in},
            {"counters", counters}};
}

// Counterpart of readMoney, again without the cashier, which travels in its own column.
json moneyEntry(const JSON::MONEY_DOCUMENT_REPORT& d)
{
    return {{"shift", d.shift}, {"number", d.number}, {"date", d.date}, {"type", d.type}, {"sum", d.sum}};
}

// The readers throw on a member missing or of another type; the caller
// leaves such a row out.
JSON::SHIFTS readShift(const json& j)
{
    JSON::SHIFTS s;
    s.shift = j.at("shift").get<uint64_t>();
    s.number = j.at("number").get<uint64_t>();
    s.date = j.at("date").get<std::string>();
    s.type = j.at("type").get<std::string>();
    s.sum_cash_begin = j.at("sum_cash_begin").get<uint64_t>();
    s.sum_cash_end = j.at("sum_cash_end").get<uint64_t>();
    s.count_cash_out = j.at("count_cash_out").get<uint64_t>();
    s.count_cash_in = j.at("count_cash_in").get<uint64_t>();
    // An empty array is valid and gives a shift without counters, but a missing "counters" member
    // throws and loses the whole row.
    for (const json& c : j.at("counters")) {
        JSON::COUNTERS counter;
        counter.type = c.at("type").get<std::string>();
        counter.total = c.at("total").get<uint64_t>();
        for (const json& p : c.at("payments"))
            counter.payments.push_back(
                {p.at("type").get<std::string>(), p.at("count").get<uint64_t>(), p.at("sum").get<uint64_t>()});
        s.counters.push_back(counter);
    }
    return s;
}

JSON::MONEY_DOCUMENT_REPORT readMoney(const json& j)
{
    JSON::MONEY_DOCUMENT_REPORT d;
    d.shift = j.at("shift").get<uint64_t>();
    d.number = j.at("number").get<uint64_t>();
    d.date = j.at("date").get<std::string>();
    d.type = j.at("type").get<std::string>();
    d.sum = j.at("sum").get<uint64_t>();
    return d;
}

// One row read back into its list; a row that does not read is logged and
// left out.
void keepRow(uint64_t row, int kind, const std::string& uuid, const std::string& cashier, const std::string& document,
             std::vector<ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>>& shifts,
             std::vector<ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>>& money)
{
    // With exceptions switched off, broken text gives a discarded value. The at() calls in the
    // readers then throw on it inside the try, so bad JSON and a missing member end in the same
    // catch.
    const json entry = json::parse(document, nullptr, false);
    try {
        if (kind == kShiftKind) {
            ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON> k;
            k.row = row;
            k.report.uuid = uuid;
            k.report.shifts.push_back(readShift(entry));
            k.report.shifts.back().cashier = cashier;
            // Reached only after the whole entry has been read, so a throw halfway leaves no
            // partial report in the list. The row itself stays in the table.
            shifts.push_back(k);
        } else if (kind == kMoneyKind) {
            ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON> k;
            k.row = row;
            k.report.uuid = uuid;
            k.report.documents.push_back(readMoney(entry));
            k.report.documents.back().cashier = cashier;
            money.push_back(k);
        } else {
            logERR_c(0, "%s unknown kind %d of row %llu", __func__, kind, static_cast<unsigned long long>(row));
        }
    } catch (const json::exception& e) {
        logERR_c(0, "%s unreadable row %llu: %s", __func__, static_cast<unsigned long long>(row), e.what());
    }
}

}  // namespace

// Shared insert for both kinds. It takes mutex_ itself, and std::mutex is not recursive, so the
// two overloads below must call it without holding the lock.
int ReceiptsDb::saveCabinetReport(int kind, const std::string& uuid, const std::string& cashier,
                                  const std::string& document, uint64_t& row)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    // The row's id is read on the same connection, right after its insert.
    if (runCloud(Runner::CABINET_REPORTS,
                 "INSERT INTO CABINET_REPORTS(KIND, UUID, CASHIER, DOCUMENT) VALUES (?, ?, ?, ?);"
                 " SELECT last_insert_rowid() AS ID;",
                 {std::to_string(kind), uuid, cashier, document}, __PRETTY_FUNCTION__) != 0)
        return -1;
    // The INSERT returns no columns, so the only pair expected is the name "ID" and its value, for
    // example {"ID", "7"}. With any other result, row keeps its old value.
    if (foundCabinetReports.size() != 2 || foundCabinetReports[0] != "ID")
        return -1;
    row = std::strtoull(foundCabinetReports[1].c_str(), nullptr, 10);
    return 0;
}

// A row holds one document, so only the first shift is stored; a report with none is refused
// before the database is touched. On success kept.row holds the id needed later by
// deleteCabinetReport.
int ReceiptsDb::saveCabinetReport(Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>& kept)
{
    const JSON::SHIFT_DOCUMENT_REPORT_JSON& r = kept.report;
    if (r.shifts.empty())
        return -1;
    return saveCabinetReport(kShiftKind, r.uuid, r.shifts.front().cashier, text(shiftEntry(r.shifts.front())),
                             kept.row);
}

int ReceiptsDb::saveCabinetReport(Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>& kept)
{
    const JSON::MONEY_DOCUMENT_REPORT_JSON& r = kept.report;
    if (r.documents.empty())
        return -1;
    return saveCabinetReport(kMoneyKind, r.uuid, r.documents.front().cashier, text(moneyEntry(r.documents.front())),
                             kept.row);
}

int ReceiptsDb::readCabinetReports(std::vector<Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>>& shifts,
                                   std::vector<Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>>& money)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Filled apart from the caller's lists, which are replaced only after the whole read succeeds
    // and stay as they were on failure.
    std::vector<Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>> readShifts;
    std::vector<Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>> readMoneyRows;
    const auto parse = [&] {
        // By names, a row from its ID to its DOCUMENT: a text the collector
        // skips (a cashier called "NULL") leaves only that column empty.
        std::string row, kind, uuid, cashier;
        // Names sit at even positions and values right after them, as in "ID", "7", "KIND", "10".
        // Testing i + 1 also covers an empty list without the size underflowing.
        for (size_t i = 0; i + 1 < foundCabinetReports.size(); i += 2) {
            const std::string& name = foundCabinetReports[i];
            const std::string& value = foundCabinetReports[i + 1];
            if (name == "ID") {
                row = value;
                // Clearing here keeps a skipped column from taking the value of the row before,
                // such as another document's cashier.
                kind.clear();
                uuid.clear();
                cashier.clear();
            } else if (name == "KIND") {
                kind = value;
            } else if (name == "UUID") {
                uuid = value;
            } else if (name == "CASHIER") {
                cashier = value;
            } else if (name == "DOCUMENT") {
                // DOCUMENT closes the row, so it must stay last in the SELECT: a column placed
                // after it would arrive when the row has already been kept.
                keepRow(std::strtoull(row.c_str(), nullptr, 10), std::atoi(kind.c_str()), uuid, cashier, value,
                        readShifts, readMoneyRows);
            }
        }
        return 0;
    };
    if (readCloud(Runner::CABINET_REPORTS, "SELECT ID, KIND, UUID, CASHIER, DOCUMENT FROM CABINET_REPORTS ORDER BY ID;",
                  __PRETTY_FUNCTION__, parse) != 0)
        return -1;
    shifts = std::move(readShifts);
    money = std::move(readMoneyRows);
    return 0;
}

// Takes the id from Kept::row. An id that is no longer there matches nothing, which SQLite does
// not treat as an error.
int ReceiptsDb::deleteCabinetReport(uint64_t row)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runCloud(Runner::CABINET_REPORTS, "DELETE FROM CABINET_REPORTS WHERE ID=?;", {std::to_string(row)},
                    __PRETTY_FUNCTION__);
}
