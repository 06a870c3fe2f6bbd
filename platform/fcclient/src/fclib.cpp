#include "fcclient/fclib.h"

#include "fcclient/codepage.h"
#include "fcclient/frame.h"
#include "fcclient/texts.h"
#include "link.h"
#include "platform/root.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fcclient {
namespace {

const char kDefaultPassword[] = "TOVK";

struct Link {
    std::mutex exchange;  // one request and its reply at a time
    Connection conn;
    // Settings below are written by the setters and read under `exchange`.
    std::mutex settings;
    std::string ip = "127.0.0.1";
    int port = 50003;
    std::string password = kDefaultPassword;
    Country country = COUNTRY_RUSSIA;
    int debug = 0;
    bool addressChanged = false;
    int connectMs = 3000;
    int replyMs = 30000;
    FcErrorLookup lookup = nullptr;
    // Packet mode of the open document: the core withholds the success
    // replies of its packet commands, so they are sent without waiting and
    // their error replies are collected before each later send.
    struct Sent {
        uint8_t id;
        uint8_t code;
    };
    bool packet = false;
    std::vector<Sent> owed;
    uint8_t packetError = 0;  // the packet's first refusal
    bool packetErrorTold = false;
    // Recovery (libSetLinkRecovery): the start of work owed before the next
    // command, and why; whether a connection was ever open.
    bool recovery = false;
    FcRestartObserver observer = nullptr;
    int startOwed = 0;
    bool everOpen = false;
};

// Commands whose success reply the core withholds in packet mode.
bool isPacketCode(uint8_t code)
{
    switch (code) {
    case 0x24: case 0x40: case 0x41: case 0x42: case 0x44: case 0x45:
    case 0x47: case 0x48: case 0x49: case 0x52: case 0x57: case 0x64:
        return true;
    default:
        return false;
    }
}

void leavePacket(Link& l)
{
    l.packet = false;
    l.owed.clear();
    l.packetError = 0;
    l.packetErrorTold = false;
}

// A reply to a packet command sent earlier: its error (the first one counts)
// is kept, a success reply (a fake core may send one) is dropped.
bool absorbOwed(Link& l, const Reply& r)
{
    for (auto it = l.owed.begin(); it != l.owed.end(); ++it) {
        if (it->id == r.id && it->code == r.code) {
            if (r.error && !l.packetError)
                l.packetError = r.error;
            l.owed.erase(it);
            return true;
        }
    }
    return false;
}

void collectOwed(Link& l)
{
    if (l.owed.empty())
        return;
    std::vector<Reply> arrived;
    l.conn.collect(arrived, 50);
    for (const Reply& r : arrived)
        absorbOwed(l, r);
}

Link& L()
{
    static Link link;
    return link;
}

// The frame's data for the trace: FS as '|', other control bytes in hex.
std::string printable(const std::string& data)
{
    std::string out;
    for (char c : data) {
        auto b = static_cast<uint8_t>(c);
        if (b == FS) {
            out.push_back('|');
        } else if (b < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Reading or writing setting 20 carries the password itself.
bool carriesPassword(uint8_t code, const std::string& data)
{
    return (code == 0x11 || code == 0x12) && data.compare(0, 3, "20\x1C") == 0;
}

// The report password of the Belarusian report by dates (0xCE), its fourth
// field, shown as stars.
std::string maskReportPassword(const std::string& data)
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        start = data.find(static_cast<char>(FS), start);
        if (start == std::string::npos)
            return data;
        ++start;
    }
    const size_t end = data.find(static_cast<char>(FS), start);
    return data.substr(0, start) + "****" + (end == std::string::npos ? std::string() : data.substr(end));
}

// The password is never shown: the trace carries stars in its place.
void traceRequest(uint8_t id, uint8_t code, const std::string& data)
{
    const std::string shown = carriesPassword(code, data) ? "20|****"
                              : code == 0xCE               ? printable(maskReportPassword(data))
                                                           : printable(data);
    std::printf("fcclient >> [****] id %c %02X %s: %s\n", id, code, CommandText(code), shown.c_str());
    std::fflush(stdout);
}

void traceReply(const Reply& r, bool secret)
{
    std::printf("fcclient << id %c %02X error %02X %s: %s\n", r.id, r.code, r.error,
                r.error ? ErrorText(r.error) : "OK", secret ? "****" : printable(r.data).c_str());
    std::fflush(stdout);
}

void traceFailure(uint8_t code, int linkCode)
{
    std::printf("fcclient !! %02X %s: link failure %d\n", code, CommandText(code), linkCode);
    std::fflush(stdout);
}

int linkCode(Connection::Failure f)
{
    switch (f) {
    case Connection::Failure::NotOpen: return FCCLIENT_ERR_NO_CONNECTION;
    case Connection::Failure::Send: return FCCLIENT_ERR_SEND;
    case Connection::Failure::Timeout: return FCCLIENT_ERR_TIMEOUT;
    case Connection::Failure::Closed: return FCCLIENT_ERR_CLOSED;
    case Connection::Failure::BadFrame: return FCCLIENT_ERR_BAD_FRAME;
    case Connection::Failure::WrongId: return FCCLIENT_ERR_WRONG_ID;
    case Connection::Failure::WrongCode: return FCCLIENT_ERR_WRONG_CODE;
    case Connection::Failure::None: break;
    }
    return FCCLIENT_ERR_BAD_FRAME;
}

int ensureConnectedLocked(Link& l)
{
    bool moved;
    {
        std::lock_guard<std::mutex> g(l.settings);
        moved = l.addressChanged;
        l.addressChanged = false;
    }
    // A new address, or a peer that went away, means a new connection.
    if (l.conn.isOpen() && (moved || l.conn.peerClosed()))
        l.conn.close();
    if (l.conn.isOpen())
        return 0;
    std::string ip;
    int port, connectMs;
    {
        std::lock_guard<std::mutex> g(l.settings);
        ip = l.ip;
        port = l.port;
        connectMs = l.connectMs;
    }
    if (port <= 0 || port > 65535 || !l.conn.connect(ip, static_cast<uint16_t>(port), connectMs))
        return FCCLIENT_ERR_NO_CONNECTION;
    // A new connection may reach a core that started again meanwhile.
    if (l.recovery && l.everOpen && !l.startOwed)
        l.startOwed = FCCLIENT_RESTART_LINK;
    l.everOpen = true;
    if (l.recovery)
        leavePacket(l);  // what a packet owed went with the old connection
    return 0;
}

// The start command's fields: the register's date and time.
std::vector<std::string> startFields()
{
    time_t now = Platform_Time();
    struct tm t;
    localtime_r(&now, &t);
    char date[16], tim[16];
    std::strftime(date, sizeof date, "%d%m%y", &t);
    std::strftime(tim, sizeof tim, "%H%M%S", &t);
    return {date, tim};
}

std::string sanitize(std::string text)
{
    for (char& c : text)
        if (c == static_cast<char>(STX) || c == static_cast<char>(ETX) || c == static_cast<char>(FS))
            c = ' ';
    return text;
}

}  // namespace

// Shared with the document calls (link.h).

// The reply's field `n`, or null when it has none.
const std::string* field(const Reply& r, size_t n)
{
    return n < r.fields.size() ? &r.fields[n] : nullptr;
}

// Runs one command with text fields; 0 or the core's error or a link code.
int run(uint8_t code, const std::vector<std::string>& fields, Reply& reply)
{
    int rc = link::exchangeFields(code, fields, reply);
    return rc ? rc : reply.error;
}

int run(uint8_t code, const std::vector<std::string>& fields)
{
    Reply reply;
    return run(code, fields, reply);
}

// A terminated copy of `value` into the caller's buffer, refused when it does not fit.
int copyOut(const std::string& value, char* buf, size_t size)
{
    if (!buf || size == 0)
        return FCCLIENT_ERR_OVERFLOW;
    if (value.size() + 1 > size) {
        buf[0] = '\0';
        return FCCLIENT_ERR_OVERFLOW;
    }
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    return 0;
}

namespace {

bool lookupError(int code, std::string& text, int& level)
{
    FcErrorLookup lookup;
    int country;
    {
        std::lock_guard<std::mutex> g(L().settings);
        lookup = L().lookup;
        country = L().country;
    }
    return lookup && lookup(country, code, text, level);
}

}  // namespace

namespace {

// A failed exchange: the core may be gone and come back without its start.
void markLost(Link& l)
{
    if (l.recovery && !l.startOwed)
        l.startOwed = FCCLIENT_RESTART_LINK;
}

// The owed start of work, under the exchange lock: 0, or the link code that
// ends the caller's command before it is sent. The start's own refusal does
// not stop the command: the core tells its own answer to it.
int sendOwedStart(Link& l, int debug, int replyMs)
{
    const std::vector<std::string> fields = startFields();
    const std::string data = joinFields(fields);
    if (debug)
        traceRequest(l.conn.nextId(), 0x10, data);
    Reply start;
    if (!l.conn.commandRaw(0x10, data, start, replyMs, true)) {
        const int rc = linkCode(l.conn.lastFailure());
        l.conn.close();
        leavePacket(l);
        if (debug)
            traceFailure(0x10, rc);
        return rc;
    }
    if (debug)
        traceReply(start, false);
    const int reason = l.startOwed;
    l.startOwed = 0;
    FcRestartObserver observer;
    {
        std::lock_guard<std::mutex> g(l.settings);
        observer = l.observer;
    }
    if (observer)
        observer(reason, start.error);
    return 0;
}

}  // namespace

namespace link {

int ensureConnected()
{
    Link& l = L();
    std::lock_guard<std::mutex> g(l.exchange);
    return ensureConnectedLocked(l);
}

int exchange(uint8_t code, const std::string& data, Reply& reply, bool expectReply)
{
    Link& l = L();
    std::lock_guard<std::mutex> g(l.exchange);
    int debug, replyMs;
    {
        std::lock_guard<std::mutex> s(l.settings);
        l.conn.setPassword(l.password);
        debug = l.debug;
        replyMs = l.replyMs;
    }
    if (int rc = ensureConnectedLocked(l)) {
        markLost(l);
        if (debug)
            traceFailure(code, rc);
        return rc;
    }
    if (l.recovery && l.startOwed && code != 0x10) {
        if (int rc = sendOwedStart(l, debug, replyMs))
            return rc;
    }
    if (l.packet) {
        collectOwed(l);
        if (isPacketCode(code)) {
            // A refusal already in fails this call; it is told once.
            if (l.packetError && !l.packetErrorTold) {
                l.packetErrorTold = true;
                reply = Reply();
                reply.code = code;
                reply.error = l.packetError;
                if (debug)
                    traceReply(reply, false);
                return 0;
            }
            if (debug)
                traceRequest(l.conn.nextId(), code, data);
            uint8_t id = 0;
            if (!l.conn.sendOnly(code, data, id)) {
                int rc = linkCode(l.conn.lastFailure());
                l.conn.close();
                leavePacket(l);
                markLost(l);
                if (debug)
                    traceFailure(code, rc);
                return rc;
            }
            l.owed.push_back({id, code});
            reply = Reply();
            reply.id = id;
            reply.code = code;
            return 0;
        }
    }
    if (debug)
        traceRequest(l.conn.nextId(), code, data);
    bool ok;
    if (!l.owed.empty() && expectReply)
        ok = l.conn.commandAmid(code, data, reply, replyMs, [&l](const Reply& r) { return absorbOwed(l, r); });
    else
        ok = l.conn.commandRaw(code, data, reply, replyMs, expectReply);
    if (!ok) {
        int rc = linkCode(l.conn.lastFailure());
        // Whatever the peer sends late belongs to no later command.
        l.conn.close();
        leavePacket(l);
        markLost(l);
        if (debug)
            traceFailure(code, rc);
        return rc;
    }
    if (debug && expectReply)
        traceReply(reply, carriesPassword(code, data));
    if (code == 0x10)
        l.startOwed = 0;
    else if (l.recovery && expectReply && reply.error == 0x01 && !l.startOwed)
        l.startOwed = FCCLIENT_RESTART_ANSWER;
    if (code == 0x30) {
        leavePacket(l);
        // Mode bit 4 of the open enters packet mode.
        l.packet = reply.error == 0 && (std::atoi(data.c_str()) & 0x10) != 0;
    } else if (code == 0x31 || code == 0x32) {
        // The close's own reply comes after every reply owed before it: a
        // refusal of the packet fails the close, whatever the close answered.
        if (code == 0x31 && l.packet && l.packetError && (reply.error == 0 || reply.error == 1))
            reply.error = l.packetError;
        leavePacket(l);
    }
    return 0;
}

int sendBare(const std::string& bytes)
{
    Link& l = L();
    std::lock_guard<std::mutex> g(l.exchange);
    if (int rc = ensureConnectedLocked(l))
        return rc;
    if (!l.conn.sendRaw(bytes)) {
        l.conn.close();
        leavePacket(l);
        return FCCLIENT_ERR_SEND;
    }
    return 0;
}

int exchangeFields(uint8_t code, const std::vector<std::string>& fields, Reply& reply)
{
    std::vector<std::string> clean;
    clean.reserve(fields.size());
    for (const std::string& f : fields)
        clean.push_back(sanitize(f));
    return exchange(code, joinFields(clean), reply);
}

}  // namespace link
}  // namespace fcclient

using fcclient::Reply;

void libSetErrorLookup(FcErrorLookup lookup)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().lookup = lookup;
}

void libSetTimeouts(int connectMs, int replyMs)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().connectMs = std::max(1, connectMs);
    fcclient::L().replyMs = std::max(1, replyMs);
}

void setDebugLevel(int level)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().debug = level ? 1 : 0;
}

void libSetIP(const char* ip)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    const std::string next = ip ? ip : "";
    fcclient::L().addressChanged |= next != fcclient::L().ip;
    fcclient::L().ip = next;
}

void libSetPort(int port)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().addressChanged |= port != fcclient::L().port;
    fcclient::L().port = port;
}

std::string libPasswordFile()
{
    return Platform_Path("/Varno/fcclient.conf");
}

int libSetPasswd(Country country)
{
    const std::string path = libPasswordFile();
    std::string password = fcclient::kDefaultPassword;
    int rc = 0;
    std::ifstream in(path);
    if (in) {
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "password=";
            if (line.compare(0, key.size(), key) == 0) {
                std::string value = line.substr(key.size());
                // The frame's password field is four printable bytes.
                bool ok = value.size() == 4 &&
                          std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
                if (ok)
                    password = value;
            }
        }
    } else {
        ::mkdir(Platform_Path("/Varno").c_str(), 0755);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string text = std::string("password=") + fcclient::kDefaultPassword + "\n";
            rc = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
            ::close(fd);
        } else if (errno != EEXIST) {
            rc = 1;
        }
    }
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().password = password;
    (void)country;  // one password setting for either country
    return rc;
}

void libSetErrors(Country country)
{
    std::lock_guard<std::mutex> g(fcclient::L().settings);
    fcclient::L().country = country;
}

int commandStart()
{
    Reply r;
    return fcclient::run(0x10, fcclient::startFields(), r);
}

void libSetLinkRecovery(bool on, FcRestartObserver observer)
{
    fcclient::Link& l = fcclient::L();
    std::lock_guard<std::mutex> g(l.exchange);
    l.recovery = on;
    l.startOwed = 0;
    std::lock_guard<std::mutex> s(l.settings);
    l.observer = on ? observer : nullptr;
}

int libIsErrorCritical(int code, FB_OPERATION_CRITICAL_LEVEL level, std::string& message)
{
    std::string text;
    int tableLevel = 0;
    if (!fcclient::lookupError(code, text, tableLevel)) {
        char buf[200];
        libFormatMessage(code, buf);
        message = buf;
        return 1;
    }
    message = text;
    return tableLevel >= static_cast<int>(level) ? 1 : 0;
}

void libFormatMessage(int code, char* buf)
{
    if (!buf)
        return;
    std::string text;
    int level = 0;
    if (!fcclient::lookupError(code, text, level))
        text = fcclient::toCp866(code >= 0 && code <= 0xFF ? fcclient::ErrorText(static_cast<uint8_t>(code))
                                                             : fcclient::ErrorText(0xFF));
    std::snprintf(buf, 200, "%s", text.c_str());
}

int libGetExErrorInfo(int request, ExErrorInfo& info)
{
    Reply r;
    int rc = fcclient::run(0x06, {std::to_string(request)}, r);
    if (rc)
        return rc;
    const std::string* code = fcclient::field(r, 1);
    if (!code)
        return FCCLIENT_ERR_NO_VALUE;
    info.code = std::atoi(code->c_str());
    const std::string* text = fcclient::field(r, 2);
    info.text = text ? text->substr(0, 256) : std::string();
    return 0;
}

int libRestartKKT()
{
    Reply r;
    return fcclient::link::exchange(0x9C, std::string(), r, false);
}

int getStatusFlags(int& fatal, int& status, int& docState)
{
    Reply r;
    int rc = fcclient::run(0x00, {}, r);
    if (rc)
        return rc;
    if (r.fields.size() < 3)
        return FCCLIENT_ERR_NO_VALUE;
    fatal = std::atoi(r.fields[0].c_str());
    status = std::atoi(r.fields[1].c_str());
    docState = std::atoi(r.fields[2].c_str());
    return 0;
}

int getPrinterStatus(int& status)
{
    Reply r;
    int rc = fcclient::run(0x04, {}, r);
    if (rc)
        return rc;
    const std::string* v = fcclient::field(r, 0);
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    status = std::atoi(v->c_str());
    return 0;
}

int getStrFromSettingsTable(std::string& result, int table, int index, uint16_t)
{
    Reply r;
    int rc = fcclient::run(0x11, {std::to_string(table), std::to_string(index)}, r);
    if (rc)
        return rc;
    const std::string* v = fcclient::field(r, 0);
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    result = *v;
    return 0;
}

int getIntFromSettingsTable(int& result, int table, int index, uint16_t arg)
{
    std::string text;
    int rc = getStrFromSettingsTable(text, table, index, arg);
    if (rc == 0)
        result = std::atoi(text.c_str());
    return rc;
}

int libWriteSettingsTable(int table, int index, const char* text)
{
    Reply r;
    return fcclient::run(0x12, {std::to_string(table), std::to_string(index), text ? text : ""}, r);
}

int libWriteSettingsTable(int table, int index, unsigned char value)
{
    return libWriteSettingsTable(table, index, std::to_string(value).c_str());
}

int getKKTInfoNum(int request, int field, char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    int rc = fcclient::run(0x02, {std::to_string(request)}, r);
    if (rc)
        return rc;
    const std::string* v = field >= 0 ? fcclient::field(r, static_cast<size_t>(field)) : nullptr;
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    return fcclient::copyOut(*v, buf, size);
}

int getKKTInfo(int request, char* buf, size_t size)
{
    return getKKTInfoNum(request, 1, buf, size);
}

int getStrFromInfoFN(int request, int field, std::string& result)
{
    Reply r;
    int rc = fcclient::run(0x78, {std::to_string(request)}, r);
    if (rc)
        return rc;
    const std::string* v = field >= 0 ? fcclient::field(r, static_cast<size_t>(field)) : nullptr;
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    result = *v;
    return 0;
}

int getIntFromInfoFN(int request, int field, int& result)
{
    std::string text;
    int rc = getStrFromInfoFN(request, field, text);
    if (rc == 0)
        result = std::atoi(text.c_str());
    return rc;
}
