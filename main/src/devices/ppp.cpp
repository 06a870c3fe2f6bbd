// The 2G modem's set-up and pppd. The pauses are ticks of the platform's
// clock (tests end them with jumps); the serial read time-out is the port's
// own real time. pppd and killall run from argument vectors.
#include "ppp.h"

#include "EncodeConvertor.h"
#include "atParser.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "serialPort.h"
#include "toolrun/tool_runner.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>
#include <fstream>
#include <unistd.h>

using namespace ATcommander;
using namespace ATcommander::ATparser;

// Brings a 2G modem up and starts pppd over it. The constructor does the whole set-up in order:
// stop an old pppd and restart the modem, turn echo off, check the SIM, find the operator and
// write its chat script, raise the line rate, start pppd. Each AT command goes through exec and
// request, which leave the reply in `answer` for the caller to parse. From echo off to the line
// rate, a step that fails throws an ATexception with a message and display lines; no PPP object
// remains then, and the next instance() call sets up again.
std::unique_ptr<PPP> PPP::_ppp;

namespace {

constexpr uint32_t kExchangePauseMs = 600;
constexpr uint32_t kKillPauseMs = 3000;
constexpr uint32_t kRestartPauseMs = 5000;
constexpr uint32_t kPppdStartMs = 2000;

void pause(uint32_t ms) { Platform_SleepTicks(Platform_MsToTicks(ms)); }

[[noreturn]] void fail(ATexception::AT_FAIL kind, const std::string& utf8, const std::vector<std::string>& lines)
{
    std::vector<std::string> shown;
    for (const std::string& l : lines)
        shown.push_back(toCp866(l));
    throw ATexception(kind, toCp866(utf8), shown);
}

void logCaught(const char* step, const ATexception& e) { logERR_c(0, "%s\t%s", step, e.message.c_str()); }

}  // namespace

PPP* PPP::instance(INST_TYPE type)
{
    // The type counts for the call that makes the object; later calls get the existing one
    // whatever they pass.
    if (!_ppp)
        _ppp.reset(new PPP(type));
    return _ppp.get();
}

void PPP::releaseInstance() { _ppp.reset(); }

PPP::PPP(INST_TYPE type)
    : device(SerialPort::TTY_S6), baud(SerialPort::DEFAULT_BAUD_RATE), timeoutMs(SerialPort::DEFAULT_TIMEOUT_MS)
{
    // A failed set-up leaves the port for the next one to reuse; one that
    // could not be opened (or failed since) would fail every later start
    // until the register restarts, so it is opened afresh.
    if (!SerialPort::instance(device, baud, timeoutMs)->opened)
        SerialPort::releaseInstance();
    // A running pppd would be using the same line, so it is stopped before the first set-up
    // command.
    stop();
    echoDisable();
    // INST_CHECK ends here: the modem has answered, but the SIM is not checked, no operator is set
    // and pppd is not started.
    if (type == INST_CHECK)
        return;
    sim();
    setOperator();
    setMaxBaud();
    start();
}

PPP::~PPP()
{
    // stop() still sends the modem a restart command, so the port is released after it; the other
    // way round it would be opened again.
    stop();
    SerialPort::releaseInstance();
}

void PPP::request(ATcommand& command)
{
    // The lock keeps one command's write and read together. The two pauses make each exchange last
    // at least 1.2 s, the first giving the modem time to reply.
    std::lock_guard<std::mutex> lock(mutex);
    SerialPort::instance(device, baud, timeoutMs)->write(command.command);
    pause(kExchangePauseMs);
    SerialPort::instance(device, baud, timeoutMs)->read(answer);
    pause(kExchangePauseMs);
}

void PPP::exec(AT_CMD cmd, const std::string& argument)
{
    ATcommand command(argument, "\n");
    if (!command.set(cmd))
        fail(ATexception::FAIL_COMMAND, "Ошибка создания команды!", {});
    request(command);
}

void PPP::echoDisable()
{
    // An ATexception thrown in this block is logged and ends in the same failure as a bad reply.
    // fail() stands outside the try, or its own exception would be caught here too. sim, GPRS and
    // net have the same shape.
    try {
        exec(CMD_ECHO_OFF);
        if (ATresult(answer).result == OK)
            return;
    } catch (const ATexception& e) {
        logCaught("echoDisable", e);
    }
    logERR_c(0, "%s\tModem is disconnected!", "echoDisable");
    fail(ATexception::FAIL_MODEM, "Модем не подключен!", {"", "Подключите", "модем"});
}

void PPP::sim()
{
    try {
        exec(CMD_PIN_STATE);
        ATvalue v(answer, "CPIN");
        // Any other state, such as a SIM waiting for its PIN, counts as not ready: no PIN is
        // entered here.
        if (v.result == OK && v.value == "READY")
            return;
    } catch (const ATexception& e) {
        logCaught("sim", e);
    }
    logERR_c(0, "%s\tSim card is NOT ready!", "sim");
    fail(ATexception::FAIL_SIM, "SIM карта не готова!", {"Подключите SIM", "и отключите", "PIN"});
}

void PPP::GPRS()
{
    try {
        exec(CMD_GPRS_STATE);
        ATvalue v(answer, "CGATT");
        if (v.result == OK && v.value == "1")
            return;
    } catch (const ATexception& e) {
        logCaught("GPRS", e);
    }
    logERR_c(0, "%s\tGPRS is NOT available!", "GPRS");
    fail(ATexception::FAIL_GPRS, "GPRS не доступен!", {"", "GPRS", "не доступен"});
}

void PPP::net()
{
    try {
        exec(CMD_REG_STATE);
        ATcreg reg(answer, "CREG");
        // Status 1 is registration in the home network; roaming, status 5, is refused.
        if (reg.result == OK && reg.status == 1)
            return;
    } catch (const ATexception& e) {
        logCaught("net", e);
    }
    logERR_c(0, "%s\tSIM is NOT registered!", "net");
    fail(ATexception::FAIL_REGISTRATION, "SIM не зарегестрирована!", {"Зарегистрируйте", "SIM", "у оператора"});
}

AT_ERR PPP::getIMSI(uint32_t& code)
{
    // Zero marks failure to the end: no reply, a reply that does not match and an exception all
    // leave it, and ERROR is returned.
    code = 0;
    try {
        exec(CMD_IMSI);
        ATvalue v(answer, "");
        if (v.result == OK) {
            static const boost::regex imsi("^(?<IMS>\\d{5})\\d+$", boost::regex::perl);
            boost::smatch m;
            // The first five digits are the country and network: 250011234567890 gives 25001. At
            // least one more digit must follow, and five digits fit in uint32_t.
            if (boost::regex_match(v.value, m, imsi)) {
                code = static_cast<uint32_t>(std::stoul(m["IMS"].str()));
                logWARN_c(0, "%s IMSI:\t%lu", "getIMSI", static_cast<unsigned long>(code));
            }
        }
    } catch (const ATexception& e) {
        logERR_c(0, "%s Ops! ATexception\t%s", "getIMSI", e.message.c_str());
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "ATcommander::AT_ERR PPP::getIMSI(uint32_t&)", e.what());
    }
    if (code != 0)
        return OK;
    logERR_c(0, "%s\tGet IMSI FAILED!", "getIMSI");
    return ERROR;
}

AT_ERR PPP::identOperator()
{
    uint32_t code = 0;
    const AT_ERR got = getIMSI(code);
    if (got != OK)
        return got;
    // Held apart until init() succeeds, so a failed lookup leaves `oper` as it was.
    std::unique_ptr<AToperator> found(new AToperator(code));
    if (!found->init()) {
        logERR_c(0, "%s Ops! ATexception\t%s", "identOperator", CP866_TEXT("Ошибка инициализации оператора связи!"));
        return ERROR;
    }
    oper = std::move(found);
    return OK;
}

void PPP::setOperator()
{
    // The order is needed: createChatScript reads the `oper` that identOperator sets.
    if (identOperator() == OK && createChatScript())
        return;
    logERR_c(0, "%s\tCurrent Operator is NOT available!", "setOperator");
    fail(ATexception::FAIL_OPERATOR, "Данный оператор связи не поддерживается!",
         {"Убедитесь,", "что данный", "оператор", "поддерживается"});
}

bool PPP::createChatScript()
{
    if (!oper || !oper->data) {
        logERR_c(0, "%s AT Operator NOT FOUND!", "createChatScript");
        return false;
    }
    // The file is named after the operator's chat entry, the same name start() hands to pppd after
    // "call".
    std::ofstream out(Platform_Path(std::string(_CHATs) + oper->data->chat + ".chat"), std::ios::trunc);
    if (!out) {
        logERR_c(0, "%s FAILED!", "createChatScript");
        return false;
    }
    out << oper->chatScript;
    out.close();
    pause(1);
    return true;
}

AT_ERR PPP::getMaxBaud(uint32_t& rate)
{
    try {
        exec(CMD_BAUD_LIST);
        ATlist list(answer, "IPR");
        if (list.result == OK) {
            // The highest listed rate wins: 9600, 57600 and 115200 give 115200. `rate` is written
            // in this branch alone.
            rate = static_cast<uint32_t>(*std::max_element(list.values.begin(), list.values.end()));
            logWARN_c(0, "%s success\t%lu", "getMaxBaud", static_cast<unsigned long>(rate));
            return OK;
        }
        logERR_c(0, "%s\tGet available baud rates FAILED!", "getMaxBaud");
        return list.result;
    } catch (const ATexception& e) {
        logCaught("getMaxBaud", e);
    }
    logERR_c(0, "%s\tGet available baud rates FAILED!", "getMaxBaud");
    return ERROR;
}

AT_ERR PPP::setBaud(uint32_t rate)
{
    try {
        exec(CMD_BAUD_SET, std::to_string(rate));
        ATresult r(answer);
        if (r.result == OK) {
            // The modem took the command at the old rate, so the port is closed and reopened at
            // the new one. Later exchanges and pppd use `baud` too, which is why it changes after
            // an OK and not before.
            baud = rate;
            SerialPort::releaseInstance();
            SerialPort::instance(device, baud, timeoutMs);
            return OK;
        }
        logERR_c(0, "%s Set baud rate %lu:\tFAILED!", "setBaud", static_cast<unsigned long>(rate));
        return r.result;
    } catch (const ATexception& e) {
        logCaught("setBaud", e);
    }
    logERR_c(0, "%s Set baud rate %lu:\tFAILED!", "setBaud", static_cast<unsigned long>(rate));
    return ERROR;
}

void PPP::setMaxBaud()
{
    // The rate is asked into a copy: a failed set leaves the line's own.
    uint32_t rate = baud;
    if (getMaxBaud(rate) == OK && setBaud(rate) == OK)
        return;
    logERR_c(0, "%s\tSet MAX baud rate FAILED!", "setMaxBaud");
    fail(ATexception::FAIL_BAUD, "Максимальная скорость не установлена!", {"Ошибка", "инициализации", "модема"});
}

int PPP::start()
{
    if (!oper || !oper->data) {
        logERR_c(0, "%s AT Operator NOT FOUND!", "start");
        return 1;
    }
    ::unlink(kPppdLog);
    ::sync();
    // pppd is given `baud` as its line rate, so setMaxBaud has to run before this.
    const bool started = toolrun::StartToolAppendingTo(
        {"pppd", "debug", std::to_string(baud), "call", oper->data->chat}, kPppdLog);
    pause(kPppdStartMs);
    return started ? 0 : 1;
}

void PPP::stop()
{
    // pppd gets 3 s to go before the modem is spoken to. With the restart answered OK, the whole
    // call lasts at least 9.2 s: 3, then 1.2 for the exchange, then 5. The result of reboot() is
    // dropped; during set-up, echoDisable is what finds a silent modem.
    toolrun::RunTool({"killall", "pppd"});
    pause(kKillPauseMs);
    reboot();
}

AT_ERR PPP::restartCommand(AT_CMD cmd, const char* name, const char* failLine)
{
    // An ATexception becomes ERROR here, so the destructor, which gets here through stop(), does
    // not let one escape.
    try {
        exec(cmd);
        const AT_ERR r = ATresult(answer).result;
        if (r == OK) {
            // The modem needs time to come back before it can take the next command.
            pause(kRestartPauseMs);
            return OK;
        }
        // failLine is itself the format string and must hold exactly one %s, for the name.
        logERR_c(0, failLine, name);
        return r;
    } catch (const ATexception& e) {
        logCaught(name, e);
    }
    logERR_c(0, failLine, name);
    return ERROR;
}

AT_ERR PPP::reboot() { return restartCommand(CMD_RESTART, "reboot", "%s\tModem reboot fail!"); }

AT_ERR PPP::reset() { return restartCommand(CMD_RESET, "reset", "%s\tModem settings reset fail!"); }
