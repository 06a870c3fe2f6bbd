// The terminal leads the dialogue: it reports its states, hands over slip
// texts, asks whether to go on and uses the library as its bank-host relay,
// until its final message or the deadline (on the platform's ticks, so a
// clock set meanwhile cannot end it early).
#include "bankterm_internal.h"

#include "CLogHelper.h"
#include "json_generator.h"
#include "platform/bank_host.h"
#include "platform/ticks.h"

#include <arpa/inet.h>
#include <json-parser/json.h>
#include <netdb.h>
#include <stdexcept>
#include <cstring>

namespace {

// Keeps an absent member apart from one of the wrong type: callers mostly accept the first with a
// default value and ignore the message for the second.
enum class Got { missing, ok, wrong };

// Frees the JSON tree however a pass of the loop ends, be it continue, return or an exception.
// Pointers into the tree die with it, so text_of copies strings out.
struct Parsed {
    json_value* root = nullptr;
    ~Parsed()
    {
        if (root)
            json_value_free(root);
    }
};

// Accepts a null or non-object value and answers nullptr, so lookups can be made on `params`
// without first checking that it exists. With duplicate names the first one wins.
const json_value* member(const json_value* object, const char* name)
{
    if (!object || object->type != json_object)
        return nullptr;
    const size_t n = std::strlen(name);
    for (unsigned i = 0; i < object->u.object.length; ++i) {
        const auto& m = object->u.object.values[i];
        // The lengths are compared first because a JSON name can contain a NUL, which a plain C
        // string comparison would take for its end.
        if (m.name_length == n && std::memcmp(m.name, name, n) == 0)
            return m.value;
    }
    return nullptr;
}

Got text_of(const json_value* object, const char* name, std::string& out)
{
    // Cleared up front, so a missing or wrong member leaves an empty text and not the caller's
    // earlier value.
    out.clear();
    const json_value* v = member(object, name);
    if (!v)
        return Got::missing;
    if (v->type != json_string)
        return Got::wrong;
    out.assign(v->u.string.ptr, v->u.string.length);
    return Got::ok;
}

Got int_of(const json_value* object, const char* name, int64_t& out)
{
    out = 0;
    const json_value* v = member(object, name);
    if (!v)
        return Got::missing;
    // A number written with a fraction, such as 5.0, is parsed as a double and therefore counts as
    // wrong.
    if (v->type != json_integer)
        return Got::wrong;
    out = v->u.integer;
    return Got::ok;
}

// Needs a non-null v. Numbers and booleans count as non-empty whatever their value, so an "error"
// of 0 or false is still an error, while null, {}, [] and "" are not.
bool non_empty(const json_value* v)
{
    switch (v->type) {
    case json_object: return v->u.object.length > 0;
    case json_array: return v->u.array.length > 0;
    case json_string: return v->u.string.length > 0;
    case json_null:
    case json_none: return false;
    default: return true;
    }
}

const char* const SEPARATOR = "----------------------------------------------------";

// process_timeout is in seconds; it is widened to 64 bits before the multiplication so that the
// milliseconds cannot wrap at 32 bits.
uint32_t timeout_ticks() { return Platform_MsToTicks(static_cast<uint64_t>(process_timeout) * 1000u); }

// The signed difference stays right when the tick counter wraps. With deadline 0x10 and ticks at
// 0xFFFFFFF0 it is 32, so not passed; at tick 0x10 it is 0, so passed. This holds for timeouts
// below 2^31 ticks.
bool passed(uint32_t deadline) { return static_cast<int32_t>(deadline - Platform_Ticks()) <= 0; }

void deploy_log(const std::string& line) { CLOG(LOG_INFO, "%s", line.c_str()); }

std::string system_resolve(const std::string& host);

// Four groups of one to three digits joined by dots, the whole text (what
// ([0-9]{1,3}[.]){3}[0-9]{1,3} matches).
bool dotted_form(const std::string& text)
{
    size_t at = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0 && (at >= text.size() || text[at++] != '.'))
            return false;
        size_t digits = 0;
        // Stops after a fourth digit, which is enough for the check below to reject a group such
        // as "1234".
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            ++at;
            ++digits;
        }
        if (digits < 1 || digits > 3)
            return false;
    }
    return at == text.size();
}

// The dotted address of the host text, or "" when it has none (a dotted
// text that does not convert, a name that cannot be resolved).
std::string host_address(const std::string& host)
{
    in_addr a{};
    if (dotted_form(host))
        return ::inet_pton(AF_INET, host.c_str(), &a) == 1 ? host : std::string();
    return host.empty() ? std::string() : resolve_host(host);
}

std::string system_resolve(const std::string& host)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::string();
    // Only the first result is used. Its text is written to this local buffer, so the list can be
    // freed before returning.
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(res);
    return text;
}

// The name is resolved once, and the address that was checked is the one handed to ipc.connect.
// Passing the name on instead would allow a second lookup to give an address that was not checked.
bool connect_host(const std::string& host, int64_t port, int64_t timeout)
{
    const uint16_t p = static_cast<uint16_t>(port);
    const std::string address = host_address(host);
    CLOG(LOG_INFO, "Connect to host %s:%u (%s)", host.c_str(), static_cast<unsigned>(p),
         address.empty() ? "no address" : address.c_str());
    if (address.empty())
        return false;
    in_addr a{};
    ::inet_pton(AF_INET, address.c_str(), &a);
    // s_addr is passed in network byte order, as inet_pton stores it.
    if (!Platform_BankHostAllowed(a.s_addr, Platform_BankHostAllow(deploy_log))) {
        CLOG(LOG_INFO, "Host refused (local or own address): %s:%u", address.c_str(), static_cast<unsigned>(p));
        return false;
    }
    return ipc.connect(address, p, static_cast<uint32_t>(timeout)) == 0;
}

void reply(const std::string& text, bool logText = true) { pos.send(text, logText); }

} // namespace

// Replaceable lookup for host names. A substitute must return a dotted IPv4 address, or "" when
// the name has none.
std::string (*resolve_host)(const std::string& name) = system_resolve;

OperationStatuses get_status(const std::string& name)
{
    // The position in this list is cast to OperationStatuses, so the order must follow the enum:
    // "Aborted" gives 8. A new name also needs the loop bound of 13 raised.
    static const char* const names[] = {"Operation Started", "Currency Selection", "Amount Input",
                                        "Payment Method Selection", "Cardholder Verification", "Connection",
                                        "Request", "Response", "Aborted", "Failed", "Succeed", "Timeout",
                                        "Operation Finished"};
    for (int i = 0; i < 13; ++i)
        if (name == names[i])
            return static_cast<OperationStatuses>(i);
    return UNKNOWN_STATUS;
}

// Masks digit runs of 13 to 19 and keeps their first six and last four: 4111111111111111 becomes
// 411111******1111. Runs of 12 or of 20 digits stay as they are.
std::string mask_pan(const std::string& text)
{
    std::string out = text;
    size_t i = 0;
    while (i < out.size()) {
        if (out[i] < '0' || out[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9')
            ++j;
        // The lower bound also keeps j - 4 beyond i + 6; a run of 13 gets three stars.
        if (j - i >= 13 && j - i <= 19)
            for (size_t k = i + 6; k < j - 4; ++k)
                out[k] = '*';
        i = j;
    }
    return out;
}

// Handles one message per pass and returns the terminal's closing message exactly as received, or
// TIMEOUT_RESULT. Callbacks run on this thread between receiving a message and answering it, so a
// slow one delays the reply.
std::string process_transaction(LibraryConfiguration config)
{
    uint32_t deadline = Platform_Ticks() + timeout_ticks();
    for (;;) {
        if (passed(deadline))
            break;
        const std::string message = pos.recieve();
        // An empty read goes back to the deadline check and does not extend the deadline.
        if (message.empty())
            continue;
        // Each non-empty message restarts the time allowed, even one that is ignored later, so the
        // limit is on silence and not on the length of the whole dialogue.
        deadline = Platform_Ticks() + timeout_ticks();
        CLOG(LOG_DEBUG, "Recive from terminal:%zu", message.size());

        // The terminal's texts may end with their NUL.
        size_t length = message.size();
        // Only the parser's length shrinks; `message` keeps its NULs for the caller.
        while (length > 0 && message[length - 1] == '\0')
            --length;
        Parsed parsed;
        // Gives null for malformed text. The lookup of "method" tolerates that, and the root check
        // below then skips the message.
        parsed.root = json_parse(message.data(), length);
        const json_value* root = parsed.root;
        std::string method, id, result;
        const Got gotMethod = text_of(root, "method", method);
        if (gotMethod != Got::ok || method != "SendData")  // host data are logged by length only
            CLOG(LOG_DEBUG, "%s", mask_pan(message).c_str());
        if (!root || root->type != json_object) {
            CLOG(LOG_DEBUG, "%s", SEPARATOR);
            continue;
        }

        // Checked before "result", so a message carrying both a real error and "OK" is logged as
        // an error. An error of null or {} lets the message through.
        const json_value* error = member(root, "error");
        if (error && non_empty(error)) {
            int64_t code = 0;
            std::string text;
            // The outcome is not checked: an error without a usable code is logged with code 0.
            int_of(error, "code", code);
            text_of(error, "message", text);
            CLOG(LOG_ERROR, "Error from terminal: {code:%lld, message:%s}", static_cast<long long>(code),
                 mask_pan(text).c_str());
            return message;
        }
        // Ends the dialogue without a reply.
        if (text_of(root, "result", result) == Got::ok && result == "OK") {
            CLOG(LOG_INFO, "get result:%s", "OK");
            return message;
        }
        const json_value* params = member(root, "params");
        // Wrong-typed members are not guessed at: the message is ignored.
        const bool idOk = text_of(root, "id", id) == Got::ok;
        // The id must be a string, because the replies echo it as one. A request with a numeric id
        // gets no answer.
        if (gotMethod != Got::ok || method.empty() || !idOk) {
            CLOG(LOG_DEBUG, "%s", SEPARATOR);
            continue;
        }
        // The final message is acknowledged before it is returned to the caller.
        if (method == "Result" || method == "ReconciliationResult") {
            CLOG(LOG_INFO, "%s: %s", method.c_str(), mask_pan(message).c_str());
            reply(generate_success_json(id));
            pos.bt_wait();
            return message;
        }
        // Absent params are allowed here and leave each member at its default. Params of another
        // type make the method tests below fail, so the message ends in the last branch and is
        // ignored.
        const bool paramsObject = !params || params->type == json_object;
        bool ignored = false;
        if (method == "Status" && paramsObject) {
            std::string status;
            // A missing status is still reported: the empty name gives UNKNOWN_STATUS.
            if (text_of(params, "Status", status) == Got::wrong) {
                ignored = true;
            } else {
                if (config.statusHandler)
                    config.statusHandler(get_status(status));
                reply(generate_success_json(id));
            }
        } else if (method == "Print") {
            std::string slip;
            // Here params is the slip text itself, not an object. Without params an empty slip
            // goes to the callback and is acknowledged.
            if (params && params->type != json_string) {
                ignored = true;
            } else {
                if (params)
                    slip.assign(params->u.string.ptr, params->u.string.length);
                if (config.printFunction) {
                    // The view handed to the callback points into this local string, so a callback
                    // must copy whatever it wants to keep.
                    const std::string copy = slip;
                    config.printFunction(StringView{copy.c_str(), copy.size()});
                }
                reply(generate_success_json(id));
            }
        } else if (method == "Connect" && paramsObject) {
            int64_t timeout = 0, port = 0;
            std::string host;
            // A missing Host stays empty, has no address and so ends in the failure branch below.
            if (int_of(params, "Timeout", timeout) == Got::wrong || text_of(params, "Host", host) == Got::wrong ||
                int_of(params, "Port", port) == Got::wrong) {
                ignored = true;
            } else if (!connect_host(host, port, timeout)) {
                reply(generate_error_json(id));
                // Leaves the for loop: a failed connection ends the dialogue with TIMEOUT_RESULT,
                // whereas after a failed send or receive it goes on.
                break;
            } else {
                reply(generate_success_json(id));
                CLOG(LOG_DEBUG, "%s", SEPARATOR);
            }
        } else if (method == "Disconnect") {
            CLOG(LOG_INFO, "Disconnect:");
            // The result is ignored, so the terminal gets a success reply even when no connection
            // was open.
            ipc.disconnect();
            Platform_SleepTicks(2);
            reply(generate_success_json(id));
        } else if (method == "SendData" && paramsObject) {
            std::string data;
            int64_t timeout = 0;
            const Got gotData = text_of(params, "Data", data);
            // Missing data raises an exception that leaves this function, unlike wrong-typed data,
            // which is only ignored.
            if (gotData == Got::missing)
                throw std::runtime_error("SendData without Data");
            if (gotData == Got::wrong || int_of(params, "Timeout", timeout) == Got::wrong) {
                ignored = true;
            } else {
                CLOG(LOG_DEBUG, "SendData:");
                CLOG(LOG_DEBUG, "%zu bytes of base64", data.size());
                // Only a negative result is a failure; empty data gives 0 and is answered with
                // success.
                if (ipc.sendToHost(data, static_cast<uint32_t>(timeout)) < 0) {
                    reply(generate_error_json(id));
                } else {
                    reply(generate_success_json(id));
                    CLOG(LOG_DEBUG, "%s", SEPARATOR);
                }
            }
        } else if (method == "ReceiveData" && paramsObject) {
            int64_t bytes = 0, timeout = 0;
            if (int_of(params, "Bytes", bytes) == Got::wrong || int_of(params, "Timeout", timeout) == Got::wrong) {
                ignored = true;
            } else {
                CLOG(LOG_DEBUG, "ReciveData:");
                // The range is checked on the 64-bit value before it is narrowed to int. A count
                // outside 1 to RECEIVE_BYTES_CAP reads nothing and gets the error reply, just like
                // a failed read.
                const std::string data = bytes < 1 || bytes > RECEIVE_BYTES_CAP
                                             ? std::string()
                                             : ipc.recvFromHost(static_cast<int>(bytes), static_cast<uint32_t>(timeout));
                if (data.empty()) {
                    reply(generate_error_json(id));
                } else {
                    CLOG(LOG_DEBUG, "ReciveData: %zu bytes of base64", data.size());
                    // Passes false for logText, since this reply carries the host's data; the log
                    // gets the length only.
                    reply(generate_data_json(id, data), false);
                    CLOG(LOG_DEBUG, "%s", SEPARATOR);
                }
            }
        } else if (method == "ContinueTransaction") {
            // Without a callback the answer is to continue.
            const bool go = config.continueTransaction ? config.continueTransaction() : true;
            reply(go ? generate_continue_json(id) : generate_break_json(id));
            CLOG(LOG_DEBUG, "%s", SEPARATOR);
        } else {
            // Unknown methods come here too. An ignored message gets no reply, only a separator in
            // the log.
            ignored = true;
        }
        if (ignored)
            CLOG(LOG_DEBUG, "%s", SEPARATOR);
    }
    // Reached when the deadline passes or when a connection attempt fails.
    CLOG(LOG_INFO, "end process");
    return TIMEOUT_RESULT;
}
