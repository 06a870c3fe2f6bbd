// The test server's task runner and thread body, and the shift events.
#include "varno_test_runner.h"

#include "EncodeConvertor.h"
#include "json_dump.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

// The number each command writes into the runner's code, in the order the
// commands are compared.
struct CommandNumber {
    // Compared whole and case-sensitive with the task's command: "reset" does not match "RESET".
    const char* name;
    // Selects the case in run(), except 5, which VarnoTestAction handles itself. A number with no
    // case there ends as "ERROR" in the task's result.
    uint16_t number;
    const char* log;  // the debug line as the task starts; null: none
};
const CommandNumber kNumbers[] = {
    {"KEYPAD_ACTION", 1, "REMOTE KEYPAD ACTION ... "},
    {"LCD_SCREEN", 2, "LCD SCREEN GET ... "},
    {"KEYPAD_MODE", 3, "KEYPAD MODE GET ... "},
    {"FS_RESET", 21, "FS RESET ... "},
    {"GET_WIFI_STATUS", 20, "GET WIFI STATUS ... "},
    {"KILL_NTPD", 18, "KILL NTPD ... "},
    {"LOADER_STATUS", 4, "LOADER_STATUS GET ... "},
    {"SCANNER", 19, "SCANNER ... "},
    {"SEARCH_GOODS", 8, "SEARCH_GOODS ... "},
    {"SEARCH_POSITION", 9, "SEARCH_POSITION ... "},
    {"GET_LAST_PURCHASE", 16, "GET PURCHASE ... "},
    {"GET_LEAF", 10, "GET LEAF ... "},
    {"JSON_SNIFFER", 11, "JSON SNIFFER ... "},
    {"SET_POLL_TIME", 17, "SET POLL TIME ... "},
    {"CLOSE_SESSION", 5, nullptr},
    {"CFG_GET", 6, "CONFIGURATION GET ... "},
    {"COUNTERS_GET", 7, "COUNTERS GET ... "},
    {"HUB_MODE_ON", 12, "HUB_MODE_ON ... "},
    {"HUB_MODE_OFF", 13, nullptr},
    {"SET_UTM", 27, "SET_UTM ... "},
    {"GET_DISCOUNTS", 15, "GET DISCOUNTS ... "},
    {"LAST_FD_NUM_GET", 22, "LAST FD NUM GET ... "},
    {"GET_CUR_DATE", 25, "GET_CUR_DATE ... "},
    {"RESET", 26, "RESET ... "},
    {"GET_DOC_FROM_FS", 23, "GET DOC FROM FS ... "},
    {"GET_DATE_FROM_FS", 24, "GET DATE FROM FS ... "},
    {"GET_OFD_DOCS_CNT", 28, "GET_OFD_DOCS_CNT ... "},
};

// The values GET_LEAF accepts. They serve only as a check: whichever is named, run() fills the
// current, parent and child leaves alike.
const char* const kLeafKinds[] = {"PARENT", "CURRENT", "CHILD", "ALL"};

}  // namespace

bool hubUrlAllowed(const std::string& url)
{
    std::string scheme;
    const size_t sep = url.find("://");
    if (sep == std::string::npos)
        return false;
    for (size_t i = 0; i < sep; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    const size_t hostAt = sep + 3;
    // The authority ends at the first of these, so an '@' further on, in a path or query, does not
    // get a URL refused.
    const size_t authorityEnd = url.find_first_of("/?#", hostAt);
    const std::string authority = url.substr(hostAt, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - hostAt);
    // User data before the host would hide where the request really goes.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    std::string host;
    // An IPv6 literal has colons of its own: cut at the first one, as below, "[::1]:8080" would
    // leave only "[".
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Whole names are compared, so "127.0.0.1.example" does not pass as loopback, and neither does
    // 127.0.0.2.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The key and scan injectors and the services may be empty, as each is tested before use. The
// server must be set before VarnoTestAction runs; only shiftEvent tests it.
VarnoTestRunner::VarnoTestRunner(std::shared_ptr<VARNO_TEST_API> server, KeyInjector keys, ScanInjector scans,
                                 std::shared_ptr<VarnoTestServices> services)
    : server_(std::move(server)), keys_(std::move(keys)), scans_(std::move(scans)), services_(std::move(services))
{
}

// Returns 0 when done and 1 for an unknown action, which injects nothing. Without a key injector a
// known action still counts as done.
int VarnoTestRunner::keypad_control(VARNO_TEST_API::KEYPAD_CTRL_TASK& task)
{
    logDBG_c(0, "KEYPAD CONTROL ...");
    logDBG_c(0, "KEYPAD ACTION START");
    KeyAction action;
    if (task.action == "KEY_DOWN")
        action = KeyAction::KeyDown;
    else if (task.action == "KEY_UP")
        action = KeyAction::KeyUp;
    else if (task.action == "KEY_HOLD")
        action = KeyAction::KeyHold;
    else
        return 1;
    // Only the low byte reaches the injector: 0x141 is sent as 0x41.
    if (keys_)
        keys_(action, static_cast<uint8_t>(task.key1 & 0xFF));
    logDBG_c(0, "KEYPAD ACTION FINISH");
    return 0;
}

// Puts what a command reads into the task itself and returns whether it succeeded; on false the
// caller sets the result to "ERROR". The first switch holds the commands that must work without
// services, so a new one that uses them belongs in the second.
bool VarnoTestRunner::run(uint16_t number, VARNO_TEST_API::TASK& task)
{
    // Commands that need nothing of the register.
    switch (number) {
    case 1: return keypad_control(task.keypad_ctrl) == 0;
    case 16: return true;  // the answer reads the last purchase itself
    case 19:
        // Unlike a missing key injector, a missing scan injector fails the command.
        if (!scans_)
            return false;
        scans_(task.scanner_code);
        return true;
    case 27: server_->setUtmUrl(task.utm_url); return true;
    default: break;
    }
    if (!services_)
        return false;
    VarnoTestServices& s = *services_;
    switch (number) {
    case 2: {
        const int r = s.screenSnapshot(task.lcd_screen.screen.data());
        // Counts as success, so that the caller leaves "WARNING" in place instead of overwriting
        // it with "ERROR".
        if (r == -2) {
            task.result = "WARNING";
            task.message = CP866_TEXT("Экран не обновлялся");
            return true;
        }
        if (r != 0)
            return false;
        task.lcd_screen.screen_codes.assign(task.lcd_screen.screen.begin(), task.lcd_screen.screen.end());
        logDBG_c(0, "LCD SCREEN SIZE : %zu BYTES", task.lcd_screen.screen_codes.size());
        return true;
    }
    case 3: return s.keypadMode(task.keypad_mode.mode);
    case 4: {
        bool on = false;
        if (!s.loaderOn(on))
            return false;
        task.loader_status = on ? "ON" : "OFF";
        return true;
    }
    case 6: return s.cfgGet(task.cfg_get);
    case 7: return s.countersGet(task.counters_get);
    case 8: return s.searchGoods(task.goods.code, task.goods.position);
    case 9:
        // A number outside 1 to 2^32-1 is refused here; the receipt refuses
        // one beyond its count.
        if (task.goods.pos_num < 1 || task.goods.pos_num > static_cast<int64_t>(UINT32_MAX))
            return false;
        return s.findPosition(static_cast<uint32_t>(task.goods.pos_num), task.goods.position);
    case 10: {
        bool known = false;
        for (const char* kind : kLeafKinds)
            known = known || task.menu.leaf == kind;
        if (!known)
            return false;
        // Read into locals first, so a failed call leaves the task's menu as it was.
        std::string current, parent;
        std::vector<std::string> childs;
        if (!s.menuLeaf(current, parent, childs))
            return false;
        task.menu.current = std::move(current);
        task.menu.parent = std::move(parent);
        task.menu.childs = std::move(childs);
        return true;
    }
    case 11: return s.sniffer(task.sniffer_data);
    case 12:
        if (!hubUrlAllowed(task.hub_url)) {
            logERR_c(0, "%s HUB mode url refused: HTTPS, or HTTP to loopback only", "VarnoTestAction");
            return false;
        }
        return s.hubMode(task.hub_url);
    case 13: return s.hubMode(std::string());
    case 15: return s.discounts(task.discounts);
    case 17:
        if (task.poll_time < 1)
            return false;
        return s.setPollTime(task.poll_time);
    case 18: return s.killNtpd();
    case 20: return s.wifiStatus(task.wifi_status);
    case 21: return s.fsReset();
    case 22: return s.lastFdNum(task.last_fd_num);
    case 23:
        // A negative number is no document: the empty list, as one above the last.
        if (task.fd < 0) {
            task.docs_from_fs = nlohmann::json::array();
            return true;
        }
        // The check above keeps -1 from becoming document 4294967295 in this cast.
        return s.docsFromFs(static_cast<uint32_t>(task.fd), task.docs_from_fs);
    case 24: return s.dateFromFs(task.date_from_fs);
    case 25: return s.curDate(task.cur_date);
    case 26:
        // The register is normally off before the answer could go.
        s.reset();
        return true;
    case 28: return s.ofdDocsCount(task.need_send_to_ofd);
    default: return false;
    }
}

// `code` comes in as ACTIONS_CODE and leaves as the number of the last command recognised. The
// return value is 5 for a closed session, otherwise 0 or 1 for the last task alone: a failure
// followed by a success returns 0, and the failure shows only in its own task's result.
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
    // By reference: results must land in the server's own list, not in copies.
    for (VARNO_TEST_API::TASK& task : tasks) {
        const CommandNumber* match = nullptr;
        for (const CommandNumber& n : kNumbers)
            if (match == nullptr && task.command == n.name)
                match = &n;
        if (match == nullptr) {
            logERR_c(0, "UNKNOWN ACTION!!!");
            // "SET_DATE_TO_FS" is parsed but never done: the client must not
            // take it for a date written to the storage.
            task.result = "ERROR";
            task.message = "not supported";
            failed = 1;
            continue;
        }
        // Set before the command runs, so a failed one leaves its number too. An unknown command
        // leaves the number of the one before it.
        code = match->number;
        // Tasks after CLOSE_SESSION are not run, and the thread body disconnects instead of
        // answering.
        if (match->number == 5) {
            logERR_c(0, "CLOSE SESSION ... ");
            return 5;
        }
        if (match->log != nullptr)
            logDBG_c(0, "%s", match->log);
        bool ok = false;
        // A command that throws counts as failed, and the tasks after it still run.
        try {
            ok = run(match->number, task);
        } catch (const std::exception& e) {
            logERR_c(0, "%s %s failed: %s", "VarnoTestAction", match->name, e.what());
        }
        failed = ok ? 0 : 1;
        if (!ok)
            task.result = "ERROR";
        // Follows success and failure alike, so three known commands spend 1500 ms here; unknown
        // ones skip it.
        Platform_SleepTicks(Platform_MsToTicks(500));
    }
    return failed;
}

void VarnoTestRunner::shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status)
{
    if (!server_)
        return;
    // Stays for a status that is none of the three below; the event is still sent.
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
    // An empty dump is not queued: frame() would refuse it as an empty message.
    if (!dumped.empty())
        server_->addEvent(dumped);
}

// The thread body: alternates between the state machine, which returns once a request is parsed,
// and the runner, then sets the state from which the next call goes on. Returns only when the
// server reports SERVER_DOWN.
void VarnoTestServer_(VarnoTestRunner& runner)
{
    VARNO_TEST_API& server = *runner.server();
    server.state = VARNO_TEST_API::SERVER_UP;
    for (;;) {
        const int result = server.VarnoTestServer();
        // Compares the low 16 bits, the same ones `code` keeps; the -15 of an unknown state
        // becomes 65521.
        if ((result & 0xFFFF) == VARNO_TEST_API::SERVER_DOWN)
            return;
        uint16_t code = static_cast<uint16_t>(result);
        runner.VarnoTestAction(code);
        // VarnoTestAction has overwritten `code` by now, so 5 means CLOSE_SESSION was reached.
        if (code == 5) {
            // Must come before ACCEPT: it ends the events sender and closes the client's socket,
            // which the next accept overwrites.
            server.client_disconnect();
            server.state = VARNO_TEST_API::ACCEPT;
        } else {
            // Failed tasks and an empty list are answered too; the next call sends the answer and
            // waits for another request from the same client.
            server.state = VARNO_TEST_API::ANSWER;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
