// The Printer against the scripted fake core: what each document item, font
// and line becomes on the wire (0x30 kind 1, 0x40 text and attributes, 0x31),
// the loads and their bounds, the PRINTER events, and the texts of the
// service documents and pre-checks.
#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "printer.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"
#include "printer_events.h"
#include "fixed_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The printer's texts are CP866 bytes, while the literals here are UTF-8. Text read from the wire
// goes through this before it is compared.
std::string Utf8(const std::string& cp866)
{
    EncodeConvertor e;
    int err = 0;
    return e.CP866toUTF8(cp866, &err);
}

// The opposite direction: turns a UTF-8 literal into the bytes the printer expects as input or
// puts on the wire.
std::string Cp(const std::string& utf8) { return toCp866(utf8); }

// Base of the fixtures below. A Printer sends frames to fake_ and posts events to server_;
// frames() and paper() read back the first, TakeEvents the second, and logText() the log database.
// printer_ is declared last, so it is destroyed before the fake core it talks to.
class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        // Library-wide setting, shortened so that a missing reply does not hold up a test.
        // TearDown sets the longer values again.
        libSetTimeouts(300, 1000);
        ASSERT_TRUE(fake_.start());
        // Open, close and line succeed unless a test queues another reply with push(), which is
        // used first.
        for (uint8_t code : {0x30, 0x31, 0x40})
            fake_.setDefault(code, {});
        libSetIP("127.0.0.1");
        // The client is pointed at the port only after the fake core has started and can report
        // it.
        libSetPort(fake_.port());
        libSetPasswd(COUNTRY_RUSSIA);
        // Shared between the test and the printer, so the test can take out the events that the
        // printer posts.
        server_ = std::make_shared<VARNO_TEST_API>();
        server_->eventsOpen();
        printer_ = std::make_unique<Printer>(server_);
        printer_->setConvert(std::make_unique<FixedClock>());
        // Tests count frames exactly, so anything recorded during setup is thrown away.
        fake_.clearRecord();
    }
    void TearDown() override { libSetTimeouts(3000, 30000); }

    std::vector<fcfake::Received> frames(uint8_t code) const
    {
        std::vector<fcfake::Received> out;
        for (const auto& r : fake_.received())
            if (r.code == code)
                out.push_back(r);
        return out;
    }
    // The 0x40 texts as the core prints them ("&": no line feed), in UTF-8.
    std::string paper() const
    {
        std::string out;
        for (const auto& r : frames(0x40)) {
            // For example the frames "&ab", "cd" and a lone line feed become "abcd" followed by an
            // empty line. The lone line feed needs its own branch, because the last one would add
            // a second line end to it.
            const std::string& t = r.fields.at(0);
            if (t == "\n")
                out += "\n";
            else if (!t.empty() && t[0] == '&')
                out += t.substr(1);
            else
                out += t + "\n";
        }
        return Utf8(out);
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }

    TestRoot root_;
    fcfake::FakeCore fake_;
    std::shared_ptr<VARNO_TEST_API> server_;
    std::unique_ptr<Printer> printer_;
};

TEST_F(PrinterTest, EmptyBufferSendsNothing)
{
    // An empty buffer counts as success, yet no document is opened and no event is posted.
    EXPECT_EQ(0, printer_->print_buffer(false));
    EXPECT_TRUE(fake_.received().empty());
    EXPECT_TRUE(TakeEvents(*server_).empty());
}

TEST_F(PrinterTest, FontsBecomeTheCoreAttributes)
{
    // Nine inputs fall into four attribute values: 2 and 99 share 17, 8 and 32 share 33, 16 keeps
    // 16, and the rest get 1. Text loaded with no font set prints like font 0.
    struct Case {
        int font;  // -1: text into the empty buffer
        const char* attributes;
    } cases[] = {{-1, "1"}, {0, "1"}, {1, "1"}, {2, "17"}, {8, "33"}, {16, "16"}, {32, "33"}, {128, "1"}, {99, "17"}};
    for (const Case& c : cases) {
        fake_.clearRecord();
        // In the -1 case no font item is created first, so printer_buf_load has to start an item
        // in the empty buffer by itself.
        if (c.font >= 0)
            printer_->printer_set_doc_font(static_cast<Printer::font_t>(c.font), false);
        printer_->printer_buf_load("text");
        ASSERT_EQ(0, printer_->print_buffer(false));
        const auto all = fake_.received();
        // One short line makes three frames: open, line, close. Checking the exact count also
        // catches a stray frame.
        ASSERT_EQ(3u, all.size()) << c.font;
        EXPECT_EQ(0x30, all[0].code);
        EXPECT_EQ(std::vector<std::string>{"1"}, all[0].fields);
        EXPECT_EQ(0x40, all[1].code);
        EXPECT_EQ((std::vector<std::string>{"text", c.attributes}), all[1].fields) << c.font;
        EXPECT_EQ(0x31, all[2].code);
        EXPECT_EQ(std::vector<std::string>{"2"}, all[2].fields);
        // print_buffer leaves the buffer empty, which the next case relies on: leftover text would
        // add frames to its document.
        EXPECT_TRUE(printer_->doc_buffer.empty());
    }
}

TEST_F(PrinterTest, EmptyLineGoesOutAsLoneLineFeedAndStaysOutOfTheEvent)
{
    printer_->printer_set_doc_font(Printer::FONT_TITLE, false);
    // The trailing line feed ends the second line and adds no empty one, so three frames go out:
    // text, lone line feed, text.
    printer_->printer_buf_load(Cp("Первая\n\nвторая\n").c_str());
    // This starts another item that gets no text, and it adds no frame to the three checked below.
    printer_->printer_set_doc_font(Printer::FONT_BODY, false);
    ASSERT_EQ(0, printer_->print_buffer(false));
    const auto texts = frames(0x40);
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ((std::vector<std::string>{Cp("Первая"), "16"}), texts[0].fields);
    EXPECT_EQ((std::vector<std::string>{"\n", "16"}), texts[1].fields);
    EXPECT_EQ((std::vector<std::string>{Cp("вторая"), "16"}), texts[2].fields);

    const auto events = TakeEvents(*server_);
    ASSERT_EQ(2u, events.size());
    // The event carries the lines in UTF-8 although the wire carries CP866. The empty line that
    // was printed between them has no entry in print_buffer.
    EXPECT_EQ("{\n"
              "    \"data\": {\n"
              "        \"printerData\": {\n"
              "            \"print_buffer\": [\n"
              "                \"Первая\",\n"
              "                \"вторая\"\n"
              "            ]\n"
              "        }\n"
              "    },\n"
              "    \"type\": \"PRINTER\"\n"
              "}",
              events[0]);
    EXPECT_EQ("{\n    \"type\": \"PRINTER\"\n}", events[1]);
}

TEST_F(PrinterTest, LongLineGoesOutInScratchPiecesCutIntoCoreFields)
{
    std::string line;
    // A repeating alphabet rather than one letter, so that pieces sent in the wrong order show up
    // when the frames are joined again.
    for (int i = 0; i < 3000; ++i)
        line += static_cast<char>('a' + i % 26);
    // Put straight into doc_buffer because printer_buf_load would cut the text to 2047 characters,
    // and the split at 2048 would not be reached.
    printer_->doc_buffer.push_back({false, 0, line + "\nnext", 0});
    ASSERT_EQ(0, printer_->print_buffer(false));
    const auto texts = frames(0x40);
    // 2048 = 28 x 71 + 60 and 952 = 13 x 71 + 29: 29 and 14 frames, then "next".
    ASSERT_EQ(29u + 14u + 1u, texts.size());
    std::string joined;
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        const std::string& t = texts[i].fields[0];
        // A field holds at most 72 bytes: the leading '&' and 71 bytes of text.
        ASSERT_LE(t.size(), 72u);
        // Frame 28 ends the 2048-byte piece and frame 42, which is 29 + 14 - 1, ends the 952-byte
        // one. These two go without '&', so the paper moves to a new line after each piece and not
        // inside it.
        const bool last = i == 28 || i == 42;
        EXPECT_EQ(!last, t[0] == '&') << i;
        joined += last ? t : t.substr(1);
    }
    EXPECT_EQ(line, joined);
    EXPECT_EQ("next", texts.back().fields[0]);
}

TEST_F(PrinterTest, RefusedPieceEndsOnlyThatLine)
{
    // The 3000 characters would go out as pieces of 2048 and 952 bytes. A refusal in the first
    // piece drops the rest of it and the whole second piece, but the line after the line feed is
    // still sent.
    printer_->doc_buffer.push_back({false, 0, std::string(3000, 'x') + "\nnext", 0});
    fake_.push(0x40, {});
    fake_.push(0x40, {0x09, {}});  // the second frame of the first piece
    // A refused line does not reach the return value: the document is still closed, and the
    // accepted close gives 0.
    EXPECT_EQ(0, printer_->print_buffer(false));
    const auto texts = frames(0x40);
    // One accepted frame, the refused one and "next".
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("next", texts[2].fields[0]);
    EXPECT_EQ(1u, frames(0x31).size());
}

TEST_F(PrinterTest, RefusedOpenDropsTheDocument)
{
    // When the open is refused its code is returned and the buffer is emptied, so the same text is
    // not printed with the next document. No line, close or event follows, since no document is
    // open.
    fake_.push(0x30, {0x01, {}});
    printer_->printer_buf_load("text");
    EXPECT_EQ(1, printer_->print_buffer(false));
    EXPECT_TRUE(printer_->doc_buffer.empty());
    EXPECT_TRUE(frames(0x40).empty());
    EXPECT_TRUE(frames(0x31).empty());
    EXPECT_TRUE(TakeEvents(*server_).empty());
}

TEST_F(PrinterTest, OpenFlagLeavesOutTheCoreHead)
{
    printer_->printer_buf_load("text");
    ASSERT_EQ(0, printer_->print_buffer(true));
    ASSERT_EQ(1u, frames(0x30).size());
    // 33 is 1 + 32: the same kind as in an ordinary document, which sends a plain 1, with the
    // extra bit added by the true argument.
    EXPECT_EQ(std::vector<std::string>{"33"}, frames(0x30)[0].fields);  // kind 1, print bits 1
}

TEST_F(PrinterTest, CloseResultIsReturned)
{
    // Unlike a refused line, a refused close is passed on to the caller. The buffer is emptied all
    // the same.
    fake_.push(0x31, {0x05, {}});
    printer_->printer_buf_load("text");
    EXPECT_EQ(5, printer_->print_buffer(false));
    EXPECT_TRUE(printer_->doc_buffer.empty());
}

TEST_F(PrinterTest, TextAfterBarcodeOnTheSameLineIsNotSent)
{
    printer_->printer_set_doc_font(Printer::FONT_BODY, false);
    printer_->print_barcode_39("12345");
    // No line feed stands between the barcode and "tail", so both belong to one line and the
    // barcode takes all of it. Sending resumes after the line feed, with "next".
    printer_->printer_buf_load("tail\nnext");
    ASSERT_EQ(0, printer_->print_buffer(false));
    const auto texts = frames(0x40);
    ASSERT_EQ(2u, texts.size());
    // The literal is split in two because a hex escape takes all hex digits that follow; joined
    // up, the digits 12345 would become part of the last escape.
    EXPECT_EQ("\x1D\x6B\x45" "12345", texts[0].fields[0]);
    EXPECT_EQ("next", texts[1].fields[0]);
}

TEST_F(PrinterTest, QrCodeItemPrintsItsText)
{
    // An empty text is ignored and leaves no item behind, so nothing would be printed for it.
    printer_->print_qr_code("");
    EXPECT_TRUE(printer_->doc_buffer.empty());
    printer_->print_qr_code("t=20261217");
    ASSERT_EQ(1u, printer_->doc_buffer.size());
    // The item is marked with a type of its own, but on the wire it is a normal 0x40 line holding
    // the plain text.
    EXPECT_EQ(1, printer_->doc_buffer[0].type);
    EXPECT_EQ(1, printer_->doc_buffer[0].font);
    ASSERT_EQ(0, printer_->print_buffer(false));
    ASSERT_EQ(1u, frames(0x40).size());
    EXPECT_EQ("t=20261217", frames(0x40)[0].fields[0]);
}

TEST_F(PrinterTest, LoadsAndTheirBounds)
{
    const std::string big(3000, 'z');
    // The plain form cuts instead of refusing: 3000 characters become 2047, one less than the
    // buffer size, the result is still 0, and the log records both sizes.
    EXPECT_EQ(0, printer_->printer_buf_load(big.c_str()));
    ASSERT_EQ(1u, printer_->doc_buffer.size());
    EXPECT_EQ(std::string(2047, 'z'), printer_->doc_buffer[0].text);
    EXPECT_NE(std::string::npos,
              logText().find("printer_buf_load, try to overflow printer buffer! max size = 2048, real size = 3000"));
    // The format and length forms refuse with -1 here and leave the item as it was, which the size
    // check two lines down confirms.
    EXPECT_EQ(-1, printer_->printer_buf_load("%s", big.c_str()));
    EXPECT_EQ(-1, printer_->printer_buf_load(big.c_str(), 5));
    EXPECT_EQ(2047u, printer_->doc_buffer[0].text.size());

    printer_->doc_buffer.clear();
    printer_->printer_set_doc_font(Printer::FONT_BODY, false);
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 0xAB, 7};
    // The dump reads 0102030405AB, a line feed, then 07, so the line breaks after the sixth byte.
    // The space in the expected string comes from the test, which splits the text at position 8.
    EXPECT_EQ(0, printer_->printer_buf_load(bytes, 7, "%02X"));
    EXPECT_EQ("01020304 05AB\n07", printer_->doc_buffer.back().text.substr(0, 8) + " " +
                                        printer_->doc_buffer.back().text.substr(8));
    printer_->doc_buffer.back().text.clear();
    // Zero and negative counts add nothing and are not taken for large unsigned numbers.
    printer_->printer_line_feed(0);
    printer_->printer_space(-1);
    EXPECT_EQ("", printer_->doc_buffer.back().text);
    // These calls all append to the same item: two spaces, a line feed, the first 3 characters of
    // "abcdef", then the formatted "[x]", 42 and -7. The ULL and LL suffixes pick the integer
    // overloads.
    printer_->printer_space(2);
    printer_->printer_line_feed(1);
    printer_->printer_buf_load("abcdef", 3);
    printer_->printer_buf_load("[%s]", "x");
    printer_->printer_buf_load(42ULL, "%llu");
    printer_->printer_buf_load(-7LL, "%lld");
    EXPECT_EQ("  \nabc[x]42-7", printer_->doc_buffer.back().text);
    // The length alone must cause the refusal, before any byte is read: the array has just 7
    // elements, so copying 2048 would run past its end.
    EXPECT_EQ(-1, printer_->printer_buf_load(bytes, 2048));
    EXPECT_NE(std::string::npos, logText().find("try to overflow printer buffer! max size = 2048, len = 2048"));
}

TEST_F(PrinterTest, NamesAndCashier)
{
    EXPECT_EQ("Безналичными", Utf8(printer_->getCashlessName(false)));
    struct Case {
        // Points at the flag to set for the case; nullptr leaves all of them off, and the name is
        // then the one for cash.
        bool Receipt::Fiscal_data::*flag;
        const char* name;
    } cases[] = {{nullptr, "НАЛИЧНЫМИ"},
                 {&Receipt::Fiscal_data::cashless, "БЕЗНАЛИЧНЫМИ"},
                 {&Receipt::Fiscal_data::prepaid, "ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"},
                 {&Receipt::Fiscal_data::credit, "ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"},
                 {&Receipt::Fiscal_data::other_consideration, "ИНАЯ ФОРМА ОПЛАТЫ"}};
    for (const Case& c : cases) {
        // Starts again from default data, so a flag from the previous case cannot decide the name.
        printer_->fiscal_data = Receipt::Fiscal_data();
        if (c.flag)
            printer_->fiscal_data.*c.flag = true;
        EXPECT_EQ(c.name, Utf8(printer_->payment_name_get()));
    }
    // Comes after the lookups that need the taxes. From here on getCashlessName gives an empty
    // string and writes to the log.
    printer_->setTaxes(nullptr);
    EXPECT_EQ("", printer_->getCashlessName(true));
    EXPECT_NE(std::string::npos, logText().find("getCashlessName nullptr!"));

    // The third argument ends up as the cashier's INN. The second, "1234", is not the one that is
    // taken.
    Users::User u("Cashier", "1234", "770123456789", "7", static_cast<Users::USER_RIGHTS>(2));
    printer_->user_init(&u);
    EXPECT_EQ("Cashier", printer_->fiscal_data.cashier_name);
    EXPECT_EQ("770123456789", printer_->fiscal_data.cashier_inn);
    EXPECT_EQ(2048, printer_->getPrinter_buf_size());
}

// ---- service documents ----

Printer::TechnicalReport Report()
{
    // Baseline with everything connected. The cases get a fresh copy and change a few fields, so a
    // difference on paper comes from those fields alone.
    Printer::TechnicalReport r;
    r.start_time = "17.12.2026 09:00";
    r.varno_version = "3.1.0";
    r.software_version = "1.2";
    r.ofd_name = "OFD";
    r.ofd_inn = "7701234560";
    r.ofd_server_name = "ofd.example";
    r.ofd_server_ip = "10.0.0.5";
    r.ofd_server_port = 7777;
    r.last_ofd_transfer = "17.12.2026 13:00";
    r.cabinet_connected = true;
    r.log_level = 3;
    r.cabinet_email = "shop@example.com";
    r.uuid = "uuid-1";
    r.kkt_plant_num = "00100000012345";
    r.fn_number = "9999078900001234";
    r.fn_connected = true;
    r.fn_state = 2;
    r.eth_connected = true;
    r.eth_ip = "192.168.1.2";
    // A negative count is printed as 0, which the "connected" case and the slice in
    // TechnicalReportMacFiles both rely on.
    r.goods_count = -5;
    return r;
}

TEST_F(PrinterTest, TechnicalReportCases)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they edit the
        // report through the reference.
        void (*change)(Printer::TechnicalReport&);
        // Lines are checked by presence and absence, not as a full page. The adjacent lines joined
        // in one string also fix their order, as in the state 0 case, where nothing may stand
        // between the software version and the mode.
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"connected", [](Printer::TechnicalReport&) {},
         {"  ТЕХНИЧЕСКИЙ ОТЧЁТ\nДата/Время:17.12.2026  14:05:09\n", "ФН 9999078900001234\n",
          "ФИСКАЛЬНЫЙ РЕЖИМ ФН\n", "РЕЖИМ РАБОТЫ ККТ НЕАВТОНОМНЫЙ\nОПЕРАТОР ФД: OFD\n", "ПОРТ : 7777\n",
          "КАБИНЕТ EMAIL: shop@example.com\n", "К КАБИНЕТУ ОРВИКА: ПОДКЛЮЧЕН\n",
          "ETHERNET ПОДКЛЮЧЕН\nНАСТРОЙКА АВТОМАТИЧЕСКАЯ\nIP АДРЕС 192.168.1.2\nWI-FI НЕ ПОДКЛЮЧЕН\n",
          "КОЛ-ВО ТОВАРОВ: 0\n", "UUID: uuid-1\n"},
         {"МАРШРУТИЗАТОР", "DNS", "MAC", "ОЖИДАЕТ"}},
        {"FN disconnected", [](Printer::TechnicalReport& r) { r.fn_connected = false; },
         {"ОБРЫВ СВЯЗИ С ФН\n"}, {"ФН 9999", "ФИСКАЛЬНЫЙ РЕЖИМ"}},
        {"autonomous", [](Printer::TechnicalReport& r) { r.offline_mode = true; },
         {"РЕЖИМ РАБОТЫ ККТ АВТОНОМНЫЙ\nК КАБИНЕТУ"}, {"ОПЕРАТОР ФД", "СЕРВЕР", "ПОРТ", "ВРЕМЯ ПОСЛЕДНЕЙ"}},
        {"empty e-mail", [](Printer::TechnicalReport& r) { r.cabinet_email = "<emptyCabinetRegEmail>"; }, {},
         {"EMAIL", "emptyCabinet"}},
        {"cabinet off", [](Printer::TechnicalReport& r) { r.cabinet_connected = false; },
         {"К КАБИНЕТУ ОРВИКА: НЕ ПОДКЛЮЧЕН\n"}, {"EMAIL"}},
        {"ethernet extras", [](Printer::TechnicalReport& r) {
             r.eth_manual = true;
             r.eth_gateway = "192.168.1.1";
             // Just the alternative DNS is set, so its line must appear while the one for the main
             // DNS stays out: address lines are printed only when they have a value.
             r.eth_dns_add = "8.8.8.8";
             r.pending_reregistration = "2026-12-20";
         },
         {"НАСТРОЙКА РУЧНАЯ\n", "МАРШРУТИЗАТОР  192.168.1.1\nDNS АЛЬТЕРНАТИВНЫЙ  8.8.8.8\n",
          "ОЖИДАЕТ ПЕРЕРЕГИСТРАЦИИ: 2026-12-20\n\n"},
         {"DNS ОСНОВНОЙ"}},
        {"state 0", [](Printer::TechnicalReport& r) { r.fn_state = 0; }, {"ВЕРСИЯ ПО 1.2\n\nРЕЖИМ"}, {}},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        // Built anew each time, otherwise a change such as offline_mode would carry over into the
        // next case.
        Printer::TechnicalReport r = Report();
        c.change(r);
        printer_->printTechnicalReport(r);
        const std::string text = paper();
        for (const char* p : c.present)
            EXPECT_NE(std::string::npos, text.find(p)) << c.what << ": " << p << "\n" << text;
        for (const char* a : c.absent)
            EXPECT_EQ(std::string::npos, text.find(a)) << c.what << ": " << a;
    }
}

TEST_F(PrinterTest, TechnicalReportMacFiles)
{
    // An address counts only if it is well formed: "zz" is not hex and five groups are too few, so
    // both lines are left out. Colons and dashes are both accepted and printed as they were read.
    // The blank line after the addresses is there when both are.
    struct Case {
        const char* eth;   // nullptr: no file
        const char* wlan;
        const char* expected;  // the MAC lines
    } cases[] = {
        {nullptr, nullptr, ""},
        {"zz:11:22:33:44:55\n", "00:11:22:33:44\n", ""},
        {"00:1a:2b:3c:4d:5e\n", nullptr, "ETH MAC: 00:1a:2b:3c:4d:5e\n"},
        {"00:1a:2b:3c:4d:5e\n", "02-1A-2B-3C-4D-5F\n",
         "ETH MAC: 00:1a:2b:3c:4d:5e\nWLAN MAC: 02-1A-2B-3C-4D-5F\n\n"},
    };
    // The directories are made under the test root, so the report reads these files and not the
    // network cards of the machine running the test.
    root_.mkdirs("/sys/class/net/eth0");
    root_.mkdirs("/sys/class/net/wlan0");
    for (const Case& c : cases) {
        for (auto f : {std::make_pair("/sys/class/net/eth0/address", c.eth),
                       std::make_pair("/sys/class/net/wlan0/address", c.wlan)}) {
            // The files outlive a case. The third one has no wlan file, so the malformed one
            // written by the second must be removed first; in the first case there is nothing to
            // remove, which does no harm.
            if (f.second)
                root_.writeFile(f.first, f.second);
            else
                ::unlink(root_.at(f.first).c_str());
        }
        fake_.clearRecord();
        printer_->printTechnicalReport(Report());
        const std::string text = paper();
        // Takes exactly what stands between the e-mail line and the UUID line. Comparing the whole
        // gap also catches an unwanted line, such as a MAC heading without an address.
        const size_t from = text.find("КОЛ-ВО ТОВАРОВ: 0\nКАБИНЕТ EMAIL: shop@example.com\n");
        const size_t to = text.find("UUID: ");
        ASSERT_NE(std::string::npos, from);
        ASSERT_NE(std::string::npos, to);
        // strlen counts bytes, as the offsets from find do. Cyrillic letters take two bytes in
        // UTF-8, so a count of characters would cut in the wrong place.
        const size_t start = from + std::strlen("КОЛ-ВО ТОВАРОВ: 0\nКАБИНЕТ EMAIL: shop@example.com\n");
        EXPECT_EQ(c.expected, text.substr(start, to - start)) << (c.eth ? c.eth : "none");
    }
}

TEST_F(PrinterTest, MessagesAndFactoryPage)
{
    printer_->message_print(Cp("Смена закрыта"));
    // The message is followed by a run of empty lines that moves the text clear of the print head.
    EXPECT_EQ("Смена закрыта\n\n\n\n\n\n\n\n\n\n", paper());
    EXPECT_EQ("16", frames(0x40)[0].fields[1]);
    fake_.clearRecord();
    printer_->printMessage("hello", Printer::FONT_REPORT_TITLE, 2);
    // The count 2 applies on both sides: two line feeds before the text and two after it, the
    // first of which ends the text's own line.
    EXPECT_EQ("\n\nhello\n\n", paper());
    // Frame 0 is an empty line, so the requested font is carried by the line feeds as well as by
    // the text.
    EXPECT_EQ("33", frames(0x40)[0].fields[1]);

    fake_.clearRecord();
    EXPECT_EQ(0, printer_->fabrication_receipt("uuid-1", "00100000012345"));
    EXPECT_EQ("     ПРОИЗВОДСТВО ЗАВЕРШЕНО\n\n             ТЕСТ\n\nШРИФТ\n"
              "абвгдеёжзийклмнопрстуфхчцщ\nщъыьэюя\n\nАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЧЦШ\nЩЪЫЬЭЮЯ\n\n"
              "ABCDEFGHIGKLMNOPQRSTUVWXYZ\n\nabcdefghigklmnopqrstuvwxyz\n\n([{1234567890}])\n\n"
              "ШТРИХ-КОД (ЗН ККТ)\n00100000012345\nuuid-1\n",
              paper());
    // The whole page, barcode section included, is a single document with one open and one close.
    EXPECT_EQ(1u, frames(0x30).size());
    EXPECT_EQ(1u, frames(0x31).size());
}

// Adds seeded counters to the printer fixture. Amounts are kept in hundredths: 123456 prints as
// 1234.56, 5 as 0.05 and -250 as -2.50.
class PrinterCounters : public PrinterTest {
protected:
    void SetUp() override
    {
        // The base setup comes first: it creates the log, the fake core and the printer that the
        // reports need.
        PrinterTest::SetUp();
        // The report number printed is the stored value plus one, so 6 here gives #7 on the first
        // report.
        counters_.set(REPORT_CNT, 6);
        counters_.set(CASH_CNT, 3);
        counters_.set(CASH, 123456);
        counters_.set(CASH_ON_TOP, 1000);
        counters_.set(ADVENT_CNT, 2);
        counters_.set(ADVENT, 5);
        counters_.set(CARD_CNT, 12);
        // The widest amount tried: 999999.99 fills all nine places, so no space is left after the
        // '=' sign.
        counters_.set(CARD, 99999999);
        counters_.set(REALIZATION_TOTAL_ABS, -250);
    }
    Counters counters_;
};

TEST_F(PrinterCounters, XAndZReportsCountAndPrintAtOnce)
{
    // x_z_report_print raises the stored counter itself, and what it prints is checked against the
    // raised value.
    ASSERT_EQ(0, printer_->x_z_report_print(true, counters_));
    EXPECT_EQ(7, counters_.get(REPORT_CNT));
    const std::string x = paper();
    EXPECT_EQ(0u, x.find("      ОТЧЁТ X #7\n ПЛАТЁЖНЫЕ СРЕДСТВА\nНАЛИЧНЫЕ         *  3 =  1234.56\n"
                         " На начало в кассе              =    10.00\n"
                         " Приход                    *  2 =     0.05\n"))
        << x;
    EXPECT_NE(std::string::npos, x.find("БЕЗНАЛИЧНЫМИ     * 12 =999999.99\n"));
    // A counter that was not seeded is printed as 0.00 and its line is not left out.
    EXPECT_NE(std::string::npos, x.find("ЗА СМЕНУ\n ИТОГО ПРИХОДА                  =     0.00\n"));
    EXPECT_NE(std::string::npos, x.find("НАРАСТАЮЩИЕ ИТОГИ\n"));
    EXPECT_NE(std::string::npos, x.find(" ИТОГО РЕАЛИЗАЦИЯ               =    -2.50\n      17.12.2026  14:05\n\n\n\n\n\n"));
    EXPECT_EQ("33", frames(0x40)[0].fields[1]);

    fake_.clearRecord();
    ASSERT_EQ(0, printer_->x_z_report_print(false, counters_));
    // X and Z reports share one counter, so the Z report moves it from 7 to 8 although its title
    // shows no number.
    EXPECT_EQ(8, counters_.get(REPORT_CNT));
    EXPECT_EQ(1u, frames(0x31).size()) << "the Z report reaches the paper at once";
    EXPECT_TRUE(printer_->doc_buffer.empty());
    const std::string z = paper();
    EXPECT_EQ(0u, z.find("      ОТЧЁТ Z\n ПЛАТЁЖНЫЕ СРЕДСТВА\n"));
    // The closing date and time line belongs to the X report and is missing here.
    EXPECT_EQ(std::string::npos, z.find("17.12.2026"));

    // The missing converter is noticed before the counter is raised: the call gives -1 and the
    // number stays 8, so a failed report uses up no number.
    printer_->setConvert(nullptr);
    EXPECT_EQ(-1, printer_->x_z_report_print(true, counters_));
    EXPECT_EQ(8, counters_.get(REPORT_CNT));
    EXPECT_NE(std::string::npos, logText().find("x_z_report_print nullptr!"));
}

// ---- pre-checks ----

class PrinterPreChecks : public PrinterTest {
protected:
    void SetUp() override
    {
        // The base setup must run first, because the lines at the end fill the fiscal data of the
        // printer it creates.
        PrinterTest::SetUp();
        config_.ORGANIZATION_INN = "7701234567";
        config_.ORGANIZATION_NAME = "Romashka";
        config_.CALCULATION_ADDRESS = "Moscow";
        config_.CALCULATION_PLACE = "Shop";
        config_.KKT_REG_NUM = "0000000001012345";
        config_.OFD_INN = "7701234560";
        config_.OFD_SERVER_ADDRESS = "ofd.example";
        config_.OFD_SERVER_PORT = 7777;
        config_.CHECK_RECEIPT_ADDRESS = "check.example";
        config_.REC_SENDER_EMAIL = "kkt@example.com";
        config_.CLOUD_PIN = "483921";
        config_.CLOUD_ORG_FNS_NUM = "7701";
        config_.CLOUD_KKT_FNS_NUM = "7702";
        // Starting values for the settings that choose steps and lines. Tests overwrite the ones
        // they vary and rely on the rest, for example on both sign masks being 0.
        config_.KKT_MODE = 0;
        config_.OFD_CHOOSE = 1;
        config_.FFD_KKT_VER = 2;
        config_.KKT_SIGNS = 0;
        config_.ADD_KKT_SIGNS = 0;
        printer_->fiscal_data.ofd_name = {"OFD"};
        // Tax system names are stored in CP866, the form in which they are printed. The plain
        // ASCII name above is the same in both encodings.
        printer_->fiscal_data.tax_systems = {Cp("ОСН")};
    }
    // The step heads on the paper, in order.
    std::vector<std::string> steps() const
    {
        std::vector<std::string> out;
        const std::string text = paper();
        // Takes the text between the step word and the end of its line, so a heading with 2/10
        // yields "2/10". The search goes on one byte further, which finds the next heading.
        for (size_t p = text.find("Шаг "); p != std::string::npos; p = text.find("Шаг ", p + 1))
            out.push_back(text.substr(p + std::strlen("Шаг "), text.find('\n', p) - p - std::strlen("Шаг ")));
        return out;
    }
    Config config_;
};

TEST_F(PrinterPreChecks, RegistrationStepNumbering)
{
    // The expected headings are compared as a whole list, so a missing, extra or reordered step
    // fails. With OFD 16 there is one step more than with the other OFD: the signature step comes
    // seventh and moves the organization's INN to step 8. The marker ties a heading to its
    // content.
    struct Case {
        const char* what;
        bool offline;
        int kktMode, ofdChoose;
        std::vector<std::string> steps;
        const char* marker;
    } cases[] = {
        {"autonomous", true, 0, 1, {"1/16", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10", "10/10"},
         "Передача данных в ОФД: \nВыкл\n\nШаг 2/10\nИНН организации: 7701234567\n"},
        {"autonomous, OFD 16", true, 0, 16, {"1/17", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10",
                                             "10/10"}, "Выкл"},
        {"OFD 16", false, 0, 16, {"1/17", "2/17", "3/17", "4/17", "5/17", "6/17", "7/17", "8/17", "9/17", "10/17",
                                  "11/17", "12/17", "13/17", "14/17", "15/17", "16/17"},
         "Шаг 7/17\nКЭП: \nЧерез ЛК ОФД\n\nШаг 8/17\nИНН организации: "},
        {"other OFD", false, 0, 1, {"1/16", "2/16", "3/16", "4/16", "5/16", "6/16", "7/16", "8/16", "9/16", "10/16",
                                    "11/16", "12/16", "13/16", "14/16", "15/16"},
         "Шаг 15/16\nЭлеткронный адрес отправителя чеков: \nkkt@example.com\n\n\n\n\n\n\n"},
        {"KKT mode 1", false, 1, 1, {"1/10", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10", "10/10",
                                     "11/10", "12/10", "13/10", "14/10", "15/10"},
         "ОФД - порт сервера: 7777\n"},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        // The mode comes from the printer's fiscal data and the other two settings from the
        // config, so a caller has to fill both. All three are set on each pass because the objects
        // are shared between cases.
        printer_->fiscal_data.offline_mode = c.offline;
        config_.KKT_MODE = static_cast<uint8_t>(c.kktMode);
        config_.OFD_CHOOSE = static_cast<uint8_t>(c.ofdChoose);
        ASSERT_EQ(0, printer_->test_receipt_print(&config_));
        EXPECT_EQ(c.steps, steps()) << c.what;
        EXPECT_NE(std::string::npos, paper().find(c.marker)) << c.what << "\n" << paper();
        // Offset 0 means that nothing may be printed before the title.
        EXPECT_EQ(0u, paper().find("          Предчек\n   \"Регистрация ККТ в ОФД\"\n"
                                   "--------------------------------\n      17.12.2026  14:05\n\n"))
            << c.what;
        EXPECT_EQ("16", frames(0x40)[0].fields[1]);
    }
}

TEST_F(PrinterPreChecks, FfdVersionAndAutomatLines)
{
    // Value 2 prints as version 1.05, 3 as 1.1 and 0 as not chosen. The automatic-mode lines are
    // expected with 3 alone.
    struct Case {
        int ffd;
        const char* version;
        bool automat;
    } cases[] = {{2, "Версия 1.05\n", false}, {3, "Версия 1.1\n", true}, {0, "Версия не выбрана\n", false}};
    // The sign bits stay the same in all cases, so the automatic-mode lines come and go with the
    // version and not with the bits. The strict-form line appears in all three.
    config_.KKT_SIGNS = 4 | 16;
    config_.ADD_KKT_SIGNS = 8;
    config_.AUTO_PRINTER_NUM = "A-17";
    for (const Case& c : cases) {
        config_.FFD_KKT_VER = static_cast<uint8_t>(c.ffd);
        fake_.clearRecord();
        printer_->test_receipt_print(&config_);
        const std::string text = paper();
        EXPECT_NE(std::string::npos, text.find(std::string("Версия ФФД: \n") + c.version + "\n")) << c.ffd;
        EXPECT_NE(std::string::npos, text.find("Признак БСО: \nИспользуется\n\n"));
        EXPECT_EQ(c.automat, text.find("Признак автомат. режима: \nИспользуется\n\n"
                                       "Принтер в автомате: \nИспользуется\n\nАвтомат: A-17\n\n") != std::string::npos)
            << c.ffd;
        // Also catches the device number on its own: the capitalised word occurs in that line,
        // while the two lines above it use lower case.
        EXPECT_EQ(c.automat, text.find("Автомат") != std::string::npos) << c.ffd;
    }
}

TEST_F(PrinterPreChecks, CloudPinOnlyAsAsterisks)
{
    // The PIN is put on paper as six asterisks. The rest of the test makes sure that its digits
    // leave the program by no other route: frames, events or log.
    ASSERT_EQ(0, printer_->test_cloud_receipt_print(&config_));
    const std::string text = paper();
    EXPECT_NE(std::string::npos, text.find("Шаг 15/17\nКЭП ПИН: \n******\n\nШаг 16/17\n"));
    EXPECT_NE(std::string::npos, text.find("Шаг 7/17\nКЭП: Через ККТ\n\n"));
    EXPECT_NE(std::string::npos, text.find("Шаг 17/17\n№ нал. пост. на учёт ККТ: \n7702\n\n\n\n\n\n"));
    EXPECT_EQ(std::string::npos, text.find("483921"));
    // Searches the raw fields of all frames, not just the printed lines. Digits are the same bytes
    // in CP866 and ASCII, so no conversion is needed.
    for (const auto& f : fake_.received())
        for (const auto& field : f.fields)
            EXPECT_EQ(std::string::npos, field.find("483921"));
    for (const auto& e : TakeEvents(*server_))
        EXPECT_EQ(std::string::npos, e.find("483921"));
    EXPECT_EQ(std::string::npos, logText().find("483921"));
}

TEST_F(PrinterPreChecks, KktModeChange)
{
    // An offline device numbers its steps out of 4, an online one out of 9, and this document
    // prints the first three in both. An empty e-mail is replaced by a phrase saying it is not
    // set.
    struct Case {
        bool offline;
        int ffd;
        const char* email;
        std::vector<std::string> steps;
        bool automat;
        const char* emailLine;
    } cases[] = {
        {true, 2, "", {"1/4", "2/4", "3/4"}, false, "не задан"},
        {false, 3, "kkt@example.com", {"1/9", "2/9", "3/9"}, true, "kkt@example.com"},
        {false, 2, "kkt@example.com", {"1/9", "2/9", "3/9"}, false, "kkt@example.com"},
    };
    // The agent's name comes on its own line below the sign, so the flag and the list are both
    // filled.
    printer_->fiscal_data.paying_agent_sign = true;
    printer_->fiscal_data.agents = {"AGENT"};
    for (const Case& c : cases) {
        fake_.clearRecord();
        printer_->fiscal_data.offline_mode = c.offline;
        config_.FFD_KKT_VER = static_cast<uint8_t>(c.ffd);
        config_.REC_SENDER_EMAIL = c.email;
        ASSERT_EQ(0, printer_->fs_change_kkt_mode_print(&config_));
        const std::string text = paper();
        EXPECT_EQ(c.steps, steps());
        EXPECT_EQ(0u, text.find("          Предчек\n\"Перерегистрация ККТ в ОФД\"\n"));
        // Both sign masks are 0 here, so with version 3 these lines are printed even when the
        // signs are off.
        EXPECT_EQ(c.automat, text.find("Признак автомат. режима") != std::string::npos);
        EXPECT_EQ(c.automat, text.find("Принтер в автомате") != std::string::npos);
        EXPECT_NE(std::string::npos, text.find("Признак платёжного агента: \nИспользуется\nAGENT\n\n\n"));
        EXPECT_NE(std::string::npos,
                  text.find(std::string("Электронный адрес отправителя чеков :\n") + c.emailLine + "\n\n\n\n\n\n"));
    }
}

TEST_F(PrinterPreChecks, ReRegistrationBodies)
{
    // reg_data_change_print takes no config and reads the printer's fiscal data, so the values are
    // set there although config_ holds the same ones.
    printer_->fiscal_data.organization_name = "Romashka";
    printer_->fiscal_data.calculation_address = "Moscow";
    printer_->fiscal_data.calculation_place = "Shop";
    printer_->reg_data_change_print();
    EXPECT_NE(std::string::npos, paper().find("Шаг 1/3\nНаименование организации: \nRomashka\n\nШаг 2/3\n"
                                              "Адрес осуществления расчётов: \nMoscow\n\nШаг 3/3\n"
                                              "Место осуществления расчётов: \nShop\n\n\n\n\n\n"));
    fake_.clearRecord();
    printer_->fs_offline_mode_print();
    EXPECT_NE(std::string::npos, paper().find("Шаг 1/1\nРежим работы ККТ: \nАвтономный\n\n\n\n\n\n\n\n"));
    fake_.clearRecord();
    // The port is a string in the fiscal data but a number in the config; both print the same
    // line.
    printer_->fiscal_data.ofd_server_port = "7777";
    printer_->ofd_data_change_print();
    // The INN was not set, yet its step is still printed with an empty value, which keeps the
    // numbering at five steps.
    EXPECT_NE(std::string::npos, paper().find("Шаг 1/5\nОператор фискальных данных: \nOFD\n\nШаг 2/5\n"
                                              "ОФД - ИНН: \n\nШаг 3/5\n"));
    EXPECT_NE(std::string::npos, paper().find("Шаг 4/5\nОФД - порт сервера: 7777\n\n"));

    // Both documents need the converter for their date line. Without it they return -1 before the
    // open, so not even an empty document reaches the core.
    printer_->setConvert(nullptr);
    fake_.clearRecord();
    EXPECT_EQ(-1, printer_->reg_data_change_print());
    EXPECT_EQ(-1, printer_->test_receipt_print(&config_));
    EXPECT_TRUE(fake_.received().empty());
}

TEST_F(PrinterPreChecks, CorrectionSums)
{
    // A reference to the printer's own data, since test_correction_print receives nothing but the
    // number of steps.
    Receipt::Fiscal_data& d = printer_->fiscal_data;
    d.cor_receipt_type = 1;
    // Read as a set of bits: 5 is 4 + 1, so two tax systems are listed under one step. The
    // correction type 3 below likewise prints two lines.
    d.cor_tax_systems = 5;
    // Sums are strings in hundredths: "7" becomes 0.07 and "123456" becomes 1234.56. Text that is
    // not a number prints as 0.00 and does not stop the document.
    d.cor_cash = "7";
    d.cor_cashless = "123456";
    d.cor_advance = "not a number";
    d.cor_type = 3;
    d.cor_basis = "Order";
    d.cor_nds10_110 = "100";
    // The argument is the total shown after the slash. It has to agree with the number of steps
    // really printed, which the last check counts.
    ASSERT_EQ(0, printer_->test_correction_print(17));
    const std::string text = paper();
    EXPECT_EQ(0u, text.find("     Предчек \"Коррекция\" \n\nШаг 1/17\nТип чека коррекции \nКоррекция прихода \n\n"
                            "Шаг 2/17\nСистема налогооблажения: \nОбщая\nУСН дох. /расх.\n\n"
                            "Шаг 3/17\nНаличными \n         = 0.07\n\n"
                            "Шаг 4/17\nБезналичными \n      = 1234.56\n\n"
                            "Шаг 5/17\nАванс \n         = 0.00\n\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Шаг 8/17\nТип коррекции: \nСамостоятельная\nПо предписанию\n\n"
                                           "Шаг 9/17\nОснование для коррекции: \nOrder\n\n"));
    // The sum for the last rate closes the document: "100" becomes 1.00 in step 17, with empty
    // lines after it.
    EXPECT_NE(std::string::npos,
              text.find("Шаг 17/17\nСумма по ставке 10/110 \n         = 1.00\n\n\n\n\n\n\n\n"));
    EXPECT_EQ(17u, steps().size());
}

}  // namespace
