// The main program's Printer against the real core and the printer
// simulator: each service document comes out as one document of its own
// (text and picture), and each of its items is mirrored as one PRINTER event.
#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "counters.h"
#include "fcclient/fclib.h"
#include "printer_fixture.h"
#include "testsupport/logdb.h"
#include "printer_events.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <memory>

namespace {

using PrinterDocsE2e = PrinterE2e;

// Runs the table in order on one printer and one counters object, so the count an entry leaves
// behind carries into the next. Each entry is checked three ways: the documents added to the
// paper, the text on it, and the events sent to the server.
TEST_F(PrinterDocsE2e, ServiceDocumentsComeOutOneDocumentEach)
{
    Counters counters;
    // The X report adds one before it prints: 4 here gives "#5" in its title and 5 in the check
    // after the loop.
    counters.set(REPORT_CNT, 4);
    counters.set(CASH_CNT, 2);
    // Sums are in hundredths: 150000 comes out as "1500.00", beside the count of 2 set above.
    counters.set(CASH, 150000);
    Printer::TechnicalReport report;
    report.varno_version = "3.1.0";
    report.kkt_plant_num = "00100000012345";
    report.fn_connected = true;
    report.fn_number = "9999078900001234";
    report.fn_state = 2;
    report.offline_mode = true;
    report.uuid = "uuid-e2e";

    struct Case {
        const char* what;
        // Runs only inside the loop, after the paper and the events have been sampled; it captures
        // by reference, so the report and the counters must outlive the table.
        std::function<void()> print;
        // Events, not paper lines: one event can carry several lines, as the first one of the
        // factory page does with its two titles.
        size_t items;
        const char* firstEvent;  // nullptr: not checked
        // In order on the paper; a double-width title line wraps at the paper's edge.
        std::vector<const char*> lines;
    } cases[] = {
        {"factory page", [&] { printer_->fabrication_receipt("uuid-e2e", "00100000012345"); }, 5,
         "{\n"
         "    \"data\": {\n"
         "        \"printerData\": {\n"
         "            \"print_buffer\": [\n"
         "                \"     ПРОИЗВОДСТВО ЗАВЕРШЕНО\",\n"
         "                \"             ТЕСТ\"\n"
         "            ]\n"
         "        }\n"
         "    },\n"
         "    \"type\": \"PRINTER\"\n"
         "}",
         {"ПРОИЗВОДСТВО ЗАВЕРШЕНО", "ТЕСТ", "ШРИФТ", "ABCDEFGHIGKLMNOPQRSTUVWXYZ", "([{1234567890}])",
          "ШТРИХ-КОД (ЗН ККТ)", "00100000012345", "uuid-e2e"}},
        {"technical report", [&] { printer_->printTechnicalReport(report); }, 3, nullptr,
         {"ТЕХНИЧЕСКИЙ ОТЧЁТ", "ЗН ККТ 00100000012345", "ФН 9999078900001234", "ФИСКАЛЬНЫЙ РЕЖИМ ФН",
          "РЕЖИМ РАБОТЫ ККТ АВТОНОМНЫЙ", "UUID: uuid-e2e"}},
        {"X report", [&] { printer_->x_z_report_print(true, counters); }, 8, nullptr,
         {"ОТЧЁТ X #5", "ПЛАТЁЖНЫЕ СРЕДСТВА", "НАЛИЧНЫЕ         *  2", "=  1500.00", "Сумма в кассе",
          "БЕЗНАЛИЧНЫМИ", "ЗА СМЕНУ", "НАРАСТАЮЩИЕ ИТОГИ"}},
    };
    for (const Case& c : cases) {
        const size_t before = settled();
        // Drops events left from earlier printing, so that the count below belongs to this entry
        // alone.
        TakeEvents(*server_);
        c.print();
        EXPECT_TRUE(printer_->doc_buffer.empty()) << c.what;
        const size_t after = settled();
        // Fatal on purpose: without a new document the last picture would be an earlier one, and
        // the text checks would read the wrong page.
        ASSERT_EQ(before + 1, after) << c.what << ": one document on paper";
        const std::string name = documents(".png").back();
        const std::string png = root_.readFile("/paper/" + name);
        EXPECT_EQ("\x89PNG\r\n\x1A\n", png.substr(0, 8)) << c.what;
        // The text shares the picture's name: cutting the four characters of ".png" turns 0002.png
        // into 0002.txt.
        const std::string text = root_.readFile("/paper/" + name.substr(0, name.size() - 4) + ".txt");
        size_t at = 0;
        for (const char* line : c.lines) {
            const size_t found = text.find(line, at);
            EXPECT_NE(std::string::npos, found) << c.what << ": " << line << "\n" << text;
            // The search resumes from the last match, which enforces the order; a missing line
            // leaves the position alone, so the lines after it are still checked.
            if (found != std::string::npos)
                at = found;
        }
        const auto events = TakeEvents(*server_);
        // Stops here on a wrong count, which also guarantees that the first event exists when it
        // is compared below.
        ASSERT_EQ(c.items, events.size()) << c.what;
        if (c.firstEvent) {
            EXPECT_EQ(c.firstEvent, events[0]);
        }
        for (const std::string& e : events)
            EXPECT_EQ(e.size() - 1, e.rfind("}")) << e;
    }
    EXPECT_EQ(5, counters.get(REPORT_CNT));
}

TEST_F(PrinterDocsE2e, ZReportReachesThePaperAtOnce)
{
    Counters counters;
    const size_t before = settled();
    // False selects the Z form; the counters are left as constructed, and the same report count
    // ends at 1.
    ASSERT_EQ(0, printer_->x_z_report_print(false, counters));
    EXPECT_TRUE(printer_->doc_buffer.empty());
    ASSERT_EQ(before + 1, settled());
    const std::string name = documents(".txt").back();
    const std::string text = root_.readFile("/paper/" + name);
    EXPECT_NE(std::string::npos, text.find("ОТЧЁТ Z")) << text;
    EXPECT_EQ(1, counters.get(REPORT_CNT));
}

}  // namespace
