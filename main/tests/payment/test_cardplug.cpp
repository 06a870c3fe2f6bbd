// The card plug-in exchange and bridge: the request documents as text, the
// answer's reading, and the bridge against the plug-in stand-in copied into
// a fresh root's /Varno, with its failure modes, its request log and the
// main program's log database.
#include "cardplug.h"
#include "protoEpos.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Cardplug::ProtoEPOS;

// The operation goes in before the extra pairs, and the pairs follow in list order, so an expected
// text must name its elements in that same order. The cast lets numbers such as 13 and 0 through,
// which the text table refuses.
std::string Request(int operation, const std::vector<std::pair<std::string, std::string>>& extra)
{
    ProtoEPOS rq;
    rq.setOperationType(static_cast<ProtoEPOS::OPERATION>(operation));
    for (const auto& e : extra)
        rq.add2XML(e.first, e.second.c_str());
    return rq.getXML();
}

// Whole documents are compared as strings, so a changed tab, a lost final newline or an added XML
// declaration fails here even though an XML parser would accept it.
TEST(CardplugRequest, DocumentsAreTabIndentedWithoutDeclaration)
{
    struct Case {
        int operation;
        std::vector<std::pair<std::string, std::string>> extra;
        std::string text;
    };
    // Nothing in the test sets Scenary, yet it stands first in each expected text, even where the
    // operation has no text of its own.
    const std::string head = "<OperationDataRq>\n\t<Scenary>Simple</Scenary>\n";
    const Case cases[] = {
        {ProtoEPOS::BALANCE, {}, head + "\t<OperationType>Balance</OperationType>\n</OperationDataRq>\n"},
        {ProtoEPOS::SALE,
         {{"Amount", "1000"}, {"Currency", "BYN"}},
         head + "\t<OperationType>Sale</OperationType>\n\t<Amount>1000</Amount>\n\t<Currency>BYN</Currency>\n"
                "</OperationDataRq>\n"},
        {ProtoEPOS::REVERSAL,
         {{"OriginalCode", "1001"}},
         head + "\t<OperationType>Reversal</OperationType>\n\t<OriginalCode>1001</OriginalCode>\n</OperationDataRq>\n"},
        // No text for 13: the further elements follow Scenary directly.
        {13, {{"Amount", "5"}}, head + "\t<Amount>5</Amount>\n</OperationDataRq>\n"},
        {0, {}, head + "</OperationDataRq>\n"},
    };
    // The operation number is streamed into the failure message, because the row of the table is
    // otherwise not visible.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Request(c.operation, c.extra)) << c.operation;
}

TEST(CardplugRequest, EveryOperationHasItsText)
{
    // The position is the operation number less one: operation 1 is texts[0], "Sale", and
    // operation 12 is texts[11], "CheckCard". A name inserted in the middle would shift all those
    // after it.
    const char* texts[] = {"Sale", "Reversal", "Return", "Balance", "CloseDay", "DayReport",
                           "ReverseLast", "Cash", "Deposit", "Loyalty", "P2P", "CheckCard"};
    for (int op = 1; op <= 12; ++op) {
        std::string text;
        ASSERT_TRUE(ProtoEPOS::operationText(op, text));
        EXPECT_EQ(texts[op - 1], text);
    }
    // The string is filled beforehand to prove that a refused number leaves the output argument
    // untouched instead of clearing it.
    std::string text = "kept";
    EXPECT_FALSE(ProtoEPOS::operationText(13, text));
    EXPECT_FALSE(ProtoEPOS::operationText(0, text));
    EXPECT_EQ("kept", text);
}

// The answer must be a new[] array, since these tests hand it to _answer and one of them releases
// it with delete[]. A string literal or malloc memory there would be undefined behaviour.
char* Owned(const std::string& text)
{
    char* b = new char[text.size() + 1];
    // One byte more than the size is copied, so the terminating zero travels with the text and the
    // array can be read as a C string.
    std::memcpy(b, text.c_str(), text.size() + 1);
    return b;
}

// ResultCode comes twice, 3 first and 99 later, to tell the first element from the last.
// OriginalCode is the largest 64-bit value, STAN has leading zeros, and the totals run from 1 to 8
// in document order so that swapped fields show up.
const char kFullAnswer[] =
    "<OperationResultRs><ResultCode>3</ResultCode><ResultText>Нет связи</ResultText>"
    "<ChequeText>ЧЕК\n1</ChequeText><ChequeCount>2</ChequeCount><TerminalId>T1</TerminalId>"
    "<DateTime>2026-12-28 10:00</DateTime><CardNo>4111111111111111</CardNo><ExpDate>12/30</ExpDate>"
    "<OriginalCode>18446744073709551615</OriginalCode><Amount>1000</Amount><Currency>BYN</Currency>"
    "<Commission>7</Commission><AuthCode>A1</AuthCode><RRN>123456789012</RRN><BDD>b</BDD><BDDN>9</BDDN>"
    "<LoyaltyData>L</LoyaltyData><STAN>000042</STAN><ResultCode>99</ResultCode>"
    "<Totals><SaleAmt>1</SaleAmt><SaleCount>2</SaleCount><ReversalAmt>3</ReversalAmt><ReversalCount>4</ReversalCount>"
    "<ReturnAmt>5</ReturnAmt><ReturnCount>6</ReturnCount><TotalAmt>7</TotalAmt><TotalCount>8</TotalCount></Totals>"
    "</OperationResultRs>";

TEST(CardplugAnswer, EveryFieldIsReadByItsFirstElement)
{
    ProtoEPOS rq;
    rq._answer = Owned(kFullAnswer);
    // An assertion and not an expectation, because the next line dereferences _result, which stays
    // null on an object that has never parsed an answer.
    ASSERT_TRUE(rq.parseAnswer());
    const Cardplug::OperationResult& r = *rq._result;
    EXPECT_EQ(3u, r.resultCode);  // the second ResultCode does not count
    EXPECT_EQ("Нет связи", r.resultText);
    EXPECT_EQ("ЧЕК\n1", r.chequeText);
    EXPECT_EQ(2u, r.chequeCount);
    EXPECT_EQ("T1", r.terminalId);
    EXPECT_EQ("2026-12-28 10:00", r.dateTime);
    EXPECT_EQ("4111111111111111", r.cardNo);
    EXPECT_EQ("12/30", r.expDate);
    // 18446744073709551615 needs all 64 bits; reading it through a signed or 32-bit type would not
    // give this value.
    EXPECT_EQ(ULLONG_MAX, r.originalCode);
    EXPECT_EQ(1000u, r.amount);
    EXPECT_EQ("BYN", r.currency);
    EXPECT_EQ(7u, r.commission);
    EXPECT_EQ("A1", r.authCode);
    EXPECT_EQ(123456789012u, r.rrn);
    EXPECT_EQ("b", r.bdd);
    EXPECT_EQ(9u, r.bddn);
    EXPECT_EQ("L", r.loyaltyData);
    // STAN is kept as text, so its leading zeros survive, whereas RRN above is compared as a
    // number.
    EXPECT_EQ("000042", r.stan);
    // The array repeats the element order of the Totals block, so entry i must hold i + 1: saleAmt
    // is 1 and totalCount is 8. Reordering either list alone breaks the check.
    const uint64_t totals[] = {r.saleAmt,   r.saleCount, r.reversalAmt, r.reversalCount,
                               r.returnAmt, r.returnCount, r.totalAmt,  r.totalCount};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<uint64_t>(i + 1), totals[i]);
}

TEST(CardplugAnswer, MissingTotalsStayZeroAndOtherFieldsAreRead)
{
    ProtoEPOS rq;
    rq._answer = Owned("<OperationResultRs><ResultCode>0</ResultCode><RRN>5</RRN></OperationResultRs>");
    ASSERT_TRUE(rq.parseAnswer());
    EXPECT_EQ(5u, rq._result->rrn);
    // The fields are added up so that a single stray value makes the sum differ from zero.
    EXPECT_EQ(0u, rq._result->saleAmt + rq._result->saleCount + rq._result->totalAmt + rq._result->totalCount +
                      rq._result->returnAmt + rq._result->reversalCount);
}

// Each bad text is parsed on an object that already holds a good result, code 4, so that a failure
// which wiped or replaced that result would be noticed.
TEST(CardplugAnswer, UnreadableAnswersFailAndKeepTheLastResult)
{
    const char* const bad[] = {
        "",                                                              // nothing to parse
        "<OperationResultRs><ResultCode>0</ResultCode>",                 // not closed
        "<OperationResult><ResultCode>0</ResultCode></OperationResult>",  // another root
        "<OperationResultRs><ResultText>ok</ResultText></OperationResultRs>",  // no ResultCode
        "plain text",
    };
    for (const char* text : bad) {
        ProtoEPOS rq;
        rq._answer = Owned("<OperationResultRs><ResultCode>4</ResultCode></OperationResultRs>");
        ASSERT_TRUE(rq.parseAnswer());
        // The pointer is remembered, not the contents: even an equal result built anew by the
        // failed parse would fail the comparison below.
        const auto kept = rq._result;
        // Parsing leaves the answer in place, so the test has to free the old array itself before
        // it overwrites the pointer.
        delete[] rq._answer;
        rq._answer = Owned(text);
        EXPECT_FALSE(rq.parseAnswer()) << text;
        EXPECT_EQ(kept, rq._result) << text;
    }
    // With no answer set at all, parsing must fail and create no result, instead of reading
    // through a null pointer.
    ProtoEPOS none;
    EXPECT_FALSE(none.parseAnswer());
    EXPECT_EQ(nullptr, none._result);
}

TEST(CardplugAnswer, ResetReleasesTheAnswerAndDropsTheResult)
{
    ProtoEPOS rq;
    rq._answer = Owned("<OperationResultRs><ResultCode>0</ResultCode></OperationResultRs>");
    ASSERT_TRUE(rq.parseAnswer());
    rq.reset();
    EXPECT_EQ(nullptr, rq._answer);
    EXPECT_EQ(nullptr, rq._result);
    // The request text is gone too: the result is an empty string, not a document with an empty
    // root.
    EXPECT_EQ("", rq.getXML());
    rq.reset();  // nothing left to release
}

// The card number keeps its last four digits behind twelve asterisks, while expiry date and
// authorisation code vanish together with their element names. RRN is not hidden and must stay
// readable.
TEST(CardplugAnswer, MaskedAnswerHidesTheCardFields)
{
    const std::string masked = Cardplug::maskedAnswer(kFullAnswer);
    EXPECT_EQ(std::string::npos, masked.find("4111111111111111"));
    EXPECT_NE(std::string::npos, masked.find("************1111"));
    EXPECT_EQ(std::string::npos, masked.find("12/30"));
    EXPECT_EQ(std::string::npos, masked.find("ExpDate"));
    EXPECT_EQ(std::string::npos, masked.find("AuthCode"));
    EXPECT_NE(std::string::npos, masked.find("123456789012"));
    // The unclosed text still contains the whole number, so it is replaced by a fixed phrase;
    // echoing it would put the number in the clear.
    EXPECT_EQ("(unreadable answer)", Cardplug::maskedAnswer("<CardNo>4111111111111111"));
    EXPECT_EQ("", Cardplug::maskedAnswer(nullptr));
}

// A number split into several texts (a comment, a CDATA part or an element
// between its digits) is masked as a whole: no part stays in the clear.
TEST(CardplugAnswer, ASplitCardNumberIsMaskedWhole)
{
    // The same 16 digits are cut as 8 + 8 around a comment, and as 8 + 4 + 4 with the middle four
    // in a CDATA part or a nested element.
    const char* const answers[] = {
        "<Rs><CardNo>41111111<!-- x -->11111111</CardNo></Rs>",
        "<Rs><CardNo>41111111<![CDATA[1111]]>1111</CardNo></Rs>",
        "<Rs><CardNo>41111111<b>1111</b>1111</CardNo></Rs>",
    };
    for (const char* answer : answers) {
        const std::string masked = Cardplug::maskedAnswer(answer);
        // The closing tag is part of the search, so the element must hold the masked number and
        // nothing else: the comment, the CDATA part and the nested element are gone.
        EXPECT_NE(std::string::npos, masked.find("<CardNo>************1111</CardNo>")) << answer << "\n" << masked;
        // Eight ones in a row occur in the joined number and in the second half of the first
        // answer, but not in a masked one, which ends in just four.
        EXPECT_EQ(std::string::npos, masked.find("11111111")) << answer;
    }
}

// The bridge against the stand-in in /Varno of a fresh root.
class CardplugBridge : public ::testing::Test {
protected:
    // The directory has to exist before the log database is created in it. The environment
    // variables name files in this test's root, and CARDPLUG_STATE is removed so that a value
    // inherited from the shell has no influence.
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ::setenv("CARDPLUG_SCENARIO", root_.at("/scenario").c_str(), 1);
        ::setenv("CARDPLUG_LOG", root_.at("/requests").c_str(), 1);
        ::unsetenv("CARDPLUG_STATE");
        scenario("");
    }
    void TearDown() override
    {
        // The singleton would otherwise outlive the test, and a later one that expects existing()
        // to be null would find it. The root is a member of the fixture, so it is still there at
        // this point.
        Cardplug::NexGo::releaseInstance();
        ::unsetenv("CARDPLUG_SCENARIO");
        ::unsetenv("CARDPLUG_LOG");
    }
    void plugIn(const char* variant = "cardplug.so") { plugIn(variant, root_); }
    // Whatever the variant, the copy is named cardplug.so, the name the bridge looks for.
    // copy_file refuses an existing target, so a root can be given a plug-in only once.
    static void plugIn(const char* variant, const TestRoot& root)
    {
        std::filesystem::copy_file(std::string(CARDPLUG_DIR) + "/" + variant, root.at("/Varno/cardplug.so"));
    }
    void scenario(const std::string& text) { root_.writeFile("/scenario", text); }
    // A request file that does not exist yet reads as empty, so "nothing sent" needs no separate
    // check for the file.
    std::string requests() const
    {
        return std::filesystem::exists(root_.at("/requests")) ? root_.readFile("/requests") : "";
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    TestRoot root_;
};

TEST_F(CardplugBridge, MissingFileThrowsKeepsNoSingletonAndIsTriedAgain)
{
    try {
        Cardplug::NexGo::instance();
        // Reached only if no exception came; FAIL also leaves the test at once.
        FAIL() << "no exception";
    } catch (const Cardplug::ExcNexGo& e) {
        EXPECT_EQ("Failed load library " + root_.at("/Varno/cardplug.so"), e.message);
        EXPECT_EQ(1, e.code);
    }
    EXPECT_EQ(nullptr, Cardplug::NexGo::existing());
    EXPECT_NE(std::string::npos, logText().find("initDll Failed load library " + root_.at("/Varno/cardplug.so")));
    // The file appears only now, so the next call succeeds only if the earlier failure was not
    // remembered.
    plugIn();
    Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
    EXPECT_EQ(nexGo, Cardplug::NexGo::existing());
    EXPECT_EQ(0, nexGo->balance());
}

TEST_F(CardplugBridge, SaleSendsTheRequestAndKeepsTheAnswer)
{
    plugIn();
    Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
    // Asking for the result before any operation is allowed and gives zeros and empty texts.
    const Cardplug::OperationResult before = nexGo->getOperationResult();
    EXPECT_EQ(0u, before.resultCode);
    EXPECT_EQ("", before.chequeText);
    ASSERT_EQ(0, nexGo->card(ProtoEPOS::SALE, 1000));
    // The line "--" closes a request in the log, so the exact comparison also proves that one
    // request was sent and no more.
    EXPECT_EQ("<OperationDataRq>\n\t<Scenary>Simple</Scenary>\n\t<OperationType>Sale</OperationType>\n"
              "\t<Amount>1000</Amount>\n\t<Currency>BYN</Currency>\n</OperationDataRq>\n--\n",
              requests());
    const Cardplug::OperationResult r = nexGo->getOperationResult();
    EXPECT_EQ("ОПЛАТА Sale\nСУММА: 1000 BYN", r.chequeText);
    EXPECT_EQ(1001u, r.originalCode);
    EXPECT_EQ(700000001001u, r.rrn);
    // The reversal of that payment, then of an unknown code.
    EXPECT_EQ(0, nexGo->reversal(1001));
    // The same code a second time: 1001 was used up by the reversal above, so the answer's code 4
    // comes back as the return value.
    EXPECT_EQ(4, nexGo->reversal(1001));
    // After clear the result reads as empty again, as it did before the first operation.
    nexGo->clear();
    EXPECT_EQ("", nexGo->getOperationResult().resultText);
    // The card's number, expiry and authorisation code never reach the log.
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("************1111"));
    for (const char* secret : {"4111111111111111", "12/30", "A1B2C3"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

TEST_F(CardplugBridge, LargestAmountAndAmountZeroGoOutInFull)
{
    plugIn();
    Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
    // Amount zero must still be written as an element of its own, not left out as if it were
    // unset.
    ASSERT_EQ(0, nexGo->card(ProtoEPOS::RETURN, 0));
    ASSERT_EQ(0, nexGo->card(ProtoEPOS::SALE, ULLONG_MAX));
    const std::string log = requests();
    EXPECT_NE(std::string::npos, log.find("<OperationType>Return</OperationType>\n\t<Amount>0</Amount>"));
    EXPECT_NE(std::string::npos, log.find("<Amount>18446744073709551615</Amount>"));
}

// Each row first takes a good balance answer and then a failing sale. Only the last row yields a
// readable answer, whose code 5 is returned and whose text replaces the old one; in the others the
// balance's text must remain.
TEST_F(CardplugBridge, FailuresGiveTheirResultAndKeepTheLastAnswer)
{
    struct Case {
        const char* variant;
        const char* scenario;
        long result;
        bool requestSent;
    };
    const Case cases[] = {
        {"cardplug.so", "status=3\n", 1, false},
        {"cardplug_nocheck.so", "", 1, false},
        {"cardplug_noperform.so", "", 1, false},
        {"cardplug.so", "perform=7\n", 7, true},  // its answer is still freed
        {"cardplug.so", "answer=null\n", 1, true},
        {"cardplug.so", "answer=empty\n", 1, true},
        {"cardplug.so", "answer=malformed\n", 1, true},
        {"cardplug.so", "answer=wrongroot\n", 1, true},
        {"cardplug.so", "answer=nocode\n", 1, true},
        {"cardplug.so", "result.Sale=5\ntext.Sale=Отказ\n", 5, true},
    };
    plugIn();
    for (const Case& c : cases) {
        // An empty scenario lets the balance succeed, which puts a known last answer in place
        // before the failure.
        scenario("");
        Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
        ASSERT_EQ(0, nexGo->balance());
        // The variant in a root of its own: never a file copied over a
        // library the loader may still hold.
        TestRoot caseRoot;
        caseRoot.mkdirs("/Varno");
        plugIn(c.variant, caseRoot);
        // The scenario still goes to the fixture's root and not to the case's, because
        // CARDPLUG_SCENARIO was set to that path; the request log works alike.
        scenario(c.scenario);
        // Emptied because the balance above has left its own request there, which would make
        // requestSent look true in each row.
        root_.writeFile("/requests", "");
        EXPECT_EQ(c.result, nexGo->card(ProtoEPOS::SALE, 10)) << c.variant << " " << c.scenario;
        EXPECT_EQ(c.requestSent, !requests().empty()) << c.scenario;
        const Cardplug::OperationResult kept = nexGo->getOperationResult();
        // A code inside a readable answer counts as an answer, so its text is kept; a failed call
        // or an unreadable answer changes nothing.
        if (c.result == 5)
            EXPECT_EQ("Отказ", kept.resultText);
        else
            EXPECT_EQ("Одобрено", kept.resultText) << c.variant << " " << c.scenario;
    }
}

TEST_F(CardplugBridge, OperationWithoutTextIsRefusedBeforeThePlugIn)
{
    plugIn();
    Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
    // 13 and 0 are the numbers just outside 1 to 12, for which operationText has no text. The
    // refusal is 1 and the request log stays empty.
    EXPECT_EQ(1, nexGo->card(13, 500));
    EXPECT_EQ(1, nexGo->card(0, 500));
    EXPECT_EQ("", requests());
}

TEST_F(CardplugBridge, CallbackLogsOnlyAText)
{
    // A null message must neither crash nor leave an entry; the count of one below belongs to the
    // second call alone.
    Cardplug::NexGo::callBackShowMsg(nullptr);
    Cardplug::NexGo::callBackShowMsg("Вставьте карту");
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("callBackShowMsg"));
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        // The search goes on one character after the last hit, since starting at the hit itself
        // would find it for ever.
        for (size_t at = log.find("callBackShowMsg"); at != std::string::npos; at = log.find("callBackShowMsg", at + 1))
            ++n;
        return n;
    }());
}

}  // namespace
