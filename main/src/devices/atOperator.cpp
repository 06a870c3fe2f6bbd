// The operator table and the chat script that pppd dials with.
#include "atOperator.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/deploy.h"

#include <cstdio>

namespace ATcommander {

// The names the owner has not given yet are placeholders under ".invalid":
// an undeployed register dials nobody's access point by mistake.
const std::map<uint32_t, std::pair<std::string, std::string>> AToperator::_apnSettings = {
    {25001, {"apnMts", "mts.invalid"}},       {25020, {"apnTele2", "tele2.invalid"}},
    {25099, {"apnBeeline", "beeline.invalid"}}, {40101, {"apnBeelineKz", "beeline-kz.invalid"}},
    {25701, {"apnA1", "a1.invalid"}},         {25704, {"apnLife", "life.invalid"}},
};

// Keyed by the numeric network code. The entries with an empty last field have a row in
// _apnSettings, from which init() fills the access point; the two with a text there have no such
// row and keep it.
const std::map<uint32_t, AToperator::Data> AToperator::_tableOperators = {
    {25001, {OPERATOR_MTS, toCp866("МТС"), "mts", ""}},
    {25002, {OPERATOR_MEGAFON, toCp866("Мегафон"), "megafon", "internet"}},
    {25020, {OPERATOR_TELE2, toCp866("Теле2"), "tele2", ""}},
    {25099, {OPERATOR_BEELINE, toCp866("Билайн"), "beeline", ""}},
    {40101, {OPERATOR_BEELINE, toCp866("Билайн KZ"), "beeline", ""}},
    {25702, {OPERATOR_MTS_BEL, toCp866("МТС РБ"), "mts_bel", "mts"}},
    {25701, {OPERATOR_A1, "A1", "a1", ""}},
    {25704, {OPERATOR_LIFE, "Life", "life", ""}},
};

namespace {

// The name goes between quotes of the script's line: printable ASCII
// without quotes, so it can neither end the line nor the quoted text.
bool apnFits(const std::string& apn)
{
    // An empty name counts as unfit, so an operator left without an access point gets no script.
    if (apn.empty())
        return false;
    for (char c : apn)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\'')
            return false;
    return true;
}

}  // namespace

// Needs code to be set beforehand. An unknown code returns false and leaves the earlier data and
// script in place.
bool AToperator::init()
{
    const auto it = _tableOperators.find(code);
    if (it == _tableOperators.end()) {
        logERR_c(0, "%s Ops!", "init");
        return false;
    }
    // A copy of the row, because the access point is written into it below while the table is
    // const.
    data.reset(new Data(it->second));
    const auto setting = _apnSettings.find(code);
    if (setting != _apnSettings.end()) {
        const std::string& key = setting->second.first;
        data->apn = Platform_DeploySettings({{key, setting->second.second}},
                                            [](const std::string& line) { logWARN_c(0, "%s", line.c_str()); })[key];
    }
    // Logged before the script is built, so a refused access point can still be seen in the log.
    view();
    return createChatScript();
}

bool AToperator::createChatScript()
{
    if (!data)
        return false;
    if (!apnFits(data->apn)) {
        logERR_c(0, "%s\tAPN of %s refused", "createChatScript", data->chat.c_str());
        return false;
    }
    // Lines after the ABORT list are pairs of expected and sent text; the empty '' expects
    // nothing, so AT goes out at once. With the access point "internet" the context line reads OK
    // 'AT+CGDCONT=1,"IP","internet"'. Both kinds of quotes are in use there, which is why
    // apnFits() refuses both.
    chatScript = "TIMEOUT 5\n"
                 "ECHO ON\n"
                 "ABORT 'BUSY'\n"
                 "ABORT 'NO CARRIER'\n"
                 "ABORT 'VOICE'\n"
                 "ABORT 'NO DIALTONE'\n"
                 "ABORT 'NO DIAL TONE'\n"
                 "ABORT 'NO ANSWER'\n"
                 "ABORT 'DELAYED'\n"
                 "'' 'AT'\n"
                 "TIMEOUT 10\n"
                 "OK 'ATE1'\n"
                 "OK 'AT+CGDCONT=1,\"IP\",\"" +
                 data->apn +
                 "\"'\n"
                 "OK 'ATD*99#'\n";
    return true;
}

// The column widths count bytes; CP866 has one byte per letter, so Cyrillic names still line up.
// Longer text is cut by snprintf at the buffer's size.
void AToperator::view() const
{
    if (!data)
        return;
    char head[128];
    char body[512];
    std::snprintf(head, sizeof head, "|%-12s|%-12s|%-12s|\n", "Name", "Chat", "IP");
    std::snprintf(body, sizeof body, "|%-12s|%-12s|%-12s|\n", data->name.c_str(), (data->chat + ".chat").c_str(),
                  data->apn.c_str());
    logWARN_c(0, "%s%s", head, body);
}

}  // namespace ATcommander
