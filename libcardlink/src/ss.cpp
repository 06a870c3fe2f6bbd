// The five exported operations, the INI keys and the receipt helpers. The
// reply record is replaced by every operation and stays zeroed when the
// exchange failed. Card numbers are logged masked; receipt texts and relay
// data by length only.
#include "cardlink/cardlink.h"

#include "cardlink/flog.h"
#include "cardlink/korvel_packet.h"
#include "cardlink/sa_com.h"
#include "platform/bank_host.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iniparser.h>
#include <string>

using cardlink::KorvelPacket;

namespace {

// Turns an operation code into a KorvelPacket, runs it over the single link s_pl and copies the
// reply into the single record s_op_resp. initResources has to succeed first: it reads the INI
// file and opens the link, and without a link run reports error 5. Both exec functions take the
// same path: a new record, the fields for the code, run, and fill_result if the exchange gave no
// error. getResult lends that record out until the next operation or freeResources. The receipt
// helpers at the end use neither the link nor the record.
KorvelLink* s_pl = nullptr;
// Owned here: the record comes from new and goes with delete, the receipt inside it comes from
// malloc and goes with free.
OP_RESULT* s_op_resp = nullptr;
// Stays "0" unless the INI file gives an Id.
char s_TermId[32] = "0";

void free_result()
{
    if (s_op_resp)
        std::free(s_op_resp->receipt);
    delete s_op_resp;
    s_op_resp = nullptr;
}

void close_link()
{
    if (!s_pl)
        return;
    s_pl->FreeResources();
    delete s_pl;
    s_pl = nullptr;
}

void get_dt14(char* out, size_t size)
{
    const time_t now = std::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    // tm_year counts from 1900: for 2025 it is 125, 125 % 100 is 25, and the year prints as 2025.
    // The 14 digits need 15 bytes with the zero.
    std::snprintf(out, size, "%04d%02d%02d%02d%02d%02d", 2000 + lt.tm_year % 100, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// All but the first 6 and last 4 digits of a card number become '*'.
std::string masked_pan(const char* pan)
{
    std::string s(pan);
    int digits = 0;
    for (char c : s)
        digits += c >= '0' && c <= '9';
    int seen = 0;
    for (char& c : s) {
        if (c < '0' || c > '9')
            continue;
        ++seen;
        // For 16 digits the stars fall on digits 7 to 12; with ten or fewer no digit meets both
        // conditions. Spaces and other characters are neither counted nor changed.
        if (seen > 6 && seen <= digits - 4)
            c = '*';
    }
    return s;
}

void log_field(const char* dir, int number, const cardlink::SAField& f)
{
    switch (number) {
    case cardlink::F_PAN: outlog(1, "F_%02d %s '%s'", number, dir, masked_pan(f.GetChar()).c_str()); break;
    case cardlink::F_RECEIPT:
    case cardlink::F_DATA69:
    case cardlink::F_DATA70:
    case cardlink::F_BUNDLE: outlog(1, "F_%02d %s [%d bytes]", number, dir, f.GetLen()); break;
    default: outlog(1, "F_%02d %s '%s'", number, dir, f.GetChar()); break;
    }
}

void copy_text(char* dst, size_t size, const cardlink::SAField& f)
{
    // Cuts the text to size - 1 characters and closes it with a zero byte.
    std::snprintf(dst, size, "%s", f.GetChar());
}

void fill_result(const KorvelPacket& reply, OP_RESULT* r)
{
    // Visits the numbers 0 to 254 once each, so a record gets at most one receipt allocation.
    for (int i = 0; i < 255; ++i) {
        const cardlink::SAField& f = reply.GetField(static_cast<uint8_t>(i));
        if (!f.Present())
            continue;
        if (i != cardlink::F_RECEIPT)
            log_field("<-", i, f);
        switch (i) {
        case 6: copy_text(r->host_dt, sizeof r->host_dt, f); break;
        case 10: copy_text(r->pan, sizeof r->pan, f); break;
        case 11: copy_text(r->f11_text, sizeof r->f11_text, f); break;
        case 13: copy_text(r->auth_code, sizeof r->auth_code, f); break;
        case 14: copy_text(r->ref_num, sizeof r->ref_num, f); break;
        case 15: copy_text(r->host_rc, sizeof r->host_rc, f); break;
        case 19: copy_text(r->text_resp, sizeof r->text_resp, f); break;
        case 21: copy_text(r->dt, sizeof r->dt, f); break;
        case 23: copy_text(r->f23_text, sizeof r->f23_text, f); break;
        case 26: copy_text(r->f26_text, sizeof r->f26_text, f); break;
        case 27: copy_text(r->term_id, sizeof r->term_id, f); break;
        case 28: copy_text(r->f28_text, sizeof r->f28_text, f); break;
        case 39: r->status = f.GetInt(); break;
        case 86: copy_text(r->f86_text, sizeof r->f86_text, f); break;
        case 90:
            outlog(1, "F_90 <- [%d bytes]", f.GetLen());
            // One byte more than the field length, since the memcpy takes the zero after the text
            // along: a receipt of 200 bytes needs 201. If malloc fails, receipt stays null and the
            // other fields are still filled in.
            r->receipt = static_cast<char*>(std::malloc(static_cast<size_t>(f.GetLen()) + 1));
            if (r->receipt)
                std::memcpy(r->receipt, f.GetChar(), static_cast<size_t>(f.GetLen()) + 1);
            break;
        default: break;
        }
    }
}

// An optional text of OP_PARAMS: at most 16 characters, up to its zero byte.
void set_param_text(KorvelPacket& p, uint8_t number, const char* text)
{
    // The text may fill all 16 places without a zero byte, so strlen could run past it. "123456"
    // and a zero give n = 6; an empty text gives 0 and adds no field.
    const void* zero = std::memchr(text, 0, 16);
    const int n = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : 16;
    if (n > 0)
        p.SetCharField(number, text, n);
}

void set_money_fields(KorvelPacket& p, const OP_PARAMS* params, bool optional)
{
    // Without params the amount goes out as 0, and the optional part below is skipped.
    p.SetIntField(cardlink::F_AMOUNT, params ? params->amount : 0);
    p.SetIntField(cardlink::F_CURRENCY, 643);
    p.SetIntField(cardlink::F_F8, 3);
    if (!optional || !params)
        return;
    // Zero stands for not given: the field is left out rather than sent as 0.
    if (params->value1 != 0)
        p.SetIntField(cardlink::F_VALUE1, params->value1);
    set_param_text(p, cardlink::F_AUTH, params->auth_code);
    set_param_text(p, cardlink::F_RRN, params->ref_num);
    if (params->value34 != 0)
        p.SetIntField(cardlink::F_VALUE34, params->value34);
}

// Maps the caller's code to the operation field and, for user operations, to the command field as
// well. Codes 12 and 13 both send command 22; 13 differs by mode 1. False for an unknown code,
// which the caller turns into a failure before anything is sent.
bool fill_request(int code, const OP_PARAMS* params, KorvelPacket& p)
{
    switch (code) {
    case 1: set_money_fields(p, params, false); p.SetIntField(cardlink::F_OP, cardlink::OP_PAY); break;
    case 2: set_money_fields(p, params, true); p.SetIntField(cardlink::F_OP, cardlink::OP_REFUND); break;
    case 3: set_money_fields(p, params, true); p.SetIntField(cardlink::F_OP, cardlink::OP_CANCEL); break;
    case 4: p.SetIntField(cardlink::F_OP, cardlink::OP_RECONCILE); break;
    case 5: set_money_fields(p, params, true); p.SetIntField(cardlink::F_OP, cardlink::OP_AUTO_CANCEL); break;
    case 10: p.SetIntField(cardlink::F_OP, cardlink::OP_CHECK); break;
    case 11: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 20); break;
    case 12: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 22); break;
    case 13:
        p.SetIntField(cardlink::F_OP, cardlink::OP_USER);
        p.SetIntField(cardlink::F_MODE, 1);
        p.SetIntField(cardlink::F_CMD, 22);
        break;
    case 14: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 21); break;
    default: return false;
    }
    return true;
}

bool fill_add_request(int code, int mode, KorvelPacket& p)
{
    switch (code) {
    case 21:
        p.SetIntField(cardlink::F_OP, cardlink::OP_ADD);
        // Set here because execAddOperation, unlike execOperation, adds no common fields. The mode
        // argument counts for this code alone, and 0 leaves the field out.
        p.SetCharField(cardlink::F_TERM_ID, s_TermId);
        if (mode != 0)
            p.SetIntField(cardlink::F_MODE, mode);
        break;
    case 22: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 32); break;
    case 23: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 30); break;
    case 24: p.SetIntField(cardlink::F_OP, cardlink::OP_USER); p.SetIntField(cardlink::F_CMD, 31); break;
    default: return false;
    }
    return true;
}

// Expects a fresh s_op_resp from the caller, as fill_result writes into it without a null test. 1
// means that the exchange gave no error; what the reply says is in the record, for example in
// status.
int run(KorvelPacket& request)
{
    if (!s_pl) {
        outlog(0, "Error=%d %s", 5, KorvelLink::get_emsg(5));
        return 0;
    }
    for (int i = 0; i < 255; ++i)
        if (request.Has(static_cast<uint8_t>(i)))
            log_field("->", i, request.GetField(static_cast<uint8_t>(i)));
    KorvelPacket reply;
    s_pl->Exchange(&request, &reply, 0);
    if (s_pl->GetErrorCode() != 0) {
        outlog(0, "Error=%d %s", s_pl->GetErrorCode(), s_pl->GetErrorDescription());
        return 0;
    }
    fill_result(reply, s_op_resp);
    return 1;
}

} // namespace

extern "C" {

// dst is left as it was when the key is missing or empty, so callers put their default in it
// beforehand. A longer value is cut to size - 1 characters. Section and key are joined by a colon
// for the lookup, as in "Terminal:Host".
int iniparser_get_str(dictionary* d, const char* section, const char* key, char* dst, int size)
{
    const std::string name = std::string(section) + ":" + key;
    const char* v = iniparser_getstring(d, name.c_str(), nullptr);
    if (!v || !v[0] || size <= 0)
        return 0;
    std::snprintf(dst, static_cast<size_t>(size), "%s", v);
    outlog(2, " %s: '%s'", key, dst);
    return 1;
}

int iniparser_get_int(dictionary* d, const char* section, const char* key, int def)
{
    const std::string name = std::string(section) + ":" + key;
    const int v = iniparser_getint(d, name.c_str(), def);
    outlog(2, " %s: %d", key, v);
    return v;
}

double iniparser_get_double(dictionary* d, const char* section, const char* key, double def)
{
    const std::string name = std::string(section) + ":" + key;
    const double v = iniparser_getdouble(d, name.c_str(), def);
    outlog(2, " %s: %f", key, v);
    return v;
}

int initResources(const char* iniPath)
{
    // A link still open is closed first, its line with it.
    close_link();
    // A null path is handled like a file that cannot be read. The old link is gone by then, so a
    // failure here leaves no link at all.
    dictionary* d = iniPath ? iniparser_load(iniPath) : nullptr;
    if (!d) {
        outlog(0, "Cannot parse file: %s", iniPath ? iniPath : "");
        return 0;
    }
    outlog(2, "Terminal params:");
    char host[32] = "";
    char dev[32] = "0";
    iniparser_get_str(d, "Terminal", "Host", host, sizeof host);
    const int ipTimeout = iniparser_get_int(d, "Terminal", "IpTimeout", 2000);
    int baud = 115200;
    // Host decides the channel: when it is set, the device keys are not read.
    if (!host[0]) {
        iniparser_get_str(d, "Terminal", "DevName", dev, sizeof dev);
        baud = iniparser_get_int(d, "Terminal", "BaudRate", 115200);
    }
    // Back to "0", so that an Id from an earlier file does not live on when this one has none.
    std::snprintf(s_TermId, sizeof s_TermId, "0");
    iniparser_get_str(d, "Terminal", "Id", s_TermId, sizeof s_TermId);
    outlog(2, "---");
    // iniparser_getstring returns pointers into the dictionary, so this has to wait until the
    // values are copied.
    iniparser_freedict(d);

    // In place before the link opens, so the list is there when the terminal can first ask for a
    // connection.
    sa_tcp_set_allow(Platform_BankHostAllow([](const std::string& line) { outlog(0, "%s", line.c_str()); }));

    s_pl = new KorvelLink();
    if (host[0]) {
        unsigned port = 0;
        // "bank:9000" is split in place into "bank" and 9000; without a colon the port stays 0.
        if (char* colon = std::strchr(host, ':')) {
            *colon = 0;
            port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 10));
        }
        outlog(1, "host:%s:%u", host, port);
        s_pl->SetControlChannelParamIP(host, static_cast<int>(port), ipTimeout);
    } else {
        s_pl->SetControlChannelDevice(dev);
        s_pl->SetControlChannelParamRS232(0, baud, 8, 0, 0, 2);
    }
    if (!s_pl->InitResources() || s_pl->GetErrorCode() != 0) {
        // The error text is asked from the link, so it is logged before close_link deletes the
        // object.
        outlog(0, "Error=%d %s", s_pl->GetErrorCode(), s_pl->GetErrorDescription());
        close_link();
        outlog(1, "End");
        outlog(1, "%s", "");
        return 0;
    }
    return 1;
}

void freeResources()
{
    free_result();
    close_link();
}

int execOperation(int code, const OP_PARAMS* params)
{
    free_result();
    // Made before the code is checked, so after an unknown code getResult gives a zeroed record,
    // neither null nor the previous reply.
    s_op_resp = new OP_RESULT{};
    KorvelPacket request;
    if (!fill_request(code, params, request)) {
        outlog(0, "Unknown Operation=%d", code);
        return 0;
    }
    char dt[16];
    get_dt14(dt, sizeof dt);
    request.SetCharField(cardlink::F_DT, dt);
    request.SetIntField(cardlink::F_F26, 1);
    request.SetCharField(cardlink::F_TERM_ID, s_TermId);
    return run(request);
}

int execAddOperation(int code, int mode)
{
    free_result();
    s_op_resp = new OP_RESULT{};
    KorvelPacket request;
    if (!fill_add_request(code, mode, request)) {
        outlog(0, "Unknown Operation=%d", code);
        return 0;
    }
    return run(request);
}

// Null before the first operation and after freeResources. The caller must not free the record,
// nor use it or its receipt after the next operation has begun.
OP_RESULT* getResult() { return s_op_resp; }

int outChk(const char* path, const char* text, const char* separator, int flag)
{
    FILE* f = std::fopen(path, "a+b");
    if (!f) {
        outlog(1, "Error open file:'%s'", path);
        return 0;
    }
    const std::string t = text ? text : "";
    const std::string sep = separator ? separator : "";
    bool ok = true;
    auto put = [&](const std::string& s) {
        if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f) != s.size())
            ok = false;
    };
    // C leaves the starting position of an append stream open, so the seek makes ftell give the
    // file size. A separator goes in front if the file already holds something.
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) > 0)
        put(sep);
    // For "0xDF^^AAA~0xDA^^BBB~" first is 0, begin 6 and second 10, so copy1 takes 10 - 6 - 1 = 3
    // characters, "AAA", and copy2 starts at 16 as "BBB~". Text without the first marker adds no
    // copy.
    const size_t first = t.find("0xDF^^");
    if (first != std::string::npos) {
        const size_t begin = first + 6;
        // The search starts behind the first marker, so second is never below begin. If both are
        // equal, the test below keeps the unsigned subtraction from wrapping.
        const size_t second = t.find("0xDA^^", begin);
        std::string copy1, copy2;
        if (second != std::string::npos) {
            // The character before the second marker is dropped.
            copy1 = t.substr(begin, second > begin ? second - begin - 1 : 0);
            copy2 = t.substr(second + 6);
        } else {
            // With one marker the copy ends before the next tilde, or at the end of the text if
            // there is none.
            const size_t tilde = t.find('~', begin);
            copy1 = t.substr(begin, tilde == std::string::npos ? std::string::npos : tilde - begin);
        }
        put(copy1);
        if (flag)
            for (int i = 0; i < 5; ++i)
                put(" \r\n");
        put(sep);
        // "BBB~" becomes "BBB". pop_back on an empty string is undefined, hence the test.
        if (!copy2.empty())
            copy2.pop_back();
        put(copy2);
    }
    if (!ok)
        outlog(1, "Error write file:'%s'", path);
    std::fclose(f);
    return 1;
}

const char* get_gard_type(const char* text)
{
    // One buffer serves all calls: the next call overwrites the text, and the caller must not free
    // it. The result is never null; an empty string means no type was found.
    static char type[64];
    type[0] = 0;
    if (!text)
        return type;
    const char* mark = std::strstr(text, "0xDE^^");
    if (!mark)
        return type;
    const char* begin = mark + 6;
    const char* tilde = std::strchr(begin, '~');
    if (!tilde)
        return type;
    const size_t n = static_cast<size_t>(tilde - begin);
    // 63 characters and the zero fill the buffer; a longer type gives an empty string, not a cut
    // one.
    if (n >= 1 && n <= 63) {
        std::memcpy(type, begin, n);
        type[n] = 0;
    }
    return type;
}

} // extern "C"
