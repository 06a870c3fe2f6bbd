// The AT command table and the composition of one command line.
#include "atCommander.h"

#include "logstore/logstore.h"

#include <cctype>

namespace ATcommander {

// Maps command codes to their AT text, builds the line to send and masks subscriber numbers.
const std::map<AT_CMD, std::string> ATcommand::_table = {
    {CMD_ECHO_OFF, "ATE0"},       {CMD_PIN_STATE, "AT+CPIN?"}, {CMD_REG_STATE, "AT+CREG?"},
    {CMD_GPRS_STATE, "AT+CGATT?"}, {CMD_BAUD_LIST, "AT+IPR=?"}, {CMD_BAUD_SET, "AT+IPR="},
    {CMD_IMSI, "AT+CIMI"},        {CMD_RESTART, "AT+CFUN=1,1"}, {CMD_RESET, "ATZ"},
};

bool ATcommand::set(AT_CMD cmd)
{
    const auto it = _table.find(cmd);
    if (it == _table.end()) {
        logERR_c(0, "%s Ops!", "set");
        return false;
    }
    // The argument is appended to whichever command is chosen: CMD_BAUD_SET with "115200" gives
    // "AT+IPR=115200" plus the terminator. An unknown code leaves command unchanged.
    command = it->second + argument + terminator;
    return true;
}

// "250011234567890" becomes "25001**********"; text containing a non-digit comes back unchanged.
std::string maskImsi(const std::string& text)
{
    constexpr size_t kNetworkCode = 5;
    if (text.size() <= kNetworkCode)
        return text;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return text;
    return text.substr(0, kNetworkCode) + std::string(text.size() - kNetworkCode, '*');
}

}  // namespace ATcommander
