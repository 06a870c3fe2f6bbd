// The day's sale 2 and its return, as the peers hold them: the PAX terminal
// found by the terminal type screen, charged once for the good the cloud's
// search found (the payment's request refused once and sent again), its
// bank host reached over TLS, the slip's copies on paper and in the slip store, the
// sale and its return in the storage's archive, paid by card, with their
// purchase documents in the cabinet; the cancellation names the payment.
#include "EncodeConvertor.h"
#include "cabsim/model.h"
#include "fnsim/model.h"
#include "fnsim/tlv.h"
#include "pax_requests.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What day/06-sale-two.sh sells.
const char kCode[] = "4607001234567";
const uint64_t kSum = 8900;
const char kName[] = "Кефир Утро";

// One approved operation of paxsim's journal.log.
struct Operation {
    int code = 0;
    uint64_t amount = 0;
    std::string auth, rrn;
};

std::vector<Operation> Journal(const RegisterRun& r)
{
    std::vector<Operation> out;
    std::istringstream in(ReadAll(r.at("/paxsim/journal.log")));
    const std::regex line(R"(op=(\d+) amount=(\d+) auth=(\S*) rrn=(\S*))");
    std::smatch m;
    for (std::string text; std::getline(in, text);)
        if (std::regex_match(text, m, line))
            out.push_back({std::stoi(m[1]), std::stoull(m[2]), m[3], m[4]});
    return out;
}

// The first receipt of `operation` (1 sale, 2 return) for `total` at or
// after document `from` in fnsim's archive; null when there is none.
const fnsim::Document* Receipt(const day_records::ModuleArchive& archive, uint8_t operation, uint32_t from = 0)
{
    for (const fnsim::Document& d : archive.documents())
        if (d.fd >= from && d.type == fnsim::kDocReceipt && d.operation == operation && d.total == kSum)
            return &d;
    return nullptr;
}

uint64_t TlvNumber(const std::vector<uint8_t>& tlv, uint16_t tag)
{
    std::vector<uint8_t> v;
    if (!fnsim::TlvFind(tlv, tag, v))
        return 0;
    uint64_t x = 0;
    for (size_t i = v.size(); i-- > 0;)
        x = (x << 8) | v[i];
    return x;
}

// The names of the receipt's positions (tag 1059, its 1030).
std::vector<std::string> PositionNames(const std::vector<uint8_t>& tlv)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= tlv.size();) {
        const uint16_t tag = static_cast<uint16_t>(tlv[at] | (tlv[at + 1] << 8));
        const size_t len = static_cast<size_t>(tlv[at + 2] | (tlv[at + 3] << 8));
        if (at + 4 + len > tlv.size())
            break;
        std::vector<uint8_t> name;
        if (tag == 1059 && fnsim::TlvFind(std::vector<uint8_t>(tlv.begin() + static_cast<long>(at + 4),
                                                               tlv.begin() + static_cast<long>(at + 4 + len)),
                                          1030, name))
            out.emplace_back(name.begin(), name.end());
        at += 4 + len;
    }
    return out;
}

// printsim's pages, in order.
std::vector<std::string> Pages(const RegisterRun& r)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(r.at("/paper")))
        if (e.path().extension() == ".txt")
            names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(ReadAll(n));
    return out;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void CheckSaleTwoOnTheTerminal(const RegisterRun& r)
{
    // The terminal type screen stored the PAX terminal of a ttyPos line.
    EXPECT_EQ("2\n", ReadAll(r.at("/day06-terminal-mode.txt")));

    // The journal: the payment of the sale, then the cancellation of it.
    const std::vector<Operation> journal = Journal(r);
    size_t pay = 0;
    while (pay < journal.size() && !(journal[pay].code == 1 && journal[pay].amount == kSum))
        ++pay;
    ASSERT_LT(pay, journal.size()) << "no payment of " << kSum << " in " << r.at("/paxsim/journal.log");
    const Operation& paid = journal[pay];
    size_t payments = 0;
    for (const Operation& o : journal)
        payments += o.code == 1 && o.amount == kSum;
    EXPECT_EQ(1u, payments) << "charged once";
    size_t cancel = pay + 1;
    while (cancel < journal.size() && journal[cancel].code != 4)
        ++cancel;
    ASSERT_LT(cancel, journal.size()) << "no cancellation after the payment";
    EXPECT_EQ(kSum, journal[cancel].amount);

    // The register's requests: the payment's amount, and the cancellation
    // naming the payment by its codes.
    const std::vector<paxsim::LineRecord> records = paxsim::ReadLineRecords(r.at("/paxsim/packets.log"));
    const std::vector<paxsim::Fields> sent = PaxRequests(records);
    std::vector<std::string> codes;
    const paxsim::Fields* cancellation = nullptr;
    for (const paxsim::Fields& f : sent) {
        const std::string* amount = paxsim::Find(f, 0);
        codes.push_back(std::to_string(paxsim::FindInt(f, 25, -1)) + (amount ? " " + *amount : ""));
        if (paxsim::FindInt(f, 25, -1) == 4)
            cancellation = &f;
    }
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), "1 " + std::to_string(kSum)))
        << ::testing::PrintToString(codes);
    ASSERT_NE(nullptr, cancellation) << ::testing::PrintToString(codes);
    ASSERT_NE(nullptr, paxsim::Find(*cancellation, 13));
    ASSERT_NE(nullptr, paxsim::Find(*cancellation, 14));
    EXPECT_EQ(paid.auth, *paxsim::Find(*cancellation, 13));
    EXPECT_EQ(paid.rrn, *paxsim::Find(*cancellation, 14));

    // The terminal refused the payment's request once: the same request came
    // again and was taken.
    size_t nak = 0;
    while (nak < records.size() && records[nak].kind != paxsim::Unit::Nak)
        ++nak;
    ASSERT_LT(nak, records.size()) << "the terminal never refused a request";
    ASSERT_GT(nak, 0u);
    const paxsim::LineRecord& refused = records[nak - 1];
    ASSERT_TRUE(refused.in && refused.kind == paxsim::Unit::Stx);
    const std::vector<paxsim::Fields> refusedRequest = PaxRequests({refused});
    ASSERT_EQ(1u, refusedRequest.size());
    EXPECT_EQ(1, paxsim::FindInt(refusedRequest[0], 25, -1)) << "the payment's request refused";
    ASSERT_LT(nak + 2, records.size());
    EXPECT_TRUE(records[nak + 1].in);
    EXPECT_EQ(refused.bytes, records[nak + 1].bytes) << "the refused request sent again";
    EXPECT_TRUE(!records[nak + 2].in && records[nak + 2].kind == paxsim::Unit::Ack);
    size_t naks = 0;
    for (const paxsim::LineRecord& rec : records)
        naks += rec.kind == paxsim::Unit::Nak;
    EXPECT_EQ(1u, naks);

    // The bank host: a TLS handshake with the terminal's client
    // certificate, a request for the payment and one for the cancellation.
    EXPECT_TRUE(Holds(ReadAll(r.at("/bankhostsim/tls.log")), " ok sni=- client=/O=Register Tests/CN=register-client"))
        << ReadAll(r.at("/bankhostsim/tls.log"));
    std::istringstream hostRequests(ReadAll(r.at("/bankhostsim/requests.log")));
    size_t asked = 0;
    for (std::string line; std::getline(hostRequests, line);)
        asked += !line.empty();
    EXPECT_LE(2u, asked);

    // The storage's archive: the sale of the cloud's good paid by card, then
    // its return, paid back by card.
    const day_records::ModuleArchive archive = whole_day::DayArchive(r);
    ASSERT_EQ("", archive.error());
    const fnsim::Document* sale = Receipt(archive, 1);
    ASSERT_NE(nullptr, sale) << "no sale of " << kSum << " in the archive";
    const fnsim::Document* back = Receipt(archive, 2, sale->fd + 1);
    ASSERT_NE(nullptr, back) << "no return of " << kSum << " after the sale " << sale->fd;
    for (const fnsim::Document* d : {sale, back}) {
        EXPECT_EQ(kSum, TlvNumber(d->tlv, 1081)) << "the cashless sum of document " << d->fd;
        EXPECT_EQ(0u, TlvNumber(d->tlv, 1031)) << "the cash sum of document " << d->fd;
    }
    EXPECT_EQ(std::vector<std::string>{toCp866(kName)}, PositionNames(sale->tlv));

    // The slip store: the payment's slip, its card number masked, with the
    // sale's shift.
    const std::string slip =
        SqliteRows(r.at("/Varno/slips.db"), "SELECT PAN, SHIFT_NUM FROM SLIPS WHERE RRN=?;", {paid.rrn});
    EXPECT_TRUE(std::regex_match(slip, std::regex(R"(\d{6}\*{6}\d{4}\|)" + std::to_string(sale->shift) + "\n")))
        << slip;

    // The paper: the payment's and the cancellation's slips, each copy on a
    // page of its own with the reference number and the card masked.
    for (const char* title : {"ОПЛАТА", "ОТМЕНА"}) {
        size_t client = 0, cashier = 0;
        for (const std::string& page : Pages(r)) {
            if (!Holds(page, std::string(" ") + title + " ") || !Holds(page, "RRN: " + paid.rrn))
                continue;
            EXPECT_TRUE(std::regex_search(page, std::regex(R"(КАРТА: \d{6}\*{6}\d{4})"))) << page;
            EXPECT_FALSE(Holds(page, "КОПИЯ КЛИЕНТА") && Holds(page, "КОПИЯ КАССИРА")) << page;
            client += Holds(page, "КОПИЯ КЛИЕНТА");
            cashier += Holds(page, "КОПИЯ КАССИРА");
        }
        EXPECT_EQ(1u, client) << title;
        EXPECT_EQ(1u, cashier) << title;
    }

    // The cabinet: one product search for the code, and a purchase
    // document for each receipt with the archive's numbers and the card.
    size_t searches = 0;
    for (const json& a : whole_day::Asked(r, "https")) {
        if (a.value("path", "") != "/kemo/v1/search_product/v2")
            continue;
        const json body = json::parse(a.value("body", "{}"), nullptr, false);
        searches += !body.is_discarded() && body.contains("data") && body["data"] == json{{"barcode", kCode}};
    }
    EXPECT_EQ(1u, searches);
    const cabsim::RegisterState cabinet = cabsim::Model(r.root).State(whole_day::Uuid(r));
    for (const fnsim::Document* d : {sale, back}) {
        size_t found = 0;
        for (const std::string& text : cabinet.purchaseDocuments) {
            const json doc = json::parse(text, nullptr, false);
            if (doc.is_discarded())
                continue;
            for (const json& p : doc["data"]["purchases"]) {
                if (p.value("number_fd", "") != std::to_string(d->fd))
                    continue;
                ++found;
                EXPECT_EQ(std::to_string(d->fpd), p.value("fiscal_sign", "")) << p.dump();
                EXPECT_EQ(d == sale ? "SALE" : "REFUND", p.value("type", "")) << p.dump();
                EXPECT_EQ(kSum, p.value("total_sum", uint64_t{0})) << p.dump();
                EXPECT_EQ(d->shift, p.value("shift", 0)) << p.dump();
                ASSERT_EQ(1u, p["payments"].size()) << p.dump();
                const json& payment = p["payments"][0];
                EXPECT_EQ("CASHLESS", payment.value("type", "")) << p.dump();
                // The sum as a text or a number.
                EXPECT_TRUE(payment["sum"] == json(std::to_string(kSum)) || payment["sum"] == json(kSum)) << p.dump();
            }
        }
        EXPECT_EQ(1u, found) << "the purchase documents of document " << d->fd;
    }
}

}  // namespace

DAY_CHECK(6, CheckSaleTwoOnTheTerminal);
