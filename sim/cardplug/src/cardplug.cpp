// The card plug-in stand-in: a NexGo terminal's model behind the plug-in's
// two entry points. The library is loaded for each call, so the model lives
// in a state file; the scenario file picks the answers and the failures.
#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Scenario = std::map<std::string, std::string>;

// An unset variable reads the same as an empty one, so callers test with empty() and cannot tell
// the two apart.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Reads key=value lines, skipping blank ones and those starting with '#'. Nothing is trimmed, a
// repeated key keeps its last value, and a file that cannot be opened gives an empty map, so every
// lookup falls back to its default.
Scenario LoadScenario()
{
    Scenario s;
    std::ifstream in(Env("CARDPLUG_SCENARIO"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' splits, so "text.Sale=a=b" gives the key "text.Sale" and the value
        // "a=b".
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            s[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return s;
}

std::string Get(const Scenario& s, const std::string& key, const std::string& fallback)
{
    const auto it = s.find(key);
    return it == s.end() ? fallback : it->second;
}

// The fallback serves a missing key only. A key that is present but not numeric gives 0:
// "copies.Sale=x" yields 0, not 1.
long GetNum(const Scenario& s, const std::string& key, long fallback)
{
    const auto it = s.find(key);
    return it == s.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

// Stored as one space-separated line in the state file, so kind must stay a single non-empty word;
// otherwise load() would read the fields after it out of step.
struct Payment {
    uint64_t code = 0;
    uint64_t rrn = 0;
    uint64_t amount = 0;
    std::string kind;  // "Sale", "Return", ...
    bool reversed = false;
};

// The terminal: the business day's payments and its number.
struct Terminal {
    uint64_t day = 1;
    // Saved with the day and not reset when the day closes, so codes do not repeat from one day to
    // the next.
    uint64_t nextCode = 1001;
    std::vector<Payment> payments;

    // Without CARDPLUG_STATE the state sits beside the scenario file, which gives each scenario
    // its own terminal.
    static std::string path()
    {
        const std::string p = Env("CARDPLUG_STATE");
        return p.empty() ? Env("CARDPLUG_SCENARIO") + ".state" : p;
    }
    // Appends to payments, so call it on a fresh Terminal. With no state file the defaults stand:
    // day 1, next code 1001.
    void load()
    {
        std::ifstream in(path());
        std::string tag;
        while (in >> tag) {
            if (tag == "day") {
                in >> day >> nextCode;
            } else if (tag == "pay") {
                Payment p;
                int reversed = 0;
                in >> p.code >> p.rrn >> p.amount >> p.kind >> reversed;
                p.reversed = reversed != 0;
                payments.push_back(p);
            }
        }
    }
    // Rewrites the whole file in the layout load() expects. An unreversed sale of 500 becomes "pay
    // 1001 700000001001 500 Sale 0".
    void save() const
    {
        std::ofstream out(path(), std::ios::trunc);
        out << "day " << day << ' ' << nextCode << '\n';
        for (const Payment& p : payments)
            out << "pay " << p.code << ' ' << p.rrn << ' ' << p.amount << ' ' << p.kind << ' ' << p.reversed << '\n';
    }
};

// A scenario value cannot span lines, so a line break is written as backslash and n. Other
// backslashes pass through unchanged.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Add(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
}

void Add(pugi::xml_node parent, const char* name, uint64_t value) { Add(parent, name, std::to_string(value)); }

// Each payment lands in one bucket, with the reversed flag checked first and every kind but Return
// counted as a sale. A Sale of 500, a reversed Sale of 300 and a Return of 200 give SaleAmt 500,
// ReversalAmt 300, ReturnAmt 200, TotalAmt 300 and TotalCount 3.
void AddTotals(pugi::xml_node rs, const Terminal& t)
{
    uint64_t amt[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};  // sale, reversal, return
    for (const Payment& p : t.payments) {
        const int k = p.reversed ? 1 : p.kind == "Return" ? 2 : 0;
        amt[k] += p.amount;
        ++cnt[k];
    }
    pugi::xml_node totals = rs.append_child("Totals");
    Add(totals, "SaleAmt", amt[0]);
    Add(totals, "SaleCount", cnt[0]);
    Add(totals, "ReversalAmt", amt[1]);
    Add(totals, "ReversalCount", cnt[1]);
    Add(totals, "ReturnAmt", amt[2]);
    Add(totals, "ReturnCount", cnt[2]);
    Add(totals, "TotalAmt", amt[0] - amt[2]);
    Add(totals, "TotalCount", cnt[0] + cnt[1] + cnt[2]);
}

void AddCard(pugi::xml_node rs)
{
    Add(rs, "CardNo", std::string("4111111111111111"));
    Add(rs, "ExpDate", std::string("12/30"));
    Add(rs, "AuthCode", std::string("A1B2C3"));
    Add(rs, "TerminalId", std::string("NX000042"));
}

std::string Text(const pugi::xml_document& doc)
{
    std::ostringstream o;
    doc.save(o, "  ");
    return o.str();
}

// The answer to one request, the model changed only when it succeeds.
[[maybe_unused]] std::string Answer(const std::string& request, const Scenario& s)
{
    pugi::xml_document rq;
    pugi::xml_document out;
    pugi::xml_node rs = out.append_child("OperationResultRs");
    std::string op;
    uint64_t amount = 0, original = 0;
    const bool parsed = rq.load_string(request.c_str());
    const pugi::xml_node root = rq.child("OperationDataRq");
    if (parsed && root) {
        op = root.child("OperationType").text().get();
        amount = root.child("Amount").text().as_ullong(0);
        original = root.child("OriginalCode").text().as_ullong(0);
    }
    static const char* const known[] = {"Sale", "Return", "Reversal", "Balance", "CloseDay", "DayReport",
                                        "ReverseLast", "Cash", "Deposit", "Loyalty", "P2P", "CheckCard"};
    bool isKnown = false;
    for (const char* k : known)
        isKnown = isKnown || op == k;
    // Bad XML or a wrong root leaves op empty, which matches no known name, so those cases end
    // here too, before the state is loaded.
    if (!isKnown || root.child("Scenary").text().get() != std::string("Simple")) {
        Add(rs, "ResultCode", uint64_t{2});
        Add(rs, "ResultText", std::string("Unknown operation"));
        return Text(out);
    }

    Terminal t;
    t.load();
    // A non-zero "result.<op>" scripts a refusal: every branch below requires code 0, so no
    // payment is touched and nothing is saved.
    uint64_t code = static_cast<uint64_t>(GetNum(s, "result." + op, 0));
    std::string text = Get(s, "text." + op, code == 0 ? "Одобрено" : "Отказано");
    std::string cheque;
    uint64_t payCode = 0, rrn = 0;
    // What remains of the known names, from Sale to CheckCard, records a new payment.
    const bool withAmount = op != "Reversal" && op != "Balance" && op != "CloseDay" && op != "DayReport" &&
                            op != "ReverseLast";
    if (code == 0 && withAmount) {
        Payment p;
        p.code = t.nextCode++;
        p.rrn = 700000000000ULL + p.code;
        p.amount = amount;
        p.kind = op;
        t.payments.push_back(p);
        payCode = p.code;
        rrn = p.rrn;
        cheque = "ОПЛАТА " + op + "\nСУММА: " + std::to_string(amount) + " BYN";
    } else if (code == 0 && (op == "Reversal" || op == "ReverseLast")) {
        Payment* found = nullptr;
        // There is no break, so the last match wins. Payments are in order of creation, so
        // ReverseLast takes the newest one still open: with 1001 and 1002 stored, the first call
        // reverses 1002 and the second 1001.
        for (Payment& p : t.payments)
            if (!p.reversed && p.kind != "Return" && (op == "ReverseLast" || p.code == original))
                found = &p;
        if (!found) {
            // Setting the code here also makes the save below be skipped, and the text replaces
            // one set by the scenario.
            code = 4;
            text = "Операция не найдена";
        } else {
            found->reversed = true;
            payCode = found->code;
            rrn = found->rrn;
            cheque = "ОТМЕНА\nСУММА: " + std::to_string(found->amount) + " BYN";
        }
    } else if (code == 0 && op == "Balance") {
        Add(rs, "Amount", uint64_t{123456});
        Add(rs, "Currency", std::string("BYN"));
        cheque = "none";  // a balance is shown by the terminal
    } else if (code == 0 && (op == "CloseDay" || op == "DayReport")) {
        // Totals and the day number must be taken before CloseDay clears the payments and moves to
        // the next day.
        AddTotals(rs, t);
        cheque = (op == "CloseDay" ? "ЗАКРЫТИЕ ДНЯ " : "X-ОТЧЕТ ДНЯ ") + std::to_string(t.day);
        if (op == "CloseDay") {
            t.payments.clear();
            ++t.day;
        }
    }
    if (code == 0)
        t.save();
    // The scenario's cheque replaces the built one, on refusals as well. Either "none" or an empty
    // value leaves ChequeText out.
    cheque = Unescape(Get(s, "cheque." + op, cheque));
    Add(rs, "ResultCode", code);
    Add(rs, "ResultText", text);
    if (cheque != "none" && !cheque.empty())
        Add(rs, "ChequeText", cheque);
    Add(rs, "ChequeCount", static_cast<uint64_t>(GetNum(s, "copies." + op, 1)));
    // Non-zero only after a payment was recorded or reversed, so refusals and reports carry no
    // payment details.
    if (payCode) {
        Add(rs, "OriginalCode", payCode);
        Add(rs, "RRN", rrn);
        Add(rs, "Amount", amount);
        Add(rs, "Currency", std::string("BYN"));
        AddCard(rs);
    } else if (op == "Balance") {
        AddCard(rs);
    }
    return Text(out);
}

// The copy includes the terminating zero and passes to the caller; coming from new[], it must be
// released with delete[].
[[maybe_unused]] char* Buffer(const std::string& text)
{
    char* b = new char[text.size() + 1];
    std::memcpy(b, text.c_str(), text.size() + 1);
    return b;
}

}  // namespace

extern "C" {

#ifndef CARDPLUG_NO_CHECK_STATUS
// Reads the scenario afresh on each call and leaves the terminal's state alone. The macro around
// it builds a library that lacks this entry point.
__attribute__((visibility("default"))) int CheckStatus(void)
{
    return static_cast<int>(GetNum(LoadScenario(), "status", 0));
}
#endif

#ifndef CARDPLUG_NO_PERFORM
__attribute__((visibility("default"))) long PerformCardOperation(const char* request, char** answer)
{
    // A null request is treated as empty text, which in normal mode is answered with ResultCode 2.
    const std::string rq = request ? request : "";
    {
        // Logged before the mode is looked at, so requests that get a null or broken answer are
        // recorded too.
        std::ofstream log(Env("CARDPLUG_LOG"), std::ios::app);
        log << rq << "--\n";
    }
    const Scenario s = LoadScenario();
    // The special modes bypass Answer(), so they leave the stored payments unchanged. An
    // unrecognised mode behaves as normal.
    const std::string mode = Get(s, "answer", "normal");
    std::string text;
    if (mode == "null") {
        *answer = nullptr;
    } else {
        if (mode == "empty")
            text = "";
        else if (mode == "malformed")
            text = "<OperationResultRs><ResultCode>0</ResultCode>";
        else if (mode == "wrongroot")
            text = "<OperationResult><ResultCode>0</ResultCode></OperationResult>";
        else if (mode == "nocode")
            text = "<OperationResultRs><ResultText>ok</ResultText><ChequeText>x</ChequeText></OperationResultRs>";
        else
            text = Answer(rq, s);
        *answer = Buffer(text);
    }
    // Independent of the ResultCode in the answer: with "perform=5" a Sale is still recorded and
    // answered, yet the call returns 5.
    return GetNum(s, "perform", 0);
}
#endif

}  // extern "C"
