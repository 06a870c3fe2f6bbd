// The 2G modem's words without a modem: the command table, the answer
// parsers on good and bad answers, and the operator table with its chat
// script and the access point names of the deployment.
#include "EncodeConvertor.h"
#include "atCommander.h"
#include "atOperator.h"
#include "atParser.h"
#include "log_root_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ATcommander;
using namespace ATcommander::ATparser;
using Lines = std::vector<std::string>;

// The message of the ATexception the call throws; "" when it throws none.
template <class F>
std::string failure(F call)
{
    try {
        call();
    } catch (const ATexception& e) {
        // These checks run only when the call throws. They are non-fatal, so the message is still
        // returned and compared by the caller even if one fails. A parse failure has to arrive
        // without display lines; the start-up steps are what throw with lines of their own.
        EXPECT_EQ(ATexception::FAIL_PARSE, e.fail);
        EXPECT_TRUE(e.lines.empty());
        return e.message;
    }
    // Other exception types are not caught here: they leave the helper and fail the test in
    // GoogleTest.
    return "";
}

// The messages are compared as CP866 bytes, so the literals are converted first; unconverted
// Cyrillic source text would not match.
const std::string kEmptyField = toCp866("Ошибка парса. AT-поле пустое!");
const std::string kEmptyAnswer = toCp866("Ошибка парса. AT-ответ пуст!");
const std::string kNoResult = toCp866("Ошибка парса. код ответа AT-команды не найден!");
const std::string kBadValue = toCp866("Ошибка парса AT-значения!");

}  // namespace

TEST(AtCommand, ComposesTheTableTextWithArgumentAndTerminatorAndRefusesOthers)
{
    // The argument matters to one row here: CMD_BAUD_SET with "115200" gives "AT+IPR=115200\n".
    // The other rows pass an empty one and expect the bare command and the terminator.
    const struct {
        AT_CMD cmd;
        const char* argument;
        const char* line;
    } cases[] = {
        {CMD_ECHO_OFF, "", "ATE0\n"},       {CMD_PIN_STATE, "", "AT+CPIN?\n"},   {CMD_REG_STATE, "", "AT+CREG?\n"},
        {CMD_GPRS_STATE, "", "AT+CGATT?\n"}, {CMD_BAUD_LIST, "", "AT+IPR=?\n"},  {CMD_BAUD_SET, "115200", "AT+IPR=115200\n"},
        {CMD_IMSI, "", "AT+CIMI\n"},        {CMD_RESTART, "", "AT+CFUN=1,1\n"}, {CMD_RESET, "", "ATZ\n"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps the text of one command from hiding a failed set() of
        // the next.
        ATcommand command(c.argument, "\n");
        EXPECT_TRUE(command.set(c.cmd));
        EXPECT_EQ(c.line, command.command);
    }
    ATcommand command("", "\n");
    // A marker text: a refused set() that cleared or partly rewrote the command would show in the
    // last check.
    command.command = "before";
    EXPECT_FALSE(command.set(static_cast<AT_CMD>(9)));
    EXPECT_FALSE(command.set(static_cast<AT_CMD>(15)));  // the largest value the type holds
    EXPECT_EQ("before", command.command);
}

TEST(AtParser, TheResultWordStandsAnywhereAndIsTakenOutOfTheAnswer)
{
    // Where `thrown` is filled, `result` and `rest` are placeholders that are never compared. With
    // {"x", "NO_CARRIER", "OK"} the first result word wins and it alone is removed, so the later
    // "OK" stays in the rest.
    const struct {
        Lines answer;
        AT_ERR result;
        Lines rest;
        std::string thrown;
    } cases[] = {
        {{"+CGATT: 1", "OK"}, OK, {"+CGATT: 1"}, ""},
        {{"OK", "+CGATT: 1"}, OK, {"+CGATT: 1"}, ""},
        {{"ERROR"}, ERROR, {}, ""},
        {{"BUSY"}, BUSY, {}, ""},
        {{"x", "NO_CARRIER", "OK"}, NO_CARRIER, {"x", "OK"}, ""},
        {{"DELAYED"}, DELAYED, {}, ""},
        {{"NO CARRIER"}, ERROR, {}, kNoResult},  // a blank is no result word
        {{"ok"}, ERROR, {}, kNoResult},
        {{}, ERROR, {}, kEmptyAnswer},
    };
    for (const auto& c : cases) {
        // The guard is needed because front() on the empty answer would be undefined behaviour.
        SCOPED_TRACE(c.answer.empty() ? "(empty)" : c.answer.front());
        EXPECT_EQ(c.thrown, failure([&] {
                      ATresult r(c.answer);
                      // The checks sit inside the call since `r` exists only once its constructor
                      // has returned; a throw skips them.
                      EXPECT_EQ(c.result, r.result);
                      EXPECT_EQ(c.rest, r.answer);
                  }));
    }
}

TEST(AtParser, AWordValueIsOneWordAfterTheKeyToTheEndOfTheLine)
{
    // The rows also fix which failure comes first. {"OK"} has a result word but nothing left after
    // its removal, so the field is empty. "+CPIN: READY " alone reports the absent result word,
    // not its trailing blank. "xx+CPIN: READY" contains the key, so it is a bad value and not a
    // field that was not found.
    const struct {
        Lines answer;
        const char* key;
        const char* value;
        std::string thrown;
    } cases[] = {
        {{"+CPIN: READY", "OK"}, "CPIN", "READY", ""},
        {{"OK", "+CGATT: 1"}, "CGATT", "1", ""},
        {{"250020123456789", "OK"}, "", "250020123456789", ""},  // the empty key takes the first line
        {{"+CPIN: SIM PIN", "OK"}, "CPIN", "", kBadValue},
        {{"+CPIN: READY "}, "CPIN", "", kNoResult},
        {{"OK"}, "CPIN", "", kEmptyField},
        {{"ERROR"}, "CPIN", "", kEmptyField},
        {{"+CREG: 0,1", "ERROR"}, "CPIN", "", toCp866("Ошибка парса. AT-поле CPIN не найдено!")},
        {{"xx+CPIN: READY", "OK"}, "CPIN", "", kBadValue},
        {{"\x01\x7f\xff garbage", "OK"}, "", "", kBadValue},
        {{std::string(70000, 'A') + " B", "OK"}, "", "", kBadValue},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters because one answer is over 70000 long and would flood a failure
        // report.
        SCOPED_TRACE(c.answer.front().substr(0, 20));
        EXPECT_EQ(c.thrown, failure([&] {
                      ATvalue v(c.answer, c.key);
                      EXPECT_EQ(c.value, v.value);
                      EXPECT_EQ(OK, v.result);
                  }));
    }
}

TEST(AtParser, AListTakesEveryRunOfDigitsAndFailsOnNoneOrOneBeyond32Bits)
{
    const std::string noList = toCp866("Ошибка парса AT-поля IPR!");
    // 2147483647 is the largest int32_t and is accepted; 2147483648 is one more and fails the
    // whole list, although 0 and 115200 before it would fit. No partial list is handed out.
    const struct {
        Lines answer;
        std::vector<int32_t> values;
        std::string thrown;
    } cases[] = {
        {{"+IPR: (0,300,9600,115200),(0,1,2)", "OK"}, {0, 300, 9600, 115200, 0, 1, 2}, ""},
        {{"OK", "+IPR: (2147483647)"}, {2147483647}, ""},
        {{"+IPR: (none)", "OK"}, {}, noList},
        {{"+IPR: (0,115200,2147483648)", "OK"}, {}, noList},
        {{"+IPR: (0,99999999999999999999999)", "OK"}, {}, noList},
        {{"OK"}, {}, kEmptyField},
        {{"+CREG: 1", "OK"}, {}, toCp866("Ошибка парса. AT-поле IPR не найдено!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.front());
        EXPECT_EQ(c.thrown, failure([&] {
                      ATlist l(c.answer, "IPR");
                      EXPECT_EQ(c.values, l.values);
                  }));
    }
}

TEST(AtParser, TheRegistrationLineGivesItsFirstAndLastNumbers)
{
    // A single number, as in "+CREG: 5", does not serve as both mode and status: it has a message
    // of its own. A line with no number at all fails with the list parser's text, naming the key
    // CREG.
    const struct {
        Lines answer;
        int32_t mode;
        int32_t status;
        std::string thrown;
    } cases[] = {
        {{"+CREG: 0,1", "OK"}, 0, 1, ""},
        {{"+CREG: 2,5,\"1A2B\",\"3C4D\"", "OK"}, 2, 4, ""},  // the last run of digits of the line
        {{"+CREG: 5", "OK"}, 0, 0, toCp866("Ошибка парса. Недостаточное количество AT-полей!")},
        {{"+CREG: x", "OK"}, 0, 0, toCp866("Ошибка парса AT-поля CREG!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.front());
        EXPECT_EQ(c.thrown, failure([&] {
                      ATcreg r(c.answer, "CREG");
                      EXPECT_EQ(c.mode, r.mode);
                      EXPECT_EQ(c.status, r.status);
                  }));
    }
}

TEST(AtImsi, OnlyTheNetworkCodeOfAnImsiIsLeftReadable)
{
    // Fifteen digits keep the first five and turn the other ten into asterisks. Text with anything
    // but digits in it comes back unchanged, and five digits leave nothing to hide.
    EXPECT_EQ("25002**********", maskImsi("250020123456789"));
    EXPECT_EQ("OK", maskImsi("OK"));
    EXPECT_EQ("12345", maskImsi("12345"));
    EXPECT_EQ("+CPIN: READY", maskImsi("+CPIN: READY"));
    EXPECT_EQ("25002A123", maskImsi("25002A123"));
}

// These tests need the root, which holds deploy.conf, and the log that logged() searches; the
// parser tests above need neither.
class AtOperatorTest : public LogRootTest {};

TEST_F(AtOperatorTest, TheCodeChoosesTheEntryAndTheChatScriptCarriesItsAccessPoint)
{
    // Only two names are set, so the other rows show the built-in ones, such as "internet" for
    // 25002.
    root_.writeFile("/Varno/deploy.conf", "apnMts=internet.mts.ru\napnBeelineKz=internet.beeline.kz\n");
    // Codes 25099 and 40101 share the id and the chat name but differ in name and access point, so
    // an entry has to be found by its code and not by its id.
    const struct {
        uint32_t code;
        AT_OPERATORS id;
        const char* name;
        const char* chat;
        const char* apn;
    } cases[] = {
        {25001, OPERATOR_MTS, "МТС", "mts", "internet.mts.ru"},
        {25002, OPERATOR_MEGAFON, "Мегафон", "megafon", "internet"},
        {25020, OPERATOR_TELE2, "Теле2", "tele2", "tele2.invalid"},
        {25099, OPERATOR_BEELINE, "Билайн", "beeline", "beeline.invalid"},
        {40101, OPERATOR_BEELINE, "Билайн KZ", "beeline", "internet.beeline.kz"},
        {25702, OPERATOR_MTS_BEL, "МТС РБ", "mts_bel", "mts"},
        {25701, OPERATOR_A1, "A1", "a1", "a1.invalid"},
        {25704, OPERATOR_LIFE, "Life", "life", "life.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        AToperator op(c.code);
        ASSERT_TRUE(op.init());
        // Fatal on purpose: the checks below go through `data`.
        ASSERT_TRUE(op.data);
        EXPECT_EQ(c.id, op.data->id);
        EXPECT_EQ(toCp866(c.name), op.data->name);
        EXPECT_EQ(c.chat, op.data->chat);
        EXPECT_EQ(c.apn, op.data->apn);
        const std::string script = op.chatScript;
        EXPECT_EQ(14, std::count(script.begin(), script.end(), '\n'));
        // The leading and trailing line feeds make the match cover whole lines, and the dial
        // command must directly follow the line that sets the access point.
        EXPECT_NE(std::string::npos, script.find("\nOK 'AT+CGDCONT=1,\"IP\",\"" + std::string(c.apn) + "\"'\nOK 'ATD*99#'\n"));
    }
    AToperator megafon(25002);
    ASSERT_TRUE(megafon.init());
    // The order counts, since chat works through the script from top to bottom: the ABORT words
    // must be set before the first 'AT' goes out, and '' expects nothing, so that command is sent
    // at once. TIMEOUT 10 then applies to the waits after it.
    EXPECT_EQ("TIMEOUT 5\nECHO ON\nABORT 'BUSY'\nABORT 'NO CARRIER'\nABORT 'VOICE'\nABORT 'NO DIALTONE'\n"
              "ABORT 'NO DIAL TONE'\nABORT 'NO ANSWER'\nABORT 'DELAYED'\n'' 'AT'\nTIMEOUT 10\nOK 'ATE1'\n"
              "OK 'AT+CGDCONT=1,\"IP\",\"internet\"'\nOK 'ATD*99#'\n",
              megafon.chatScript);
    EXPECT_TRUE(logged("megafon.chat"));
}

TEST_F(AtOperatorTest, AnUnknownCodeOrAnUnfitAccessPointNameGivesNoScript)
{
    AToperator unknown(25098);
    // Called before init(), so createChatScript() must itself refuse when there is no entry.
    EXPECT_FALSE(unknown.createChatScript());
    EXPECT_FALSE(unknown.init());
    EXPECT_FALSE(unknown.data);
    EXPECT_TRUE(unknown.chatScript.empty());
    EXPECT_TRUE(logged("init Ops!"));

    // The name is placed in double quotes inside a single-quoted chat string, so either quote
    // would end it early. In "int\x01rnet" the letter after the escape must not be a hex digit: an
    // e there would be read as part of the escape.
    for (const char* apn : {"inter\"net", "inter'net", "", "int\x01rnet"}) {
        SCOPED_TRACE(apn);
        // Written before the operator is built, so that each round meets its own name.
        root_.writeFile("/Varno/deploy.conf", std::string("apnMts=") + apn + "\n");
        AToperator op(25001);
        EXPECT_FALSE(op.init());
        EXPECT_TRUE(op.chatScript.empty());
    }
    // A line feed cannot reach the value: the file's line ends there.
    root_.writeFile("/Varno/deploy.conf", "apnMts=inter\nnet\n");
    // The leftover line "net" has no equals sign and does no harm: init() succeeds with the
    // shortened name.
    AToperator cut(25001);
    EXPECT_TRUE(cut.init());
    EXPECT_EQ("inter", cut.data->apn);
}
