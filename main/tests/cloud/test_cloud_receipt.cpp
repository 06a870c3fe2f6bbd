// The purchase document of a stored receipt: what it carries for each kind
// of position and payment, the receipts that cannot make one, and the
// result of each kind of answer, posted to cabsim on verified TLS.
#include "EncodeConvertor.h"
#include "cabsim_fixture.h"
#include "config.h"
#include "receipt_new.h"
#include "tax.h"

#include <memory>

namespace {

using nlohmann::json;

// Checks how a fiscal receipt becomes the cabinet's JSON purchase document and which code the
// sender returns. The tests start from one two-position cash sale and alter its fields as they
// need. purchaseOf() builds the document directly and hands back its first purchase, while the
// tests of sending go through sendReceipt() and read the arrived body from requests(). The
// expected numbers follow from that sale, so a change to its sums, quantities or position order
// has to be carried into the assertions. Texts enter the receipt in CP866 and are expected in the
// document as UTF-8.
constexpr const char* kReport = "POST /orvikat/purchase_document_report/v3";

// A cash sale of two pieces and 1.5 kg from the scales, fiscalized.
Receipt_new CashSale()
{
    Receipt_new r;
    r.ID = 5;
    r.TYPE = Receipt_new::SALE;
    r.SHIFT_NUM = 3;
    r.RECEIPT_NUM = 12;
    r.FS_NUMBER = "9999078900001234";
    r.KKT_REG_NUM = "0000000001028726";
    r.FD_NUMBER = 140;
    // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way to the
    // document would show up as a wrong fiscal sign.
    r.FPD_NUMBER = 3456789012u;
    r.YEAR = 2026, r.MONTH = 12, r.DAY = 28, r.HOURS = 9, r.MINUTES = 5, r.SECONDS = 7, r.TIMEZONE = 3;
    r.IS_PAID_CASH = true;
    r.PAYMENT_TYPE = Receipt_new::PAYMENT_CASH;
    // Two pieces at 4599 make 9198; 1500 thousandths of a kilogram at 65000 per kilogram make
    // 97500; the total is 106698.
    r.TOTAL_SUM_RECEIPT = 2 * 4599 + 97500;
    r.cashier.CASHIER_NAME = toCp866("Иванова");
    r.cashier.CASHIER_PASSWORD = "pass-4321";
    Position_new piece;
    piece.pos_num = 1;
    piece.goods_name = toCp866("Хлеб");
    piece.barcode = "4600000000008";
    piece.mode = 1;
    // With mode 1 this value, prefixed with "B_", becomes the product index in the document.
    piece.mode_value = "4600000000008";
    piece.goods_type = 1;
    piece.quantity = 2;
    piece.unit_price = 4599;
    piece.tax_number = TAX_VAT20;
    Position_new cheese;
    cheese.pos_num = 2;
    cheese.goods_name = toCp866("Сыр");
    cheese.goods_type = 64;
    cheese.is_scale_use = true;
    cheese.measure = toCp866("кг");
    // Thousandths of a kilogram, unlike the whole pieces of the first position.
    cheese.quantity = 1500;
    cheese.unit_price = 65000;
    cheese.tax_number = TAX_WITHOUT_VAT;
    // The order is relied on: the tests reach the bread as positions[0] and the cheese, which has
    // no barcode, article or mode, as positions[1].
    r.positions = {piece, cheese};
    return r;
}

class CloudReceiptTest : public CabsimTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the client is to be made when the settings already
        // point at cabsim.
        CabsimTest::SetUp();
        // Sending needs this interface: once its carrier file is removed, the last test gets 255
        // instead of an answer's code.
        link("eth0", "1", "up");
        cloud_ = std::make_unique<HttpsExchange>();
        cloud_->setTaxes(std::make_shared<Taxes>());
        cfg_.UUID = "reg-1";
    }
    // The purchase of the document built for the receipt; null for a refusal.
    json purchaseOf(Receipt_new r, int* code = nullptr)
    {
        int refusal = 0;
        // Nothing is posted here. The receipt was taken by value, so whatever the builder does to
        // it cannot reach the caller's copy.
        const std::string text = cloud_->purchaseDocument(r, refusal);
        if (code)
            *code = refusal;
        if (refusal != 0)
            return json();
        // Parsing without exceptions turns bad JSON into a discarded value, so the failure below
        // can print the offending text.
        const json doc = json::parse(text, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << text;
        return doc.is_discarded() ? json() : doc.at("data").at("purchases").at(0);
    }

    std::unique_ptr<HttpsExchange> cloud_;
    Config cfg_;
};

TEST_F(CloudReceiptTest, ACashSaleReachesTheCabinetWhole)
{
    Receipt_new r = CashSale();
    ASSERT_EQ(0, cloud_->sendReceipt(&cfg_, &r));
    // The document is judged as cabsim received it, after the whole trip through sendReceipt(),
    // not as the builder returned it.
    const std::vector<json> got = requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("/orvikat/purchase_document_report/v3", got.back().at("path"));
    const json doc = json::parse(got.back().value("body", ""));
    EXPECT_EQ("reg-1", doc.at("uuid"));
    const json& p = doc.at("data").at("purchases").at(0);
    EXPECT_EQ(3, p.at("shift"));
    EXPECT_EQ(12, p.at("number"));
    EXPECT_EQ("9999078900001234", p.at("number_fn"));
    EXPECT_EQ("0000000001028726", p.at("registry_number"));
    // The document number and the fiscal sign travel as strings, while the shift and receipt
    // numbers above are JSON numbers.
    EXPECT_EQ("140", p.at("number_fd"));
    EXPECT_EQ("3456789012", p.at("fiscal_sign"));
    EXPECT_EQ("2026-12-28T09:05:07.000+03:00", p.at("date"));
    EXPECT_EQ("SALE", p.at("type"));
    EXPECT_EQ(106698u, p.at("total_sum"));
    // A payment derived from the receipt's own cash flag carries its sum as a string; sums of a
    // cabinet's purchase are numbers, as a later test shows.
    EXPECT_EQ(json::parse(R"([{"type":"CASH","sum":"106698"}])"), p.at("payments"));
    EXPECT_EQ(json::parse(R"({"name":"Иванова","password":"pass-4321"})"), p.at("cashier"));
    EXPECT_FALSE(p.contains("customer"));
    EXPECT_FALSE(p.contains("terminal"));
    const json& piece = p.at("positions").at(0);
    // Pieces are sent in thousandths: 2 becomes 2000. The weight below is already in thousandths
    // and stays 1500.
    EXPECT_EQ(2000u, piece.at("quantity"));
    EXPECT_EQ("4600000000008", piece.at("barcode"));
    EXPECT_EQ("NDS_20", piece.at("tax"));
    EXPECT_EQ("B_4600000000008", piece.at("product").at("index"));
    // The whole object is compared, so an additional key in meta fails the test as surely as a
    // wrong value does.
    EXPECT_EQ(json::parse(R"({"barcodes":["4600000000008"],"measure":"шт","name":"Хлеб","price":4599,"scale":"false",)"
                          R"("tax":"NDS_20","type":"COUNTABLE"})"),
              piece.at("product").at("meta"));
    const json& cheese = p.at("positions").at(1);
    EXPECT_EQ(1500u, cheese.at("quantity"));
    EXPECT_EQ("true", cheese.at("product").at("meta").at("scale"));
    EXPECT_EQ("SCALABLE", cheese.at("product").at("meta").at("type"));
    EXPECT_EQ("кг", cheese.at("product").at("meta").at("measure"));
    EXPECT_FALSE(cheese.contains("barcode"));
    // The cashier's password travels, never into the log.
    EXPECT_FALSE(logged("pass-4321"));
}

TEST_F(CloudReceiptTest, ReceiptsThatCannotMakeADocumentPostNothing)
{
    struct Case {
        const char* name;
        // Each case breaks one thing in an otherwise good sale, which ties the code to that single
        // cause. The lambdas capture nothing, so they convert to plain function pointers.
        void (*spoil)(Receipt_new&);
        int code;
    } cases[] = {
        {"shift 0", [](Receipt_new& r) { r.SHIFT_NUM = 0; }, -1},
        {"receipt number 0", [](Receipt_new& r) { r.RECEIPT_NUM = 0; }, -2},
        {"no registration number", [](Receipt_new& r) { r.KKT_REG_NUM.clear(); }, -3},
        {"document number 0", [](Receipt_new& r) { r.FD_NUMBER = 0; }, -3},
        {"fiscal sign 0", [](Receipt_new& r) { r.FPD_NUMBER = 0; }, -3},
        {"type 7", [](Receipt_new& r) { r.TYPE = 7; }, -4},
        {"no position", [](Receipt_new& r) { r.positions.clear(); }, -5},
        {"quantity 0", [](Receipt_new& r) { r.positions[1].quantity = 0; }, -6},
        {"mode 3", [](Receipt_new& r) { r.positions[0].mode = 3; }, -7},
        {"no name", [](Receipt_new& r) { r.positions[1].goods_name.clear(); }, -8},
        {"neither cash nor card, kind 1", [](Receipt_new& r) { r.IS_PAID_CASH = false; }, -9},
        {"a cabinet's purchase without payments", [](Receipt_new& r) { r.REM_ID = "p-1"; }, -9},
        {"cash and card", [](Receipt_new& r) { r.IS_PAID_CARD = true; }, -10},
    };
    for (const Case& c : cases) {
        // A fresh sale for each case; otherwise the damage of earlier cases would pile up and an
        // earlier check could answer first.
        Receipt_new r = CashSale();
        c.spoil(r);
        EXPECT_EQ(c.code, cloud_->sendReceipt(&cfg_, &r)) << c.name;
    }
    // Checked once after the loop: a refusal has to come before anything is posted, whichever case
    // caused it.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(logged("int HttpsExchange::sendReceiptRequest(Receipt_new*) Wrong fiscal data!"));
    EXPECT_EQ(255, cloud_->sendReceipt(&cfg_, nullptr));
    // Without a fiscal storage number the fiscal keys are left out.
    Receipt_new r = CashSale();
    // While a storage number is set, an empty registration number is refused with -3; here both
    // are cleared together.
    r.FS_NUMBER.clear();
    r.KKT_REG_NUM.clear();
    const json p = purchaseOf(r);
    EXPECT_FALSE(p.contains("number_fn"));
    EXPECT_FALSE(p.contains("registry_number"));
}

TEST_F(CloudReceiptTest, QuantitiesIndexesAndMeta)
{
    struct Case {
        const char* name;
        uint64_t type;
        bool scales;
        const char* measure;  // UTF-8
        // The quantity on the receipt and the one expected in the document. Pieces and grams are
        // multiplied by 1000, kilograms pass unchanged, and tonnes are divided by 1000 in whole
        // numbers, so 1500 gives 1.
        uint64_t quantity, sent;
    } quantities[] = {
        {"pieces", 1, false, "шт", 2, 2000},
        {"weight typed in", 64, false, "кг", 1500, 1500},
        {"weight from the scales in kg", 64, true, "кг", 1500, 1500},
        {"grams", 64, true, "г", 15, 15000},
        {"tonnes", 64, true, "т", 1500, 1},
        {"alcohol by the piece", 128, false, "шт", 3, 3000},
    };
    for (const Case& c : quantities) {
        Receipt_new r = CashSale();
        r.positions[1].goods_type = c.type;
        r.positions[1].is_scale_use = c.scales;
        r.positions[1].measure = toCp866(c.measure);
        r.positions[1].quantity = c.quantity;
        EXPECT_EQ(c.sent, purchaseOf(r).at("positions").at(1).at("quantity")) << c.name;
    }

    Receipt_new r = CashSale();
    // A reference into r, so the changes below accumulate: each purchaseOf(r) sees the earlier
    // ones too. Adding positions to r here could leave the reference dangling.
    Position_new& p = r.positions[1];
    // The index takes the article text whole after "V_", whereas meta splits it at the comma into
    // a list.
    p.article = "A-7,A-8";
    EXPECT_EQ("V_A-7,A-8", purchaseOf(r).at("positions").at(1).at("product").at("index"));
    EXPECT_EQ(json::parse(R"(["A-7","A-8"])"), purchaseOf(r).at("positions").at(1).at("product").at("meta").at("articles"));
    p.article.clear();
    const std::string index = purchaseOf(r).at("positions").at(1).at("product").at("index");
    // With neither article nor barcode the index is "I_" and 32 lowercase hexadecimal digits, 34
    // characters in total.
    EXPECT_EQ(34u, index.size());
    EXPECT_EQ(0u, index.find("I_"));
    EXPECT_EQ(std::string::npos, index.find_first_not_of("0123456789abcdef", 2));
    // This particular name gives no index at all, although the position differs from the previous
    // one in nothing else.
    p.goods_name = toCp866("Товар");
    EXPECT_FALSE(purchaseOf(r).at("positions").at(1).at("product").contains("index"));
    // A position known to the cabinet by rem_id is described by that reference, and its name and
    // scale flag are left out.
    p.rem_id = "g-9";
    const json meta = purchaseOf(r).at("positions").at(1).at("product").at("meta");
    EXPECT_EQ("g-9", meta.at("rem_id"));
    EXPECT_FALSE(meta.contains("name"));
    EXPECT_FALSE(meta.contains("scale"));
    p.alcohol = true;
    // One half is exact in binary floating point, so the equality check below needs no tolerance.
    p.capacity = 0.5;
    p.alc_code = "0001";
    const json alc = purchaseOf(r).at("positions").at(1).at("product").at("meta");
    EXPECT_EQ(true, alc.at("alcohol"));
    EXPECT_EQ(0.5, alc.at("alcohol_meta").at("capacity"));
    p.discount_rem_id = "d-1";
    p.discount = 250;
    EXPECT_EQ(json::parse(R"([{"rem_id":"d-1","sum":"250"}])"), purchaseOf(r).at("positions").at(1).at("discounts"));
}

TEST_F(CloudReceiptTest, PaymentsDatesTagsAndCustomer)
{
    Receipt_new cabinet = CashSale();
    cabinet.REM_ID = "p-1";
    cabinet.IS_PAID_CASH = false;
    cabinet.PAYMENT_TYPE = Receipt_new::PAYMENT_CASHLESS;
    // The zero cash entry is dropped and 700 is sent as given, although the receipt's total is
    // 106698.
    cabinet.payments = {{Receipt_new::PAYMENT_CASH, 0}, {Receipt_new::PAYMENT_CASHLESS, 700}};
    json p = purchaseOf(cabinet);
    EXPECT_EQ("p-1", p.at("rem_id"));
    EXPECT_EQ(json::parse(R"([{"type":"CASHLESS","sum":700}])"), p.at("payments"));
    // When the list holds nothing but zero sums, the payment falls back to PAYMENT_TYPE with the
    // full total. An empty list is refused with -9 instead.
    cabinet.payments = {{Receipt_new::PAYMENT_CASH, 0}};
    EXPECT_EQ(json::parse(R"([{"type":"CASHLESS","sum":106698}])"), purchaseOf(cabinet).at("payments"));

    Receipt_new credit = CashSale();
    credit.IS_PAID_CASH = false;
    // Neither paid flag is set, yet this kind is accepted and named from PAYMENT_TYPE; with the
    // cash kind the same flags give -9.
    credit.PAYMENT_TYPE = Receipt_new::PAYMENT_CREDIT;
    EXPECT_EQ(json::parse(R"([{"type":"CREDIT","sum":"106698"}])"), purchaseOf(credit).at("payments"));

    Receipt_new r = CashSale();
    // A two-digit year is counted from 2000, so 19 and 2019 must give the same date.
    r.YEAR = 19, r.MONTH = 5, r.DAY = 17, r.HOURS = 12, r.MINUTES = 34, r.SECONDS = 56;
    const std::string shortYear = purchaseOf(r).at("date");
    r.YEAR = 2019;
    EXPECT_EQ(shortYear, purchaseOf(r).at("date"));
    EXPECT_EQ("2019-05-17T12:34:56.000+03:00", shortYear);

    // An empty array, a lone object, broken JSON and an empty text all leave the key out without
    // spoiling the document, for the receipt and for a position alike.
    for (const char* none : {"[]", "{\"tag\":1}", "not json", ""}) {
        r.TAGS = none;
        r.positions[0].tags = none;
        p = purchaseOf(r);
        EXPECT_FALSE(p.contains("tags")) << none;
        EXPECT_FALSE(p.at("positions").at(0).contains("tags")) << none;
    }
    r.TAGS = R"([{"tag":1192,"value":"x"}])";
    EXPECT_EQ(json::parse(r.TAGS), purchaseOf(r).at("tags"));

    // With both contacts set the phone wins and the e-mail is left out; it is used once the phone
    // is empty.
    r.TEL_NUMBER = "+79990000000";
    r.BYER_EMAIL = "a@b.c";
    EXPECT_EQ(json::parse(R"({"phone":"+79990000000"})"), purchaseOf(r).at("customer"));
    r.TEL_NUMBER.clear();
    EXPECT_EQ(json::parse(R"({"email":"a@b.c"})"), purchaseOf(r).at("customer"));
}

TEST_F(CloudReceiptTest, OddTextsStillMakeAValidDocument)
{
    Receipt_new r = CashSale();
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // "d" would become part of it. The bytes 0xFF and 0xFE never occur in valid UTF-8.
    const std::string odd = "a\"b\\c\x01" "d\xff\xfe";
    r.positions[0].goods_name = odd;
    r.positions[0].barcode = odd;
    r.positions[0].mode_value = odd;
    r.positions[1].article = odd;
    r.cashier.CASHIER_INN = odd;
    ASSERT_EQ(0, cloud_->sendReceipt(&cfg_, &r));
    const json doc = json::parse(requests().back().value("body", ""), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    const json& pos = doc.at("data").at("purchases").at(0).at("positions").at(0);
    // The quotes keep their backslash before the writer escapes them.
    EXPECT_EQ(0u, pos.at("barcode").get<std::string>().find("a\\\"b\\c\x01" "d"));
}

TEST_F(CloudReceiptTest, EachKindOfAnswer)
{
    const struct {
        const char* answer;
        int result;
    } answers[] = {
        {"", 254},
        {"{}", 175},
        {R"({"result": "NEED_HANDSHAKE"})", 2},
        {R"({"result": "REQUEST_FAILURE"})", 5},
        {"<html><body>bad gateway</body></html>", 250},
        {R"({"result": "OK"})", 0},
    };
    for (const auto& a : answers) {
        // The scripted body replaces cabsim's own answer for this path, so the result depends on
        // the body alone.
        script({{kReport, {{"body", a.answer}}}});
        Receipt_new r = CashSale();
        EXPECT_EQ(a.result, cloud_->sendReceipt(&cfg_, &r)) << a.answer;
        // sendReceipt() reports success by its result and leaves this flag unset, even after "OK".
        EXPECT_FALSE(r.IS_CABINET_SEND) << a.answer;
    }
    ::unlink(root_.at("/sys/class/net/eth0/carrier").c_str());
    // The carrier file has just been removed, so this sale fails with 255, the code a null receipt
    // also gives.
    Receipt_new r = CashSale();
    EXPECT_EQ(255, cloud_->sendReceipt(&cfg_, &r));
}

}  // namespace
