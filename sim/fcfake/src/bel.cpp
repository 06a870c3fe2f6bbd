/*
 * Plays the control unit in memory: one request goes in as a code and its fields, and an error
 * code with reply fields comes out. A request passes through the same stages in turn: a queued
 * injection, the reading of its fields, the checks against the present state, and then the change
 * of state. A document is built up in `current` while its phase moves from filling to subtotal to
 * paid. Closing it gives it a number and copies it to the tape, from which the later lookups,
 * prints and annulments work.
 */
#include "fcfake/bel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fcfake {
namespace {

// The unit's answers.
constexpr uint8_t kOk = 0, kNotNow = 1, kBadFormat = 3, kBadPassword = 13, kNoData = 72;

// "НАЛИЧНЫЕ" and "КАРТА" in CP866, the unit's own payment names.
const char kCash866[] = "\x8D\x80\x8B\x88\x97\x8D\x9B\x85";
const char kCard866[] = "\x8A\x80\x90\x92\x80";

// Cells `first` to `last` can be read, but writing starts at `writeFirst`. In table 32 that leaves
// cells 0 and 1, the names set by the constructor, readable but closed to command C8. `maxLen` is
// in bytes.
struct TableRule {
    int table, first, last, writeFirst, maxLen;
};
const TableRule kTables[] = {{32, 0, 15, 2, 18}, {40, 0, 5, 0, 39}, {41, 0, 5, 0, 19}, {50, 1, 16, 1, 99}};

const TableRule* ruleOf(int table)
{
    for (const TableRule& r : kTables)
        if (r.table == table)
            return &r;
    return nullptr;
}

// The whole string must be a number, so "12a" fails. The empty string needs its own test: strtoll
// would stop at once on the terminator and it would pass as 0.
bool toInt(const std::string& s, long long& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0';
}

bool toNum(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0';
}

// The sign is written apart from the digits because the whole part of a small negative sum is 0
// and would lose it: -5 gives "-0.05".
std::string money(int64_t kopecks)
{
    char b[40];
    std::snprintf(b, sizeof b, "%s%lld.%02lld", kopecks < 0 ? "-" : "", std::llabs(kopecks) / 100,
                  std::llabs(kopecks) % 100);
    return b;
}

// Checks digits only, not the calendar or the clock, so "999999" passes as a date.
bool sixDigits(const std::string& s)
{
    if (s.size() != 6)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Low byte first: 10000 (0x2710) is stored as 10 27 and six zero bytes. The shift is done on the
// unsigned value, and the buffer must have eight bytes from `at`.
void putLE(std::string& buf, size_t at, int64_t v)
{
    for (int i = 0; i < 8; ++i)
        buf[at + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Longer text is cut at `len`. Shorter text leaves the rest of the field as it was, which in
// packItem means zero bytes.
void putText(std::string& buf, size_t at, size_t len, const std::string& text)
{
    for (size_t i = 0; i < len && i < text.size(); ++i)
        buf[at + i] = text[i];
}

bool isReceipt(int type)
{
    return type == 2 || type == 3;
}

}  // namespace

BelModel::BelModel()
{
    tables[32][0] = kCash866;
    tables[32][1] = kCard866;
}

// The record has a fixed size of 317 bytes, so the result is 634 hex digits. The fields start at 2
// (price), 10 (quantity), 18 (sum), 26 (unit), 31 (number), 36 (code), 55 (name) and 314 (tax
// index).
std::string BelModel::packItem(const BelItem& item)
{
    // 2 unread, price, quantity, sum (8 each, little-endian), unit 5,
    // number 5, code 19, name 257, 2 unread, tax index 1, 2 unread.
    std::string b(2 + 8 * 3 + 5 + 5 + 19 + 257 + 2 + 1 + 2, '\0');
    size_t at = 2;
    putLE(b, at, item.price);
    putLE(b, at += 8, item.quantity);
    putLE(b, at += 8, item.sum);
    putText(b, at += 8, 5, item.unit);
    putText(b, at += 5, 5, std::to_string(item.number));
    putText(b, at += 5, 19, item.code);
    putText(b, at += 19, 257, item.name);
    // `at` still points at the start of the name here, so the name's width and the two unread
    // bytes are added by hand: 55 + 257 + 2 = 314.
    b[at + 257 + 2] = static_cast<char>(item.taxIndex);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type matters: CP866 letters lie above 0x7F, and a signed char would give a
    // negative index into kHex.
    for (unsigned char c : b) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 0x0F]);
    }
    return hex;
}

bool BelModel::handle(uint8_t code, const std::vector<std::string>& f, uint8_t& error,
                      std::vector<std::string>& reply, std::string& note)
{
    // This list and the cases of the switch must name the same codes. A code missing here never
    // reaches its case, and one without a case would use up an injection before ending in false.
    static const uint8_t kCodes[] = {0x01, 0x02, 0x10, 0x32, 0x44, 0x45, 0x47, 0x48, 0xC0, 0xC1, 0xC2,
                                     0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD,
                                     0xCE, 0xCF};
    bool known = false;
    for (uint8_t c : kCodes)
        known = known || c == code;
    if (!known)
        return false;
    error = kOk;
    reply.clear();
    bool perform = true;
    auto inj = injections.find(code);
    // One injection is used up per request, even if the request then proves unreadable. With
    // `perform` false the fields are not looked at and the state stays as it was.
    if (inj != injections.end() && !inj->second.empty()) {
        const BelInjection i = inj->second.front();
        inj->second.pop_front();
        error = i.error;
        perform = i.perform;
    }
    if (!perform)
        return true;
    // Kept apart because `bad` and `refuse` overwrite `error`. The model's own refusal thus wins
    // over an injected warning, which is put back after the switch when the command went through.
    const uint8_t injected = error;
    auto bad = [&](const char* why) {
        char line[96];
        std::snprintf(line, sizeof line, "unreadable request for command %02X: %s", code, why);
        note = line;
        error = kBadFormat;
        reply.clear();
        return true;
    };
    auto refuse = [&](uint8_t e) {
        error = e;
        reply.clear();
        return true;
    };
    long long n[8] = {};
    // Reads `count` fields starting at `from` into n[0] onwards, so the index in `n` is not the
    // field's index: ints(3, 4) puts fields 4 to 6 into n[0] to n[2].
    auto ints = [&](size_t count, size_t from) {
        for (size_t i = 0; i < count; ++i)
            if (from + i >= f.size() || !toInt(f[from + i], n[i]))
                return false;
        return true;
    };
    auto openShiftNow = [&] {
        shiftOpen = true;
        ++shiftNumber;
    };

    switch (code) {
    case 0x10:  // connection start: date, time
        if (f.size() != 2 || !sixDigits(f[0]) || !sixDigits(f[1]))
            return bad("date and time");
        break;
    case 0x01:  // shift counters: only request 1 (the current shift) here
        if (f.size() != 1 || !ints(1, 0))
            return bad("request");
        if (n[0] != 1)
            return refuse(kBadFormat);
        reply = {"1", std::to_string(shiftNumber)};
        break;
    case 0x02:  // device information: request 8, the next document number
        if (f.size() != 1 || !ints(1, 0))
            return bad("request");
        if (n[0] != 8)
            return refuse(kBadFormat);
        // Tells the number without taking it; the counter moves when a document is closed or
        // annulled, or at a Z report.
        reply = {"8", std::to_string(lastDocNumber + 1)};
        break;
    case 0xC0:
        if (f.size() != 6 || !ints(4, 0) || !toInt(f[5], n[5]))
            return bad("open document");
        if (docOpen)
            return refuse(kNotNow);
        if (n[0] < 1 || n[0] > 12)
            return refuse(kBadFormat);
        // Opening a document opens the shift too. This comes after the checks so that a refused
        // request leaves the shift closed.
        if (!shiftOpen)
            openShiftNow();
        docOpen = true;
        docType = static_cast<int>(n[0]);
        docPhase = 1;
        current = BelDoc{};
        current.kind = static_cast<uint8_t>(docType);
        current.cashier = f[4];
        break;
    case 0xC1: {
        double qty = 0, price = 0;
        if (f.size() != 7 || !toNum(f[2], qty) || !toNum(f[3], price) || !ints(3, 4))
            return bad("position");
        if (!docOpen || !isReceipt(docType) || docPhase != 1)
            return refuse(kNotNow);
        if (n[0] < 0 || n[0] > 5 || qty <= 0 || price < 0)
            return refuse(kBadFormat);
        BelItem it;
        it.name = f[0];
        // An empty code or one of zeros alone counts as no code. Otherwise the letter and at most
        // 18 characters make up the 19 bytes packItem has for it.
        if (f[1].find_first_not_of('0') != std::string::npos)
            it.code = "A" + f[1].substr(0, 18);
        // Money is rounded to a whole kopeck first and then scaled to hundredths. Price 1.25 and
        // quantity 1.5 give price 12500 and quantity 15000; the sum is 187.5 kopecks, rounded to
        // 188 and stored as 18800.
        it.price = std::llround(price * 100) * 100;
        it.quantity = std::llround(qty * 10000);
        it.sum = std::llround(price * qty * 100) * 100;
        it.number = static_cast<unsigned>(current.items.size());
        it.taxIndex = static_cast<uint8_t>(n[0]);
        current.items.push_back(it);
        break;
    }
    case 0x44:
        if (!f.empty())
            return bad("subtotal takes nothing");
        if (!docOpen || !isReceipt(docType) || docPhase != 1)
            return refuse(kNotNow);
        // From here on positions are refused, and a discount applies to the whole document instead
        // of the last item.
        docPhase = 2;
        break;
    case 0x45: {  // kind, name, amount (negative: a markup), in kopecks
        double v = 0;
        if (f.size() != 3 || !toInt(f[0], n[0]) || !toNum(f[2], v))
            return bad("discount");
        if (!docOpen || !isReceipt(docType) || docPhase > 2 || f[1].empty())
            return refuse(kNotNow);
        if (docPhase == 1 && current.items.empty())
            return refuse(kNotNow);
        BelAdjustment a;
        // The direction goes into the kind and the amount is stored without a sign: -250 kopecks
        // becomes a markup (kind 2) of 25000.
        a.kind = v < 0 ? 2 : 1;
        a.extra = docPhase == 1 ? static_cast<uint8_t>(current.items.back().number) : 0xFF;
        a.amount = std::llabs(std::llround(v)) * 100;
        current.adjustments.push_back(a);
        break;
    }
    case 0x47: {  // type, sum, text
        double v = 0;
        if (f.size() != 3 || !toInt(f[0], n[0]) || !toNum(f[1], v))
            return bad("payment");
        if (!docOpen || !isReceipt(docType) || docPhase < 2)
            return refuse(kNotNow);
        if (n[0] < 0 || n[0] > 15 || v < 0)
            return refuse(kBadFormat);
        // Set before the zero test, so a payment of 0 also ends the time for discounts although it
        // leaves no payment record.
        docPhase = 3;
        if (std::llround(v * 100) == 0)
            break;  // nothing paid, nothing on the tape
        std::string name = tables[32][static_cast<int>(n[0])];
        if (name.empty())
            name = "TYPE " + std::to_string(n[0]);
        current.payments.push_back({name, std::llround(v * 100) * 100});
        break;
    }
    case 0x48: {  // text, sum
        double v = 0;
        if (f.size() != 2 || !toNum(f[1], v))
            return bad("cash in/out");
        if (!docOpen || (docType != 4 && docType != 5) || docPhase != 1 || v <= 0)
            return refuse(kNotNow);
        // Kept in whole kopecks, unlike the receipt amounts. Phase 3 then bars a second sum in the
        // same document.
        current.cash = std::llround(v * 100);
        docPhase = 3;
        break;
    }
    case 0x32:
        if (!f.empty())
            return bad("cancel takes nothing");
        if (!docOpen)
            return refuse(kNotNow);
        // No number is used up and nothing goes to the tape. A shift that was opened along with
        // the document stays open.
        docOpen = false;
        docPhase = 0;
        current = BelDoc{};
        break;
    case 0xC2: {
        if (f.size() != 1 || !ints(1, 0))
            return bad("close");
        // A receipt needs its subtotal first; the other document types can be closed in any phase.
        if (!docOpen || (isReceipt(docType) && docPhase < 2))
            return refuse(kNotNow);
        BelDoc d = current;
        d.docNumber = ++lastDocNumber;
        d.shiftNumber = shiftNumber;
        if (isReceipt(docType)) {
            d.receiptNumber = ++receiptNumber;
            int64_t total = 0, paid = 0, cash = 0;
            for (const BelItem& it : d.items)
                total += it.sum;
            // Only discounts and markups can be in the list at this point, since the change record
            // is added further down.
            for (const BelAdjustment& a : d.adjustments)
                total += a.kind == 2 ? a.amount : -a.amount;
            // Cash is known by its name, the one in cell 0 of table 32. With a total of 10000,
            // card 9000 and cash 3000, the paid sum is 12000 and the change is 2000. Change is
            // capped by the cash, so overpaying by card alone gives none.
            for (const BelPayment& p : d.payments) {
                paid += p.amount;
                if (p.name == kCash866)
                    cash += p.amount;
            }
            // What is paid over the total goes back as change, from the cash.
            if (paid > total && cash > 0)
                d.adjustments.push_back({11, 0xFF, std::min(paid - total, cash)});
        }
        tape[d.docNumber] = d;
        docOpen = false;
        docPhase = 0;
        current = BelDoc{};
        reply = {std::to_string(injected), std::to_string(d.docNumber), std::to_string(d.receiptNumber),
                 std::to_string(d.shiftNumber)};
        break;
    }
    case 0xC3: {  // number, text, 16 sums
        if (f.size() != 18 || !toInt(f[0], n[0]))
            return bad("annulment");
        // The sums must be readable numbers but are not compared with the receipt.
        for (size_t i = 2; i < 18; ++i) {
            double v = 0;
            if (!toNum(f[i], v))
                return bad("annulment sums");
        }
        auto it = tape.find(static_cast<uint32_t>(n[0]));
        if (it == tape.end() || !isReceipt(it->second.kind))
            return refuse(kNoData);
        if (it->second.annulled || docOpen)
            return refuse(kNotNow);
        it->second.annulled = true;
        // The annulment takes a document number of its own without a tape entry, so looking up
        // that number later answers kNoData.
        ++lastDocNumber;
        break;
    }
    case 0xC4: {
        if (!f.empty())
            return bad("last receipt takes nothing");
        const BelDoc* last = nullptr;
        // The map runs in rising document number, so the last match is the newest receipt. An
        // annulled one counts too.
        for (const auto& d : tape)
            if (isReceipt(d.second.kind))
                last = &d.second;
        if (!last)
            return refuse(kNoData);
        int64_t sum = 0, disc = 0, markup = 0;
        for (const BelItem& it : last->items)
            sum += it.sum;
        // The conditional picks which total to add to. A change record (kind 11) lands on `sum`
        // but adds 0, so change does not alter the receipt's total.
        for (const BelAdjustment& a : last->adjustments)
            (a.kind == 1 ? disc : a.kind == 2 ? markup : sum) += a.kind == 11 ? 0 : a.amount;
        reply = {std::to_string(last->kind),
                 std::to_string(last->shiftNumber) + "." + std::to_string(last->docNumber),
                 std::to_string(last->receiptNumber),
                 std::to_string(last->docNumber),
                 money((sum - disc + markup) / 100),
                 money(disc / 100),
                 money(markup / 100)};
        break;
    }
    case 0xC5:
        if (!f.empty())
            return bad("open shift takes nothing");
        if (shiftOpen)
            return refuse(kNotNow);
        openShiftNow();
        break;
    case 0xC6:
        if (f.size() != 1)
            return bad("Z report");
        if (!shiftOpen || docOpen)
            return refuse(kNotNow);
        // The shift number is kept, and the next opening raises it by one. The report uses up a
        // document number, again without a tape entry.
        shiftOpen = false;
        ++lastDocNumber;
        printed.push_back("Z " + std::to_string(shiftNumber));
        break;
    case 0xC7:
    case 0xC8: {
        const size_t want = code == 0xC7 ? 2 : 3;
        if (f.size() != want || !ints(2, 0))
            return bad("table cell");
        const TableRule* r = ruleOf(static_cast<int>(n[0]));
        // The lower bound depends on the command: cell 1 of table 32 can be read with C7 but is
        // refused for C8.
        if (!r || n[1] < (code == 0xC7 ? r->first : r->writeFirst) || n[1] > r->last)
            return refuse(kBadFormat);
        if (code == 0xC7) {
            // A cell not yet written is answered with one empty field, not with an error.
            reply = {tables[r->table][static_cast<int>(n[1])]};
        } else {
            if (static_cast<int>(f[2].size()) > r->maxLen)
                return refuse(kBadFormat);
            tables[r->table][static_cast<int>(n[1])] = f[2];
        }
        break;
    }
    case 0xC9:
        if (!f.empty())
            return bad("status takes nothing");
        // Bit 2 (value 4) is the open shift. A document of type 2 in phase 2 gives the document
        // word 2 + 32 = 34.
        reply = {std::to_string(fatalWord), std::to_string((shiftOpen ? 4 : 0) | currentExtraBits),
                 std::to_string(docWord()), std::to_string(sknoState)};
        break;
    case 0xCA:
    case 0xCB:
    case 0xCC: {
        if (f.size() != 1 || !ints(1, 0))
            return bad("document number");
        auto it = tape.find(static_cast<uint32_t>(n[0]));
        // A negative number wraps to a large one in the cast above, so it is ruled out here before
        // the found entry is used.
        if (n[0] < 0 || it == tape.end())
            return refuse(kNoData);
        const BelDoc& d = it->second;
        if (code == 0xCC) {
            printed.push_back("doc " + std::to_string(d.docNumber));
        } else if (code == 0xCB) {
            reply.push_back("DOC " + std::to_string(d.docNumber) + " RECEIPT " + std::to_string(d.receiptNumber) +
                            " SHIFT " + std::to_string(d.shiftNumber));
            // Quantities are shown in thousandths: 15000 on the tape becomes 1500 in the text.
            for (const BelItem& i : d.items)
                reply.push_back(i.name + " " + std::to_string(i.quantity / 10) + " x " + money(i.price / 100) + " = " +
                                money(i.sum / 100));
            for (const BelPayment& p : d.payments)
                reply.push_back(p.name + " " + money(p.amount / 100));
        } else {
            // Each list is preceded by its count, so a reader can walk the reply although its
            // length varies. Amounts stay in the tape's units, and change is among the
            // adjustments.
            reply = {std::to_string(d.shiftNumber), std::to_string(d.kind), std::to_string(d.receiptNumber),
                     std::to_string(d.docNumber), d.cashier, std::to_string(d.adjustments.size())};
            for (const BelAdjustment& a : d.adjustments) {
                reply.push_back(std::to_string(a.kind));
                reply.push_back(std::to_string(a.extra));
                reply.push_back(std::to_string(a.amount));
            }
            reply.push_back(std::to_string(d.items.size()));
            for (const BelItem& i : d.items)
                reply.push_back(packItem(i));
            reply.push_back(std::to_string(d.payments.size()));
            for (const BelPayment& p : d.payments) {
                reply.push_back(p.name);
                reply.push_back(std::to_string(p.amount));
            }
        }
        break;
    }
    case 0xCD:
        if (!f.empty())
            return bad("control tape takes nothing");
        printed.push_back("tape");
        break;
    case 0xCE:
        if (f.size() != 5 || !ints(1, 0) || !sixDigits(f[1]) || !sixDigits(f[2]))
            return bad("report by date");
        // The password is compared after the format, so a malformed request gets kBadFormat
        // whatever password it carries.
        if (f[3] != reportPassword)
            return refuse(kBadPassword);
        printed.push_back("report " + f[1] + "-" + f[2]);
        break;
    case 0xCF:
        if (f.size() != 2 || !ints(2, 0))
            return bad("SKNO information");
        if (n[0] != 100 || (n[1] != 1 && n[1] != 2))
            return refuse(kBadFormat);
        reply = {n[1] == 1 ? sknoDate : sknoTime};
        break;
    default:
        return false;
    }
    error = injected;
    return true;
}

}  // namespace fcfake
