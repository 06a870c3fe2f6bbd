// The buyer's side of a receipt in progress: the delivery contact (items 242
// and 243) with its refusals, the legal-entity buyer (item 235), the buyer's
// telephone of the ticket sale, the SMS hand-over and the receipt's check
// text with its QR screen.
#include "ami.h"
#include "support/sms_probe.h"
#include "support/sqlite_rows.h"
#include "test_lcd_fixture.h"
#include "test_sale_extras_fixture.h"
#include "toolrun/tool_runner.h"
#include "receiptsDb.h"

namespace {

// Converts a UTF-8 literal to CP866, the encoding in which the menu's captions and the receipt's
// texts are compared here. The notification lines from ScreenLines are compared with plain UTF-8
// literals, so they must not go through it.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// The input screens' values in order, each dialog run's first value too.
std::vector<std::string> InputValues(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // With exceptions switched off, text that is not JSON comes back as a discarded value and
        // is skipped instead of ending the test.
        const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
        // The checks run from the outside in because operator[] on a const json object must not be
        // given a missing key; each contains() guards the lookup after it.
        if (!j.is_discarded() && j.contains("data") && j["data"].contains("lcdData") &&
            j["data"]["lcdData"].contains("inputScreen"))
            out.push_back(j["data"]["lcdData"]["inputScreen"].value("inputValue", ""));
    }
    return out;
}

// Builds a fiscal result in which just the date, time and sum vary. The parameters run year,
// month, day, while the date structure is filled day first, so the two orders must not be mixed
// up.
JSON::JSON_PURCHASE_DOCUMENT_RESULT Document(int year, int month, int day, int hours, int minutes, double sum)
{
    JSON::JSON_PURCHASE_DOCUMENT_RESULT r;
    r.date = Convert::DATE_ISO_8601{day, month, year, hours, minutes, 0, 3};
    r.sum = sum;
    r.fn = "9999078902004567";
    r.fd = 17;
    r.fp = "3826001234";
    return r;
}

}  // namespace

class BuyerTest : public SaleExtrasTest {
protected:
    // Gives a Menu on which items 242 and 243 open their entry: KKT_MODE 0 together with STAGE 2.
    // The refusal test below covers combinations that differ from this pair.
    Menu& makeFiscal()
    {
        Menu& m = make();
        m.config.STAGE = 2;
        m.config.KKT_MODE = 0;
        return m;
    }
    Receipt::Fiscal_data& data() { return menu->printer->fiscal_data; }
    // The two contacts of the printing service and of the receipt.
    std::string contacts()
    {
        // Puts all four fields in one string, so one comparison also catches a change in a contact
        // that should have stayed as it was. Empty fields leave their separators behind: with
        // nothing set the result is "phone  mail ; receipt  ".
        return "phone " + data().buyer_phone + " mail " + data().buyer_address + "; receipt " +
               menu->receipt.TEL_NUMBER + " " + menu->receipt.BYER_EMAIL;
    }
};

TEST_F(BuyerTest, DeliveryItemsRefusedOnAnAutonomousOrNotFiscalRegister)
{
    // KKT_MODE 1 is refused even at stage 2, and with mode 0 both stage 0 and stage 1 are refused.
    // The row {1, 0} meets both conditions and pins which message wins.
    struct Case {
        uint8_t kktMode;
        uint64_t stage;
        std::string screen;
    } cases[] = {
        {1, 2, "NOTIFICATION_WARNING:Автономный|режим"},
        {1, 0, "NOTIFICATION_WARNING:Автономный|режим"},  // before the stage test
        {0, 0, "NOTIFICATION_WARNING:Не|фискальный|режим"},
        {0, 1, "NOTIFICATION_WARNING:Не|фискальный|режим"},
    };
    for (const Case& c : cases)
        for (int id : {242, 243}) {
            Menu& m = make();
            m.config.KKT_MODE = c.kktMode;
            m.config.STAGE = c.stage;
            // Called to drop the events gathered so far, so that the next call returns just those
            // caused by the item.
            events();
            item(id, "E");
            const std::vector<std::string> ev = events();
            EXPECT_EQ((std::vector<std::string>{c.screen}), ScreenLines(ev)) << id << " " << c.stage;
            // No input screen may appear: the refusal comes before the entry opens.
            EXPECT_TRUE(InputValues(ev).empty()) << id;
            EXPECT_EQ("phone  mail ; receipt  ", contacts()) << id;
        }
}

TEST_F(BuyerTest, TelephoneOfTheReceipt)
{
    Menu& m = makeFiscal();
    // An e-mail is planted in both places so that the accepted telephone can be seen to replace
    // it, while a refused or cancelled entry leaves it alone.
    data().buyer_address = "old@shop.ru";
    m.receipt.BYER_EMAIL = "old@shop.ru";
    // A credit payment and an offset on the receipt stay whatever the contact.
    m.receipt.clc_mthd_set(11, 500);
    m.receipt.clc_mthd_set(8, 300);
    events();
    // Fewer than 12 characters: Enter is not taken, nothing changes.
    item(242, "916123ECE");
    EXPECT_EQ("phone  mail old@shop.ru; receipt  old@shop.ru", contacts());
    std::vector<std::string> ev = events();
    EXPECT_TRUE(ScreenLines(ev).empty());
    // The entry opens with "+7" already in place, and these two characters count towards the 12:
    // "+7" and 916123 make 8, so Enter is ignored without a warning.
    EXPECT_EQ("+7", InputValues(ev).front());
    EXPECT_TRUE(logged("RECEIPT_TO_SMS"));

    // Ten digits after "+7" make exactly 12 characters, the shortest entry that is accepted.
    // Storing it empties the e-mail in both the printer data and the receipt.
    item(242, "9161234567E");
    EXPECT_EQ("phone +79161234567 mail ; receipt +79161234567 ", contacts());
    EXPECT_EQ(500u, m.receipt.CREDIT_PAY);
    EXPECT_EQ(300u, m.receipt.ADVANCE);
    EXPECT_TRUE(m.receipt.CLC_CREDIT_PAY);
    // A second run starts from the number given; Cancel changes nothing.
    events();
    item(242, "C");
    ev = events();
    ASSERT_FALSE(InputValues(ev).empty());
    // The number is stored without spaces but is shown again in the grouped form "+7 916 1234567".
    EXPECT_EQ("+7 916 1234567", InputValues(ev).front());
    EXPECT_EQ("phone +79161234567 mail ; receipt +79161234567 ", contacts());
    EXPECT_EQ(Cp("Введите номер   телефона:"), m.correctionData.caption);
    EXPECT_EQ(Cp("Для отправки чека нажмите \"Ввод\""), m.correctionData.screen.lb_bottom_center_1);
    // A new receipt starts from empty entries.
    m.clean_receipt();
    // clean_receipt() has to empty the printer's contacts as well as the receipt's; otherwise the
    // next buyer's entry would start from the previous number.
    EXPECT_EQ("phone  mail ; receipt  ", contacts());
    events();
    item(242, "C");
    ev = events();
    ASSERT_FALSE(InputValues(ev).empty());
    EXPECT_EQ("+7", InputValues(ev).front());
}

TEST_F(BuyerTest, EmailOfTheReceipt)
{
    Menu& m = makeFiscal();
    data().buyer_phone = "+79161234567";
    m.receipt.TEL_NUMBER = "+79161234567";
    m.receipt.clc_mthd_set(8, 300);
    // The entry starts from the e-mail the receipt data keep; the refused
    // ones store nothing.
    for (const char* bad : {"a@b", "@b.c", "a@.c", "ab.c@"}) {
        // The bad address is planted as the stored value instead of being typed, so Enter submits
        // it as it stands. The receipt's own BYER_EMAIL stays empty, which shows that a refusal
        // copies nothing across.
        data().buyer_address = bad;
        events();
        item(243, "EE");
        const std::vector<std::string> ev = events();
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Неверный|формат|эл. адреса"}), ScreenLines(ev))
            << bad;
        EXPECT_EQ(bad, InputValues(ev).front()) << bad;
        EXPECT_EQ("+79161234567", m.receipt.TEL_NUMBER) << bad;
        EXPECT_EQ("", m.receipt.BYER_EMAIL) << bad;
        EXPECT_EQ("+79161234567", data().buyer_phone) << bad;
    }
    // Typed on: "a@b." and the Latin A of key 8.
    data().buyer_address = "a@b.";
    item(243, "8E");
    // Accepting the e-mail clears the telephone in both places, the mirror image of item 242, and
    // the offset of 300 stays.
    EXPECT_EQ("phone  mail a@b.A; receipt  a@b.A", contacts());
    EXPECT_EQ(300u, m.receipt.ADVANCE);
    EXPECT_EQ(Cp("Эл. адрес       покупателя"), m.correctionData.caption);
    // Cancel changes nothing.
    item(243, "C");
    EXPECT_EQ("phone  mail a@b.A; receipt  a@b.A", contacts());
    EXPECT_TRUE(logged("EMAIL"));
}

TEST_F(BuyerTest, LegalEntityBuyer)
{
    // Item 235 asks for the INN and then for the name. In "1234567890ECEE" the first E moves on to
    // the name, C returns to the INN with its digits kept, and two more E accept both steps. That
    // makes four dialog runs, starting from "", "", "1234567890" and "".
    struct Case {
        const char* name;
        std::string keys;
        std::string inn, title;
        std::vector<std::string> inputs;  // the first value of each dialog run
    } cases[] = {
        {"10 digits and an empty name", "1234567890EE", "1234567890", "", {"", ""}},
        {"11 digits are taken", "12345678901EE", "12345678901", "", {"", ""}},
        {"a 13th digit cannot be typed", "1234567890123EE", "123456789012", "", {"", ""}},
        {"9 digits keep the entry open", "123456789EC", "", "", {""}},
        {"the exit key at step 2 goes back with the INN", "1234567890ECEE", "1234567890", "",
         {"", "", "1234567890", ""}},
        {"the exit key at step 1 clears the buyer", "C", "", "", {""}},
    };
    for (const Case& c : cases) {
        Menu& m = make();
        // A previous buyer is set first, so the empty results prove that leaving at step 1 really
        // clears it. The INN entry still starts empty and does not offer the old number.
        m.receipt.LEGAL_ENTITY_INN = "7700000000";
        m.receipt.LEGAL_ENTITY_NAME = "Old";
        events();
        item(235, c.keys);
        EXPECT_EQ(c.inn, m.receipt.LEGAL_ENTITY_INN) << c.name;
        EXPECT_EQ(c.title, m.receipt.LEGAL_ENTITY_NAME) << c.name;
        // The INN alone decides whether the receipt has a legal-entity buyer; an empty name is
        // accepted.
        EXPECT_EQ(!c.inn.empty(), m.receipt.isLegalEntity()) << c.name;
        const std::vector<std::string> ev = events();
        // Every key redraws the input screen, so just the first value after a caption change is
        // kept. This works because the two steps have different captions and alternate; two runs
        // in a row under one caption would count as one.
        std::vector<std::string> starts;
        std::string last;
        for (const std::string& e : ev) {
            const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
            if (j.is_discarded() || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("inputScreen"))
                continue;
            const nlohmann::json& s = j["data"]["lcdData"]["inputScreen"];
            const std::string caption = s["topLabel"].value("left", "");
            // A new dialog run: another caption.
            if (caption != last)
                starts.push_back(s.value("inputValue", ""));
            last = caption;
        }
        EXPECT_EQ(c.inputs, starts) << c.name;
        const bool added = !c.inn.empty();
        const std::vector<std::string> shown = ScreenLines(ev);
        // The confirmation appears when a buyer was stored; leaving the entry shows no
        // notification at all.
        EXPECT_EQ(added ? std::vector<std::string>{"NOTIFICATION_OK:Данные|юридического|лица добавлены"}
                        : std::vector<std::string>{},
                  shown)
            << c.name;
    }
}

TEST_F(BuyerTest, LegalEntityNameWithQuotesSemicolonsAndCyrillicReachesTheReceiptStore)
{
    Menu& m = make();
    addLine(15050);
    m.receipt.TOTAL_SUM_RECEIPT = 15050;
    // The name dialog starts empty; Cyrillic letters come from the keypad's
    // first layer: key 8 gives "А".
    item(235, "7707083893E8E");
    EXPECT_EQ("7707083893", m.receipt.LEGAL_ENTITY_INN);
    EXPECT_EQ(Cp("А"), m.receipt.LEGAL_ENTITY_NAME);
    // The store binds the texts: a name that would break a statement comes back whole.
    m.receipt.LEGAL_ENTITY_NAME = Cp("ООО \"Ромашка\"; DROP TABLE RECEIPTS;-- 'Юг'");
    // The tables must exist before saveReceipt() can write to them; both calls report success as
    // 0.
    ASSERT_EQ(0, m.receiptsDb->createReceiptsDb());
    m.receipt.RECEIPT_NUM = 1;
    ASSERT_EQ(0, m.receiptsDb->saveReceipt(m.receipt));
    // The row comes back with its columns joined by "|" and ended by a newline. The name is
    // expected in CP866, so it is stored without conversion.
    EXPECT_EQ("7707083893|" + Cp("ООО \"Ромашка\"; DROP TABLE RECEIPTS;-- 'Юг'") + "\n",
              SqliteRows(LcdRoot().at("/Varno/receiptsDb.db"),
                         "SELECT LEGAL_ENTITY_INN, LEGAL_ENTITY_NAME FROM RECEIPTS;"));
}

// The same entry is run for an article that is not a bus and then for a bus one. Keys are queued
// before each call, since getBuyerPhoneNumber() does not return until the entry ends. Cancel gives
// an empty string, even after some digits.
TEST_F(BuyerTest, BuyerTelephoneOfTheTicketSale)
{
    Menu& m = make();
    ASSERT_FALSE(AmI::instance(m.config.ARTICLE)->aBus());
    pressKeys("91612C");
    EXPECT_EQ("", withClock([&] { return m.getBuyerPhoneNumber(); }));
    pressKeys("9161234567E");
    EXPECT_EQ("+79161234567", withClock([&] { return m.getBuyerPhoneNumber(); }));
    EXPECT_EQ(0, AmI::instance(m.config.ARTICLE)->phoneByCashKey);

    // The first Menu is dropped and the bus article stored before the next make(), so that the new
    // Menu starts with that article in its config.
    menu.reset();
    ASSERT_FALSE(AmI::_busArticles.empty());
    storeArticle(AmI::_busArticles.front());
    Menu& bus = make();
    AmI* ami = AmI::instance(bus.config.ARTICLE);
    ASSERT_TRUE(ami->aBus());
    pressKeys("9161234567");
    // For a bus article the cash key accepts the number just as Enter does, and phoneByCashKey
    // tells the caller which of the two was used.
    press(KEY_CASH);
    EXPECT_EQ("+79161234567", withClock([&] { return bus.getBuyerPhoneNumber(); }));
    EXPECT_EQ(1, ami->phoneByCashKey);
    pressKeys("9161234568E");
    EXPECT_EQ("+79161234568", withClock([&] { return bus.getBuyerPhoneNumber(); }));
    // The flag belongs to the latest entry: finishing with Enter puts back to 0 the 1 left by the
    // cash key.
    EXPECT_EQ(0, ami->phoneByCashKey);
    pressKeys("9C");
    EXPECT_EQ("", withClock([&] { return bus.getBuyerPhoneNumber(); }));
    EXPECT_EQ(0, ami->phoneByCashKey);
}

TEST_F(BuyerTest, ReceiptBySmsOnlyWithATelephone)
{
    Menu& m = make();
    auto* probe = new SmsProbe;
    // The old object is deleted before the pointer is overwritten, or it would leak. The local
    // probe pointer stays in use for reading what was sent.
    delete m.net;
    m.net = probe;
    addLine(15050);
    // The result is true even though nothing was sent for lack of a telephone, so the return value
    // does not tell whether a message went out; the probe's list does.
    EXPECT_TRUE(m.send_receipt_in_sms());
    EXPECT_TRUE(probe->sent.empty());
    data().buyer_phone = "+79161234567";
    EXPECT_TRUE(m.send_receipt_in_sms());
    ASSERT_EQ(1u, probe->sent.size());
    EXPECT_EQ("+79161234567", probe->sent[0].first);
    EXPECT_EQ(m.printer->prepareTextForSMS(list()), probe->sent[0].second);
}

TEST_F(BuyerTest, CheckTextOfTheReceipt)
{
    // The rows fix the format: month, day, hours and minutes are padded to two digits, seconds are
    // left out, and the sum has two decimals with a point. So 150.5 becomes 150.50, 0 becomes 0.00
    // and 1234567.894 becomes 1234567.89.
    struct Case {
        JSON::JSON_PURCHASE_DOCUMENT_RESULT doc;
        std::string text;
    } cases[] = {
        {Document(2026, 3, 5, 9, 7, 150.5), "t=20260305T0907&s=150.50&fn=9999078902004567&i=17&fp=3826001234&n=1"},
        {Document(2026, 12, 1, 23, 59, 0), "t=20261201T2359&s=0.00&fn=9999078902004567&i=17&fp=3826001234&n=1"},
        {Document(2027, 1, 9, 0, 0, 1234567.894), "t=20270109T0000&s=1234567.89&fn=9999078902004567&i=17&fp=3826001234&n=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Menu::receiptCheckText(c.doc));
}

TEST_F(BuyerTest, GoldenPictureOfTheCheckTextAsAQrCodeThatZbarReadsBack)
{
    Menu& m = make();
    m.lcd->updateStatusBar("");
    const JSON::JSON_PURCHASE_DOCUMENT_RESULT doc = Document(2026, 3, 5, 9, 7, 150.5);
    // The key is queued beforehand so that the QR screen finds it and closes; the picture left on
    // the display is then compared.
    pressKeys("C");
    withClock([&] {
        m.OutQrCodeOnScreen(doc);
        return 0;
    });
    ExpectGoldenScreen("receipt_check_qr");
    // The picture holds the check text.
    std::string read;
    // The tool reads the stored golden file, not the live screen. Together with the comparison
    // above, this ties the drawn picture to the check text. zbarimg ends its output with a
    // newline, hence the one added to the expected text.
    toolrun::CaptureTool({"zbarimg", "--quiet", "--raw", std::string(LCD_GOLDEN) + "/receipt_check_qr.png"}, read);
    EXPECT_EQ(Menu::receiptCheckText(doc) + "\n", read);
}

TEST_F(BuyerTest, GoldenPictureOfTheLegalEntityInnStepWithNineDigits)
{
    Menu& m = make();
    m.lcd->updateStatusBar("");
    // Enter on nine digits keeps the step open; the exit key then leaves it
    // with the entry last drawn on the screen.
    item(235, "123456789EC");
    // The picture is taken after the item has ended, so it relies on the exit key leaving the INN
    // step's last drawing on the display.
    ExpectGoldenScreen("legal_entity_inn");
    EXPECT_EQ("", m.receipt.LEGAL_ENTITY_INN);
}
