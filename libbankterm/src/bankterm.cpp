// The exported entry points and the frame of one operation: read the INI,
// set the logger up once, open the line, send the request, run the
// dialogue, close the line and the host socket.
#include "bankterm_internal.h"

#include "CLogHelper.h"

#include <INIReader.h>
#include <json-parser/json.h>

#include <cstdio>
#include <exception>

#ifndef BANKTERM_GIT_ID
// Used when the build passes no id; the version then reads "2.1.1-git0000000".
#define BANKTERM_GIT_ID "0000000"
#endif

// The line to the terminal and the socket to the bank host, shared by all operations:
// init_operation opens the line, end_operation closes both. This is why operations must not
// overlap.
Terminal pos;
IpOnCash ipc;
int process_timeout = 60;

const char* const TIMEOUT_RESULT =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32002,\"message\":\"Process transaction timeout\"},\"id\":\"1\"}";
const char* const FAILURE_RESULT = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Operation failed\"},\"id\":\"1\"}";

namespace {

// The callbacks are null until ConfigureLibrary is called, so the code that receives this
// configuration has to cope with null.
LibraryConfiguration main_config{nullptr, nullptr, nullptr};
bool log_is_init = false;
// Owns the bytes behind the returned view, so the next operation overwrites what the caller still
// points to.
std::string operation_result_;

const char INVALID_REQUEST[] = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"},\"id\":\"1\"}";

// Logs only the part of the message before the first comma: "open failed, file x" becomes "open
// failed".
void log_exception(const std::exception& e)
{
    std::string text = e.what();
    const size_t comma = text.find(',');
    if (comma != std::string::npos)
        text.resize(comma);
    CLOG(LOG_ERROR, "Exception thrown:%s", text.c_str());
}

} // namespace

std::string gitVersion()
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u-git%s", 2u, 1u, 1u, BANKTERM_GIT_ID);
    return text;
}

void initLogger(size_t fileSize, const std::string& level, bool console, bool file)
{
    // Every level other than "debug" counts as info.
    c_log_setLvl(level == "debug" ? LOG_DEBUG : LOG_INFO);
    if (console)
        c_log_addConsole();
    // A configured size below 1000 is raised to 1000 here, while the log line below shows the
    // configured number.
    if (file)
        c_log_addTxtFile("log.txt", fileSize < 1000 ? 1000 : fileSize, 1);
    CLOG(LOG_INFO, "Version: %s", gitVersion().c_str());
    CLOG(LOG_INFO, "logger settings:");
    CLOG(LOG_INFO, "console output : %s", console ? "true" : "false");
    CLOG(LOG_INFO, "file    output : %s", file ? "true" : "false");
    CLOG(LOG_INFO, "file      size : %zu\n", fileSize);
}

// Reads the INI from the current directory each time, so changed line settings apply to the next
// operation, whereas the logger settings count only once. Returns 0 after sending the request and
// -1 when the port does not open.
int init_operation(const std::string& name, const std::string& request)
{
    INIReader ini("bankterm_config.ini");
    const std::string device = ini.Get("terminal", "ComPortPath", "/dev/ttyACM0");
    const long baud = ini.GetInteger("terminal", "BaudRate", 115200);
    const long timeout = ini.GetInteger("terminal", "Timeout", 1000);
    const long packSize = ini.GetInteger("terminal", "PackSize", 0);
    // Comes before the port is opened, so that a failed first opening is already logged.
    if (!log_is_init) {
        const long fileSize = ini.GetInteger("logger", "FileSize", 512000);
        initLogger(static_cast<size_t>(fileSize), ini.Get("logger", "Level", "info"),
                   ini.GetBoolean("logger", "UseConsole", false), ini.GetBoolean("logger", "UseFile", true));
        log_is_init = true;
    }
    if (pos.connect(device, static_cast<int>(baud), static_cast<int>(timeout), static_cast<int>(packSize)) != 0) {
        CLOG(LOG_INFO, "Can not open port: %s", device.c_str());
        return -1;
    }
    CLOG(LOG_INFO, "Start operation : %s", name.c_str());
    pos.send(request);
    return 0;
}

int end_operation()
{
    pos.disconnect();
    ipc.disconnect();
    CLOG(LOG_INFO, "End operation\n");
    return 0;
}

extern "C" {

void ConfigureLibrary(LibraryConfiguration config)
{
    // Before the first operation the logger is not set up, so nothing is logged.
    if (log_is_init)
        CLOG(LOG_DEBUG, "config library:");
    main_config = config;
}

StringView RunOperationOnTerminal(StringView request)
{
    size_t size = 0;
    // Stops at the given size or at a zero byte, whichever comes first: "abc", a zero and "def"
    // with size 7 give "abc". Null data gives an empty text, which is not read past.
    while (request.data && size < request.size && request.data[size] != '\0')
        ++size;
    const std::string text(request.data ? request.data : "", size);
    // The text goes through mask_pan before logging. The first operation's request is not logged
    // here, because the logger is set up later, in init_operation.
    if (log_is_init)
        CLOG(LOG_INFO, "%s", mask_pan(text).c_str());
    // Set in advance: if process_transaction throws, the assignment below never happens and the
    // caller gets this error.
    operation_result_ = FAILURE_RESULT;
    // Parsing serves to reject invalid JSON and to find a name for the log; the terminal receives
    // the text itself.
    json_value* parsed = json_parse(text.data(), text.size());
    if (!parsed)
        return StringView{INVALID_REQUEST, sizeof INVALID_REQUEST};

    std::string method, operation;
    bool hasOperation = false;
    if (parsed->type == json_object) {
        for (unsigned i = 0; i < parsed->u.object.length; ++i) {
            const auto& m = parsed->u.object.values[i];
            const std::string key(m.name, m.name_length);
            if (key == "method" && m.value->type == json_string)
                method.assign(m.value->u.string.ptr, m.value->u.string.length);
            if (key == "params" && m.value->type == json_object)
                for (unsigned j = 0; j < m.value->u.object.length; ++j) {
                    const auto& p = m.value->u.object.values[j];
                    if (std::string(p.name, p.name_length) == "Operation" && p.value->type == json_string) {
                        operation.assign(p.value->u.string.ptr, p.value->u.string.length);
                        hasOperation = true;
                    }
                }
        }
    }
    json_value_free(parsed);
    // For example "Transaction - Purchase", or the method alone when params holds no Operation
    // string.
    std::string name = !hasOperation ? method : method + " - " + operation;
    if (name.size() > 49)
        name.resize(49);

    try {
        init_operation(name, text);
    } catch (const std::exception& e) {
        log_exception(e);
    }
    try {
        operation_result_ = process_transaction(main_config);
        end_operation();
    } catch (const std::exception& e) {
        log_exception(e);
        // Closes the line and the socket when the dialogue threw. If end_operation itself threw,
        // this is a second try, and the result already received is kept. The inner catch stops a
        // further standard exception from reaching the caller through the C interface.
        try {
            end_operation();
        } catch (const std::exception& again) {
            log_exception(again);
        }
    }
    return StringView{operation_result_.data(), operation_result_.size()};
}

} // extern "C"
