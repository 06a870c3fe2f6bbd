// Step 7 of the day as its peers hold it: sale 3 (the tobacco pack and the
// vodka) bought on the Brisel terminal on USB and sale 4 on the one paired
// over Bluetooth, each once, approved, with its slip row and its receipt in
// fnsim's archive; the vodka's cheque signed by utmsim and its QR on the
// paper; the cabinet's purchase documents of both receipts.
#include "EncodeConvertor.h"
#include "briselsim/briselsim.h"
#include "cabsim/model.h"
#include "fiscal_fixture.h"
#include "fnsim/model.h"
#include "whole_day.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPackName = "Сигареты Лето";
const std::string kVodkaEan = "4600000000046";
// The vodka's excise mark as the step hands it over.
const std::string kExciseMark = "123456" "00000001" "05" "20" "123" + std::string(129, 'V');
const std::string kMaskedPan = "553691******5678";

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The TLVs of the positions (1059) of a document.
std::vector<std::vector<fiscal::Tlv>> Positions(const std::vector<fiscal::Tlv>& doc)
{
    std::vector<std::vector<fiscal::Tlv>> out;
    for (const fiscal::Tlv& t : doc)
        if (t.tag == 1059)
            out.push_back(fiscal::Parse(t.value));
    return out;
}

uint64_t Sum(const std::vector<fiscal::Tlv>& doc, uint16_t tag)
{
    const fiscal::Tlv* t = fiscal::Find(doc, tag);
    return t ? fiscal::Le(t->value) : 0;
}

// Sale 3, the receipt whose position is the tobacco pack, and the receipt
// after it, sale 4, from fnsim's archive (read from its files: fnsim has
// stopped).
struct Sales {
    const fnsim::Document* three = nullptr;
    const fnsim::Document* four = nullptr;
};

Sales FindSales(const day_records::ModuleArchive& archive)
{
    Sales s;
    for (const fnsim::Document& d : archive.documents()) {
        if (d.type != fnsim::kDocReceipt)
            continue;
        if (s.three) {
            s.four = &d;
            break;
        }
        for (const auto& p : Positions(fiscal::Parse(d.tlv))) {
            const fiscal::Tlv* name = fiscal::Find(p, 1030);
            if (name && Text(name->value) == toCp866(kPackName))
                s.three = &d;
        }
    }
    return s;
}

void CheckBriselSales(const RegisterRun& r)
{
    const day_records::ModuleArchive archive = whole_day::DayArchive(r);
    ASSERT_EQ("", archive.error());
    const Sales sales = FindSales(archive);
    ASSERT_NE(nullptr, sales.three) << "no receipt of the tobacco pack in fnsim's archive";
    ASSERT_NE(nullptr, sales.four) << "no receipt after sale 3 in fnsim's archive";
    const std::vector<fiscal::Tlv> three = fiscal::Parse(sales.three->tlv);
    const std::vector<fiscal::Tlv> four = fiscal::Parse(sales.four->tlv);

    // Sale 3: the pack with its product code, the vodka; all paid by card.
    const auto positions = Positions(three);
    ASSERT_EQ(2u, positions.size());
    const fiscal::Tlv* code = fiscal::Find(positions[0], 1162);
    ASSERT_NE(nullptr, code) << "the pack's position has no product code";
    EXPECT_FALSE(code->value.empty());
    const fiscal::Tlv* vodka = fiscal::Find(positions[1], 1030);
    ASSERT_NE(nullptr, vodka);
    EXPECT_EQ(toCp866("Водка Зимняя"), Text(vodka->value));
    EXPECT_EQ(63900u, Sum(three, 1020));
    EXPECT_EQ(63900u, Sum(three, 1081)) << "sale 3 paid by card";
    EXPECT_EQ(Sum(four, 1020), Sum(four, 1081)) << "sale 4 paid by card";
    EXPECT_GT(Sum(four, 1081), 0u);
    for (const auto& p : Positions(four))
        EXPECT_EQ(nullptr, fiscal::Find(p, 1162)) << "sale 4 has no marked good";

    // Each terminal approved its sale once, for the receipt's sum; its bank
    // host was reached through the register; nothing was found wrong.
    const struct {
        const char* what;
        std::string dir;
        const fnsim::Document* receipt;
        uint64_t sum;
    } terminals[] = {
        {"on USB", r.at("/brisel-usb/briselsim"), sales.three, Sum(three, 1081)},
        {"over Bluetooth", r.at("/briselsim"), sales.four, Sum(four, 1081)},
    };
    const std::string slips = SqliteRows(r.at("/Varno/slips.db"), "SELECT PAN, RRN, SHIFT_NUM FROM SLIPS;");
    for (const auto& t : terminals) {
        SCOPED_TRACE(t.what);
        const std::vector<briselsim::JournalEntry> journal = briselsim::ReadJournal(t.dir + "/journal.log");
        ASSERT_EQ(1u, journal.size()) << ReadAll(t.dir + "/journal.log");
        EXPECT_EQ("Purchase", journal[0].operation);
        EXPECT_EQ("0", journal[0].code);
        EXPECT_EQ(static_cast<long>(t.sum), journal[0].amount);
        EXPECT_FALSE(journal[0].reversed);
        EXPECT_TRUE(briselsim::ReadFindings(t.dir + "/briselsim.log").empty()) << ReadAll(t.dir + "/briselsim.log");
        // Its slip row: the card number masked, the RRN, the receipt's shift.
        EXPECT_NE(std::string::npos,
                  slips.find(kMaskedPan + "|" + journal[0].rrn + "|" + std::to_string(t.receipt->shift) + "\n"))
            << slips;
    }
    EXPECT_EQ(std::string::npos, slips.find("5536913812345678")) << slips;

    // utmsim signed the vodka's cheque, numbered as the receipt, with its
    // bottle's mark and price.
    const std::string cheques = ReadAll(r.at("/utm/cheques.txt"));
    const std::string accepted = std::to_string(sales.three->fd) + " 1 accepted ";
    ASSERT_EQ(0u, cheques.find(accepted)) << cheques;
    const std::string sign = cheques.substr(accepted.size(), cheques.find('\n') - accepted.size());
    EXPECT_GE(sign.size(), 12u) << cheques;
    std::string cheque;
    for (const auto& e : fs::directory_iterator(r.at("/utm")))
        if (e.path().filename().string().rfind("part-", 0) == 0)
            cheque += ReadAll(e.path().string());
    for (const std::string& attribute :
         {"barcode=\"" + kExciseMark + "\"", "ean=\"" + kVodkaEan + "\"", std::string("price=\"450.00\""),
          "number=\"" + std::to_string(sales.three->fd) + "\""})
        EXPECT_NE(std::string::npos, cheque.find(attribute)) << attribute << "\n" << cheque;

    // The module's slip on paper with its signature, and its address as a
    // QR code that reads back from the pictures (after the slip's cut, on
    // the page that follows).
    const std::string groups = sign.substr(0, 4) + " " + sign.substr(4, 4) + " " + sign.substr(8, 4);
    const std::string url = "https://check.utmsim.test/?id=";
    std::string paper, qr;
    for (const auto& e : fs::directory_iterator(r.at("/paper"))) {
        std::string out;
        if (e.path().extension() == ".txt" && ReadAll(e.path().string()).find(groups) != std::string::npos)
            paper = ReadAll(e.path().string());
        else if (e.path().extension() == ".png" &&
                 Shell("zbarimg --quiet --raw " + Quote(e.path().string()) + " 2>/dev/null", out) == 0)
            qr += out;
    }
    EXPECT_NE(std::string::npos, paper.find(url)) << "no slip of the module with " << groups;
    EXPECT_NE(std::string::npos, qr.find(url + archive.fnNumber())) << qr;
    EXPECT_NE(std::string::npos, qr.find("&cn=" + std::to_string(sales.three->fd) + "\n")) << qr;

    // The cabinet holds both receipts' purchase documents, with the
    // storage's numbers and fiscal signs.
    const cabsim::RegisterState state = cabsim::Model(r.root).State(whole_day::Uuid(r));
    for (const fnsim::Document* d : {sales.three, sales.four}) {
        bool found = false;
        for (const std::string& text : state.purchaseDocuments) {
            const nlohmann::json doc = nlohmann::json::parse(text);
            for (const nlohmann::json& p : doc.at("data").at("purchases"))
                if (p.value("number_fd", "") == std::to_string(d->fd)) {
                    found = true;
                    EXPECT_EQ(std::to_string(d->fpd), p.value("fiscal_sign", "")) << p.dump();
                    EXPECT_EQ(nlohmann::json::array({{{"sum", std::to_string(d->total)}, {"type", "CASHLESS"}}}),
                              p.at("payments"))
                        << p.dump();
                }
        }
        EXPECT_TRUE(found) << "no purchase document of receipt " << d->fd << " among "
                           << state.purchaseDocuments.size();
    }
}

DAY_CHECK(7, CheckBriselSales);

}  // namespace
