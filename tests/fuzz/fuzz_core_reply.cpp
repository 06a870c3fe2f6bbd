// Fuzzes the client library's readers of the fiscal core's replies: each
// library call is answered by a stand-in core on a loopback socket with the
// reply frames the input gives, so that the call's decoding of the fields
// (numbers, money, texts into the caller's buffers, documents in pieces, the
// open document's packet mode) meets any reply.
// Input: calls of [call][reply count]{[damage][error][length][data]}...; the
// stand-in wraps each reply into a frame echoing the request's identifier
// and code (damage 1 spoils the checksum, 2 the identifier, 3 the code);
// past the given replies it refuses with error 01. Every call must end with
// 0, a core error (1-255) or a link code, and leave every buffer terminated
// within its size.
#include "fuzz_root.h"

#include "fcclient/doclib.h"
#include "fcclient/fclib.h"
#include "fcclient/frame.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fcclient;

struct Planned {
    uint8_t damage = 0;
    uint8_t error = 1;
    std::string data;
};

std::mutex g_lock;
std::deque<Planned> g_replies;

const char kHex[] = "0123456789ABCDEF";

std::string frame(uint8_t id, uint8_t code, const Planned& p)
{
    std::string f(1, static_cast<char>(STX));
    f.push_back(static_cast<char>(p.damage == 2 ? id + 1 : id));
    const uint8_t c = p.damage == 3 ? static_cast<uint8_t>(code + 1) : code;
    f += {kHex[c >> 4], kHex[c & 15], kHex[p.error >> 4], kHex[p.error & 15]};
    f += p.data;
    f.push_back(static_cast<char>(ETX));
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i)
        x ^= static_cast<uint8_t>(f[i]);
    if (p.damage == 1)
        x ^= 0x5A;
    f += {kHex[x >> 4], kHex[x & 15]};
    return f;
}

// One connection of the stand-in: every whole request frame (STX, password,
// identifier, code, data, ETX, checksum) gets the next planned reply.
void serve(int fd)
{
    std::string in;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        for (;;) {
            const size_t stx = in.find(static_cast<char>(STX));
            if (stx == std::string::npos) {
                in.clear();
                break;
            }
            const size_t etx = in.find(static_cast<char>(ETX), stx);
            if (etx == std::string::npos || in.size() < etx + 3)
                break;
            const std::string request = in.substr(stx, etx + 3 - stx);
            in.erase(0, etx + 3);
            if (request.size() < 9)
                continue;
            const uint8_t id = static_cast<uint8_t>(request[5]);
            const uint8_t code = static_cast<uint8_t>(hexValue(request[6]) * 16 + hexValue(request[7]));
            Planned p;
            {
                std::lock_guard<std::mutex> g(g_lock);
                if (!g_replies.empty()) {
                    p = g_replies.front();
                    g_replies.pop_front();
                }
            }
            const std::string out = frame(id, code, p);
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
                break;
        }
    }
    ::close(fd);
}

int g_port = 0;

void standIn(int listener)
{
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0)
            serve(fd);
    }
}

bool isResult(int rc)
{
    return (rc >= 0 && rc <= 255) || (rc >= FCCLIENT_ERR_SEND && rc <= FCCLIENT_ERR_NO_VALUE) ||
           rc == FCCLIENT_ERR_OVERFLOW || rc == FCCLIENT_ERR_NO_CONNECTION || rc == FCCLIENT_DOC_END;
}

// A text written into a caller's buffer of `size` bytes is terminated in it.
void terminated(const char* buf, size_t size)
{
    if (!std::memchr(buf, 0, size))
        std::abort();
}

template <size_t N>
int text(int (*call)(char*, size_t))
{
    char buf[N];
    std::memset(buf, 'x', N);
    const int rc = call(buf, N);
    terminated(buf, N);
    return rc;
}

const std::vector<std::function<int()>>& calls()
{
    static const std::vector<std::function<int()>> all = {
        [] { int a, b, c; return getStatusFlags(a, b, c); },
        [] { int s = 0; return getPrinterStatus(s); },
        [] { int v = 0; return getIntFromSettingsTable(v, 1, 0, 0); },
        [] { std::string s; return getStrFromSettingsTable(s, 2, 0, 0); },
        [] { char b[16]; const int rc = getKKTInfo(1, b, sizeof b); terminated(b, sizeof b); return rc; },
        [] { char b[16]; const int rc = getKKTInfoNum(2, 1, b, sizeof b); terminated(b, sizeof b); return rc; },
        [] { int v = 0; return getIntFromInfoFN(2, 1, v); },
        [] { std::string s; return getStrFromInfoFN(1, 0, s); },
        [] {
            ExErrorInfo e;
            const int rc = libGetExErrorInfo(1, e);
            if (e.text.size() > 256)
                std::abort();
            return rc;
        },
        [] { unsigned long long n = 0; return libGetCounters_CurShiftNum(n); },
        [] { unsigned long long n = 0; return libGetCounters_NextRecNum(n); },
        [] { OPERATION<double> s; return libGetCounters_SaleSumByPay(s); },
        [] { OPERATION<unsigned long long> s; return libGetCounters_SaleCntByPay(s); },
        [] { OPERATION<double> s; return libGetCounters_RetSaleSumByPay(s); },
        [] { OPERATION<unsigned long long> s; return libGetCounters_RetSaleCntByPay(s); },
        [] { REC_CNTS s; return libGetCounters_RecCntsByType(s); },
        [] { REC_SUMS s; return libGetCounters_RecSumsByType(s); },
        [] { DISCOUNT_SUMS s; return libGetCounters_DiscountSums(s); },
        [] { TAX_SUMS s; return libGetCounters_TaxSumsSale(s); },
        [] { TAX_SUMS s; return libGetCounters_TaxSumsRets(s); },
        [] { X_Z_DATA s; return libGetCounters_XZ(s); },
        [] { double s[16]; return libGetCounters_depSaleSum(s); },
        [] { double s[16]; return libGetCounters_depRetSum(s); },
        [] { unsigned long long a = 0, b = 0; return libGetCounters_RecCount(a, b); },
        [] { OPERATION<double> s; return libGetCounters_SaleSumByType(s); },
        [] { OPERATION<double> s; return libGetCounters_RetSumByType(s); },
        [] { COR_DATA s; return libGetCounters_CorData(s); },
        [] { int a, b, c; return libGetCurFNState(a, b, c); },
        [] { return text<17>(libGetFN_Number); },
        [] { return text<12>(libLastFiscDoc_Number); },
        [] { int a, b, c; return libGetCurShiftState(a, b, c); },
        [] {
            int a, b, c;
            char d[20];
            const int rc = libGetStatusOFD(a, b, c, d, sizeof d);
            terminated(d, sizeof d);
            return rc;
        },
        [] { int s = 0; return libGetStatusOFD(s); },
        [] { return text<8>(libGetBatteryVoltage); },
        [] { LastReceiptData d; return libGetLastRecieptData(d); },
        [] {
            CloseDocParam p;
            p.buyerAddress = "buyer@example.ru";
            CloseDocResult r;
            return libCloseDocument(p, r);
        },
        [] {
            uint32_t fd = 0, fp = 0;
            std::string when;
            return libCloseFN("Ivanov", fd, fp, when);
        },
        [] { return text<20>(libGetRegDateTime); },
        [] { uint32_t fd = 0, fp = 0; return libGetLastRegData(fd, fp); },
        [] { int fd = 0; return libGetRegFDNumber(fd); },
        [] { int t = 0; return libGetRegSTLV(t); },
        [] { int l = 0, t = 0; return libGetDocSTLV(5, l, t); },
        [] {
            static std::vector<char> b(FCCLIENT_TLV_HEX_SIZE);
            const int rc = libGetRegistrTLV(b.data(), b.size(), false);
            terminated(b.data(), b.size());
            return rc;
        },
        [] {
            char b[64];
            const int rc = libGetRegistrTLV(b, sizeof b, true);
            terminated(b, sizeof b);
            return rc;
        },
        [] {
            std::vector<uint8_t> doc;
            bool confirmed = false;
            int type = 0;
            return libGetFnDocBin(5, doc, confirmed, type);
        },
        [] {
            char b[128];
            const int rc = libGetInfoFromECT_FP(5, b, sizeof b);
            terminated(b, sizeof b);
            return rc;
        },
        [] { int a, b, c, d; return libGetStatusFlags_By(a, b, c, d); },
        [] { DocFromKL d; return libGetDocFromKL(5, d); },
        [] { std::vector<std::string> lines; return libKLDocRead(5, lines); },
        [] {
            char b[32];
            const int rc = libGetSettingsKSA_By(1, 1, b, sizeof b);
            terminated(b, sizeof b);
            return rc;
        },
        [] { LastReceiptData_By d; return libGetLastRecieptData_By(d); },
        [] { CloseDocResult_By r; return libCloseDocument_By(0, r); },
        [] { std::string s; return getStrServiceInfoSKNO(1, 0, s); },
        // The open document's packet mode: its commands' replies come later.
        [] { return libOpenDocument(1, 0, 0, 0, "Ivanov", 0, 0); },
        [] { return libSubTotal(); },
        [] { return libAddPayment(0, 100.5, ""); },
        [] { return libCancelDocument(); },
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    g_port = ntohs(addr.sin_port);
    std::thread(standIn, listener).detach();
    libSetIP("127.0.0.1");
    libSetPort(g_port);
    // Every reply is sent at once: a wait that runs out is the library's own.
    libSetTimeouts(1000, 300);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size};
    const auto& table = calls();
    for (int n = 0; in.left() > 0 && n < 16; ++n) {
        const auto& call = table[in.byte() % table.size()];
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_replies.clear();
            for (int r = in.byte() % 8; r > 0; --r) {
                Planned p;
                p.damage = in.byte() % 4;
                p.error = in.byte();
                size_t len = in.u16() % 2048;
                const uint8_t* bytes = in.take(len);
                p.data.assign(reinterpret_cast<const char*>(bytes), len);
                g_replies.push_back(std::move(p));
            }
        }
        if (!isResult(call()))
            std::abort();
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_replies.clear();
    }
    libCancelDocument();  // out of packet mode for the next input
    return 0;
}
