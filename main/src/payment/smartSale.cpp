// The PAX pinpad bridge (see smartSale.h). The pause after an operation is a
// tick wait of the pause thread that holds _mutexExec, so that no operation
// starts during it, and that releaseInstance can cut short.
#include "smartSale.h"

#include "EncodeConvertor.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace TerminalAPI {

namespace {

constexpr uint32_t kPauseSeconds = 10;
constexpr int kOpPay = 1, kOpRevert = 2, kOpCancel = 3, kOpTotals = 4, kOpCancelError = 5, kOpCheck = 10;

// A zero-terminated member of the reply record, never read past its width.
template <size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// At most the field's width of `text`; the library reads up to the first
// zero byte or the whole width.
template <size_t N>
void CopyCode(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

OP_PARAMS AmountParams(int32_t amount)
{
    OP_PARAMS params{};
    params.amount = amount;
    return params;
}

// The amount and the codes of the earlier payment that `response` holds.
OP_PARAMS EarlierPaymentParams(int32_t amount, const SmartSale::Response& response)
{
    OP_PARAMS params = AmountParams(amount);
    CopyCode(params.auth_code, response.authCode);
    CopyCode(params.ref_num, response.refNumber);
    return params;
}

// The pinpad's own name goes into the INI file: 1 to 31 letters and digits,
// nothing that could end a value or start a key.
bool ValidTerminalId(const std::string& id)
{
    if (id.empty() || id.size() > 31 || id == SmartSale::Config::DEFAULT_ID)
        return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) || c > 0x7F)
            return false;
    return true;
}

// A value the INI line can carry between its quotes.
bool IniSafe(const std::string& value) { return value.find_first_of("\"\r\n") == std::string::npos; }

std::string IniLine(const char* key, const SmartSale::Config::Entry& e)
{
    return std::string(e.active ? "" : "#") + key + "=\"" + e.value + "\"\n\n";
}

// All but the first 6 and the last 4 digits as '*'; other characters stay.
std::string MaskPan(const std::string& pan)
{
    size_t digits = 0;
    for (unsigned char c : pan)
        digits += std::isdigit(c) != 0;
    std::string out = pan;
    size_t seen = 0;
    for (char& c : out) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            continue;
        if (seen >= 6 && seen + 4 < digits)
            c = '*';
        ++seen;
    }
    return out;
}

// Windows-1251 0x80..0xBF as Unicode; 0 for the undefined 0x98. 0xC0..0xFF
// are U+0410..U+044F.
const uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

void AppendUtf8(std::string& out, uint16_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

const std::string SmartSale::Config::DEFAULT_HOST = "192.168.0.10:2000";
const std::string SmartSale::Config::DEFAULT_DEV = "/dev/ttyPos0";
const std::string SmartSale::Config::DEFAULT_BAUD = "115200";
const std::string SmartSale::Config::DEFAULT_ID = "00000000";
const std::string SmartSale::Config::DEFAULT_TOUT = "10000";

SmartSale* SmartSale::_pax = nullptr;
std::mutex SmartSale::_mutexInstance;
std::mutex SmartSale::_mutexExec;
std::condition_variable SmartSale::_cvExecPause;
std::mutex SmartSale::_mutexPause;
std::condition_variable SmartSale::_cvPause;
std::atomic<uint32_t> SmartSale::_execPause{0};
std::atomic<bool> SmartSale::_execPauseWakeUp{false};
std::atomic<bool> SmartSale::_execPauseWorking{false};
std::thread SmartSale::_pauseThread;
const std::string SmartSale::_cfgPath = "/Varno/ss.cfg";
const std::string SmartSale::_devicesPath = "/dev/";
std::string SmartSale::_device = "/dev/ttyPos0";
std::string SmartSale::_id = "00000000";

SmartSale::Config::Config(const std::string& device, const std::string& identifier)
    : host{DEFAULT_HOST, false}, dev{device, true}, baud{DEFAULT_BAUD, false}, id{identifier, true},
      tout{DEFAULT_TOUT, false}
{
}

void SmartSale::Response::reset()
{
    *this = Response();
}

std::string SmartSale::Response::view() const
{
    EncodeConvertor conv;
    int err = 0;
    char buf[256];
    std::string out;
    auto row = [&](const char* label, const std::string& value) {
        std::snprintf(buf, sizeof buf, "%-25s%-50s\n", label, value.c_str());
        out += buf;
    };
    row("Terminal Id", terminalId);
    row("Status", std::to_string(status));
    row("Response code HOST", hostResponseCode);
    row("Text response", conv.UTF8toCP866(textResponse, &err));
    // The slip holds the card and the operation: only its size is logged.
    out += "Receipt data\n" + std::to_string(receipt.size()) + " bytes\n";
    row("Date Time HOST", hostDateTime);
    row("PAN", MaskPan(pan));
    row("Authorization code", authCode);
    row("Reference number", refNumber);
    return out;
}

std::string SmartSale::CP1251toUTF8(const char* text)
{
    std::string out;
    if (!text)
        return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80)
            out += static_cast<char>(*p);
        else if (*p >= 0xC0)
            AppendUtf8(out, static_cast<uint16_t>(0x0410 + (*p - 0xC0)));
        else if (const uint16_t u = kCp1251High[*p - 0x80])
            AppendUtf8(out, u);
    }
    return out;
}

// ---- instance ----

SmartSale* SmartSale::instance()
{
    std::lock_guard<std::mutex> lock(_mutexInstance);
    if (!_pax) {
        // A search that throws destroys the half-made instance, its pause
        // thread and the library's line with it.
        std::unique_ptr<SmartSale> made(new SmartSale());
        made->_kind = made->init();
        _pax = made.release();
    }
    return _pax;
}

void SmartSale::releaseInstance()
{
    std::lock_guard<std::mutex> lock(_mutexInstance);
    delete _pax;
    _pax = nullptr;
}

SmartSale::~SmartSale()
{
    // The pause ends first; an exchange another thread runs is let finish
    // before the line closes under it.
    execPauseRoutineDown();
    std::lock_guard<std::mutex> lock(_mutexExec);
    freeResources();
}

uint8_t SmartSale::init()
{
    logWARN_c(0, "%s", "init");
    execPauseRoutineUp();
    return searchPax();
}

uint8_t SmartSale::searchPax()
{
    logWARN_c(0, "%s", "searchPax");
    std::vector<std::string> names;
    FilesVO::searchFiles(Platform_Path(_devicesPath), "ttyPos", names);
    if (connect(names))
        return 2;
    FilesVO::searchFiles(Platform_Path(_devicesPath), "ttyACM", names);
    if (connect(names))
        return 3;
    throw TerminalExc(TerminalExc::NOT_FOUND, "PAXes: don't FOUND!");
}

int SmartSale::connect(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string device = _devicesPath + name;
        logWARN_c(0, "Check device: %s", device.c_str());
        if (connect(device, Config::DEFAULT_ID)) {
            logWARN_c(0, "%s SUCCESS", "connect");
            return 1;
        }
    }
    return 0;
}

int SmartSale::connect(const std::string& device, const std::string& id)
{
    logWARN_c(0, "%s to device: %s ", "connect", device.c_str());
    try {
        setup(device, id);
        Response response;
        requestId(response);
        _device = device;
        _id = response.terminalId;
        // The INI file then carries the pinpad's own identifier.
        setup(_device, _id);
        response.reset();
        checkConnection(response);
        logWARN_c(0, "%s to device: %s with id: %s SUCCESS", "connect", _device.c_str(), _id.c_str());
        return 1;
    } catch (const TerminalExc& e) {
        logERR_c(0, "%s Ops! Err: %d msg: %s", "connect", e.code(), e.text().c_str());
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops! %s", "connect", e.what());
    }
    return 0;
}

void SmartSale::setup(const std::string& device, const std::string& id) const
{
    logWARN_c(0, "%s device: %s with id: %s", "setup", device.c_str(), id.c_str());
    const Config cfg(device, id);
    // A device name with a quote or a line break would write keys of its own.
    if (!IniSafe(cfg.dev.value) || !IniSafe(cfg.id.value))
        throw TerminalExc(TerminalExc::CFG, "Create PAX CFG FAILED!");
    // The line is replaced between operations and after the pause only,
    // never under an exchange: closing it drops what the terminal sent
    // unread, and the pause gives the terminal its time to read the
    // library's last bytes (the acknowledgement of its reply, the EOT).
    std::unique_lock<std::mutex> lock = lockExec();
    const std::string path = Platform_Path(_cfgPath);
    {
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        if (!out.is_open())
            throw TerminalExc(TerminalExc::CFG, "Create PAX CFG FAILED!");
        out << "[Terminal]\n\n"
            << "#Terminal address port\n"
            << IniLine("Host", cfg.host) << "#Device name\n"
            << IniLine("DevName", cfg.dev) << "#Port speed\n"
            << IniLine("BaudRate", cfg.baud) << "#Terminal id\n"
            << IniLine("Id", cfg.id) << "#Timeout (ms)\n"
            << IniLine("Tout", Config::Entry{cfg.tout.value, false}) << "#[Params]\n";
        out.flush();
        if (!out)
            throw TerminalExc(TerminalExc::CFG, "Create PAX CFG FAILED!");
    }
    if (initResources(path.c_str()) != 1)
        throw TerminalExc(TerminalExc::INIT, "Init resourses FAILED!");
    logWARN_c(0, "%s SUCCESS", "setup");
}

// ---- operations ----

int SmartSale::requestId(Response& response)
{
    logWARN_c(0, "%s", "requestId");
    const OP_PARAMS params{};
    const int status = exec(kOpCheck, params, response, kPauseSeconds);
    if (!ValidTerminalId(response.terminalId))
        throw TerminalExc(TerminalExc::TERMINAL_ID, "Get Terminal Id FAILED!");
    return status;
}

int SmartSale::checkConnection(Response& response)
{
    logWARN_c(0, "%s", "checkConnection");
    if (requestId(response) != 1)
        throw TerminalExc(TerminalExc::CONNECTION, "Check connection FAILED");
    logWARN_c(0, "%s SUCCESS", "checkConnection");
    return 1;
}

int SmartSale::exec(int operation, const OP_PARAMS& params, Response& response, uint32_t pauseSeconds)
{
    logWARN_c(0, "%s", "exec");
    std::unique_lock<std::mutex> lock = lockExec();
    response.reset();
    const int rc = execOperation(operation, &params);
    requestPause(pauseSeconds);
    if (rc != 1)
        return rc;
    parseResponse(response);
    logWARN_c(0, "%s SUCCESS", "exec");
    return response.status;
}

int SmartSale::execAdd(int operation, Response& response, int mode, uint32_t pauseSeconds)
{
    logWARN_c(0, "%s", "execAdd");
    std::unique_lock<std::mutex> lock = lockExec();
    response.reset();
    const int rc = execAddOperation(operation, mode);
    requestPause(pauseSeconds);
    if (rc == 1) {
        parseResponse(response);
        logWARN_c(0, "%s SUCCESS", "execAdd");
    }
    return rc;
}

int SmartSale::pay(int32_t amount, Response& response)
{
    logWARN_c(0, "%s", "pay");
    return exec(kOpPay, AmountParams(amount), response, kPauseSeconds);
}

int SmartSale::cancelError(int32_t amount, Response& response)
{
    logWARN_c(0, "%s", "cancelError");
    return exec(kOpCancelError, AmountParams(amount), response, kPauseSeconds);
}

int SmartSale::revert(int32_t amount, Response& response)
{
    logWARN_c(0, "%s", "revert");
    return exec(kOpRevert, EarlierPaymentParams(amount, response), response, kPauseSeconds);
}

int SmartSale::cancel(int32_t amount, Response& response)
{
    logWARN_c(0, "%s", "cancel");
    return exec(kOpCancel, EarlierPaymentParams(amount, response), response, kPauseSeconds);
}

int SmartSale::checkResult(Response& response)
{
    logWARN_c(0, "%s", "checkResult");
    const OP_PARAMS params{};
    return exec(kOpTotals, params, response, kPauseSeconds);
}

void SmartSale::parseResponse(Response& response)
{
    logWARN_c(0, "%s", "parseResponse");
    const OP_RESULT* r = getResult();
    if (!r)
        throw TerminalExc(TerminalExc::PARSE, "Response parse FAILED!");
    response.hostDateTime = Text(r->host_dt);
    response.pan = Text(r->pan);
    response.authCode = Text(r->auth_code);
    response.refNumber = Text(r->ref_num);
    response.hostResponseCode = Text(r->host_rc);
    response.textResponse = CP1251toUTF8(Text(r->text_resp).c_str());
    response.status = r->status;
    response.terminalId = Text(r->term_id);
    response.receipt = CP1251toUTF8(r->receipt);
    logWARN_c(0, "%s SUCCESS", "parseResponse");
    logINFO_c(0, "%s", response.view().c_str());
}

// ---- the pause ----

std::unique_lock<std::mutex> SmartSale::lockExec()
{
    std::unique_lock<std::mutex> lock(_mutexExec, std::defer_lock);
    for (;;) {
        waitExecPause();
        lock.lock();
        // Another operation may have taken the mutex first and asked for a
        // pause of its own: that one is waited out too.
        if (!_execPauseWakeUp || !_execPauseWorking)
            return lock;
        lock.unlock();
    }
}

// With _mutexExec held. No pause asked, none waited for.
void SmartSale::requestPause(uint32_t seconds)
{
    if (seconds == 0)
        return;
    _execPauseWakeUp = true;
    _execPause = seconds;
    _cvExecPause.notify_one();
}

void SmartSale::waitExecPause()
{
    std::unique_lock<std::mutex> lock(_mutexPause);
    _cvPause.wait(lock, [] { return !_execPauseWakeUp || !_execPauseWorking; });
}

void SmartSale::endPause()
{
    {
        std::lock_guard<std::mutex> lock(_mutexPause);
        _execPauseWakeUp = false;
    }
    _cvPause.notify_all();
}

void SmartSale::execPauseRoutineUp()
{
    logINFO_c(0, "%s", "execPauseRoutineUp");
    // Never two pause threads.
    execPauseRoutineDown();
    _execPauseWorking = true;
    _execPauseWakeUp = false;
    _execPause = 0;
    _pauseThread = std::thread(execPauseRoutine);
}

void SmartSale::execPauseRoutineDown()
{
    logINFO_c(0, "%s", "execPauseRoutineDown");
    {
        std::lock_guard<std::mutex> lock(_mutexPause);
        _execPauseWorking = false;
    }
    _cvPause.notify_all();  // ends a pause in progress
    {
        // Taken once the pause thread waits for work (or has ended), so
        // that the notice below cannot come before its wait.
        std::lock_guard<std::mutex> lock(_mutexExec);
    }
    _cvExecPause.notify_all();
    if (_pauseThread.joinable())
        _pauseThread.join();
}

void SmartSale::execPauseRoutine()
{
    logINFO_c(0, "%s", "execPauseRoutine");
    std::unique_lock<std::mutex> exec(_mutexExec);
    while (_execPauseWorking) {
        // A pause asked for before this thread first got here is kept: the
        // flags are cleared when a pause ends, not when a round begins.
        logINFO_c(0, "%s Sleep zzz", "execPauseRoutine");
        _cvExecPause.wait(exec, [] { return !_execPauseWorking || (_execPauseWakeUp && _execPause != 0); });
        if (!_execPauseWorking)
            break;
        const uint32_t seconds = _execPause;
        logINFO_c(0, "%s Pause %lu seconds ...", "execPauseRoutine", static_cast<unsigned long>(seconds));
        {
            // _mutexExec stays held: no operation starts during the pause.
            std::unique_lock<std::mutex> pause(_mutexPause);
            Platform_TickWaitFor(_cvPause, pause, seconds * 100u, [] { return !_execPauseWorking; });
        }
        _execPause = 0;
        endPause();
    }
    endPause();
}

}  // namespace TerminalAPI
