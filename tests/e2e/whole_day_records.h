// The day's records as the peers hold them (fnsim's archive, the core's
// answers kept by the day, ofdsim's acknowledgements, cabsim's documents),
// and their matching: pure functions over what was read, each returning one
// line per document missing, extra or different, named by its number and
// by what the day made it for.
#pragma once
#include "fnsim/model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace day_records {

using Problems = std::vector<std::string>;

// A number as the records give it: a JSON number or a text of up to 19
// digits; 0 for anything else.
inline uint64_t NumberOf(const nlohmann::json& v)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        return static_cast<uint64_t>(std::max<int64_t>(0, v.get<int64_t>()));
    if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().size() < 20 &&
        v.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
        return std::stoull(v.get<std::string>());
    return 0;
}

// Document types and receipt operations as the storage module numbers them.
constexpr int kRegistration = 1;
constexpr int kShiftOpening = 2;
constexpr int kReceipt = 3;
constexpr int kShiftClosing = 5;
constexpr int kSale = 1;
constexpr int kReturn = 2;

// One fiscal document as one record holds it; what the record does not
// give stays 0 (the core's answer gives no document type).
struct Document {
    uint32_t fd = 0;
    int type = 0;
    int operation = 0;
    uint32_t sign = 0;
    uint32_t shift = 0;
    uint32_t number = 0;
    uint64_t total = 0;
    std::map<std::string, uint64_t> payments;  // the sums not zero, by the cabinet's names
    bool confirmed = false;                    // the module took the OFD's receipt
    std::vector<unsigned> tags;                // the tag numbers, in order
};

// A document the day makes, in the order the steps make them.
struct Expected {
    std::string name;
    int type = 0;
    int operation = 0;
    bool external = false;  // a purchase the cabinet handed out
};

// What the steps that ran make: the registration (3), the shift's opening
// (4), sale 1 (5), sale 2 and its return (6), sales 3 and 4 (7), the
// external purchase (8), the shift's closing (9).
inline std::vector<Expected> ExpectedDocuments(const std::vector<int>& steps)
{
    std::vector<Expected> out;
    for (int s : steps) {
        switch (s) {
        case 3: out.push_back({"registration", kRegistration, 0, false}); break;
        case 4: out.push_back({"shift opening", kShiftOpening, 0, false}); break;
        case 5: out.push_back({"sale 1", kReceipt, kSale, false}); break;
        case 6:
            out.push_back({"sale 2", kReceipt, kSale, false});
            out.push_back({"return of sale 2", kReceipt, kReturn, false});
            break;
        case 7:
            out.push_back({"sale 3", kReceipt, kSale, false});
            out.push_back({"sale 4", kReceipt, kSale, false});
            break;
        case 8: out.push_back({"external purchase", kReceipt, kSale, true}); break;
        case 9: out.push_back({"shift closing", kShiftClosing, 0, false}); break;
        default: break;
        }
    }
    return out;
}

// "FD 6 (sale 3)": the day numbers its documents from 1 on a new module.
inline std::string NameOf(const std::vector<Expected>& expected, uint32_t fd)
{
    std::string name = "FD " + std::to_string(fd);
    if (fd >= 1 && fd <= expected.size())
        name += " (" + expected[fd - 1].name + ")";
    return name;
}

inline std::string KindOf(int type, int operation)
{
    switch (type) {
    case kRegistration: return "a registration";
    case kShiftOpening: return "a shift opening";
    case kShiftClosing: return "a shift closing";
    case kReceipt: return "a receipt of operation " + std::to_string(operation);
    default: return "a document of type " + std::to_string(type);
    }
}

template <typename T, typename Key>
std::map<uint32_t, std::vector<const T*>> ByFd(const std::vector<T>& records, Key key)
{
    std::map<uint32_t, std::vector<const T*>> out;
    for (const T& r : records)
        out[key(r)].push_back(&r);
    return out;
}

inline std::string Join(const std::vector<unsigned>& tags)
{
    std::string out;
    for (unsigned t : tags)
        out += (out.empty() ? "" : " ") + std::to_string(t);
    return out;
}

inline std::string Payments(const std::map<std::string, uint64_t>& payments)
{
    std::string out;
    for (const auto& p : payments)
        out += (out.empty() ? "" : " ") + p.first + " " + std::to_string(p.second);
    return out.empty() ? "none" : out;
}

// The archive holds the day's documents, numbered from 1, each of the kind
// its step makes, and nothing else.
inline Problems MatchArchive(const std::vector<Expected>& expected, const std::vector<Document>& archive)
{
    Problems out;
    const auto byFd = ByFd(archive, [](const Document& d) { return d.fd; });
    for (uint32_t fd = 1; fd <= expected.size(); ++fd) {
        const Expected& e = expected[fd - 1];
        const auto it = byFd.find(fd);
        if (it == byFd.end()) {
            out.push_back("the archive lacks " + NameOf(expected, fd));
            continue;
        }
        const Document& d = *it->second.front();
        if (it->second.size() > 1)
            out.push_back("the archive holds " + NameOf(expected, fd) + " " + std::to_string(it->second.size()) +
                          " times");
        if (d.type != e.type || (e.type == kReceipt && d.operation != e.operation))
            out.push_back(NameOf(expected, fd) + " is " + KindOf(d.type, d.operation) + ", not " +
                          KindOf(e.type, e.operation));
    }
    for (const auto& f : byFd)
        if (f.first < 1 || f.first > expected.size())
            out.push_back("the archive holds FD " + std::to_string(f.first) + ", " +
                          KindOf(f.second.front()->type, f.second.front()->operation) + ", that no step made");
    return out;
}

// The core's "GET_DOC_FROM_FS" 0 gives each archive document with the same
// tags and the same numbers, sign, sums and payments.
inline Problems MatchFromFs(const std::vector<Expected>& expected, const std::vector<Document>& archive,
                            const std::vector<Document>& fromFs)
{
    Problems out;
    const auto given = ByFd(fromFs, [](const Document& d) { return d.fd; });
    for (const Document& a : archive) {
        const std::string name = NameOf(expected, a.fd);
        const auto it = given.find(a.fd);
        if (it == given.end()) {
            out.push_back("GET_DOC_FROM_FS lacks " + name);
            continue;
        }
        if (it->second.size() > 1)
            out.push_back("GET_DOC_FROM_FS gives " + name + " " + std::to_string(it->second.size()) + " times");
        const Document& f = *it->second.front();
        if (f.tags != a.tags)
            out.push_back(name + ": GET_DOC_FROM_FS gives the tags " + Join(f.tags) + ", the archive " + Join(a.tags));
        const auto differs = [&](const char* what, uint64_t core, uint64_t module) {
            if (core != module)
                out.push_back(name + ": GET_DOC_FROM_FS gives the " + what + " " + std::to_string(core) +
                              ", the archive " + std::to_string(module));
        };
        differs("fiscal sign", f.sign, a.sign);
        differs("shift", f.shift, a.shift);
        differs("receipt number", f.number, a.number);
        differs("operation", static_cast<uint64_t>(f.operation), static_cast<uint64_t>(a.operation));
        differs("total", f.total, a.total);
        if (f.payments != a.payments)
            out.push_back(name + ": GET_DOC_FROM_FS gives the payments " + Payments(f.payments) + ", the archive " +
                          Payments(a.payments));
    }
    for (const auto& g : given) {
        bool known = false;
        for (const Document& a : archive)
            known = known || a.fd == g.first;
        if (!known)
            out.push_back("GET_DOC_FROM_FS gives FD " + std::to_string(g.first) + ", which the archive lacks");
    }
    return out;
}

// ofdsim acknowledged each archive document once, and the module took each
// acknowledgement; it acknowledged nothing else.
inline Problems MatchOfd(const std::vector<Expected>& expected, const std::vector<Document>& archive,
                         const std::vector<uint32_t>& acknowledged)
{
    Problems out;
    std::map<uint32_t, unsigned> count;
    for (uint32_t fd : acknowledged)
        ++count[fd];
    for (const Document& a : archive) {
        const std::string name = NameOf(expected, a.fd);
        const unsigned n = count.count(a.fd) ? count[a.fd] : 0;
        if (n == 0)
            out.push_back("ofdsim acknowledged no message of " + name);
        else if (n > 1)
            out.push_back("ofdsim acknowledged " + name + " " + std::to_string(n) + " times");
        if (!a.confirmed)
            out.push_back("the archive holds no OFD receipt for " + name);
        count.erase(a.fd);
    }
    for (const auto& c : count)
        out.push_back("ofdsim acknowledged document " + std::to_string(c.first) + ", which the archive lacks");
    return out;
}

// One purchase document of cabsim's records.
struct Purchase {
    uint32_t fd = 0;
    uint32_t sign = 0;
    uint32_t shift = 0;
    uint32_t number = 0;
    uint64_t total = 0;
    std::string type;  // "SALE", "REFUND", ...
    std::map<std::string, uint64_t> payments;
    std::string remId;
};

inline std::string CabinetType(int operation)
{
    static const char* const kTypes[] = {"SALE", "REFUND", "OUTFLOW", "OUTFLOW_REFUND"};
    return operation >= 1 && operation <= 4 ? kTypes[operation - 1] : "operation " + std::to_string(operation);
}

// The cabinet holds one purchase document per receipt of the archive, with
// its fiscal sign, numbers, sums and payments; the external purchase with
// the cabinet's rem_id, the others without one.
inline Problems MatchPurchases(const std::vector<Expected>& expected, const std::vector<Document>& archive,
                               const std::vector<Purchase>& purchases)
{
    Problems out;
    auto byFd = ByFd(purchases, [](const Purchase& p) { return p.fd; });
    for (const Document& a : archive) {
        if (a.type != kReceipt)
            continue;
        const std::string name = NameOf(expected, a.fd);
        const auto it = byFd.find(a.fd);
        if (it == byFd.end()) {
            out.push_back("the cabinet holds no purchase document of " + name);
            continue;
        }
        if (it->second.size() > 1)
            out.push_back("the cabinet holds " + std::to_string(it->second.size()) + " purchase documents of " + name);
        const Purchase& p = *it->second.front();
        const auto differs = [&](const char* what, uint64_t cabinet, uint64_t module) {
            if (cabinet != module)
                out.push_back(name + ": the cabinet's " + what + " is " + std::to_string(cabinet) + ", the archive's " +
                              std::to_string(module));
        };
        differs("fiscal sign", p.sign, a.sign);
        differs("shift", p.shift, a.shift);
        differs("receipt number", p.number, a.number);
        differs("total", p.total, a.total);
        if (p.type != CabinetType(a.operation))
            out.push_back(name + ": the cabinet's type is " + p.type + ", the archive's " + CabinetType(a.operation));
        if (p.payments != a.payments)
            out.push_back(name + ": the cabinet's payments are " + Payments(p.payments) + ", the archive's " +
                          Payments(a.payments));
        const bool external = a.fd >= 1 && a.fd <= expected.size() && expected[a.fd - 1].external;
        if (external && p.remId.empty())
            out.push_back(name + ": the cabinet's purchase document has no rem_id");
        if (!external && !p.remId.empty())
            out.push_back(name + ": the cabinet's purchase document has the rem_id " + p.remId);
        byFd.erase(it);
    }
    for (const auto& b : byFd)
        out.push_back("the cabinet holds a purchase document of FD " + std::to_string(b.first) +
                      ", no receipt of the archive");
    return out;
}

// A shift or money document of cabsim's records (sums in kopecks).
struct CabinetDocument {
    std::string type;  // "OPEN_SHIFT", "CLOSE_SHIFT", "MONEY_IN", "MONEY_OUT"
    uint32_t shift = 0;
    uint64_t sum = 0;        // money documents
    nlohmann::json counters; // the closing's "counters"
    uint64_t cashEnd = 0, cashIn = 0, cashOut = 0;  // the closing's
};

// The cabinet holds one opening and one closing document per shift the
// archive opened and closed, and nothing else of that kind.
inline Problems MatchShifts(const std::vector<Expected>& expected, const std::vector<Document>& archive,
                            const std::vector<CabinetDocument>& shifts)
{
    Problems out;
    std::map<std::pair<std::string, uint32_t>, unsigned> held;
    for (const CabinetDocument& s : shifts)
        ++held[{s.type, s.shift}];
    for (const Document& a : archive) {
        if (a.type != kShiftOpening && a.type != kShiftClosing)
            continue;
        const std::pair<std::string, uint32_t> key{a.type == kShiftOpening ? "OPEN_SHIFT" : "CLOSE_SHIFT", a.shift};
        const unsigned n = held.count(key) ? held[key] : 0;
        if (n != 1)
            out.push_back("the cabinet holds " + std::to_string(n) + " " + key.first + " documents of shift " +
                          std::to_string(a.shift) + ", " + NameOf(expected, a.fd));
        held.erase(key);
    }
    for (const auto& h : held)
        out.push_back("the cabinet holds " + h.first.first + " of shift " + std::to_string(h.first.second) +
                      ", which the archive lacks");
    return out;
}

// Rubles as the core's counters give them, in kopecks.
inline uint64_t Kopecks(const nlohmann::json& rubles)
{
    return rubles.is_number() ? static_cast<uint64_t>(std::llround(rubles.get<double>() * 100)) : 0;
}

// What one shift made: receipts by operation (counts, totals, sums by
// payment) and the cash moved in and out (the cabinet's money documents).
struct ShiftTotals {
    uint32_t shift = 0;
    bool closed = false;
    std::map<int, uint64_t> receipts, totals;
    std::map<int, std::map<std::string, uint64_t>> payments;
    uint64_t cashIns = 0, cashInSum = 0, cashOuts = 0, cashOutSum = 0;
};

// The totals of the archive's last shift.
inline ShiftTotals LastShift(const std::vector<Document>& archive, const std::vector<CabinetDocument>& cabinet)
{
    ShiftTotals t;
    for (const Document& a : archive)
        if (a.type == kShiftOpening)
            t.shift = a.shift;
    for (const Document& a : archive) {
        if (a.shift != t.shift)
            continue;
        t.closed = t.closed || a.type == kShiftClosing;
        if (a.type != kReceipt)
            continue;
        ++t.receipts[a.operation];
        t.totals[a.operation] += a.total;
        for (const auto& p : a.payments)
            t.payments[a.operation][p.first] += p.second;
    }
    for (const CabinetDocument& c : cabinet) {
        if (c.shift != t.shift)
            continue;
        if (c.type == "MONEY_IN") {
            ++t.cashIns;
            t.cashInSum += c.sum;
        } else if (c.type == "MONEY_OUT") {
            ++t.cashOuts;
            t.cashOutSum += c.sum;
        }
    }
    return t;
}

// The core's counters ("COUNTERS_GET") hold the archive's last shift: while
// it is open, its receipts' sums by operation and payment and the counts of
// receipts and cash movements; once closed, the Z report's data (receipts
// and cash movements by count and sum, the drawer's cash). The cabinet's
// closing document names the same sums and cash movements.
inline Problems MatchCounters(const std::vector<Document>& archive, const nlohmann::json& counters,
                              const std::vector<CabinetDocument>& cabinet)
{
    Problems out;
    const ShiftTotals t = LastShift(archive, cabinet);
    const auto at = [&](const char* group, const char* member) {
        if (!counters.contains(group) || !counters[group].contains(member))
            return nlohmann::json();
        return counters[group][member];
    };
    const auto count = [&](const char* group, const char* member, uint64_t want, const std::string& what) {
        const nlohmann::json got = at(group, member);
        if (!got.is_number_unsigned() || got.get<uint64_t>() != want)
            out.push_back(std::string("COUNTERS_GET ") + group + "." + member + " is " + got.dump() + ", " + what +
                          " " + std::to_string(want));
    };
    const auto sum = [&](const char* group, const char* member, uint64_t want, const std::string& what) {
        const nlohmann::json got = at(group, member);
        if (!got.is_number() || Kopecks(got) != want)
            out.push_back(std::string("COUNTERS_GET ") + group + "." + member + " is " + got.dump() + ", " + what +
                          " " + std::to_string(want) + " kopecks");
    };
    const auto at0 = [](const std::map<int, uint64_t>& m, int k) { return m.count(k) ? m.at(k) : 0; };
    const auto paid = [&](int operation, const char* payment) {
        const auto op = t.payments.find(operation);
        if (op == t.payments.end() || !op->second.count(payment))
            return uint64_t{0};
        return op->second.at(payment);
    };
    const std::string shift = "shift " + std::to_string(t.shift);
    if (!t.closed) {
        sum("SALE_SUMS", "CASH", paid(kSale, "CASH"), "the archive's cash sales of " + shift + " make");
        sum("SALE_SUMS", "CARD", paid(kSale, "CASHLESS"), "the archive's card sales of " + shift + " make");
        sum("RET_SUMS", "CASH", paid(kReturn, "CASH"), "the archive's cash returns of " + shift + " make");
        sum("RET_SUMS", "CARD", paid(kReturn, "CASHLESS"), "the archive's card returns of " + shift + " make");
        count("REC_CNTS", "SALE", at0(t.receipts, kSale), "the archive's sales of " + shift);
        count("REC_CNTS", "RET", at0(t.receipts, kReturn), "the archive's returns of " + shift);
        count("REC_CNTS", "INSERT", t.cashIns, "the cabinet's cash-ins of " + shift);
        count("REC_CNTS", "RESERVE", t.cashOuts, "the cabinet's cash-outs of " + shift);
        return out;
    }
    count("X_Z_DATA", "SALE_CNT", at0(t.receipts, kSale), "the archive's sales of " + shift);
    sum("X_Z_DATA", "SALE_SUM", at0(t.totals, kSale), "the archive's sales of " + shift + " make");
    count("X_Z_DATA", "RET_CNT", at0(t.receipts, kReturn), "the archive's returns of " + shift);
    sum("X_Z_DATA", "RET_SUM", at0(t.totals, kReturn), "the archive's returns of " + shift + " make");
    count("X_Z_DATA", "INSERT_CNT", t.cashIns, "the cabinet's cash-ins of " + shift);
    sum("X_Z_DATA", "INSERT_SUM", t.cashInSum, "the cabinet's cash-ins of " + shift + " make");
    count("X_Z_DATA", "RESERVE_CNT", t.cashOuts, "the cabinet's cash-outs of " + shift);
    sum("X_Z_DATA", "RESERVE_SUM", t.cashOutSum, "the cabinet's cash-outs of " + shift + " make");
    for (const CabinetDocument& c : cabinet) {
        if (c.type != "CLOSE_SHIFT" || c.shift != t.shift)
            continue;
        const std::string closing = "the cabinet's closing of " + shift;
        for (const auto& g : {std::pair<int, const char*>{kSale, "SALE"}, {kReturn, "REFUND"}}) {
            for (const char* payment : {"CASH", "CASHLESS"}) {
                uint64_t named = 0;
                for (const nlohmann::json& k : c.counters)
                    if (k.value("type", "") == g.second)
                        for (const nlohmann::json& p : k.value("payments", nlohmann::json::array()))
                            if (p.value("type", "") == payment)
                                named = NumberOf(p.value("sum", nlohmann::json()));
                if (named != paid(g.first, payment))
                    out.push_back(closing + " names " + g.second + " " + payment + " " + std::to_string(named) +
                                  ", the archive " + std::to_string(paid(g.first, payment)));
            }
        }
        if (c.cashIn != t.cashIns || c.cashOut != t.cashOuts)
            out.push_back(closing + " counts " + std::to_string(c.cashIn) + " cash-ins and " +
                          std::to_string(c.cashOut) + " cash-outs, the cabinet holds " + std::to_string(t.cashIns) +
                          " and " + std::to_string(t.cashOuts));
        const nlohmann::json drawer = at("X_Z_DATA", "CASH_IN_DRAWER");
        if (!drawer.is_number() || Kopecks(drawer) != c.cashEnd)
            out.push_back(closing + " leaves " + std::to_string(c.cashEnd) + " kopecks in the drawer, COUNTERS_GET " +
                          drawer.dump());
    }
    return out;
}

// "185.50" in kopecks; false for another text.
inline bool PrintedKopecks(const std::string& text, uint64_t& out)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.size() != dot + 3 ||
        text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    out = std::stoull(text.substr(0, dot)) * 100 + std::stoull(text.substr(dot + 1));
    return true;
}

// The Z report's page holds the core's Z report data ("COUNTERS_GET"
// X_Z_DATA): the receipts and cash movements made, by count and sum, and
// the cash in the drawer.
inline Problems MatchZReport(const std::string& page, const nlohmann::json& counters)
{
    Problems out;
    const nlohmann::json z = counters.value("X_Z_DATA", nlohmann::json::object());
    struct Line {
        const char* printed;
        const char* count;
        const char* sum;
    };
    static const Line kLines[] = {{"ПРИХОД", "SALE_CNT", "SALE_SUM"},
                                  {"ВОЗВРАТ ПРИХОДА", "RET_CNT", "RET_SUM"},
                                  {"ВНЕСЕНИЕ", "INSERT_CNT", "INSERT_SUM"},
                                  {"ИЗЪЯТИЕ", "RESERVE_CNT", "RESERVE_SUM"}};
    const size_t section = page.find("ОФОРМЛЕННЫЕ ЧЕКИ");
    if (section == std::string::npos)
        out.push_back("the Z report's page has no section of the receipts made");
    std::istringstream in(section == std::string::npos ? std::string() : page.substr(section));
    std::map<std::string, std::pair<uint64_t, uint64_t>> printed;
    const std::regex line("^ *(.*[^ ]) +\\*([0-9]+) +([0-9]+\\.[0-9][0-9]) *$");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        uint64_t kopecks = 0;
        if (std::regex_match(text, m, line) && PrintedKopecks(m[3], kopecks) && !printed.count(m[1]))
            printed[m[1]] = {std::stoull(m[2]), kopecks};
    }
    for (const Line& l : kLines) {
        const auto it = printed.find(l.printed);
        const uint64_t count = NumberOf(z.value(l.count, nlohmann::json()));
        const uint64_t sum = Kopecks(z.value(l.sum, nlohmann::json()));
        if (it == printed.end())
            out.push_back(std::string("the Z report's page has no line ") + l.printed);
        else if (it->second != std::make_pair(count, sum))
            out.push_back(std::string("the Z report's page prints ") + l.printed + " *" +
                          std::to_string(it->second.first) + " " + std::to_string(it->second.second) +
                          ", COUNTERS_GET X_Z_DATA " + std::to_string(count) + " " + std::to_string(sum));
    }
    std::smatch m;
    uint64_t drawer = 0;
    const uint64_t want = Kopecks(z.value("CASH_IN_DRAWER", nlohmann::json()));
    if (!std::regex_search(page, m, std::regex("СУММА В КАССЕ +([0-9]+\\.[0-9][0-9])")) ||
        !PrintedKopecks(m[1], drawer) || drawer != want)
        out.push_back("the Z report's page prints the cash in the drawer " + (m.empty() ? "nowhere" : m[1].str()) +
                      ", COUNTERS_GET X_Z_DATA.CASH_IN_DRAWER " + std::to_string(want) + " kopecks");
    return out;
}

// The page of the printed pages (name, text) that closes with the
// document's number and fiscal sign ("ФД 9  ФП 3888896073"); "" for none.
inline std::string PageOf(const std::vector<std::pair<std::string, std::string>>& pages, const Document& doc)
{
    // The page prints the sign in its ten digits, zeros in front.
    const std::regex mark("ФД " + std::to_string(doc.fd) + " +ФП 0*" + std::to_string(doc.sign) + "\\b");
    for (const auto& page : pages)
        if (std::regex_search(page.second, mark))
            return page.second;
    return std::string();
}

// One operation a terminal's journal holds.
struct Charge {
    std::string terminal;  // the journal's name
    enum Kind { Payment, Refund, Cancel } kind = Payment;
    uint64_t amount = 0;  // kopecks
    std::string rrn;
};

// One row of the register's slip store.
struct SlipRow {
    std::string rrn;
    std::string pan;
    uint32_t shift = 0;
};

// The terminals charged each card receipt of the archive and nothing else:
// each payment a sale's card sum, each refund or cancellation a return's;
// each payment has one slip row of its RRN with the card number masked and
// the receipt's shift.
inline Problems MatchCharges(const std::vector<Expected>& expected, const std::vector<Document>& archive,
                             const std::vector<Charge>& charges, const std::vector<SlipRow>& slips)
{
    Problems out;
    std::vector<const Charge*> left;
    for (const Charge& c : charges)
        left.push_back(&c);
    for (const Document& a : archive) {
        if (a.type != kReceipt || !a.payments.count("CASHLESS"))
            continue;
        const uint64_t sum = a.payments.at("CASHLESS");
        const bool payment = a.operation == kSale;
        const auto it = std::find_if(left.begin(), left.end(), [&](const Charge* c) {
            return c->amount == sum && (c->kind == Charge::Payment) == payment;
        });
        const std::string name = NameOf(expected, a.fd);
        if (it == left.end()) {
            out.push_back(name + (payment ? " was paid " : " gave back ") + std::to_string(sum) +
                          " by card, which no terminal " + (payment ? "charged" : "refunded"));
            continue;
        }
        const Charge& c = **it;
        left.erase(it);
        if (c.kind != Charge::Payment)
            continue;
        unsigned rows = 0;
        for (const SlipRow& s : slips) {
            if (s.rrn != c.rrn)
                continue;
            ++rows;
            size_t run = 0, longest = 0;
            for (char ch : s.pan)
                longest = std::max(longest, run = std::isdigit(static_cast<unsigned char>(ch)) ? run + 1 : 0);
            if (longest > 6)
                out.push_back(name + ": the slip of RRN " + c.rrn + " keeps the card number unmasked");
            if (s.shift != a.shift)
                out.push_back(name + ": the slip of RRN " + c.rrn + " names shift " + std::to_string(s.shift) +
                              ", the receipt " + std::to_string(a.shift));
        }
        if (rows != 1)
            out.push_back(name + ": " + std::to_string(rows) + " slip rows of RRN " + c.rrn);
    }
    for (const Charge* c : left)
        out.push_back(c->terminal + (c->kind == Charge::Payment ? " charged " : " gave back ") +
                      std::to_string(c->amount) + " (RRN " + c->rrn + ") for no card receipt of the archive");
    return out;
}

// ---- the readers ----

inline uint64_t LittleEndian(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = std::min<size_t>(n, 8); i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

inline uint64_t BigEndian(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i)
        v = v << 8 | p[i];
    return v;
}

// The cabinet's name of a payment tag.
inline const char* PaymentOf(unsigned tag)
{
    switch (tag) {
    case 1031: return "CASH";
    case 1081: return "CASHLESS";
    case 1215: return "PREPAID";
    case 1216: return "CREDIT";
    case 1217: return "CONSIDERATION";
    default: return nullptr;
    }
}

// One tag of a document, its value read as a number: the numbers, sign,
// sums and payments the matching compares.
inline void Take(Document& d, unsigned tag, uint64_t number)
{
    d.tags.push_back(tag);
    if (tag == 1040)
        d.fd = static_cast<uint32_t>(number);
    else if (tag == 1077)
        d.sign = static_cast<uint32_t>(number);
    else if (tag == 1038)
        d.shift = static_cast<uint32_t>(number);
    else if (tag == 1042)
        d.number = static_cast<uint32_t>(number);
    else if (tag == 1054)
        d.operation = static_cast<int>(number);
    else if (tag == 1020)
        d.total = number;
    else if (PaymentOf(tag) && number != 0)
        d.payments[PaymentOf(tag)] = number;
}

// A document from the module's TLVs (tag LE16, length LE16, value).
inline Document FromTlv(const fnsim::Document& doc)
{
    Document d;
    d.fd = doc.fd;
    d.type = doc.type;
    d.confirmed = doc.confirmed;
    const std::vector<uint8_t>& t = doc.tlv;
    for (size_t at = 0; at + 4 <= t.size();) {
        const unsigned tag = static_cast<unsigned>(t[at] | t[at + 1] << 8);
        const size_t n = static_cast<size_t>(t[at + 2] | t[at + 3] << 8);
        const uint8_t* v = t.data() + at + 4;
        if (at + 4 + n > t.size())
            break;
        // The fiscal sign's message: two leading bytes, then the sign most
        // significant first.
        Take(d, tag, tag == 1077 && n == 6 ? BigEndian(v + 2, 4) : LittleEndian(v, n));
        at += 4 + n;
    }
    d.fd = doc.fd;
    return d;
}

// fnsim's archive, read from its files (fnsim has ended, or they are
// copies): each document as the module keeps it, its TLV bytes those its
// commands 0x45 and 0x46 give.
class ModuleArchive {
public:
    explicit ModuleArchive(const std::string& stateFile) : model_(fnsim::Config{stateFile}) {}
    // Why the files could not be read; "" when they were (or there are none).
    const std::string& error() const { return model_.loadError(); }
    const std::vector<fnsim::Document>& documents() const { return model_.state().archive; }
    // Document `fd`; null when the archive lacks it.
    const fnsim::Document* find(uint32_t fd) const { return model_.Find(fd); }
    // The module's number.
    const std::string& fnNumber() const { return model_.state().fnNumber; }

private:
    fnsim::Model model_;
};

// fnsim's archive as the matching takes it.
inline std::vector<Document> ReadArchive(const std::string& stateFile, std::string& error)
{
    const ModuleArchive archive(stateFile);
    error = archive.error();
    std::vector<Document> out;
    for (const fnsim::Document& doc : archive.documents())
        out.push_back(FromTlv(doc));
    return out;
}


// The first task of a test-server answer as it was sent (its JSON after
// whatever comes before the first brace); null when there is none.
inline nlohmann::json FirstTask(const std::string& answer)
{
    const size_t brace = answer.find('{');
    const nlohmann::json j =
        nlohmann::json::parse(brace == std::string::npos ? "" : answer.substr(brace), nullptr, false);
    return j.is_object() && j.contains("tasks") && j["tasks"].is_array() && !j["tasks"].empty() ? j["tasks"][0]
                                                                                               : nlohmann::json();
}

// The documents of a "GET_DOC_FROM_FS" 0 answer (the text as the test
// server sent it); false with a reason when it holds none.
inline bool ReadFromFs(const std::string& answer, std::vector<Document>& out, std::string& error)
{
    const nlohmann::json task = FirstTask(answer);
    if (!task.contains("docs_from_fs")) {
        error = "no docs_from_fs in the answer: " + answer.substr(0, 300);
        return false;
    }
    for (const nlohmann::json& doc : task["docs_from_fs"]) {
        Document d;
        if (!doc.is_array()) {
            error = "a document that is no tag list: " + doc.dump().substr(0, 300);
            return false;
        }
        for (const nlohmann::json& tag : doc) {
            Take(d, tag.value("tag", 0u), NumberOf(tag.contains("value") ? tag["value"] : nlohmann::json()));
        }
        out.push_back(d);
    }
    return true;
}

// ofdsim's log: the documents of the messages it answered whole (a session
// header and a receipt: an answer cut short acknowledges nothing, and the
// register sends the document again), and every mismatch or refusal it
// found.
struct OfdLog {
    std::vector<uint32_t> acknowledged;
    std::vector<std::string> findings;
};

inline OfdLog ReadOfdLog(const std::string& text)
{
    OfdLog out;
    std::istringstream in(text);
    bool pending = false;
    uint32_t doc = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(", document ");
        if (line.rfind("message ", 0) == 0 && at != std::string::npos && line.find(':') < at) {
            doc = static_cast<uint32_t>(std::stoul(line.substr(at + 11)));
            pending = true;
        } else if (line.rfind("answered with ", 0) == 0 && pending) {
            if (NumberOf(line.substr(14, line.find(' ', 14) - 14)) > 30)
                out.acknowledged.push_back(doc);
            pending = false;
        } else if (line.find(" mismatch: ") != std::string::npos || line.find(" refused: ") != std::string::npos) {
            out.findings.push_back(line);
        }
    }
    return out;
}

inline std::map<std::string, uint64_t> PaymentsOf(const nlohmann::json& list)
{
    std::map<std::string, uint64_t> out;
    if (list.is_array())
        for (const nlohmann::json& p : list)
            if (const uint64_t sum = NumberOf(p.value("sum", nlohmann::json())))
                out[p.value("type", "")] += sum;
    return out;
}

// The purchases of cabsim's purchase documents (JSON texts), in order.
inline std::vector<Purchase> ReadPurchases(const std::vector<std::string>& documents)
{
    std::vector<Purchase> out;
    for (const std::string& text : documents) {
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.contains("data"))
            continue;
        for (const nlohmann::json& p : doc["data"].value("purchases", nlohmann::json::array())) {
            Purchase q;
            q.fd = static_cast<uint32_t>(NumberOf(p.value("number_fd", nlohmann::json())));
            q.sign = static_cast<uint32_t>(NumberOf(p.value("fiscal_sign", nlohmann::json())));
            q.shift = static_cast<uint32_t>(NumberOf(p.value("shift", nlohmann::json())));
            q.number = static_cast<uint32_t>(NumberOf(p.value("number", nlohmann::json())));
            q.total = NumberOf(p.value("total_sum", nlohmann::json()));
            q.type = p.value("type", "");
            q.payments = PaymentsOf(p.value("payments", nlohmann::json()));
            q.remId = p.value("rem_id", "");
            out.push_back(q);
        }
    }
    return out;
}

// The shift and money documents of cabsim's records (JSON texts).
inline std::vector<CabinetDocument> ReadCabinetDocuments(const std::vector<std::string>& documents, const char* list)
{
    std::vector<CabinetDocument> out;
    for (const std::string& text : documents) {
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.contains("data"))
            continue;
        for (const nlohmann::json& d : doc["data"].value(list, nlohmann::json::array())) {
            CabinetDocument c;
            c.type = d.value("type", "");
            c.shift = static_cast<uint32_t>(NumberOf(d.value("shift", nlohmann::json())));
            c.sum = NumberOf(d.value("sum", nlohmann::json()));
            c.counters = d.value("counters", nlohmann::json::array());
            c.cashEnd = NumberOf(d.value("sum_cash_end", nlohmann::json()));
            c.cashIn = NumberOf(d.value("count_cash_in", nlohmann::json()));
            c.cashOut = NumberOf(d.value("count_cash_out", nlohmann::json()));
            out.push_back(c);
        }
    }
    return out;
}

// A terminal journal's operations, approved ones only: paxsim's
// ("op=CODE amount= auth= rrn=", 1 a payment, 29 a refund, others a
// cancellation) or briselsim's ("op=NAME amount= rrn= code= original=");
// a payment that the Brisel terminal reversed at once charged nothing.
inline std::vector<Charge> ReadJournal(const std::string& terminal, const std::string& text)
{
    const auto field = [](const std::string& line, const std::string& key) {
        const size_t at = (" " + line).find(" " + key + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + key.size() + 1;
        return line.substr(from, line.find(' ', from) - from);
    };
    std::vector<Charge> out;
    std::vector<std::string> reversed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string op = field(line, "op");
        const bool brisel = line.find(" code=") != std::string::npos;
        if (op.empty() || (brisel && field(line, "code") != "0"))
            continue;
        Charge c;
        c.terminal = terminal;
        c.amount = NumberOf(field(line, "amount"));
        c.rrn = field(line, "rrn");
        if (brisel) {
            if (op == "ReversalLast") {
                reversed.push_back(field(line, "original"));
                continue;
            }
            c.kind = op == "Purchase" || op == "TCPurchase" ? Charge::Payment
                     : op == "Refund"                       ? Charge::Refund
                                                            : Charge::Cancel;
        } else {
            c.kind = op == "1" ? Charge::Payment : op == "29" ? Charge::Refund : Charge::Cancel;
        }
        out.push_back(c);
    }
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const Charge& c) {
                                 return c.kind == Charge::Payment &&
                                        std::find(reversed.begin(), reversed.end(), c.rrn) != reversed.end();
                             }),
              out.end());
    return out;
}

}  // namespace day_records
