// Tickets, card cheques and alcohol slips of the main program's Printer on
// the real core with the printer simulator (and utmsim for the slip's
// cheque): the lines that reach the paper and the PRINTER events.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "cardplug.h"
#include "config.h"
#include "convert.h"
#include "fcclient/fclib.h"
#include "printer_fixture.h"
#include "fixed_clock.h"
#include "https_exchange.h"
#include "printer_events.h"
#include "process.h"
#include "utm.h"
#include "utm_sample_cheque.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace {

// Drives the real printer code through printer_ and checks both outputs: the lines carried by the
// PRINTER events and the text the simulated paper receives. Tests fill config_, driver_ and the
// AmI and ATPbase singletons, take the settled() count, print, then compare. The singletons
// outlive a single test, so they are released on both sides of each one.
class TicketsE2e : public PrinterE2e {
protected:
    void SetUp() override
    {
        PrinterE2e::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        // Pins the printed time: the ticket test expects exactly 17.12.2026 14:05.
        printer_->setConvert(std::make_unique<FixedClock>());
        AmI::releaseInstance();
        AR::ATPbase::releaseInstance();
        config_.ARTICLE = AmI::_busArticles[0];
        // The configuration texts go in as CP866 while the tests compare against UTF-8 literals,
        // so a match also proves the conversion on the way out.
        config_.ORGANIZATION_NAME = toCp866("ООО \"Перевозчик\"");
        config_.ORGANIZATION_INN = "7701234567";
        config_.KKT_PLANT_NUM = "00100000012345";
        config_.CURRENT_ROUTE = toCp866("12 Вокзал - Порт");
        driver_.name = toCp866("Иванов И.И.");
        driver_.tabNumber = "42";
    }
    void TearDown() override
    {
        // AmI was handed the address of config_, which dies with the fixture, so it is released
        // while that address is still valid.
        AmI::releaseInstance();
        AR::ATPbase::releaseInstance();
        PrinterE2e::TearDown();
    }

    // Needs at least one finished document, because back() on an empty list is undefined; the
    // callers first assert that settled() has grown.
    std::string lastPaper() const { return root_.readFile("/paper/" + documents(".txt").back()); }
    // Every printed line of the PRINTER events since the last call.
    std::vector<std::string> eventLines()
    {
        std::vector<std::string> lines;
        for (const std::string& e : TakeEvents(*server_)) {
            const nlohmann::json event = nlohmann::json::parse(e);
            // Indexing a const json object with a missing key is undefined, so events without data
            // are skipped before the nested lookup.
            if (!event.contains("data"))
                continue;
            for (const auto& line : event["data"]["printerData"]["print_buffer"])
                lines.push_back(line.get<std::string>());
        }
        return lines;
    }
    AmI* bus() { return AmI::instance(config_.ARTICLE, &config_); }
    // Stores the number and transport type that printTicket later puts on the ticket. The number
    // is stored as an integer and comes back as text, 17 as "17".
    void ticketRow(int64_t number)
    {
        AR::ATPbase::instance()->set(AR::ATPbase::TICKET_NUMBER, number);
        AR::ATPbase::instance()->set(AR::ATPbase::TRANSPORT_TYPE, std::string("Автобус"));
    }

    Config config_;
    Users::User driver_;
};

TEST_F(TicketsE2e, TicketShowsItsLines)
{
    ticketRow(17);
    bus()->timeSynchronised = true;
    bus()->atp.tariff.goods_name = toCp866("Полный");
    bus()->atp.tariff.unit_price = 4550;
    // A leftover value shows that printTicket itself writes the number, rather than the test
    // finding what was there before.
    bus()->atp.ticketNumberText = "stale";
    const size_t before = settled();
    ASSERT_TRUE(printer_->printTicket(config_, driver_));
    EXPECT_EQ("17", bus()->atp.ticketNumberText);
    EXPECT_TRUE(printer_->doc_buffer.empty());
    // Centred in 42 characters of the paper.
    auto centre = [](const std::string& utf8) {
        // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx). "БИЛЕТ
        // № 17" is 17 bytes but 10 characters, so it gets (42 - 10) / 2 = 16 spaces.
        const size_t chars = static_cast<size_t>(std::count_if(
            utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        // The comparison comes first because the subtraction is unsigned and would wrap for a text
        // longer than 42. An odd remainder rounds down: 17 characters leave 25, giving 12 spaces.
        return std::string(chars < 42 ? (42 - chars) / 2 : 0, ' ') + utf8;
    };
    const std::vector<std::string> expected = {
        centre("ООО \"Перевозчик\""),
        centre("БИЛЕТ № 17"),
        "",
        centre("ИНН 7701234567"),
        centre("Серия 00100000012345"),
        centre("Номер 17"),
        centre("17.12.2026  14:05"),
        "",
        "Цена 45.50 руб.",
        "Маршрут \"12 Вокзал - Порт\"",
        "Тариф \"Полный\"",
        "Автобус",
        "Водитель 42 Иванов И.И.",
        "Фискальный чек по ссылке:",
        printer_->ticketCheckAddress,
    };
    // Empty lines are dropped from both lists, so spacing between blocks is not compared, while
    // the order of the texts and their leading spaces are.
    std::vector<std::string> lines = eventLines();
    lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
    std::vector<std::string> shown = expected;
    shown.erase(std::remove(shown.begin(), shown.end(), ""), shown.end());
    EXPECT_EQ(shown, lines);
    ASSERT_EQ(before + 1, settled());
    const std::string paper = lastPaper();
    for (const char* line : {"БИЛЕТ № 17", "Цена 45.50 руб.", "Тариф \"Полный\"", "Водитель 42 Иванов И.И."})
        EXPECT_NE(std::string::npos, paper.find(line)) << line << "\n" << paper;
}

TEST_F(TicketsE2e, TicketLeavesOutWhatItHasNot)
{
    ticketRow(5);
    // At 50 characters this name exceeds the 42 of the paper, so the event must carry it whole and
    // without padding as its first line.
    config_.ORGANIZATION_NAME = toCp866("Общество с ограниченной ответственностью ТРАНСПОРТ");
    // An unsynchronised clock must keep the date off the ticket; goods_name is left unset here,
    // which must drop the tariff line as well.
    bus()->timeSynchronised = false;
    bus()->atp.tariff.unit_price = 3000;
    ASSERT_TRUE(printer_->printTicket(config_, driver_));
    const std::vector<std::string> lines = eventLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Общество с ограниченной ответственностью ТРАНСПОРТ", lines[0]);
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find("Тариф")) << line;
        EXPECT_EQ(std::string::npos, line.find("17.12.2026")) << line;
    }
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Цена 30.00 руб."));
    EXPECT_EQ("5", bus()->atp.ticketNumberText);
}

TEST_F(TicketsE2e, TicketWithoutItsStorePrintsNothing)
{
    // With this directory gone printTicket has to fail as a whole: false returned, the old ticket
    // number cleared, and neither an event nor a document produced.
    RemoveTree(root_.at("/Varno"));
    bus()->atp.ticketNumberText = "stale";
    const size_t before = settled();
    EXPECT_FALSE(printer_->printTicket(config_, driver_));
    EXPECT_TRUE(bus()->atp.ticketNumberText.empty());
    EXPECT_TRUE(printer_->doc_buffer.empty());
    EXPECT_EQ(before, settled());
    EXPECT_TRUE(eventLines().empty());
}

TEST_F(TicketsE2e, CardCheques)
{
    struct Case {
        const char* what;
        Cardplug::OperationResult result;
        int rc;  // -1: printed (print_buffer's 0)
        std::vector<std::string> lines;
    };
    Cardplug::OperationResult none;
    Cardplug::OperationResult plain;
    plain.chequeText = "ОПЛАТА\nСУММА 10.00";
    Cardplug::OperationResult coded = plain;
    coded.originalCode = 123456;
    coded.rrn = 987654321;
    // Both codes are set on purpose: with a non-zero resultCode only the bank's text may appear
    // between the hash lines, not the payment code or RRN.
    Cardplug::OperationResult failed;
    failed.resultCode = 5;
    failed.resultText = "Отказ банка";
    failed.originalCode = 1;
    failed.rrn = 2;
    const std::string hashes(30, '#');
    const Case cases[] = {
        {"nothing", none, 0, {}},
        {"plain", plain, -1, {hashes, "ОПЛАТА", "СУММА 10.00", hashes}},
        {"coded", coded, -1, {hashes, "ОПЛАТА", "СУММА 10.00", "Код оплаты: 123456", "RRN: 987654321", hashes}},
        {"failed", failed, -1, {hashes, "Отказ банка", hashes}},
    };
    // A cheque is not cut: it stays on the roll until the next cut document.
    const size_t before = settled();
    for (const Case& c : cases) {
        // The expected return is 0 for an empty result as well as for a printed one, so only the
        // event lines tell the two apart.
        EXPECT_EQ(c.rc < 0 ? 0 : c.rc, printer_->printNexGoCheque(c.result, true)) << c.what;
        std::vector<std::string> lines = eventLines();
        lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
        EXPECT_EQ(c.lines, lines) << c.what;
    }
    EXPECT_EQ(before, settled());
    // This message ends the document, and all the cheques printed above come out in it together,
    // hence exactly one more settled document.
    ASSERT_EQ(0, printer_->message_print("END"));
    ASSERT_EQ(before + 1, settled());
    const std::string paper = lastPaper();
    // Each search starts at the previous hit, which checks the order. The second "ОПЛАТА" lies
    // beyond the first sum, so it can only come from the coded cheque. A miss leaves the position
    // alone and the remaining lines are still checked.
    size_t at = 0;
    for (const char* line : {"ОПЛАТА", "СУММА 10.00", "ОПЛАТА", "Код оплаты: 123456", "RRN: 987654321", "Отказ банка",
                             "END"}) {
        const size_t found = paper.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\n" << paper;
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(TicketsE2e, AlcoholSlipPrintsUrlAndSignatureGroups)
{
    root_.mkdirs("/utm");
    ChildProcess utm;
    const std::string port = std::to_string(FreePort());
    ASSERT_TRUE(utm.start("utmsim", {"--port", port, "--dir", root_.at("/utm"), "--mode", "normal"}, root_.path(), {},
                          root_.at("/utmsim.out")));
    EGAIS::Utm::Cheque cheque = SampleUtmCheque();
    EGAIS::Utm::Cheque::Bottle bottle;
    bottle.price = 34990;
    bottle.barcode = std::string(40, '7');
    bottle.ean = "4600000000001";
    bottle.volume = 0.5;
    ASSERT_EQ(EGAIS::Utm::Cheque::OK, cheque.addBottle(bottle, ""));
    std::string answer;
    // Starts non-zero so that the loop runs at least once; it ends at the first completed transfer
    // or after 300 tries.
    int rc = -1;
    // Polls utmsim, which listens a moment after its start.
    for (int i = 0; i < 300 && rc != 0; ++i) {
        rc = HttpsExchange::sendBuffer("http://127.0.0.1:" + port + "/xml", cheque.getXml(), 2, answer);
        if (rc != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(0, rc);
    ASSERT_TRUE(cheque.parse(answer)) << answer;
    ASSERT_EQ(64u, cheque.sign.size());
    const std::string sign64 = cheque.sign;
    // Joins up to n groups of four characters with spaces, starting at from. A short tail stays as
    // it is: ten characters become groups of 4, 4 and 2.
    auto groups = [](const std::string& s, size_t from, size_t n) {
        std::string line;
        for (size_t i = from; i < s.size() && i < from + n * 4; i += 4)
            line += (i > from ? " " : "") + s.substr(i, 4);
        return line;
    };
    // Eight groups, or 32 signature characters, fill a line. So 64 characters give two full lines,
    // 40 give one full line and two groups, and 10 give a single line.
    struct Case {
        std::string sign;
        std::vector<std::string> lines;
    } cases[] = {
        {sign64, {groups(sign64, 0, 8), groups(sign64, 32, 8)}},
        {sign64.substr(0, 40), {groups(sign64, 0, 8), sign64.substr(32, 4) + " " + sign64.substr(36, 4)}},
        {sign64.substr(0, 10), {groups(sign64.substr(0, 10), 0, 8)}},
    };
    for (const Case& c : cases) {
        // Only the signature is replaced; the URL from the parsed answer stays and must head every
        // slip.
        cheque.sign = c.sign;
        const size_t before = settled();
        EXPECT_TRUE(printer_->printEGAISslip(cheque)) << c.sign;
        ASSERT_EQ(before + 1, settled()) << c.sign;
        std::string expected = cheque.url + "\n";
        for (const std::string& line : c.lines)
            expected += line + "\n";
        // The paper wraps long lines: compare without the line ends.
        std::string paper = lastPaper();
        // Line ends go from both sides because the wrap positions are the printer's own. Spaces
        // remain, so the grouping is still compared.
        paper.erase(std::remove(paper.begin(), paper.end(), '\n'), paper.end());
        expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
        EXPECT_NE(std::string::npos, paper.find(expected)) << expected << "\n----\n" << paper;
    }
    utm.stop();
}

}  // namespace
