// The test server's task runner and thread body, and the shift events.
#include "varno_test_runner.h"

#include "json_dump.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

// The number each command writes into the runner's code, by table order.
struct CommandNumber {
    const char* name;
    uint16_t number;
};
const CommandNumber kNumbers[] = {
    {"KEYPAD_ACTION", 1},     {"LCD_SCREEN", 2},       {"KEYPAD_MODE", 3},      {"LOADER_STATUS", 4},
    {"CLOSE_SESSION", 5},     {"CFG_GET", 6},          {"COUNTERS_GET", 7},     {"SEARCH_GOODS", 8},
    {"SEARCH_POSITION", 9},   {"GET_LEAF", 10},        {"JSON_SNIFFER", 11},    {"HUB_MODE_ON", 12},
    {"HUB_MODE_OFF", 13},     {"GET_DISCOUNTS", 15},   {"GET_LAST_PURCHASE", 16}, {"SET_POLL_TIME", 17},
    {"KILL_NTPD", 18},        {"SCANNER", 19},         {"GET_WIFI_STATUS", 20}, {"FS_RESET", 21},
    {"LAST_FD_NUM_GET", 22},  {"GET_DOC_FROM_FS", 23}, {"GET_DATE_FROM_FS", 24}, {"GET_CUR_DATE", 25},
    {"RESET", 26},            {"SET_UTM", 27},         {"GET_OFD_DOCS_CNT", 28},
};

}  // namespace

VarnoTestRunner::VarnoTestRunner(std::shared_ptr<VARNO_TEST_API> server, KeyInjector keys, ScanInjector scans)
    : server_(std::move(server)), keys_(std::move(keys)), scans_(std::move(scans))
{
}

int VarnoTestRunner::keypad_control(VARNO_TEST_API::KEYPAD_CTRL_TASK& task)
{
    KeyAction action;
    if (task.action == "KEY_DOWN")
        action = KeyAction::KeyDown;
    else if (task.action == "KEY_UP")
        action = KeyAction::KeyUp;
    else if (task.action == "KEY_HOLD")
        action = KeyAction::KeyHold;
    else
        return 1;
    if (keys_)
        keys_(action, static_cast<uint8_t>(task.key1 & 0xFF));
    return 0;
}

uint16_t VarnoTestRunner::VarnoTestAction(uint16_t& code)
{
    logDBG_c(0, "VARNO TEST ACTION ...");
    if (code != VARNO_TEST_API::ACTIONS_CODE) {
        logERR_c(0, "NOTHING TO DO!!!");
        return 0;
    }
    std::vector<VARNO_TEST_API::TASK>& tasks = server_->tasks;
    if (tasks.empty())
        return 1;
    uint16_t failed = 1;
    for (VARNO_TEST_API::TASK& task : tasks) {
        const CommandNumber* match = nullptr;
        for (const CommandNumber& n : kNumbers)
            if (task.command == n.name)
                match = &n;
        if (match == nullptr) {
            logERR_c(0, "UNKNOWN ACTION!!!");
            // Not run here yet: never reported as done.
            task.result = "ERROR";
            failed = 1;
            continue;
        }
        code = match->number;
        if (match->number == 5) {
            logERR_c(0, "CLOSE SESSION ... ");
            return 5;
        }
        if (match->number == 1) {
            logDBG_c(0, "REMOTE KEYPAD ACTION ... ");
            failed = keypad_control(task.keypad_ctrl) == 1 ? 1 : 0;
        } else if (match->number == 19 && scans_) {
            logDBG_c(0, "SCANNER ... ");
            scans_(task.scanner_code);
            failed = 0;
        } else if (match->number == 16) {
            // The answer reads the last purchase itself.
            logDBG_c(0, "GET PURCHASE ... ");
            failed = 0;
        } else {
            // Runs with the rest of the runner; until then never "OK".
            failed = 1;
        }
        if (failed)
            task.result = "ERROR";
        Platform_SleepTicks(Platform_MsToTicks(500));
    }
    return failed;
}

void VarnoTestRunner::shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status)
{
    if (!server_)
        return;
    const char* text = "ERROR";
    switch (static_cast<int>(status)) {
    case VARNO_TEST_API::SHIFT_OPENED: text = "SHIFT_OPENED"; break;
    case VARNO_TEST_API::SHIFT_CLOSED: text = "SHIFT_CLOSED"; break;
    case VARNO_TEST_API::SHIFT_24: text = "SHIFT_24"; break;
    default: break;
    }
    nlohmann::json event;
    event["type"] = VARNO_TEST_API::EVENT_SHIFT;
    event["data"]["shiftData"]["status"] = text;
    const std::string dumped = jsonDump(event);
    if (!dumped.empty())
        server_->addEvent(dumped);
}

void VarnoTestServer_(VarnoTestRunner& runner)
{
    VARNO_TEST_API& server = *runner.server();
    server.state = VARNO_TEST_API::SERVER_UP;
    for (;;) {
        const int result = server.VarnoTestServer();
        if ((result & 0xFFFF) == VARNO_TEST_API::SERVER_DOWN)
            return;
        uint16_t code = static_cast<uint16_t>(result);
        runner.VarnoTestAction(code);
        if (code == 5) {
            server.client_disconnect();
            server.state = VARNO_TEST_API::ACCEPT;
        } else {
            server.state = VARNO_TEST_API::ANSWER;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
