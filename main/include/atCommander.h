// The 2G modem's vocabulary: the AT commands the register sends, the result
// codes of the answers and the failure that every modem step throws.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ATcommander {

enum AT_CMD {
    CMD_ECHO_OFF = 0,
    CMD_PIN_STATE = 1,
    CMD_REG_STATE = 2,
    CMD_GPRS_STATE = 3,
    CMD_BAUD_LIST = 4,
    CMD_BAUD_SET = 5,
    CMD_IMSI = 6,
    CMD_RESTART = 7,
    CMD_RESET = 8,
};

enum AT_ERR {
    OK = 0,
    ERROR = 1,
    BUSY = 2,
    NO_CARRIER = 3,
    VOICE = 4,
    NO_DIALTONE = 5,
    NO_ANSWER = 6,
    DELAYED = 7,
};

// One command line being composed: table text, argument, terminator.
class ATcommand {
public:
    ATcommand(const std::string& argument, const std::string& terminator)
        : argument(argument), terminator(terminator)
    {
    }
    // False, `command` untouched, for a value outside the table.
    bool set(AT_CMD cmd);

    static const std::map<AT_CMD, std::string> _table;

    std::string command;
    std::string argument;
    std::string terminator;
};

// Not derived from std::exception on purpose: the 2G screens catch exactly
// the modem's failures. Texts are CP866, as the screen and log show them.
class ATexception {
public:
    enum AT_FAIL {
        FAIL_PARSE = 1,
        FAIL_COMMAND = 2,
        FAIL_BAUD = 3,
        FAIL_MODEM = 4,
        FAIL_SIM = 5,
        FAIL_REGISTRATION = 6,
        FAIL_GPRS = 7,
        FAIL_OPERATOR = 8,
    };
    ATexception(AT_FAIL fail, const std::string& message, const std::vector<std::string>& lines)
        : fail(fail), message(message), lines(lines)
    {
    }

    AT_FAIL fail;
    std::string message;
    std::vector<std::string> lines;
};

// The text with everything after its first five characters (an IMSI's
// network code) masked; other texts are returned unchanged. A text is taken
// for an IMSI when it is six or more digits and nothing else.
std::string maskImsi(const std::string& text);

}  // namespace ATcommander
