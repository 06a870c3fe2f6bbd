// The built-in 2G modem and the pppd that carries its link. Creating the
// object sets the modem up (pppd killed, modem restarted, echo off; for a
// start: SIM, operator and its chat script, highest baud rate, pppd
// started) and throws ATcommander::ATexception when a step fails;
// destroying it kills pppd and restarts the modem. Created and released on
// the menu thread only; every modem exchange holds `mutex`.
#pragma once
#include "atCommander.h"
#include "atOperator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PPP {
public:
    enum INST_TYPE { INST_CHECK = 0, INST_START = 1 };

    static constexpr const char* _CHATs = "/etc/ppp/chatscripts/";
    static constexpr const char* kPppdLog = "pppd.log";

    // The existing object, untouched; otherwise a new one after its set-up.
    static PPP* instance(INST_TYPE type);
    static void releaseInstance();

    ~PPP();
    PPP(const PPP&) = delete;
    PPP& operator=(const PPP&) = delete;

    void request(ATcommander::ATcommand& command);
    void exec(ATcommander::AT_CMD cmd, const std::string& argument = "");

    void echoDisable();
    void sim();
    void GPRS();
    void net();
    ATcommander::AT_ERR getIMSI(uint32_t& code);
    ATcommander::AT_ERR identOperator();
    void setOperator();
    bool createChatScript();
    ATcommander::AT_ERR getMaxBaud(uint32_t& rate);
    ATcommander::AT_ERR setBaud(uint32_t rate);
    void setMaxBaud();
    int start();
    void stop();
    ATcommander::AT_ERR reboot();
    ATcommander::AT_ERR reset();
    bool power(bool on) { return on; }

    std::string device;
    uint32_t baud;
    uint32_t timeoutMs;
    std::vector<std::string> answer;
    std::unique_ptr<ATcommander::AToperator> oper;
    std::mutex mutex;

private:
    explicit PPP(INST_TYPE type);
    ATcommander::AT_ERR restartCommand(ATcommander::AT_CMD cmd, const char* name, const char* failLine);

    static std::unique_ptr<PPP> _ppp;
};
