// Base64, the single-line JSON of the generated texts, the replies, the
// operation requests, the status names and the result-code names.
#include "bankterm_internal.h"
#include "base64.h"
#include "codes.h"
#include "json_generator.h"
#include "operations.h"

#include <gtest/gtest.h>

// The inputs run from zero to six bytes, so each remainder of a division by three comes up twice
// or more: none gives no padding, one byte gives two equals signs, two bytes give one.
TEST(BankTermBase64, Rfc4648VectorsBothWays)
{
    const struct {
        const char* plain;
        const char* coded;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const std::string plain = v.plain;
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), v.coded);
        EXPECT_EQ(base64_decode(v.coded), plain);
    }
    // Holds a NUL and bytes above 0x7F, which would go wrong if the coder stopped at NUL or
    // treated char as signed.
    const std::string all = {'\x00', '\xFF', '\xFE', '\x80', '\x7F'};
    EXPECT_EQ(base64_decode(base64_encode(reinterpret_cast<const unsigned char*>(all.data()), all.size())), all);
}

TEST(BankTermBase64, DecodingStopsAtTheFirstForeignCharacter)
{
    // Whatever was complete before the foreign character is kept. A single character carries only
    // 6 bits, so "Z" gives nothing and the last one of "Zm9vY" is dropped. In "Zm=9v" the first
    // two carry 12 bits, enough for "f", and the equals sign ends the decoding although more
    // characters follow.
    const struct {
        const char* coded;
        const char* plain;
    } cases[] = {{"Zm9v YmFy", "foo"}, {"Zm9v\nYmFy", "foo"}, {"Z", ""}, {"Zm9vY", "foo"}, {"Zm=9v", "f"},
                 {"Zm9v*", "foo"}};
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.coded), c.plain) << c.coded;
}

TEST(BankTermJson, SingleLineFormEscapesQuoteAndControlsNotSlash)
{
    // The slash and the two UTF-8 bytes D0 96 must come through unchanged, while the quote, the
    // backslash and the five control characters get their short escapes. A number stands without
    // quotes, and an empty object is written as {}.
    const std::string text =
        JsonObject().add("a", "q\"b\\s/\n\r\t\b\f\xD0\x96").add("n", -5).add("o", JsonObject()).generate();
    // The appended NUL is part of the string's size, so the text must carry it as a real last
    // character and not just as the terminator of c_str().
    EXPECT_EQ(text, std::string("{ \"a\": \"q\\\"b\\\\s/\\n\\r\\t\\b\\f\xD0\x96\", \"n\": -5, \"o\": {} }") + '\0');
    EXPECT_EQ(text.back(), '\0');
}

// Whole strings are compared, size included, so a missing or a second NUL fails as surely as a
// wrong id.
TEST(BankTermJson, TheDialogueRepliesCarryTheirIdAndOneNul)
{
    const struct {
        std::string got;
        const char* want;
    } replies[] = {
        {generate_success_json("7"), "{ \"jsonrpc\": \"2.0\", \"result\": \"Success\", \"id\": \"7\" }"},
        {generate_continue_json("7"), "{ \"jsonrpc\": \"2.0\", \"result\": \"continue\", \"id\": \"7\" }"},
        {generate_break_json("7"), "{ \"jsonrpc\": \"2.0\", \"result\": \"break\", \"id\": \"7\" }"},
        {generate_error_json("7"), "{ \"jsonrpc\": \"2.0\", \"error\": { \"code\": -32001 }, \"id\": \"7\" }"},
        {generate_data_json("7", "AAE="), "{ \"jsonrpc\": \"2.0\", \"result\": \"AAE=\", \"id\": \"7\" }"},
    };
    for (const auto& r : replies)
        EXPECT_EQ(r.got, std::string(r.want) + '\0');
}

// The texts are compared byte for byte, so spacing and member order count: the purchase has its id
// before params, the other requests with params have it after. Amounts are quoted strings and keep
// their sign, the currency code is a bare number, and an empty Rrn is still written. The key and
// QR requests use a different number for each argument, so two swapped arguments show up; the QR
// timeout comes last in the call but before Position in the text.
TEST(BankTermJson, OperationRequestsAreTheirExactTexts)
{
    const struct {
        std::string got;
        const char* want;
    } requests[] = {
        {generate_purchase_json(10000, 643, "RUB", 2),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"id\": \"1\", \"params\": { \"Operation\": \"Purchase\", "
         "\"Amount\": \"10000\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 } } }"},
        {generate_cancel_json(-5, "", 643, "RUB", 2),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"params\": { \"Operation\": \"Cancel\", \"Amount\": "
         "\"-5\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 }, \"Rrn\": \"\" }, \"id\": \"1\" }"},
        {generate_refund_json(100, "123456789012", 643, "RUB", 2),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"params\": { \"Operation\": \"Refund\", \"Amount\": "
         "\"100\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 }, \"Rrn\": \"123456789012\" }, "
         "\"id\": \"1\" }"},
        {generate_simple_cmd("Reconciliation"), "{ \"jsonrpc\": \"2.0\", \"method\": \"Reconciliation\", \"id\": \"1\" }"},
        {generate_presskey_json("1", "m", "i", 3, 4, 5),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"PressKey\", \"params\": { \"Key\": \"1\", \"Message\": \"m\", \"Image\": "
         "{ \"Name\": \"i\", \"Position\": { \"X\": 3, \"Y\": 4 } }, \"Timeout\": 5 }, \"id\": \"1\" }"},
        {generate_qr_json("d", "c", 1, 2, 3),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"ShowQrCode\", \"params\": { \"Data\": \"d\", \"Caption\": \"c\", "
         "\"Timeout\": 3, \"Position\": { \"X\": 1, \"Y\": 2 } }, \"id\": \"1\" }"},
        {generate_datetime_json("28.12.2026", "12:00:00"),
         "{ \"jsonrpc\": \"2.0\", \"method\": \"SetDateTime\", \"params\": { \"Date\": \"28.12.2026\", \"Time\": "
         "\"12:00:00\" }, \"id\": \"1\" }"},
    };
    for (const auto& r : requests)
        EXPECT_EQ(r.got, std::string(r.want) + '\0');
}

TEST(BankTermJson, ViewsEndAtTheirSizeOrFirstNul)
{
    // The size ends the first view before the X, and the NUL ends the second at two characters
    // although its size is 4. A null pointer gives an empty text even with a size of 5, so it must
    // be checked before any byte is read.
    EXPECT_EQ(view_text(StringView{"RUBX", 3}), "RUB");
    EXPECT_EQ(view_text(StringView{"RU\0B", 4}), "RU");
    EXPECT_EQ(view_text(StringView{nullptr, 5}), "");
}

TEST(BankTermCodes, StatusNamesAndCodeNames)
{
    // The match is exact in case and spelling: "Succeed" is known, "succeed" and "SUCCEED" are
    // not.
    const struct {
        const char* name;
        OperationStatuses status;
    } statuses[] = {{"Operation Started", OPERATION_STARTED},
                    {"Payment Method Selection", PAYMENT_METHOD_SELECTION},
                    {"Succeed", SUCCEED},
                    {"Operation Finished", OPERATION_FINISHED},
                    {"succeed", UNKNOWN_STATUS},
                    {"SUCCEED", UNKNOWN_STATUS},
                    {"", UNKNOWN_STATUS}};
    for (const auto& s : statuses)
        EXPECT_EQ(get_status(s.name), s.status) << s.name;

    // -24 and -2001 lie right beside known codes and must give an empty name, so a lookup by range
    // would fail here.
    const struct {
        int code;
        const char* name;
    } names[] = {{0, "OK"},     {-1007, "UIC_SENT_UNKNOWN_DATA"}, {-25, "APP_CANT_CONVERT"}, {-2000, "INET_CONNECTION_CLOSED"},
                 {-24, ""}, {1, ""},                           {-2001, ""}};
    for (const auto& n : names)
        EXPECT_EQ(codes::to_string(n.code), n.name) << n.code;
}

// A run of 16 digits keeps 6 + 4 and gets 6 stars, and one of 19 gets 9, so the length stays the
// same. Runs of 12 digits, such as an RRN, and of 20 stay as they are; the longer one must not
// have a card number masked inside it.
TEST(BankTermCodes, CardNumbersAreMaskedToFirstSixAndLastFour)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"\"PAN\":\"4111111111111111\"", "\"PAN\":\"411111******1111\""},
                 {"RRN 123456789012 kept", "RRN 123456789012 kept"},
                 {"2200123456789012345", "220012*********2345"},
                 {"12345678901234567890", "12345678901234567890"}};
    for (const auto& c : cases)
        EXPECT_EQ(mask_pan(c.in), c.out);
}
