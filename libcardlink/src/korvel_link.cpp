// KorvelLink: the settings of the control channel and one exchange at a
// time over the line (sa_com.cpp). The exchange waits a few milliseconds per
// step for input instead of spinning; its deadlines are the line's.
#include "cardlink/flog.h"
#include "cardlink/sa_com.h"

#include <cstdio>
#include <cstring>

using cardlink::KorvelPacket;

namespace {

// Turns stored settings into an open line and a request packet into bytes, then drives the line
// step by step until it reports the end. The setters only store: device, baud rate, host and port
// are read by InitResources, the timeouts by Exchange. InitResources therefore has to succeed
// before Exchange is called, and FreeResources closes the line again. The outcome stays in the
// object as a code and a text.
constexpr int kRequestBuffer = 4096;
constexpr int kStepWaitMs = 5;

struct ErrorText {
    int code;
    const char* text;
};
// The entry with the empty text ends the search in get_emsg, so it must stay last and no real
// entry may have an empty text.
const ErrorText kLinkErrors[] = {
    {0, "Ok"},
    {3, "The exchange timeout expired"},
    {4, "Error of channel"},
    {5, "Ошибка при инициализации ресурсов"},
    {6, "Ошибка открытия порта RS232"},
    {7, "Нет ответа от терминала"},
    {0, ""},
};

} // namespace

KorvelLink::KorvelLink()
    : m_dev{}, m_rs232{0, 115200, 8, 0, 0, 2}, m_host{}, m_port(0), m_ip_tout(10000), m_op_kind(0), m_tout_ack(5000),
      m_tout_resp(45000), m_retries(3), m_pkt_size(1024), m_err_text{}, m_err_code(0)
{
    SetError(0, "Ok");
}

void KorvelLink::SetError(int code, const char* text)
{
    m_err_code = code;
    std::snprintf(m_err_text, sizeof m_err_text, "%s", text);
}

const char* KorvelLink::get_emsg(int code)
{
    for (const auto& e : kLinkErrors) {
        if (!e.text[0])
            break;
        if (e.code == code)
            return e.text;
    }
    return "";
}

void KorvelLink::SetControlChannelDevice(const char* path) { std::snprintf(m_dev, sizeof m_dev, "%s", path ? path : ""); }

void KorvelLink::SetControlChannelParamRS232(int a, int baud, int bits, int parity, int stop, int flow)
{
    const int v[6] = {a, baud, bits, parity, stop, flow};
    std::memcpy(m_rs232, v, sizeof v);
}

void KorvelLink::SetControlChannelParamIP(const char* host, int port, int timeoutMs)
{
    std::snprintf(m_host, sizeof m_host, "%s", host ? host : "");
    m_port = port;
    m_ip_tout = timeoutMs;
}

void KorvelLink::SetProtocolParam(int toutAckMs, int toutRespMs, int retries, int pktSize)
{
    m_tout_ack = toutAckMs;
    m_tout_resp = toutRespMs;
    m_retries = retries;
    m_pkt_size = pktSize;
}

int KorvelLink::InitResources()
{
    outlog(1, "Quillmer Version 0.07");
    // The port alone chooses the line: any value other than 0 means TCP to m_host, 0 the serial
    // device, which takes only its baud rate from m_rs232. The TCP open merely stores the address,
    // so an unreachable terminal shows up in Exchange, not here.
    const int ok = m_port != 0 ? sa_com_open_host(m_host, static_cast<uint16_t>(m_port))
                               : sa_com_open_device(m_dev, m_rs232[1], 1);
    if (!ok) {
        SetError(6, get_emsg(6));
        return 0;
    }
    return 1;
}

int KorvelLink::FreeResources()
{
    sa_com_close();
    return 1;
}

// Blocks until the exchange has ended. It returns 1 after a failure too, so callers must look at
// the stored error code; failures of the line all become code 4 with the line's own message.
int KorvelLink::Exchange(KorvelPacket* request, KorvelPacket* reply, int)
{
    SetError(0, "Ok");
    uint8_t pkt[kRequestBuffer];
    const int len = request->ToPkt(pkt, sizeof pkt);
    if (len == 0) {
        // Refused before anything goes on the line.
        outlog(0, "Request over %d bytes: not sent", kRequestBuffer);
        SetError(4, sa_com_msgerr(2));
        outlog(0, "%s", m_err_text);
        return 1;
    }
    switch (request->GetPktCode()) {
    case cardlink::OP_RECONCILE: m_op_kind = 1; break;
    case cardlink::OP_CHECK: m_op_kind = 2; break;
    case cardlink::OP_USER: m_op_kind = 3; break;
    case cardlink::OP_AUTO_CANCEL: m_op_kind = 4; break;
    default: m_op_kind = 0; break;
    }
    // The line counts in whole seconds: 5000 ms becomes 5, 1500 becomes 1, and less than 1000
    // becomes 0. The line keeps the `reply` pointer and fills the packet during the loop below.
    sa_com_set_q(pkt, len, m_op_kind, m_tout_ack / 1000, m_tout_resp / 1000, m_ip_tout / 1000, reply);
    while (!sa_com_tt())
        sa_com_wait(kStepWaitMs);
    const int err = sa_com_get_err();
    if (err != 0) {
        outlog(1, "PROTOCOL ERROR: %d", err);
        SetError(4, sa_com_msgerr(err));
        outlog(0, "%s", m_err_text);
    } else {
        outlog(1, "PROTOCOL OK");
    }
    return 1;
}
