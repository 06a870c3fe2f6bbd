// The terminal's host relay over TCP (user commands 16 and 17; a bundle in
// field 91 hands the connection to the TLS relay). The host's
// answer is kept until the terminal fetches it or closes the relay, also
// after the host has closed; an answer over the store is never cut: the
// fetch then fails. The host must not be a loopback, link-local or own
// address unless the deployment's allow-list names it. Host data are logged
// by length only.
#include "cardlink/flog.h"
#include "cardlink/sa_com.h"
#include "cardlink/tcp_fun.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

using cardlink::KorvelPacket;

namespace {

// Moves bytes between the terminal's commands and one host connection, whose slot number is s_nh.
// Command 16 checks the address and starts a connection without waiting for it; sa_tcp_on_connect,
// called from a later socket pass, then gives the terminal its answer. From there relay_read
// gathers host bytes in s_brecv, and command 17 either queues a request or hands over what has
// gathered. sa_tcp_open has to run first, since both commands are refused while s_use_tcp is
// false. The state is plain statics without a lock, so calls must come from one thread.
bool s_use_tcp = false;
// Slot of the host connection, -1 when there is none; tcp_slot answers null for -1.
int s_nh = -1;
int s_tcp_state = 0;
uint8_t s_brecv[65535];
// Bytes of s_brecv in use, from 0 to 65535; relay_read appends at this offset.
int s_len_recv = 0;
// Set when host bytes come and the store has no room left; a fetch does not reset it, tcp_clr_recv
// and sa_tcp_open do.
bool s_overflow = false;
// IPv4 addresses in network order, so they compare directly with a resolved address.
std::vector<uint32_t> s_allow;

void set_tcp_state(int state)
{
    if (state != s_tcp_state)
        outlog(2, "TCP_STATE: 0x%02X->0x%02X", s_tcp_state, state);
    s_tcp_state = state;
}

void tcp_clr_recv()
{
    if (TcpSlot* t = tcp_slot(s_nh))
        t->rlen = 0;
    s_len_recv = 0;
    s_overflow = false;
}

// Does not touch s_len_recv or s_overflow: that is what lets command 17 still see the answer, or
// its overflow, after the slot is gone.
void host_closed(int slot)
{
    tcp_close(slot);
    if (slot == s_nh)
        s_nh = -1;
    sa_com_on_host_connect(0);
    set_tcp_state(0);
}

void relay_read(int slot)
{
    TcpSlot* t = tcp_slot(slot);
    outlog(2, "frd(%d)", slot);
    // With 65000 bytes collected room is 535, and recv takes no more than that, so the append
    // stays inside the store.
    const int room = static_cast<int>(sizeof s_brecv) - s_len_recv;
    if (room <= 0) {
        outlog(1, "FRD[%d] overflow", slot);
        s_overflow = true;
        host_closed(slot);
        return;
    }
    const ssize_t n = ::recv(t->sock, s_brecv + s_len_recv, static_cast<size_t>(room), 0);
    // Nothing to read yet, or a signal came in between: the slot stays open and a later pass tries
    // again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n == 0) {
        outlog(1, "Соединение завершено");
        host_closed(slot);
        return;
    }
    if (n < 0) {
        outlog(1, "Closed connection: %d s=%d rc=%d", slot, t->sock, static_cast<int>(n));
        host_closed(slot);
        return;
    }
    s_len_recv += static_cast<int>(n);
    outlog(3, "recv() rc:%d collected:%d", static_cast<int>(n), s_len_recv);
}

// False (the terminal answered with failure) while the relay is off.
bool relay_allowed(int cmd)
{
    if (s_use_tcp)
        return true;
    outlog(0, "ERROR Use TCP connection is disabled");
    sa_com_resp_to_pinpad(cmd, 1, nullptr, 0, nullptr, 0);
    return false;
}

bool own_address(uint32_t addr)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    // An interface may be listed without an address, hence the null test before the family is
    // read.
    for (ifaddrs* i = list; i && !own; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == addr;
    ::freeifaddrs(list);
    return own;
}

// Whether the relay may reach `addr` (network order).
bool host_allowed(uint32_t addr)
{
    if (std::find(s_allow.begin(), s_allow.end(), addr) != s_allow.end())
        return true;
    const uint32_t h = ntohl(addr);
    // In host order the first octet is the top byte: 127 there is loopback, and 0xA9FE in the top
    // two bytes is 169.254, link-local. The interface scan stands last, so it runs when the cheap
    // tests have not matched.
    const bool local = (h >> 24) == 127 || (h >> 16) == 0xA9FE || (h >> 24) == 0 || own_address(addr);
    return !local;
}

void ssl_off()
{
    sa_ssl_clr();
    sa_com_ssl_enable(0);
}

// A certificate bundle in field 91: the TLS relay is set up for the host it
// names, which passes the allow-list as for TCP, and the terminal gets the
// exchange's public key. The connection waits for command 18.
void setup_tls(const char* host, in_addr addr, uint16_t port, const char* bundle)
{
    sa_ssl_ini();
    // Both loaders read the same bundle text, and a failure of either undoes the TLS set-up before
    // the terminal is told.
    if (!sa_ssl_set_ca(bundle) || !sa_ssl_set_cc(bundle)) {
        ssl_off();
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    sa_com_ssl_enable(1);
    sa_ssl_set_host(host);
    sa_ssl_set_addr(addr);
    sa_ssl_set_port(port);
    sa_ssl_set_tout_conn(sa_com_get_tout_tcp());
    uint8_t exponent[8];
    int exponentLen = 0;
    const uint8_t* modulus = nullptr;
    const int modLen = get_rsa(exponent, &exponentLen, &modulus);
    // A length of 0 means there is no key to hand out; TLS goes off again, so a later disconnect
    // takes the plain TCP path.
    if (modLen == 0) {
        ssl_off();
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    sa_com_resp_to_pinpad(16, 0, modulus, modLen, exponent, exponentLen);
}

void connect_host(KorvelPacket* pkt)
{
    const cardlink::SAField& bundle = pkt->GetField(cardlink::F_BUNDLE);
    const cardlink::SAField& f70 = pkt->GetField(cardlink::F_DATA70);
    if (f70.GetLen() == 0) {
        outlog(0, "'Field_70' not found");
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    const char* text = f70.GetChar();
    const char* semi = std::strchr(text, ';');
    char host[128] = {0};
    const size_t hostLen = semi ? static_cast<size_t>(semi - text) : 0;
    char* end = nullptr;
    const long port = semi ? std::strtol(semi + 1, &end, 10) : 0;
    // For "bank;443" hostLen is 4, port is 443 and end stands on the closing zero. "bank;" gives
    // port 0 and "bank;443x" leaves end on the x, so both are refused. *end is read after !semi
    // has been ruled out, when strtol has set it. The length comparison refuses a field with a
    // zero byte inside.
    if (!semi || hostLen == 0 || hostLen >= sizeof host || port <= 0 || port > 65535 || *end != 0 ||
        static_cast<int>(std::strlen(text)) != f70.GetLen()) {
        outlog(0, "Bad host address in field 70 (%d bytes)", f70.GetLen());
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    std::memcpy(host, text, hostLen);
    in_addr addr;
    if (!tcp_resolve(host, &addr)) {
        outlog(0, "Cannot resolve host: %s:%ld", host, port);
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    char dotted[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
    if (!host_allowed(addr.s_addr)) {
        outlog(0, "Host refused (local or own address): %s:%ld (%s)", host, port, dotted);
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    if (bundle.GetLen() > 0) {
        setup_tls(host, addr, static_cast<uint16_t>(port), bundle.GetChar());
        return;
    }
    // Reached when the new address has passed the checks, so a refused request leaves an existing
    // connection open.
    if (s_nh >= 0)
        host_closed(s_nh);
    // The dotted form goes in, not the name: a second lookup could give another address than the
    // one host_allowed has checked. User 0 makes sa_tcp_on_connect take the host branch.
    s_nh = tcp_open_cli(dotted, static_cast<uint16_t>(port), relay_read, nullptr, nullptr, nullptr, 0);
    if (s_nh < 0) {
        outlog(0, "No connection slot for host: %s:%ld", host, port);
        sa_com_resp_to_pinpad(16, 1, nullptr, 0, nullptr, 0);
        return;
    }
    outlog(0, "Установление соединения с: %s:%u", host, static_cast<unsigned>(port));
    outlog(1, "Connecting start nh:%d", s_nh);
    set_tcp_state(1);
}

} // namespace

void sa_tcp_set_allow(const std::vector<uint32_t>& hosts) { s_allow = hosts; }

std::vector<uint32_t> sa_tcp_parse_allow(const std::string& list)
{
    std::vector<uint32_t> out;
    size_t at = 0;
    // With no comma left, comma becomes the size and at then size + 1, which ends the loop. An
    // empty list makes one pass and adds nothing.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(at, comma - at);
        // For a blank item find_first_not_of gives npos and the erase empties it; the next line
        // then erases from npos + 1, which wraps to 0.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        in_addr a;
        if (!item.empty() && ::inet_pton(AF_INET, item.c_str(), &a) == 1)
            out.push_back(a.s_addr);
        else if (!item.empty())
            outlog(0, "bankHostAllow: not an IPv4 address: %s", item.c_str());
        at = comma + 1;
    }
    return out;
}

extern "C" {

int sa_tcp_open()
{
    s_use_tcp = true;
    // tcp_ini marks all slots free without closing their sockets, so an open relay has to go
    // through sa_tcp_close before this.
    tcp_ini();
    s_nh = -1;
    s_tcp_state = 0;
    s_len_recv = 0;
    s_overflow = false;
    return 1;
}

void sa_tcp_close()
{
    tcp_clr();
    s_nh = -1;
    s_tcp_state = 0;
}

void sa_tcp_tt() { tcp_task(); }

void sa_tcp_on_connect(int success, int user)
{
    const char* peer = user == 1 ? "терминалом" : "процессингом";
    if (success)
        outlog(0, "Соединение с %s установлено", peer);
    else
        outlog(0, "Не удалось установить соединение с %s", peer);
    if (user == 1) {
        sa_com_on_term_connect(success);
    } else {
        // connect_handler has already closed the slot, so only its number has to be forgotten
        // here.
        if (!success)
            s_nh = -1;
        sa_com_on_host_connect(success);
        sa_com_resp_to_pinpad(16, success ? 0 : 1, nullptr, 0, nullptr, 0);
    }
    set_tcp_state(2);
}

void sa_tcp_on_cmd16(int mode, KorvelPacket* pkt)
{
    if (!relay_allowed(16))
        return;
    if (mode == 0) {
        outlog(1, "mode disconnect");
        if (sa_com_is_ssl_enable()) {
            ssl_off();
            outlog(1, "SSL Cоединение завершено");
        } else if (s_nh >= 0) {
            host_closed(s_nh);
        }
        outlog(0, "Cоединение завершено");
        tcp_clr_recv();
        sa_com_resp_to_pinpad(16, 0, nullptr, 0, nullptr, 0);
    } else if (mode == 1) {
        outlog(1, "mode connect");
        // Cleared before connecting, so that bytes of the previous host are not fetched as the new
        // one's answer.
        tcp_clr_recv();
        connect_host(pkt);
    } else {
        outlog(0, "unknown mode");
        tcp_clr_recv();
    }
}

void sa_tcp_on_cmd17(int mode, KorvelPacket* pkt)
{
    if (!relay_allowed(17))
        return;
    if (mode == 0) {
        const cardlink::SAField& f70 = pkt->GetField(cardlink::F_DATA70);
        TcpSlot* t = tcp_slot(s_nh);
        if (f70.GetLen() == 0 || !t || t->sock < 0 || !t->connected) {
            outlog(0, "Nothing to send to the host (%d bytes, %s)", f70.GetLen(), t ? "connected" : "no connection");
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
            return;
        }
        outlog(1, "-> to host [%d] ", f70.GetLen());
        // tcp_send queues the whole request or nothing; success means buffered, and the bytes
        // leave on a later pass.
        if (tcp_send(s_nh, reinterpret_cast<const uint8_t*>(f70.GetChar()), f70.GetLen()) != 0) {
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
            return;
        }
        outlog(0, "Запрос на процессинг переслан");
        tcp_clr_recv();
        sa_com_resp_to_pinpad(17, 0, nullptr, 0, nullptr, 0);
    } else if (mode == 1) {
        // What the host sent before this fetch reached the line is taken
        // first: its bytes may still wait in the socket.
        for (int pass = 0; pass < 64 && s_nh >= 0; ++pass) {
            // A pass that adds nothing ends the loop. The limit of 64 keeps a host that sends
            // without pause from holding the command, and s_nh turns -1 if the host closes during
            // a pass.
            const int before = s_len_recv;
            tcp_task();
            if (s_len_recv == before)
                break;
        }
        // Tested before the length, because the store is full in this case and would pass for an
        // answer.
        if (s_overflow) {
            outlog(0, "Host answer over %d bytes: refused", static_cast<int>(sizeof s_brecv));
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
        } else if (s_len_recv > 0) {
            outlog(0, "Получен ответ процессинга");
            outlog(1, "<- from host [%d]", s_len_recv);
            sa_com_resp_to_pinpad(17, 0, s_brecv, s_len_recv, nullptr, 0);
            // A fetch empties the store, so a second one without new bytes is answered with
            // failure.
            tcp_clr_recv();
        } else {
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
        }
    } else {
        outlog(0, "unknown mode");
    }
}

} // extern "C"
