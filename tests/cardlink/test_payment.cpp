// The payment of a card on the PAX terminal, over the serial line with the
// host relay and over TCP, by the linked library and by libcardlink2.
#include "cardlink_fixture.h"

#include <dlfcn.h>

namespace {

using paxsim::Unit;

class CardLinkPayment : public CardLinkFlow {
protected:
    // The one request of the payment: fields 0, 4, 8, 21, 25, 26, 27 in that
    // order with their values, and a right CRC.
    void checkRequest()
    {
        std::vector<LinePacket> requests;
        for (const auto& p : packets(true))
            if (p.code() != 63)
                requests.push_back(p);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_TRUE(requests[0].valid);
        const auto& f = requests[0].fields;
        std::vector<int> numbers;
        for (const auto& x : f)
            numbers.push_back(x.number);
        EXPECT_EQ(numbers, (std::vector<int>{0, 4, 8, 21, 25, 26, 27}));
        EXPECT_EQ(Field(f, 0), "150");
        EXPECT_EQ(Field(f, 4), "643");
        EXPECT_EQ(Field(f, 8), "3");
        EXPECT_EQ(Field(f, 21).size(), 14u);
        EXPECT_EQ(Field(f, 21).find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(Field(f, 25), "1");
        EXPECT_EQ(Field(f, 26), "1");
        EXPECT_EQ(Field(f, 27), "T0000042");
    }

    // Every packet of the terminal was acknowledged before anything else
    // came from the library, and the library's last word was EOT.
    void checkAcknowledged()
    {
        const auto r = records();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().kind, Unit::Eot);
        EXPECT_TRUE(r.back().in);
        for (size_t i = 0; i < r.size(); ++i) {
            if (r[i].in || (r[i].kind != Unit::Stx && r[i].kind != Unit::Soh))
                continue;
            size_t j = i + 1;
            while (j < r.size() && !r[j].in)
                ++j;
            ASSERT_LT(j, r.size()) << "packet " << r[i].seq << " was not answered";
            EXPECT_EQ(r[j].kind, Unit::Ack) << "after packet " << r[i].seq;
        }
    }

    void payWithRelay()
    {
        startRelay({}, {"--wait", "1", "--parts", "3"});
        ASSERT_EQ(initSerial(), 1);
        ASSERT_EQ(exec(1, 150), 1);
        endExchange();
        checkRequest();
        checkAcknowledged();

        // The terminal's side: one WAIT, the relay, the reply in three parts.
        size_t waits = 0;
        for (const auto& p : packets(false))
            waits += p.code() == 21;
        EXPECT_EQ(waits, 1u);
        EXPECT_EQ(count(false, Unit::Soh), 3u);
        const auto connects = answersTo(16);
        ASSERT_EQ(connects.size(), 2u);  // the connect and the disconnect
        for (const auto& a : connects)
            EXPECT_EQ(Field(a, 67), "0");
        const auto data = answersTo(17);
        ASSERT_GE(data.size(), 2u);
        EXPECT_EQ(Field(data.front(), 67), "0");  // the data went to the host
        EXPECT_EQ(Field(data.back(), 67), "0");
        EXPECT_EQ(Field(data.back(), 70), "RC=00 AUTH=314159 RRN=000000271828\n");
        EXPECT_EQ(bankRequests(), (std::vector<std::string>{"AUTH;1;150;643;PX800417\n"}));

        // The reply record.
        const OP_RESULT* r = api_.result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, 1);
        EXPECT_STREQ(r->auth_code, "314159");
        EXPECT_STREQ(r->ref_num, "000000271828");
        EXPECT_STREQ(r->host_rc, "00");
        EXPECT_STREQ(r->pan, "427638******5678");
        EXPECT_STREQ(r->term_id, "PX800417");
        EXPECT_EQ(std::string(r->host_dt).size(), 14u);
        std::vector<std::string> parts;
        for (const auto& x : records())
            if (!x.in && x.kind == Unit::Soh)
                parts.push_back(x.bytes);
        paxsim::Fields joined;
        ASSERT_TRUE(paxsim::JoinSohParts(parts, joined));
        EXPECT_EQ(ResultText(r->receipt), Field(joined, 90));
        EXPECT_EQ(std::string(r->text_resp), Field(joined, 19));

        // The daily log's main events, at level 0.
        const std::string log = dailyLog();
        for (const char* line : {"Отправка запроса на терминал", "Терминал подтвердил получение запроса",
                                 "--- ПРОКАТАЙТЕ КАРТУ НА ТЕРМИНАЛЕ ---", "Получен пакет 'WAIT'",
                                 "Запрос на процессинг переслан", "Получен ответ процессинга",
                                 "Ответ на запрос получен"})
            EXPECT_NE(log.find(std::string("[L0] ") + line), std::string::npos) << line;
        EXPECT_TRUE(paxLog().empty()) << paxLog();
    }
};

TEST_F(CardLinkPayment, SerialPaymentRelaysToTheBankHost) { payWithRelay(); }

TEST_F(CardLinkPayment, Cardlink2PassesTheSamePayment)
{
    std::string error;
    ASSERT_TRUE(CardLinkApi::Loaded(CARDLINK2_LIB, api_, error)) << error;
    payWithRelay();
}

// A terminal named by Host: the library connects for the exchange; the
// terminal reaches no host (the one connection slot is the control channel).
TEST_F(CardLinkPayment, TcpTerminalNamedByHost)
{
    const int port = startPax({"--wait", "1", "--parts", "3"}, true);
    ASSERT_EQ(init("Host=127.0.0.1:" + std::to_string(port) + "\nId=T0000042\n"), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    checkRequest();
    checkAcknowledged();
    const OP_RESULT* r = api_.result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, 1);
    EXPECT_STREQ(r->auth_code, "300001");
    EXPECT_STREQ(r->ref_num, "100000000001");
    EXPECT_NE(ResultText(r->receipt).find("0xDF^^"), std::string::npos);
    EXPECT_NE(ReadWholeFile(root_->at("/paxsim/journal.log")).find("auth=300001"), std::string::npos);
    // The next exchange opens its own connection.
    ASSERT_EQ(exec(10, 0), 1);
    EXPECT_EQ(api_.result()->status, 1);
    EXPECT_STREQ(api_.result()->term_id, "PX800417");
}

// A refund names the payment by its codes; the terminal's journal finds it.
TEST_F(CardLinkPayment, RefundNamesTheEarlierPayment)
{
    startPax({"--parts", "1", "--wait", "0"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 500), 1);
    const std::string auth = api_.result()->auth_code, rrn = api_.result()->ref_num;
    ASSERT_EQ(exec(2, 200, auth, rrn), 1);
    EXPECT_EQ(api_.result()->status, 1);
    ASSERT_EQ(exec(2, 200, "999999", "999999999999"), 1);
    EXPECT_EQ(api_.result()->status, 2);  // declined: no such payment
    endExchange(3);
    const auto requests = packets(true);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Field(requests[1].fields, 13), auth);
    EXPECT_EQ(Field(requests[1].fields, 14), rrn);
    EXPECT_EQ(Field(requests[1].fields, 25), "29");
    EXPECT_NE(paxLog().find("names no earlier payment"), std::string::npos);
}

} // namespace

namespace {

struct OperationCase {
    const char* name;
    bool additional;  // execAddOperation
    int code;
    int mode;
    std::vector<int> fields;  // of the request, in order
    const char* f25;
    const char* f64;
    const char* f65;
    int status;  // of the reply
};

class CardLinkOperations : public CardLinkFlow, public ::testing::WithParamInterface<OperationCase> {};

// Each operation's request as the terminal sees it, and the reply taken.
// Refunds and cancellations with zeroed parameters name no payment: the
// terminal declines them.
TEST_P(CardLinkOperations, RequestAsTheTerminalSeesIt)
{
    const OperationCase& c = GetParam();
    startPax({"--wait", "0", "--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    const int rc = c.additional ? api_.execAdd(c.code, c.mode) : exec(c.code, 0);
    ASSERT_EQ(rc, 1);
    endExchange();
    const auto sent = packets(true);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].valid);
    std::vector<int> numbers;
    for (const auto& f : sent[0].fields)
        numbers.push_back(f.number);
    EXPECT_EQ(numbers, c.fields);
    EXPECT_EQ(Field(sent[0].fields, 25), c.f25);
    EXPECT_EQ(Field(sent[0].fields, 64), c.f64);
    EXPECT_EQ(Field(sent[0].fields, 65), c.f65);
    EXPECT_EQ(api_.result()->status, c.status);
    EXPECT_STREQ(api_.result()->term_id, "PX800417");
}

const std::vector<int> kCard = {0, 4, 8, 21, 25, 26, 27};
const std::vector<int> kPlain = {21, 25, 26, 27};
const std::vector<int> kUser = {21, 25, 26, 27, 65};
const OperationCase kOperations[] = {
    {"refund", false, 2, 0, kCard, "29", "<none>", "<none>", 2},
    {"cancellation", false, 3, 0, kCard, "4", "<none>", "<none>", 2},
    {"reconciliation", false, 4, 0, kPlain, "59", "<none>", "<none>", 1},
    {"automatic_cancellation", false, 5, 0, kCard, "53", "<none>", "<none>", 2},
    {"terminal_check", false, 10, 0, kPlain, "26", "<none>", "<none>", 1},
    {"user_command_20", false, 11, 0, kUser, "63", "<none>", "20", 1},
    {"user_command_22", false, 12, 0, kUser, "63", "<none>", "22", 1},
    {"user_command_22_mode_1", false, 13, 0, {21, 25, 26, 27, 64, 65}, "63", "1", "22", 1},
    {"user_command_21", false, 14, 0, kUser, "63", "<none>", "21", 1},
    {"key_loading", true, 21, 0, {25, 27}, "76", "<none>", "<none>", 1},
    {"key_loading_mode_2", true, 21, 2, {25, 27, 64}, "76", "2", "<none>", 1},
    {"user_command_32", true, 22, 0, {25, 65}, "63", "<none>", "32", 1},
    {"user_command_30", true, 23, 0, {25, 65}, "63", "<none>", "30", 1},
    {"user_command_31", true, 24, 0, {25, 65}, "63", "<none>", "31", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkOperations, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// The progress message follows the operation: a payment after a terminal
// check asks for the card, not for the link check's patience again.
TEST_F(CardLinkFlow, PaymentAfterTerminalCheckAsksForTheCard)
{
    startPax({"--wait", "0", "--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(10, 0), 1);
    const std::string check = dailyLog();
    EXPECT_NE(check.find("[L0] --- Проверка связи ЖДИТЕ ---"), std::string::npos);
    EXPECT_EQ(check.find("ПРОКАТАЙТЕ КАРТУ"), std::string::npos);
    ASSERT_EQ(exec(1, 150), 1);
    const std::string pay = dailyLog().substr(check.size());
    EXPECT_NE(pay.find("[L0] --- ПРОКАТАЙТЕ КАРТУ НА ТЕРМИНАЛЕ ---"), std::string::npos);
    EXPECT_EQ(pay.find("Проверка связи"), std::string::npos);
    EXPECT_EQ(api_.result()->status, 1);
}

} // namespace
