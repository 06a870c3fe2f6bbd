// The day's cross-checks at its end: fnsim's archive holds the day's fiscal
// documents in order, the core's "GET_DOC_FROM_FS" 0 gives the same, ofdsim
// acknowledged each and nothing is left to send, the core's counters hold
// the shift's receipts (or its Z report), the cabinet holds one purchase
// document per receipt and the shift documents, the terminals charged only
// what the receipts name, and the image the cabinet keeps deciphers into
// its members; the events came in order; no log of the register holds a
// secret or a placeholder. The matching is proved apart from the day, on a
// recorded day and on a small made one, with one record taken away or
// changed at a time.
#include "cabsim/model.h"
#include "cabsim/server.h"
#include "fnsim/tlv.h"
#include "convert.h"
#include "sqlite_rows.h"
#include "whole_day.h"
#include "whole_day_records.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace day_records;

// Puts each problem on an indented line of its own, for the text after a failed check. An empty
// list gives an empty string.
std::string Lines(const Problems& problems)
{
    std::string out;
    for (const std::string& p : problems)
        out += "  " + p + "\n";
    return out;
}

// Goes by what the run printed: a step counts as run when its heading "=== N." stands in the
// output, N from 3 to 9. The dot belongs to the search, so "=== 30." is not taken for step 3. The
// result is in rising order and decides which documents and events are expected, so a day that
// stopped early is held only to the steps it reached.
std::vector<int> StepsRan(const RegisterRun& r)
{
    std::vector<int> steps;
    for (int s = 3; s <= 9; ++s)
        if (r.out.find("=== " + std::to_string(s) + ".") != std::string::npos)
            steps.push_back(s);
    return steps;
}

bool Ran(const std::vector<int>& steps, int step) { return std::find(steps.begin(), steps.end(), step) != steps.end(); }

// The first task of a test-server answer kept in records/.
nlohmann::json Task(const RegisterRun& r, const std::string& file)
{
    // The file name is put after "/records/" as it is, so callers give it without a leading slash.
    return FirstTask(ReadAll(r.at("/records/" + file)));
}

// The files of the register's own logs: every *.log, *.out and log*.txt of
// the root but the peers', and whatever the stick holds (the logs copied
// to it).
std::vector<std::string> RegisterLogs(const RegisterRun& r)
{
    // Matched against the whole path relative to the root, so a peer's name counts only at its
    // start: "brisel-usb/journal.log" and "fnsim.log" are left out, while "Varno/ofd.log" would
    // still be read as the register's own. The last group takes in whatever lies below a peer's
    // directory.
    static const std::regex peer(
        "(fnsim|printsim|ofd|dispsim|cabsim|scansim|paxsim|brisel|bankhost|scalesim|smssim|modemsim|utm)[^/]*(/.*)?");
    std::vector<std::string> out;
    // Directories that may not be opened are passed over; without the option the walk would throw
    // and end the whole check.
    for (auto it = fs::recursive_directory_iterator(r.root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        // Cuts off the root and the slash after it, which holds as long as the root is given
        // without a slash at its end. The stick's prefix and the peers' pattern below both need
        // this relative form.
        const std::string rel = it->path().string().substr(r.root.size() + 1);
        const std::string ext = it->path().extension().string();
        // A .txt file is a log when its stem has "log" anywhere in it, so "log3.txt" is taken and
        // "readme.txt" is not.
        const bool log = ext == ".log" || ext == ".out" ||
                         (ext == ".txt" && it->path().stem().string().find("log") != std::string::npos);
        // The stick's files are taken whatever their extension and without asking the peers'
        // pattern; the other files need both a log's name and a path that is no peer's.
        if (rel.rfind("mnt/sda1/", 0) == 0 || (log && !std::regex_match(rel, peer)))
            out.push_back(rel);
    }
    return out;
}

// A secret found as a whole word (digits not run on into other digits).
bool Holds(const std::string& text, const std::string& secret)
{
    // Starts again one character after each hit, so a rejected hit does not hide a later one, even
    // an overlapping one. The secret must not be empty, since its first character is read.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        // The first character alone decides whether the secret is treated as a number. For a
        // number, a digit on either side makes the hit part of a longer number: "2468" is not held
        // by "124680" but is held by "n=2468;". Other secrets count wherever they are found.
        const bool digits = std::isdigit(static_cast<unsigned char>(secret.front())) != 0;
        const bool before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + secret.size();
        const bool after = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
        if (!digits || (!before && !after))
            return true;
    }
    return false;
}

// The steps that ran give the expected documents, and fnsim's archive, once matched with them, is
// the measure for the other records. Most checks are EXPECTs, so one run reports the faults of
// several peers at once. The ASSERTs guard data that later lines read and leave the function at
// once, so what stands below a failed one is not checked.
void CheckTheDaysRecords(const RegisterRun& r)
{
    const std::vector<int> steps = StepsRan(r);
    const std::vector<Expected> expected = ExpectedDocuments(steps);

    // fnsim's archive: the day's documents in order.
    std::string error;
    const std::vector<Document> archive = ReadArchive(r.at("/fnsim.state"), error);
    ASSERT_EQ("", error);
    // The match is called a second time only when the check fails, since gtest evaluates the
    // streamed text only then. The other matches below follow the same pattern.
    EXPECT_TRUE(MatchArchive(expected, archive).empty()) << Lines(MatchArchive(expected, archive));

    // The core's answers, kept while it ran.
    std::vector<Document> fromFs;
    ASSERT_TRUE(ReadFromFs(ReadAll(r.at("/records/docs_from_fs.json")), fromFs, error)) << error;
    EXPECT_TRUE(MatchFromFs(expected, archive, fromFs).empty()) << Lines(MatchFromFs(expected, archive, fromFs));
    // Nothing left to send (an unregistered core has no OFD exchange).
    const nlohmann::json unsent = Task(r, "ofd_docs_cnt.json");
    if (!archive.empty()) {
        EXPECT_EQ("OK", unsent.value("result", "")) << unsent.dump();
        // The defaults are chosen to fail: an answer without the count reads as 1 unsent document,
        // and one without a result as an empty text, so a missing field cannot pass for nothing
        // left to send.
        EXPECT_EQ(0u, unsent.value("need_send_to_ofd", 1u)) << unsent.dump();
    }

    // ofdsim: each document acknowledged once, nothing it found wrong.
    const OfdLog ofd = ReadOfdLog(ReadAll(r.at("/ofd/ofdsim.log")));
    EXPECT_TRUE(ofd.findings.empty()) << Lines(ofd.findings);
    EXPECT_TRUE(MatchOfd(expected, archive, ofd.acknowledged).empty())
        << Lines(MatchOfd(expected, archive, ofd.acknowledged));

    // cabsim: the purchases, the shift and money documents.
    const cabsim::RegisterState state = cabsim::Model(r.root).State(whole_day::Uuid(r));
    // The cabinet's documents are looked up by this register's own uuid, so what another register
    // might have left in the same model would not be counted.
    const std::vector<Purchase> purchases = ReadPurchases(state.purchaseDocuments);
    EXPECT_TRUE(MatchPurchases(expected, archive, purchases).empty())
        << Lines(MatchPurchases(expected, archive, purchases));
    // The terminals' journals and the slip store.
    std::vector<Charge> charges;
    for (const auto& e : fs::recursive_directory_iterator(r.root, fs::directory_options::skip_permission_denied)) {
        const std::string rel = e.path().string().substr(r.root.size() + 1);
        // The pattern is searched in the relative path, so a "pax" in the name of the root's own
        // directory cannot make a journal match. The same relative path goes into each charge as
        // its source, and problems name it, as in "paxsim/journal.log charged 100".
        if (e.path().filename() == "journal.log" && std::regex_search(rel, std::regex("pax|brisel"))) {
            const std::vector<Charge> journal = ReadJournal(rel, ReadAll(e.path().string()));
            charges.insert(charges.end(), journal.begin(), journal.end());
        }
    }
    std::vector<SlipRow> slips;
    // With no slip store the list stays empty, and the matching then reports each card payment as
    // having 0 slip rows.
    if (fs::exists(r.at("/Varno/slips.db"))) {
        std::istringstream rows(SqliteRows(r.at("/Varno/slips.db"), "SELECT RRN, PAN, SHIFT_NUM FROM SLIPS;"));
        for (std::string row; std::getline(rows, row);) {
            // The RRN ends at the first bar and the shift begins after the last. In
            // "700000000001|553691******5678|1" the bars are at 12 and 29, so the card number is
            // the 16 characters between them. A line with one bar or none gives equal positions
            // and is skipped.
            const size_t a = row.find('|'), b = row.rfind('|');
            if (a != b)
                slips.push_back({row.substr(0, a), row.substr(a + 1, b - a - 1),
                                 static_cast<uint32_t>(NumberOf(row.substr(b + 1)))});
        }
    }
    EXPECT_TRUE(MatchCharges(expected, archive, charges, slips).empty())
        << Lines(MatchCharges(expected, archive, charges, slips));
    // Shift and money documents are read apart because the shifts are matched alone. The money
    // documents join the list afterwards, for the counters, whose cash-ins and cash-outs have no
    // receipt in the archive and are held against the cabinet.
    std::vector<CabinetDocument> cabinet = ReadCabinetDocuments(state.shiftDocuments, "shifts");
    const std::vector<CabinetDocument> money = ReadCabinetDocuments(state.moneyDocuments, "documents");
    EXPECT_TRUE(MatchShifts(expected, archive, cabinet).empty()) << Lines(MatchShifts(expected, archive, cabinet));
    cabinet.insert(cabinet.end(), money.begin(), money.end());
    // A receipt or cash movement is followed by the counters' report.
    if (!purchases.empty() || !money.empty()) {
        EXPECT_FALSE(state.countersReport.empty()) << "no counters report in the cabinet";
    }
    // Step 4 is the one that opens the shift, as the events expected below show, so before it
    // there are neither shift counters nor an image to look for.
    if (Ran(steps, 4)) {
        const nlohmann::json counters = Task(r, "counters.json");
        // Stops here on a refused task, because at() below throws when the answer has no counters.
        ASSERT_EQ("OK", counters.value("result", "")) << counters.dump();
        const nlohmann::json& data = counters.at("counters_data");
        EXPECT_TRUE(MatchCounters(archive, data, cabinet).empty()) << Lines(MatchCounters(archive, data, cabinet));
        // Once the shift is closed, its Z report's page prints the same.
        if (!archive.empty() && archive.back().type == kShiftClosing) {
            std::vector<std::pair<std::string, std::string>> pages;
            for (const auto& e : fs::directory_iterator(r.at("/paper")))
                if (e.path().extension() == ".txt")
                    pages.push_back({e.path().filename().string(), ReadAll(e.path().string())});
            // A directory is listed in no fixed order; sorting by file name gives the pages the
            // same order on each run.
            std::sort(pages.begin(), pages.end());
            const std::string z = PageOf(pages, archive.back());
            ASSERT_FALSE(z.empty()) << "no page of FD " << archive.back().fd << " in paper/";
            EXPECT_TRUE(MatchZReport(z, data).empty()) << Lines(MatchZReport(z, data)) << z;
        }
        // The register's image, kept by the cabinet from the shift's opening,
        // deciphers with the pass phrase into its four members.
        const nlohmann::json info = nlohmann::json::parse(state.cashInfoReport, nullptr, false);
        // The image is named after the fiscal module's number, taken from the cabinet's own cash
        // report. A report that does not parse comes back as a discarded value instead of an
        // exception and leaves the number empty, and the assertion below then looks for ".enc" and
        // names that path.
        const std::string fn = info.is_object() ? info["data"]["kkt_info"].value("fn_number", "") : std::string();
        const std::string image = r.at("/cabsim/files/images/" + fn + ".enc");
        ASSERT_TRUE(fs::exists(image)) << image;
        ::setenv("IMAGE_TEST_PASS", "plovesbirk", 1);
        std::string listing;
        // The phrase reaches openssl through the environment and not the command line, and is
        // unset again right after. The deciphered image is piped straight into tar, which lists
        // the members without writing them to disk.
        EXPECT_EQ(0, Shell("openssl enc -d -aes-256-cbc -md sha256 -pass env:IMAGE_TEST_PASS -in " + Quote(image) +
                               " | tar tf -",
                           listing));
        ::unsetenv("IMAGE_TEST_PASS");
        // Line breaks around both the listing and the name make this a match of whole lines: the
        // first member is found too, and a longer name such as "Varno/configDb.db-wal" does not
        // stand in for "Varno/configDb.db".
        for (const char* member : {"Varno/configDb.db", "Varno/timestamp", "etc/localtime", "solum_memory_files/"})
            EXPECT_NE(std::string::npos, ("\n" + listing).find(std::string("\n") + member + "\n")) << member << listing;
    }

    // The events on 3426: in the order they came, the time once the zone was
    // chosen, the shift opened (and closed) as the steps did it.
    std::istringstream events(ReadAll(r.at("/events.jsonl")));
    // Arrivals may be equal but not go back. An event without an arrival reads as 0.0, so after
    // one with a later time it fails the order check.
    double last = 0;
    std::vector<std::string> shifts, kinds;
    bool timeBeforeShift = true;
    for (std::string line; std::getline(events, line);) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(e.is_discarded()) << line;
        // Lines that parse but carry no event are skipped; a line that is not JSON has already
        // ended the check.
        if (!e.contains("event"))
            continue;
        const double arrival = e.value("arrival", 0.0);
        EXPECT_LE(last, arrival) << line;
        last = arrival;
        const std::string type = e["event"].value("type", "");
        // Keeps each type once, at its first arrival. The list therefore answers two questions:
        // whether TIME had come by the moment of a shift event, and, after the loop, whether the
        // kinds required of the day came at all.
        if (std::find(kinds.begin(), kinds.end(), type) == kinds.end())
            kinds.push_back(type);
        if (type == "SHIFT") {
            shifts.push_back(e["event"]["data"]["shiftData"].value("status", ""));
            timeBeforeShift = timeBeforeShift && std::find(kinds.begin(), kinds.end(), "TIME") != kinds.end();
        }
    }
    for (const char* kind : {"LCD", "KEY", "PRINTER", "TIME"})
        EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), kind)) << kind;
    // Compared as a whole list, so a shift event that is repeated, out of order or not due fails
    // as surely as a missing one. A day that ended after step 4 expects the opening alone.
    std::vector<std::string> wantShifts;
    if (Ran(steps, 4))
        wantShifts.push_back("SHIFT_OPENED");
    if (Ran(steps, 9))
        wantShifts.push_back("SHIFT_CLOSED");
    EXPECT_EQ(wantShifts, shifts);
    EXPECT_TRUE(timeBeforeShift) << "a shift event came before the time was set";

    // No log of the register holds a placeholder or a secret: the test
    // cards' whole numbers, the cashier's password, the cloud's
    // credentials and token, the image's pass phrase, the cabinet's PIN, the
    // modem's IMSI.
    const cabsim::Config cloud;
    // HTTP Basic authentication sends user:password in Base64, so a logged request header would
    // show the credentials in that form and not as plain text. Both the plain password and the
    // encoded pair are looked for.
    const std::string basic = cloud.user + ":" + cloud.password;
    const std::vector<std::string> secrets = {"4276380012345678",
                                              "5536913812345678",
                                              "2468013",
                                              cloud.password,
                                              cloud.token,
                                              Convert::toBase64(std::vector<uint8_t>(basic.begin(), basic.end())),
                                              "plovesbirk",
                                              cloud.pin,
                                              "250020123456789"};
    // The log database is read through SQL and its text column searched as one more log, since a
    // .db file is not among those RegisterLogs picks by extension.
    std::vector<std::pair<std::string, std::string>> logs = {
        {"Varno/logDb.db", SqliteRows(r.at("/Varno/logDb.db"), "SELECT TEXT FROM LOG;")}};
    for (const std::string& file : RegisterLogs(r))
        logs.push_back({file, ReadAll(r.at("/" + file))});
    for (const auto& log : logs) {
        // A failure names the log and the first three characters of the secret, enough to tell
        // which one it is without printing it whole into the test's output.
        for (const std::string& secret : secrets)
            EXPECT_FALSE(Holds(log.second, secret))
                << log.first << " holds the secret " << secret.substr(0, 3) << "...";
        for (const char* placeholder : {"not built", "UNKNOWN ACTION!!!"})
            EXPECT_EQ(std::string::npos, log.second.find(placeholder)) << log.first << ": " << placeholder;
    }
}
DAY_CHECK(10, CheckTheDaysRecords);

// ---- the matching on a small day, one record taken away at a time ----

std::vector<Document> SampleArchive()
{
    // Sums are in kopecks and each receipt is paid in one way, so its single payment equals its
    // total. The sign is 3000000000 plus the FD, 3000000005 for FD 5: too large for a signed
    // 32-bit number, so a reader that narrowed it would be noticed, and telling by itself which
    // document it belongs to.
    const auto receipt = [](uint32_t fd, uint32_t number, int operation, uint64_t total, const char* pay) {
        Document d;
        d.fd = fd;
        d.type = kReceipt;
        d.operation = operation;
        d.sign = 3000000000u + fd;
        d.shift = 1;
        d.number = number;
        d.total = total;
        d.payments[pay] = total;
        d.confirmed = true;
        d.tags = {1054, 1020, 1031, 1081, 1041, 1040, 1012, 1038, 1042, 1077};
        return d;
    };
    // Registration comes before the first shift and so carries shift 0; the opening and closing
    // belong to shift 1.
    const auto other = [](uint32_t fd, int type) {
        Document d;
        d.fd = fd;
        d.type = type;
        d.sign = 3000000000u + fd;
        d.shift = type == kRegistration ? 0 : 1;
        d.confirmed = true;
        d.tags = {1048, 1041, 1040, 1012, 1077};
        return d;
    };
    // FD n stands at index n-1, and the cases below count on it: taking away index 5 takes away FD
    // 6, sale 3. The sums are also the source of the counters tested later: 15300 + 12000 = 27300
    // in cash and 9900 + 63900 + 4500 = 78300 by card.
    return {other(1, kRegistration),
            other(2, kShiftOpening),
            receipt(3, 1, kSale, 15300, "CASH"),
            receipt(4, 2, kSale, 9900, "CASHLESS"),
            receipt(5, 3, kReturn, 9900, "CASHLESS"),
            receipt(6, 4, kSale, 63900, "CASHLESS"),
            receipt(7, 5, kSale, 4500, "CASHLESS"),
            receipt(8, 6, kSale, 12000, "CASH"),
            other(9, kShiftClosing)};
}

// A small day whose records all agree. A test changes one of them and calls Match, so whatever is
// then reported comes from that change. Members are filled from their initialisers first, and the
// constructor derives the rest from the archive.
struct SampleDay {
    std::vector<Document> archive = SampleArchive();
    std::vector<Document> fromFs = SampleArchive();
    std::vector<uint32_t> acknowledged = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<Purchase> purchases;
    std::vector<CabinetDocument> shifts = {{"OPEN_SHIFT", 1, 0, nlohmann::json::array(), 0, 0, 0},
                                           {"CLOSE_SHIFT", 1, 0, nlohmann::json::array(), 0, 0, 0}};
    // Sale 2 paid and cancelled on the PAX terminal, sales 3 and 4 on the
    // two Brisel terminals.
    std::vector<Charge> charges = {{"paxsim/journal.log", Charge::Payment, 9900, "100000000001"},
                                   {"paxsim/journal.log", Charge::Cancel, 9900, "100000000002"},
                                   {"brisel-usb/journal.log", Charge::Payment, 63900, "700000000001"},
                                   {"brisel-bt/journal.log", Charge::Payment, 4500, "700000000002"}};
    // Rows stand for the three payments; the cancellation has an RRN of its own in the journal but
    // no slip, and the whole day still matches. Card numbers keep the first six and last four
    // digits.
    std::vector<SlipRow> slips = {{"100000000001", "427638******5678", 1},
                                  {"700000000001", "553691******5678", 1},
                                  {"700000000002", "553691******5678", 1}};

    SampleDay()
    {
        // The core's copy loses its type and confirmation, and the sample still matches whole,
        // which proves that these two are not compared between the core and the archive.
        for (Document& d : fromFs) {
            d.type = 0;
            d.confirmed = false;
        }
        // Purchases are made for receipts alone, so their index runs two behind the archive's:
        // purchases[0] is FD 3 and purchases[5] is FD 8.
        for (const Document& d : archive) {
            if (d.type != kReceipt)
                continue;
            Purchase p;
            p.fd = d.fd;
            p.sign = d.sign;
            p.shift = d.shift;
            p.number = d.number;
            p.total = d.total;
            p.type = CabinetType(d.operation);
            p.payments = d.payments;
            // The external purchase, FD 8, is the one that must have a rem_id; the cases below
            // show that a missing one there and an extra one on a sale are both reported.
            p.remId = d.fd == 8 ? "ext-1" : "";
            purchases.push_back(p);
        }
    }

    // Joins the reports in a fixed order: archive, core, OFD, purchases, shifts, charges. The
    // lists of named problems below are compared in full, so changing this order breaks each case
    // that names problems from more than one match.
    Problems Match() const
    {
        const std::vector<Expected> expected = ExpectedDocuments({3, 4, 5, 6, 7, 8, 9});
        Problems all = MatchArchive(expected, archive);
        for (const Problems& p : {MatchFromFs(expected, archive, fromFs), MatchOfd(expected, archive, acknowledged),
                                  MatchPurchases(expected, archive, purchases), MatchShifts(expected, archive, shifts),
                                  MatchCharges(expected, archive, charges, slips)})
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

template <typename T>
void EraseAt(std::vector<T>& v, size_t i)
{
    // The records after the gap move down by one and keep their order. The index must be within
    // the vector, as erasing at the end is undefined.
    v.erase(v.begin() + static_cast<long>(i));
}

}  // namespace

TEST(DayRecords, TheSampleDayMatchesWhole)
{
    // The base for the cases below: if the untouched day already had a problem, it would turn up
    // in their lists as well.
    EXPECT_EQ(Problems{}, SampleDay().Match());
}

TEST(DayRecords, EachRecordTakenAwayOrChangedIsNamed)
{
    struct Case {
        const char* what;
        std::function<void(SampleDay&)> change;
        std::vector<std::string> named;  // every problem reported, in order
    };
    // One change can be named by several matches. With the return, FD 5, made a sale, the core
    // still says operation 2 and the cabinet REFUND. The PAX payment of 9900 is already used by
    // sale 2, so the new card sale has no charge, and the cancellation of 9900 has no return to
    // belong to: five problems in all.
    const Case cases[] = {
        // The archive: every document of the day has its place; what
        // follows a gap is matched by its own number, not shifted.
        {"the registration out of the archive", [](SampleDay& d) { EraseAt(d.archive, 0); },
         {"the archive lacks FD 1 (registration)", "GET_DOC_FROM_FS gives FD 1, which the archive lacks",
          "ofdsim acknowledged document 1, which the archive lacks"}},
        {"sale 3 out of the archive", [](SampleDay& d) { EraseAt(d.archive, 5); },
         {"the archive lacks FD 6 (sale 3)", "GET_DOC_FROM_FS gives FD 6, which the archive lacks",
          "ofdsim acknowledged document 6, which the archive lacks",
          "the cabinet holds a purchase document of FD 6, no receipt of the archive",
          "brisel-usb/journal.log charged 63900 (RRN 700000000001) for no card receipt of the archive"}},
        {"the shift closing out of the archive", [](SampleDay& d) { EraseAt(d.archive, 8); },
         {"the archive lacks FD 9 (shift closing)", "GET_DOC_FROM_FS gives FD 9, which the archive lacks",
          "ofdsim acknowledged document 9, which the archive lacks",
          "the cabinet holds CLOSE_SHIFT of shift 1, which the archive lacks"}},
        {"the return made a sale", [](SampleDay& d) { d.archive[4].operation = kSale; },
         {"FD 5 (return of sale 2) is a receipt of operation 1, not a receipt of operation 2",
          "FD 5 (return of sale 2): GET_DOC_FROM_FS gives the operation 2, the archive 1",
          "FD 5 (return of sale 2): the cabinet's type is REFUND, the archive's SALE",
          "FD 5 (return of sale 2) was paid 9900 by card, which no terminal charged",
          "paxsim/journal.log gave back 9900 (RRN 100000000002) for no card receipt of the archive"}},
        {"a document no step made",
         [](SampleDay& d) {
             // A copy of FD 8's receipt gets number 10, past the nine expected. It has no name
             // among the steps, so the problems give the bare FD, and the core, the OFD and the
             // cabinet are each reported as lacking it.
             d.archive.push_back(SampleArchive()[7]);
             d.archive.back().fd = 10;
         },
         {"the archive holds FD 10, a receipt of operation 1, that no step made", "GET_DOC_FROM_FS lacks FD 10",
          "ofdsim acknowledged no message of FD 10", "the cabinet holds no purchase document of FD 10"}},
        // The core's answer.
        {"sale 1 out of GET_DOC_FROM_FS", [](SampleDay& d) { EraseAt(d.fromFs, 2); },
         {"GET_DOC_FROM_FS lacks FD 3 (sale 1)"}},
        {"a tag the core left out", [](SampleDay& d) { d.fromFs[6].tags.pop_back(); },
         {"FD 7 (sale 4): GET_DOC_FROM_FS gives the tags 1054 1020 1031 1081 1041 1040 1012 1038 1042, the archive "
          "1054 1020 1031 1081 1041 1040 1012 1038 1042 1077"}},
        {"another fiscal sign from the core", [](SampleDay& d) { d.fromFs[1].sign = 7; },
         {"FD 2 (shift opening): GET_DOC_FROM_FS gives the fiscal sign 7, the archive 3000000002"}},
        // The OFD's acknowledgements.
        {"the shift opening's acknowledgement away", [](SampleDay& d) { EraseAt(d.acknowledged, 1); },
         {"ofdsim acknowledged no message of FD 2 (shift opening)"}},
        {"the external purchase's acknowledgement away", [](SampleDay& d) { EraseAt(d.acknowledged, 7); },
         {"ofdsim acknowledged no message of FD 8 (external purchase)"}},
        {"an acknowledgement twice", [](SampleDay& d) { d.acknowledged.push_back(4); },
         {"ofdsim acknowledged FD 4 (sale 2) 2 times"}},
        {"an acknowledgement the module did not take", [](SampleDay& d) { d.archive[2].confirmed = false; },
         {"the archive holds no OFD receipt for FD 3 (sale 1)"}},
        // The cabinet's records.
        {"sale 2's purchase document away", [](SampleDay& d) { EraseAt(d.purchases, 1); },
         {"the cabinet holds no purchase document of FD 4 (sale 2)"}},
        {"the return's purchase document away", [](SampleDay& d) { EraseAt(d.purchases, 2); },
         {"the cabinet holds no purchase document of FD 5 (return of sale 2)"}},
        {"a purchase document twice", [](SampleDay& d) { d.purchases.push_back(d.purchases[0]); },
         {"the cabinet holds 2 purchase documents of FD 3 (sale 1)"}},
        {"the external purchase without its rem_id", [](SampleDay& d) { d.purchases[5].remId.clear(); },
         {"FD 8 (external purchase): the cabinet's purchase document has no rem_id"}},
        {"a sale with a rem_id", [](SampleDay& d) { d.purchases[0].remId = "x"; },
         {"FD 3 (sale 1): the cabinet's purchase document has the rem_id x"}},
        {"another sum and payment in the cabinet",
         [](SampleDay& d) {
             // Total and payments are compared apart, so a purchase that is consistent in itself
             // but differs from the archive gives two problems.
             d.purchases[3].total = 1;
             d.purchases[3].payments = {{"CASH", 1}};
         },
         {"FD 6 (sale 3): the cabinet's total is 1, the archive's 63900",
          "FD 6 (sale 3): the cabinet's payments are CASH 1, the archive's CASHLESS 63900"}},
        {"another fiscal sign in the cabinet", [](SampleDay& d) { d.purchases[4].sign = 9; },
         {"FD 7 (sale 4): the cabinet's fiscal sign is 9, the archive's 3000000007"}},
        {"the shift's opening document away", [](SampleDay& d) { EraseAt(d.shifts, 0); },
         {"the cabinet holds 0 OPEN_SHIFT documents of shift 1, FD 2 (shift opening)"}},
        {"the shift's closing document away", [](SampleDay& d) { EraseAt(d.shifts, 1); },
         {"the cabinet holds 0 CLOSE_SHIFT documents of shift 1, FD 9 (shift closing)"}},
        // The terminals' journals and the slips.
        {"sale 3's charge away", [](SampleDay& d) { EraseAt(d.charges, 2); },
         {"FD 6 (sale 3) was paid 63900 by card, which no terminal charged"}},
        {"the cancellation away", [](SampleDay& d) { EraseAt(d.charges, 1); },
         {"FD 5 (return of sale 2) gave back 9900 by card, which no terminal refunded"}},
        {"a charge without a receipt",
         [](SampleDay& d) { d.charges.push_back({"paxsim/journal.log", Charge::Payment, 100, "100000000003"}); },
         {"paxsim/journal.log charged 100 (RRN 100000000003) for no card receipt of the archive"}},
        {"sale 4's slip away", [](SampleDay& d) { EraseAt(d.slips, 2); },
         {"FD 7 (sale 4): 0 slip rows of RRN 700000000002"}},
        {"a slip twice", [](SampleDay& d) { d.slips.push_back(d.slips[0]); },
         {"FD 4 (sale 2): 2 slip rows of RRN 100000000001"}},
        {"a slip with the whole card number and another shift",
         [](SampleDay& d) {
             // Both faults are in the slip of sale 3, whose RRN still fits the charge; the slip is
             // found by RRN first and then reported for each field that is wrong.
             d.slips[1].pan = "5536913812345678";
             d.slips[1].shift = 2;
         },
         {"FD 6 (sale 3): the slip of RRN 700000000001 keeps the card number unmasked",
          "FD 6 (sale 3): the slip of RRN 700000000001 names shift 2, the receipt 1"}},
    };
    // Each case starts from a fresh day, so no change reaches the next. Since the whole list is
    // compared, a problem too many fails as well as one too few.
    for (const Case& c : cases) {
        SampleDay day;
        c.change(day);
        EXPECT_EQ(c.named, day.Match()) << c.what;
    }
}

TEST(DayRecords, TheCountersHoldTheShiftOrItsZReportAndTheClosingTheSame)
{
    // The shift's receipts: sales of 15300 and 12000 in cash, 9900, 63900
    // and 4500 by card; a return of 9900 by card; two cash-ins, one
    // cash-out. While the shift is open the core counts them by payment;
    // once closed it keeps its Z report's data.
    const auto open = [] {
        // The core counts in roubles and the archive in kopecks: 27300 in cash is 273.0 here,
        // 78300 by card is 783.0, and the return of 9900 is 99.0. The card group is called CARD
        // here and CASHLESS in the documents.
        return nlohmann::json{{"SALE_SUMS", {{"CASH", 273.0}, {"CARD", 783.0}}},
                              {"RET_SUMS", {{"CASH", 0.0}, {"CARD", 99.0}}},
                              {"REC_CNTS", {{"SALE", 5u}, {"RET", 1u}, {"INSERT", 2u}, {"RESERVE", 1u}}}};
    };
    const auto zReport = [] {
        // After the closing the sums by payment are zero and the shift's data stands in X_Z_DATA.
        // Its sales of 1056.0 are 273.0 in cash plus 783.0 by card, and the drawer holds 273.0 +
        // 150.0 - 40.0 = 383.0, as the one return was by card.
        return nlohmann::json{{"SALE_SUMS", {{"CASH", 0.0}, {"CARD", 0.0}}},
                              {"X_Z_DATA",
                               {{"SALE_CNT", 5u}, {"SALE_SUM", 1056.0}, {"RET_CNT", 1u}, {"RET_SUM", 99.0},
                                {"INSERT_CNT", 2u}, {"INSERT_SUM", 150.0}, {"RESERVE_CNT", 1u}, {"RESERVE_SUM", 40.0},
                                {"CASH_IN_DRAWER", 383.0}}}};
    };
    const auto cabinet = [](bool closed) {
        // The two cash-ins of 10000 and 5000 kopecks make the 150.0 of the Z data, and the
        // cash-out of 4000 makes its 40.0.
        std::vector<CabinetDocument> docs = {{"OPEN_SHIFT", 1, 0, nlohmann::json::array(), 0, 0, 0},
                                             {"MONEY_IN", 1, 10000, nlohmann::json::array(), 0, 0, 0},
                                             {"MONEY_IN", 1, 5000, nlohmann::json::array(), 0, 0, 0},
                                             {"MONEY_OUT", 1, 4000, nlohmann::json::array(), 0, 0, 0}};
        if (closed) {
            // The last three values are the drawer's cash in kopecks and the numbers of cash-ins
            // and cash-outs: 38300, 2 and 1. They repeat what the Z data and the money documents
            // say, so a change to any one side shows up as a disagreement.
            CabinetDocument c{"CLOSE_SHIFT", 1, 0, nlohmann::json::array(), 38300, 2, 1};
            c.counters = {{{"type", "SALE"},
                           {"payments", {{{"type", "CASH"}, {"sum", 27300}}, {{"type", "CASHLESS"}, {"sum", 78300}}}}},
                          {{"type", "REFUND"},
                           {"payments", {{{"type", "CASH"}, {"sum", 0}}, {{"type", "CASHLESS"}, {"sum", 9900}}}}}};
            docs.push_back(c);
        }
        return docs;
    };
    std::vector<Document> openArchive = SampleArchive();
    // Without its last document, the closing, the archive is that of a shift still open, to go
    // with the open form of the counters.
    openArchive.pop_back();
    EXPECT_EQ(Problems{}, MatchCounters(openArchive, open(), cabinet(false)));
    EXPECT_EQ(Problems{}, MatchCounters(SampleArchive(), zReport(), cabinet(true)));

    struct Case {
        const char* what;
        bool closed;
        std::function<void(nlohmann::json&, std::vector<CabinetDocument>&)> change;
        std::vector<std::string> named;
    };
    using Docs = std::vector<CabinetDocument>;
    // A group that is missing is reported as null for each of its counts and does not throw. The
    // money document at index 2 is the cash-in of 5000, so without it the cabinet has 1 cash-in of
    // 10000 kopecks against the core's 2 and 150.0, and the closing's own count of 2 disagrees as
    // well: three problems from one record.
    const Case cases[] = {
        {"a card sale the core did not count", false, [](nlohmann::json& c, Docs&) { c["SALE_SUMS"]["CARD"] = 738.0; },
         {"COUNTERS_GET SALE_SUMS.CARD is 738.0, the archive's card sales of shift 1 make 78300 kopecks"}},
        {"a group the core did not give", false, [](nlohmann::json& c, Docs&) { c.erase("REC_CNTS"); },
         {"COUNTERS_GET REC_CNTS.SALE is null, the archive's sales of shift 1 5",
          "COUNTERS_GET REC_CNTS.RET is null, the archive's returns of shift 1 1",
          "COUNTERS_GET REC_CNTS.INSERT is null, the cabinet's cash-ins of shift 1 2",
          "COUNTERS_GET REC_CNTS.RESERVE is null, the cabinet's cash-outs of shift 1 1"}},
        {"a sale the Z report did not count", true, [](nlohmann::json& c, Docs&) { c["X_Z_DATA"]["SALE_CNT"] = 4u; },
         {"COUNTERS_GET X_Z_DATA.SALE_CNT is 4, the archive's sales of shift 1 5"}},
        {"another sum in the Z report", true, [](nlohmann::json& c, Docs&) { c["X_Z_DATA"]["RET_SUM"] = 98.0; },
         {"COUNTERS_GET X_Z_DATA.RET_SUM is 98.0, the archive's returns of shift 1 make 9900 kopecks"}},
        {"a cash-in's money document away", true, [](nlohmann::json&, Docs& d) { EraseAt(d, 2); },
         {"COUNTERS_GET X_Z_DATA.INSERT_CNT is 2, the cabinet's cash-ins of shift 1 1",
          "COUNTERS_GET X_Z_DATA.INSERT_SUM is 150.0, the cabinet's cash-ins of shift 1 make 10000 kopecks",
          "the cabinet's closing of shift 1 counts 2 cash-ins and 1 cash-outs, the cabinet holds 1 and 1"}},
        {"the closing's refunds short", true,
         [](nlohmann::json&, Docs& d) { d[4].counters[1]["payments"][1]["sum"] = 0; },
         {"the cabinet's closing of shift 1 names REFUND CASHLESS 0, the archive 9900"}},
        {"the drawer's cash differing", true,
         [](nlohmann::json& c, Docs&) { c["X_Z_DATA"]["CASH_IN_DRAWER"] = 380.0; },
         {"the cabinet's closing of shift 1 leaves 38300 kopecks in the drawer, COUNTERS_GET 380.0"}},
    };
    // The flag picks the counters, the cabinet's documents and the archive together, since a
    // closed form of one beside an open form of another would be a mismatch of its own.
    for (const Case& c : cases) {
        nlohmann::json core = c.closed ? zReport() : open();
        Docs docs = cabinet(c.closed);
        c.change(core, docs);
        EXPECT_EQ(c.named, MatchCounters(c.closed ? SampleArchive() : openArchive, core, docs)) << c.what;
    }
}

TEST(DayRecords, TheReadersTakeThePeersRecordsAsTheyWriteThem)
{
    // ofdsim's log: a message answered whole is an acknowledgement; a
    // refused, unanswered or cut one is not.
    const OfdLog ofd = ReadOfdLog(
        "serving on 127.0.0.1:4000\nconnection 1 accepted\n"
        "message 1: 300 bytes, module 9999078900001234, document 1 of type 1\nanswered with 120 bytes\n"
        "message 2: 200 bytes, module 9999078900001234, document 2 of type 2\n"
        "message 3: 200 bytes, module 9999078900001234, document 2 of type 2\nanswered with 120 bytes\n"
        "message 4: 90 bytes, module 9999078900001234, document 3 of type 3\n"
        "message 4 mismatch: check code\nmessage 4 refused: no receipt for it\n"
        "message 5: 362 bytes, module 9999078900001234, document 3 of type 3\nanswered with 20 bytes\n"
        "message 6: 362 bytes, module 9999078900001234, document 3 of type 3\nanswered with 112 bytes\n");
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ofd.acknowledged);
    EXPECT_EQ((std::vector<std::string>{"message 4 mismatch: check code", "message 4 refused: no receipt for it"}),
              ofd.findings);

    // The core's documents as the test server gives them.
    std::vector<Document> docs;
    std::string error;
    // The text before the first brace is passed over, so an answer may have something in front of
    // its JSON.
    ASSERT_TRUE(ReadFromFs(R"(...{"tasks": [{"docs_from_fs": [[
        {"tag": 1054, "name": "x", "value": 2}, {"tag": 1020, "value": 9900}, {"tag": 1081, "value": 9900},
        {"tag": 1031, "value": 0}, {"tag": 1040, "value": 5}, {"tag": 1038, "value": 1}, {"tag": 1042, "value": 3},
        {"tag": 1077, "value": "3000000005"}]], "result": "OK", "task_id": 1001}]})",
                           docs, error))
        << error;
    ASSERT_EQ(1u, docs.size());
    // Fields come from the tags: 1040 gives FD 5, 1054 with the value 2 makes it a return, and
    // 1077 gives the sign although it is sent as text. Tag 1081 becomes the CASHLESS payment,
    // while 1031 with the value 0 leaves no CASH entry. The tags keep the order in which they
    // came, which the matching compares.
    EXPECT_EQ(5u, docs[0].fd);
    EXPECT_EQ(kReturn, docs[0].operation);
    EXPECT_EQ(3000000005u, docs[0].sign);
    EXPECT_EQ(9900u, docs[0].total);
    EXPECT_EQ((std::map<std::string, uint64_t>{{"CASHLESS", 9900}}), docs[0].payments);
    EXPECT_EQ((std::vector<unsigned>{1054, 1020, 1081, 1031, 1040, 1038, 1042, 1077}), docs[0].tags);
    EXPECT_FALSE(ReadFromFs("no answer", docs, error));

    // The module's own form of the same document.
    fnsim::Document module;
    module.fd = 5;
    module.type = kReceipt;
    module.confirmed = true;
    // Six bytes with the highest first: after two zeros, B2 D0 5E 05 is 3000000005, the sign the
    // core gave as text above.
    const uint8_t sign[6] = {0, 0, 0xB2, 0xD0, 0x5E, 0x05};
    fnsim::TlvAddByte(module.tlv, 1054, 2);
    fnsim::TlvAddVln(module.tlv, 1020, 9900);
    fnsim::TlvAddVln(module.tlv, 1081, 9900);
    fnsim::TlvAddVln(module.tlv, 1031, 0);
    fnsim::TlvAddU32(module.tlv, 1040, 5);
    fnsim::TlvAddU32(module.tlv, 1038, 1);
    fnsim::TlvAddU32(module.tlv, 1042, 3);
    fnsim::TlvAdd(module.tlv, 1077, sign, sizeof sign);
    // The module's binary TLVs and the core's JSON have to end as equal documents, tag order
    // included; otherwise matching one against the other would report differences of form and not
    // of content.
    const Document read = FromTlv(module);
    EXPECT_EQ(Problems{}, MatchFromFs(ExpectedDocuments({3, 4, 5, 6}), {read}, docs));

    // The terminals' journals: approved operations only; a payment the Brisel
    // terminal reversed at once charged nothing.
    const std::vector<Charge> pax =
        ReadJournal("pax", "op=1 amount=9900 auth=300001 rrn=100000000001\n"
                           "op=0 amount=9900 auth=300002 rrn=100000000002\n");
    // In the PAX journal op=1 is the payment and op=0 its cancellation, each with its own RRN.
    ASSERT_EQ(2u, pax.size());
    EXPECT_EQ(Charge::Payment, pax[0].kind);
    EXPECT_EQ(9900u, pax[0].amount);
    EXPECT_EQ("100000000001", pax[0].rrn);
    EXPECT_EQ(Charge::Cancel, pax[1].kind);
    const std::vector<Charge> brisel =
        ReadJournal("brisel", "op=Purchase amount=500 rrn=71 code=0 original=\n"
                              "op=Purchase amount=600 rrn=72 code=5 original=\n"
                              "op=Purchase amount=700 rrn=73 code=0 original=\n"
                              "op=ReversalLast amount=700 rrn=74 code=0 original=73\n"
                              "op=Refund amount=200 rrn=75 code=0 original=71\n");
    // Of five lines two remain. RRN 72 was declined with code 5, and RRN 73 is undone by the
    // reversal that names it as original, so neither it nor the reversal counts. The purchase 71
    // and the refund 75 are left.
    ASSERT_EQ(2u, brisel.size());
    EXPECT_EQ("71", brisel[0].rrn);
    EXPECT_EQ(Charge::Refund, brisel[1].kind);
    EXPECT_EQ(200u, brisel[1].amount);

    // The cabinet's purchase: numbers as texts, payments summed by type.
    const std::vector<Purchase> purchases = ReadPurchases({R"({"uuid": "u", "data": {"purchases": [
        {"number_fd": "5", "fiscal_sign": "3000000005", "shift": 1, "number": 3, "total_sum": 9900, "type": "REFUND",
         "payments": [{"type": "CASHLESS", "sum": "9900"}, {"type": "CASH", "sum": 0}], "rem_id": "r"}]}})"});
    ASSERT_EQ(1u, purchases.size());
    EXPECT_EQ(5u, purchases[0].fd);
    EXPECT_EQ(3000000005u, purchases[0].sign);
    // The zero CASH part leaves no entry, as with the core's documents, so the two maps can be
    // compared directly.
    EXPECT_EQ((std::map<std::string, uint64_t>{{"CASHLESS", 9900}}), purchases[0].payments);
    EXPECT_EQ("r", purchases[0].remId);
}

// A recorded day of the sale run (registration, shift opening, a cash sale,
// shift closing): fnsim's files, the core's "GET_DOC_FROM_FS" 0 and
// counters after the closing, ofdsim's log and the Z report's page match
// whole; each document or acknowledgement taken away, or count changed, is
// named.
TEST(DayRecords, ARecordedDayMatchesAndEachRecordTakenAwayIsNamed)
{
    const std::string data = std::string(REGISTER_SOURCE_DIR) + "/tests/e2e/data/day_records";
    // These four steps make four documents, FD 1 to 4, as the assertion on the archive's size
    // confirms.
    const std::vector<Expected> expected = ExpectedDocuments({3, 4, 5, 9});
    std::string error;
    const std::vector<Document> archive = ReadArchive(data + "/fnsim.state", error);
    ASSERT_EQ("", error);
    ASSERT_EQ(4u, archive.size());
    std::vector<Document> fromFs;
    ASSERT_TRUE(ReadFromFs(ReadAll(data + "/docs_from_fs.json"), fromFs, error)) << error;
    const OfdLog ofd = ReadOfdLog(ReadAll(data + "/ofdsim.log"));
    EXPECT_TRUE(ofd.findings.empty());
    // Joins the three matches this recording has data for. The archive's problems come first, and
    // the loop at the end of the test relies on that.
    const auto all = [&](const std::vector<Document>& a, const std::vector<Document>& f,
                         const std::vector<uint32_t>& o) {
        Problems p = MatchArchive(expected, a);
        for (const Problems& more : {MatchFromFs(expected, a, f), MatchOfd(expected, a, o)})
            p.insert(p.end(), more.begin(), more.end());
        return p;
    };
    EXPECT_EQ(Problems{}, all(archive, fromFs, ofd.acknowledged));
    EXPECT_EQ(18550u, archive[2].payments.at("CASH"));
    EXPECT_EQ(archive[2].tags, fromFs[2].tags);

    // The core's counters after the closing and the Z report's page.
    const nlohmann::json counters =
        nlohmann::json::parse(ReadAll(data + "/counters.json"))["tasks"][0]["counters_data"];
    const std::string zPage = ReadAll(data + "/z_report.txt");
    // No cabinet documents go with this recording; with an empty list the counters still match, so
    // a closing document is not demanded.
    EXPECT_EQ(Problems{}, MatchCounters(archive, counters, {}));
    // The page is chosen by what is printed on it and not by its place: the first page names FD 3,
    // while the document asked for is FD 4.
    EXPECT_EQ(zPage, PageOf({{"0006.txt", "ФД 3  ФП 2301866121\n"}, {"0007.txt", zPage}}, archive[3]));
    EXPECT_EQ(Problems{}, MatchZReport(zPage, counters));
    struct Change {
        const char* what;
        std::function<void(nlohmann::json&, std::string&)> change;
        Problems named;
    };
    // The count of 2 is named twice, once against the archive and once against the printed page.
    // The drawer is named by the page alone, 185.50 against 18000 kopecks, since there is no
    // cabinet closing to compare. Cutting the page at the section's heading loses the section and
    // its four lines.
    const Change changes[] = {
        {"a sale the Z report did not count", [](nlohmann::json& c, std::string&) { c["X_Z_DATA"]["SALE_CNT"] = 2u; },
         {"COUNTERS_GET X_Z_DATA.SALE_CNT is 2, the archive's sales of shift 1 1",
          "the Z report's page prints ПРИХОД *1 18550, COUNTERS_GET X_Z_DATA 2 18550"}},
        {"another drawer", [](nlohmann::json& c, std::string&) { c["X_Z_DATA"]["CASH_IN_DRAWER"] = 180.0; },
         {"the Z report's page prints the cash in the drawer 185.50, COUNTERS_GET X_Z_DATA.CASH_IN_DRAWER 18000 "
          "kopecks"}},
        {"the page without its receipts",
         [](nlohmann::json&, std::string& page) { page = page.substr(0, page.find("ОФОРМЛЕННЫЕ ЧЕКИ")); },
         {"the Z report's page has no section of the receipts made", "the Z report's page has no line ПРИХОД",
          "the Z report's page has no line ВОЗВРАТ ПРИХОДА", "the Z report's page has no line ВНЕСЕНИЕ",
          "the Z report's page has no line ИЗЪЯТИЕ"}},
    };
    for (const Change& c : changes) {
        nlohmann::json core = counters;
        std::string page = zPage;
        c.change(core, page);
        // The problems of the counters go before those of the page, and the expected lists are
        // written in that order.
        Problems named = MatchCounters(archive, core, {});
        const Problems z = MatchZReport(page, core);
        named.insert(named.end(), z.begin(), z.end());
        EXPECT_EQ(c.named, named) << c.what;
    }

    // The recording starts at FD 1, so index i belongs to FD i+1.
    for (size_t i = 0; i < archive.size(); ++i) {
        const std::string name = NameOf(expected, static_cast<uint32_t>(i + 1));
        std::vector<Document> a = archive, f = fromFs;
        std::vector<uint32_t> o = ofd.acknowledged;
        EraseAt(a, i);
        // A document missing from the archive is also reported by the core's and the OFD's
        // matches, which still have it. That is why only the first problem is compared here, while
        // the two checks below expect exactly one.
        const Problems noDocument = all(a, fromFs, o);
        ASSERT_FALSE(noDocument.empty()) << name;
        EXPECT_EQ("the archive lacks " + name, noDocument.front());
        EraseAt(f, i);
        EXPECT_EQ(Problems{"GET_DOC_FROM_FS lacks " + name}, all(archive, f, o));
        // Taken away only after the check of the core's answer, which needs the acknowledgements
        // whole. Each of the three checks thus lacks one record and no more.
        EraseAt(o, i);
        EXPECT_EQ(Problems{"ofdsim acknowledged no message of " + name}, all(archive, fromFs, o));
    }
}

// The archive as its files hold it is what the module gives over its socket
// once started on them: each document of a recorded day with the type of
// 0x45 and the TLVs of 0x46, byte for byte, and so the checks' TLVs; an FD
// past the last is in neither, and a check asking for it fails naming it.
TEST(DayRecords, TheArchivesFilesHoldWhatTheModuleGivesOverItsSocket)
{
    const std::string data = std::string(REGISTER_SOURCE_DIR) + "/tests/e2e/data/day_records";
    // The module runs on copies in a test root, so nothing it writes to its state reaches the
    // recording in the source tree.
    TestRoot root;
    for (const char* file : {"/fnsim.state", "/fnsim.state.archive"})
        fs::copy_file(data + file, root.at(file));
    RegisterRun day;
    day.root = root.path();
    // Read from the files before the module is started, so this is the archive as recorded and not
    // as a running module may have left it.
    const ModuleArchive archive = whole_day::DayArchive(day);
    ASSERT_EQ("", archive.error());
    ASSERT_EQ(4u, archive.documents().size());

    const std::string socket = root.at("/fn.sock");
    ChildProcess fn;
    ASSERT_TRUE(fn.start("fnsim", {"--socket", socket, "--state", root.at("/fnsim.state")}, root.path(), {}, "",
                         root.at("/fnsim.log")));
    // fnsim makes its socket in its own process.
    ASSERT_TRUE(WaitUntil([&] { return FnLink(socket).ok(); }, 10000)) << ReadAll(root.at("/fnsim.log"));
    for (const fnsim::Document& doc : archive.documents()) {
        SCOPED_TRACE("FD " + std::to_string(doc.fd));
        Bytes tlvs, head;
        ASSERT_EQ(0, FnLink(socket).archivedDocument(doc.fd, tlvs, &head));
        ASSERT_EQ(4u, head.size());
        // The type is in the first two bytes of the head, low byte first: 05 00 is type 5. The
        // size is asserted before, as the bytes are read by index.
        EXPECT_EQ(doc.type, head[0] | head[1] << 8);
        EXPECT_EQ(doc.tlv, tlvs);
        // Reads the same document once more through the helper the day's checks use, so that it
        // too is held to the module's answer.
        const whole_day::ArchivedDocument archived = whole_day::Archived(day, doc.fd);
        EXPECT_EQ(head[0] | head[1] << 8, archived.type);
        const std::vector<fiscal::Tlv> given = fiscal::Parse(tlvs);
        ASSERT_FALSE(given.empty());
        // The sizes must be equal before the loop, which goes by the module's list and indexes
        // both.
        ASSERT_EQ(given.size(), archived.tlvs.size());
        for (size_t i = 0; i < given.size(); ++i) {
            EXPECT_EQ(given[i].tag, archived.tlvs[i].tag);
            EXPECT_EQ(given[i].value, archived.tlvs[i].value) << "tag " << given[i].tag;
        }
    }
    // One past the last document, FD 5 here, the nearest number the archive cannot hold.
    const uint32_t past = archive.documents().back().fd + 1;
    Bytes tlvs;
    EXPECT_NE(0, FnLink(socket).archivedDocument(past, tlvs));
    fn.stop();

    EXPECT_EQ(nullptr, archive.find(past));
    ::testing::TestPartResultArray failures;
    // Declared outside the block so that the value outlives the interception and can be checked
    // after it.
    whole_day::ArchivedDocument missing;
    {
        // The failure Archived reports for the missing document is what is wanted here, so it is
        // collected instead of failing this test. The reporter works until the end of the block;
        // the checks after it must stand outside, or their own failures would be collected too and
        // never shown.
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        missing = whole_day::Archived(day, past);
    }
    ASSERT_EQ(1, failures.size());
    // Nonfatal, so the caller of Archived goes on and gets a document of type 0 without TLVs, as
    // checked below.
    EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(std::string::npos, message.find("no document " + std::to_string(past) + " in fnsim's archive"))
        << message;
    EXPECT_EQ(0, missing.type);
    EXPECT_TRUE(missing.tlvs.empty());
}
