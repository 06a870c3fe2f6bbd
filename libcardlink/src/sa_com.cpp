// The line to the terminal and the exchange's state machine (see sa_com.h).
// States: 0 wait for the TCP control channel, 1 send `req`, 2 wait for the
// acknowledgement, 3 wait for the reply, 4 send EOT and end. A packet that
// starts like one but fails its length or CRC is NAKed and counted as a bad
// packet, never acknowledged or taken as the reply. Received packets are
// logged by length only: they carry card numbers and receipt texts.
#include "cardlink/sa_com.h"

#include "cardlink/flog.h"
#include "cardlink/tcp_fun.h"
#include "platform/ticks.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using cardlink::KorvelPacket;

namespace {

// Carries one request to the terminal and its answer back, over a serial port when `port` is 0 and
// over TCP otherwise. The functions share this one record, so there is one line and one exchange
// at a time. After an open, sa_com_set_q loads the request and sa_com_tt is called until it
// returns 1, with sa_com_wait between the calls. A pass moves incoming bytes into `rx`, tests the
// deadline and hands at most one unit to the step function of the current state. While the reply
// is awaited the terminal may send commands of its own, which go to the TCP and SSL handlers.
SaComState s_sa_com_data;
SaComState* const s_psa = &s_sa_com_data;
uint8_t s_unit[cardlink::kMaxPacket];

void clear_record()
{
    std::memset(s_psa, 0, sizeof *s_psa);
    // Zero is a valid descriptor and a valid slot, so "none" has to be written after the memset.
    s_psa->fd = -1;
    s_psa->term_nh = -1;
}

// Runs clear_record during static initialisation, so that the record holds -1 and not 0 for its
// descriptors before the first open.
[[maybe_unused]] const bool s_record_ready = (clear_record(), true);

// Indexed by op_kind, so the order has to match the kinds 0 to 4 that KorvelLink::Exchange
// assigns.
const char* const kKindMessage[] = {
    "--- ПРОКАТАЙТЕ КАРТУ НА ТЕРМИНАЛЕ ---",
    "--- Запущена процедура сверки ЖДИТЕ ---",
    "--- Проверка связи ЖДИТЕ ---",
    "--- Запущена процедура запроса ЖДИТЕ ---",
    "--- Запущена процедура отмены ЖДИТЕ ---",
};

// The length of the unit at the front of `rx` (0: none yet); *drop is set
// for an EOT, which is removed and yields nothing.
int unit_length(bool* drop)
{
    *drop = false;
    if (s_psa->rx_len == 0)
        return 0;
    const uint8_t first = s_psa->rx[0];
    if (first == cardlink::EOT) {
        *drop = true;
        return 1;
    }
    // Any other byte is a unit of its own: an acknowledgement, or garbage for the step function to
    // judge.
    if (first != cardlink::STX && first != cardlink::SOH)
        return 1;
    if (s_psa->rx_len < 3)
        return 0;
    // Body length plus start byte, length and CRC. After STX 05 00 the unit is 10 bytes long: with
    // 7 bytes in `rx` the result is 0, with 12 it is 10 and two bytes stay for the next unit.
    const int whole = (s_psa->rx[1] | (s_psa->rx[2] << 8)) + 5;
    // A length that no buffer could hold: the start byte goes as garbage.
    if (whole > static_cast<int>(sizeof s_psa->rx))
        return 1;
    return s_psa->rx_len >= whole ? whole : 0;
}

// Takes one unit from `rx` into s_unit: its length, 0 when none.
int sa_com_buf_get()
{
    // Loops so that an EOT in front does not hide the unit behind it. The unit in s_unit lasts
    // only until the next call.
    for (;;) {
        bool drop;
        const int n = unit_length(&drop);
        if (n == 0)
            return 0;
        if (!drop)
            std::memcpy(s_unit, s_psa->rx, static_cast<size_t>(n));
        std::memmove(s_psa->rx, s_psa->rx + n, static_cast<size_t>(s_psa->rx_len - n));
        s_psa->rx_len -= n;
        if (!drop)
            return n;
    }
}

void read_line()
{
    const int room = static_cast<int>(sizeof s_psa->rx) - s_psa->rx_len;
    if (s_psa->port == 0) {
        if (room > 0)
            s_psa->rx_len += com_port_recv_buf(s_psa->fd, s_psa->rx + s_psa->rx_len, room);
        return;
    }
    if (s_psa->tcp_rx_len > 0) {
        // The TCP bytes are taken over whole or dropped whole; part of a chunk is never appended.
        if (s_psa->tcp_rx_len <= room) {
            std::memcpy(s_psa->rx + s_psa->rx_len, s_psa->tcp_rx, static_cast<size_t>(s_psa->tcp_rx_len));
            s_psa->rx_len += s_psa->tcp_rx_len;
        } else {
            outlog(1, "rx overflow: %d bytes dropped", s_psa->tcp_rx_len);
        }
        s_psa->tcp_rx_len = 0;
    }
}

// The read handler of the TCP control channel.
void sa_frd(int slot)
{
    TcpSlot* t = tcp_slot(slot);
    outlog(2, "frd(%d)", slot);
    const int room = static_cast<int>(sizeof s_psa->tcp_rx) - s_psa->tcp_rx_len;
    if (room <= 0) {
        outlog(1, "FRD[%d] overflow", slot);
        tcp_close(slot);
        s_psa->term_connected = false;
        return;
    }
    const ssize_t n = ::recv(t->sock, s_psa->tcp_rx + s_psa->tcp_rx_len, static_cast<size_t>(room), 0);
    // Nothing to read just now is not a failure on a non-blocking socket.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        if (n == 0)
            outlog(1, "Соединение завершено");
        else
            outlog(1, "Closed connection: %d s=%d rc=%d", slot, t->sock, static_cast<int>(n));
        tcp_close(slot);
        s_psa->term_nh = -1;
        s_psa->term_connected = false;
        return;
    }
    outlog(2, "recv() rc:%d", static_cast<int>(n));
    s_psa->tcp_rx_len += static_cast<int>(n);
}

// Asks for a repeat with NAK until max_try is used up. With max_try 3, the first three bad packets
// of an exchange are NAKed and the fourth ends it with error 7. A good packet in between does not
// reset the count.
void bad_packet()
{
    outlog(0, "Получен не корректный пакет от терминала");
    if (s_psa->bad_count < s_psa->max_try) {
        ++s_psa->bad_count;
        sa_com_send_b1(cardlink::NAK);
        outlog(0, "Повтор запроса #%d", s_psa->bad_count);
    } else {
        s_psa->sa_errno = 7;
        sa_set_state(SA_DONE);
    }
}

// The EOT is not sent here but by the next sa_com_tt, which finds SA_DONE.
void reply_complete()
{
    sa_com_send_b1(cardlink::ACK);
    sa_set_state(SA_DONE);
    outlog(0, "Ответ на запрос получен");
}

void on_cmd(int cmd, int mode, KorvelPacket* pkt)
{
    switch (cmd) {
    case 16: sa_tcp_on_cmd16(mode, pkt); break;
    case 17:
        if (s_psa->ssl_enable)
            sa_ssl_on_cmd17(mode, pkt);
        else
            sa_tcp_on_cmd17(mode, pkt);
        break;
    case 18: sa_ssl_on_cmd18(mode, pkt); break;
    default: outlog(0, "Unknown cmd=%d", cmd); break;
    }
}

void on_stx_pkt(const uint8_t* unit, int len)
{
    // Read into a scratch packet first, so that WAIT packets and terminal commands leave nothing
    // in the caller's reply.
    KorvelPacket scratch;
    if (scratch.AddFromPkt(unit, len) == 0) {
        bad_packet();
        return;
    }
    const int code = scratch.GetPktCode();
    if (code == cardlink::OP_WAIT) {
        outlog(0, "Получен пакет 'WAIT'");
        // Only acknowledged: the state stays and the response deadline is not extended.
        sa_com_send_b1(cardlink::ACK);
        return;
    }
    if (code == cardlink::OP_USER) {
        const cardlink::SAField& f65 = scratch.GetField(cardlink::F_CMD);
        if (f65.GetLen() == 0) {
            outlog(1, "Получен пакет 'User command(63) cmd:%d mode:%d", -1, -1);
            sa_com_send_b1(cardlink::ACK);
            return;
        }
        const int cmd = f65.GetInt();
        outlog(1, "Получен пакет User command(63) cmd:%d", cmd);
        if (cmd >= 16 && cmd <= 18) {
            const cardlink::SAField& f64 = scratch.GetField(cardlink::F_MODE);
            if (f64.GetLen() == 0)
                return;
            const int mode = f64.GetInt();
            outlog(1, "User command(63) cmd:%d mode:%d", cmd, mode);
            // Acknowledged before the command runs, because an answer sent by
            // sa_com_resp_to_pinpad has to follow the ACK on the line.
            sa_com_send_b1(cardlink::ACK);
            on_cmd(cmd, mode, &scratch);
            return;
        }
    }
    // What is neither WAIT nor a command 16 to 18 is the reply, including other user commands with
    // a command number. Only now is the unit read into the caller's packet.
    s_psa->resp->AddFromPkt(unit, len);
    reply_complete();
}

void step_wait_ack(const uint8_t* unit, int len)
{
    outlog(2, "<- LEN=%d  state:%d", len, s_psa->state);
    outlog(1, "rx waiting: %d", s_psa->rx_len);
    if (len > 1) {
        // A packet in place of the acknowledgement.
        s_psa->sa_errno = 6;
        sa_set_state(SA_DONE);
        outlog(0, "Некорректный ответ терминала");
        return;
    }
    const uint8_t b = unit[0];
    // An ENQ is passed over; the deadline for the acknowledgement keeps running.
    if (b == cardlink::ENQ)
        return;
    if (b == cardlink::ACK) {
        sa_set_tout(s_psa->tout_resp, SA_DONE);
        sa_set_state(SA_WAIT_RESP);
        // Answers to terminal commands are acknowledged through this state as well, so the flag
        // keeps the operator messages to the first ACK of an exchange.
        if (s_psa->first_ack) {
            outlog(0, "Терминал подтвердил получение запроса");
            outlog(0, "%s", kKindMessage[s_psa->op_kind >= 0 && s_psa->op_kind <= 4 ? s_psa->op_kind : 0]);
            s_psa->first_ack = false;
        }
    } else if (b == cardlink::NAK) {
        outlog(0, "Терминал не подтвердил получение запроса");
        if (s_psa->nak_count < s_psa->max_try) {
            ++s_psa->nak_count;
            // SA_SEND sends `req` again, which holds whatever packet went out last, the request or
            // an answer to a command. With max_try 3 the fourth NAK ends the exchange with error
            // 5.
            sa_set_state(SA_SEND);
        } else {
            s_psa->sa_errno = 5;
            sa_set_state(SA_DONE);
        }
    } else {
        s_psa->sa_errno = 6;
        sa_set_state(SA_DONE);
        outlog(0, "Некорректный ответ терминала");
    }
}

void step_wait_resp(const uint8_t* unit, int len)
{
    outlog(2, "<- LEN=%d  state:%d", len, s_psa->state);
    const int type = KorvelPacket::GetPktType(unit, len);
    // GetPktType can answer 1 from the start byte alone, so the packet's form is tested separately
    // before anything is acknowledged.
    if (type == 0 || !KorvelPacket::WellFormed(unit, len)) {
        bad_packet();
        return;
    }
    if (type == 1) {
        on_stx_pkt(unit, len);
        return;
    }
    if (s_psa->resp->AddFromPkt(unit, len) == 0) {
        bad_packet();
        return;
    }
    // Parts 2 and 3 are acknowledged and the state stays, so the next part is awaited under the
    // same deadline; part 4 completes the reply.
    if (type == 4)
        reply_complete();
    else
        sa_com_send_b1(cardlink::ACK);
}

} // namespace

extern "C" {

SaComState* sa_com_state() { return s_psa; }

int sa_com_get_err()
{
    outlog(4, "sa_errno=%d", s_psa->sa_errno);
    return s_psa->sa_errno;
}

const char* sa_com_msgerr(int code)
{
    switch (code) {
    case 0: return "No error";
    case 1: return "Не удалось подключиться к терминалу";
    case 2: return "Ошибка передачи пакета";
    case 3: return "Терминал не подтвердил получение запроса";
    case 4: return "Терминал не ответил на запрос";
    case 5: return "Исчерпано число попыток отправки данных";
    case 6: return "Ошибка протокола связи";
    case 7: return "Слишком много некорректных ответов";
    default: return "Unknown error";
    }
}

// Answers a command of the terminal in the middle of an exchange. It overwrites `req` and goes
// back to SA_WAIT_ACK; the terminal's ACK then returns to SA_WAIT_RESP with a fresh response
// deadline.
void sa_com_resp_to_pinpad(int cmd, int result, const uint8_t* data70, int len70, const uint8_t* data69, int len69)
{
    KorvelPacket p;
    p.SetIntField(cardlink::F_OP, cardlink::OP_USER);
    p.SetIntField(cardlink::F_CMD, cmd);
    p.SetIntField(cardlink::F_RESULT, result);
    if (data69)
        p.SetCharField(cardlink::F_DATA69, data69, len69);
    if (data70)
        p.SetCharField(cardlink::F_DATA70, data70, len70);
    const int n = p.ToPkt(s_psa->req, static_cast<int>(sizeof s_psa->req));
    if (n == 0 && (data69 || data70)) {
        // Data that do not fit into one packet are refused, not cut.
        outlog(0, "Answer to cmd %d over one packet: failure sent", cmd);
        // The second call passes no data, so the condition above cannot hold again and the
        // recursion ends after one level.
        sa_com_resp_to_pinpad(cmd, 1, nullptr, 0, nullptr, 0);
        return;
    }
    s_psa->req_len = n;
    outlog(1, "-> cmd %d result %d LEN=%d", cmd, result, n);
    sa_com_send_buf(s_psa->req, n);
    sa_set_tout(s_psa->tout_ack, SA_DONE);
    sa_set_state(SA_WAIT_ACK);
}

void sa_com_ssl_enable(int flag) { s_psa->ssl_enable = flag != 0; }
int sa_com_is_ssl_enable() { return s_psa->ssl_enable; }
int sa_com_get_tout_tcp() { return s_psa->tout_tcp; }
void sa_com_on_term_connect(int flag) { s_psa->term_connected = flag != 0; }
void sa_com_on_host_connect(int flag) { s_psa->host_connected = flag != 0; }

// Returns the bytes accepted, 0 when none. Over TCP a full count means that the data were queued,
// not that the terminal has received them.
int sa_com_send_buf(const uint8_t* data, int count)
{
    if (s_psa->port == 0)
        return com_port_send_buf(s_psa->fd, data, count);
    if (tcp_send(s_psa->term_nh, data, count) != 0)
        return 0;
    tcp_test_send(s_psa->term_nh);
    return count;
}

int sa_com_send_b1(uint8_t byte) { return sa_com_send_buf(&byte, 1); }

void sa_set_tout(int seconds, int nextState)
{
    // Ticks count 100 to the second, so 5 seconds add 500. A `tout` of 0 means no deadline, hence
    // a sum that wraps to exactly 0 is moved to 1.
    uint32_t t = Platform_Ticks() + static_cast<uint32_t>(seconds) * 100u;
    s_psa->tout = t ? t : 1;
    s_psa->state_tout = nextState;
    outlog(2, "SetSATout:%d state_tout:%d", seconds, nextState);
}

void sa_test_tout()
{
    // The signed difference survives the wrap of the counter: a deadline set at FFFFFFF0 for 5
    // seconds is 484, and the difference at that moment is -500, so it has not passed.
    if (s_psa->tout == 0 || static_cast<int32_t>(Platform_Ticks() - s_psa->tout) < 0)
        return;
    // The error depends on the state that ran out of time, so it is chosen before the state
    // changes. In SA_SEND and SA_DONE no error is set.
    if (s_psa->state == SA_WAIT_ACK) {
        outlog(1, "Timeout wait ACK");
        s_psa->sa_errno = 3;
    } else if (s_psa->state == SA_WAIT_RESP) {
        outlog(1, "Timeout wait Response");
        s_psa->sa_errno = 4;
    } else if (s_psa->state == SA_CONNECT) {
        outlog(1, "Timeout wait connection");
        s_psa->sa_errno = 1;
    }
    sa_set_state(s_psa->state_tout);
    // Cleared so that a deadline fires once.
    s_psa->tout = 0;
    outlog(1, "SA_TOUT: S0=%d S1=%d", s_psa->state, s_psa->state_tout);
}

void sa_set_state(int state)
{
    if (state != s_psa->state)
        outlog(2, "SA_STATE: %02X->%02X", s_psa->state, state);
    s_psa->state = state;
}

int sa_com_open_device(const char* path, int baud, int useTcp)
{
    // Forgets descriptors without closing them, so an earlier line needs sa_com_close first. It
    // also leaves `port` at 0, which selects the serial line.
    clear_record();
    s_psa->use_tcp = useTcp != 0;
    sa_tcp_open();
    s_psa->fd = com_port_open(path, baud, 8, 'N', 1);
    return s_psa->fd >= 0;
}

// Stores the address only; sa_com_set_q makes the connection, so the result is 1 whatever the
// host.
int sa_com_open_host(const char* host, uint16_t port)
{
    clear_record();
    s_psa->use_tcp = true;
    std::snprintf(s_psa->host, sizeof s_psa->host, "%s", host ? host : "");
    s_psa->port = port;
    sa_tcp_open();
    return 1;
}

void sa_com_close()
{
    sa_ssl_clr();
    sa_tcp_close();
    s_psa->term_nh = -1;
    s_psa->term_connected = false;
    com_port_close(s_psa->fd);
    s_psa->fd = -1;
}

// Starts an exchange and drops bytes left from the last one. The packet is copied, but `resp` is
// kept as a pointer and must live until sa_com_tt returns 1.
void sa_com_set_q(const uint8_t* pkt, int len, int kind, int toutAck, int toutResp, int toutTcp, KorvelPacket* resp)
{
    s_psa->max_try = 3;
    s_psa->sa_errno = 0;
    s_psa->state = SA_SEND;
    s_psa->state_tout = SA_SEND;
    s_psa->tout = 0;
    s_psa->nak_count = 0;
    s_psa->bad_count = 0;
    s_psa->rx_len = 0;
    s_psa->tcp_rx_len = 0;
    if (len > static_cast<int>(sizeof s_psa->req))
        len = 0;
    std::memcpy(s_psa->req, pkt, static_cast<size_t>(len));
    s_psa->req_len = len;
    s_psa->tout_ack = toutAck;
    s_psa->tout_resp = toutResp;
    s_psa->tout_tcp = toutTcp;
    s_psa->first_ack = true;
    s_psa->op_kind = kind;
    s_psa->resp = resp;
    if (s_psa->port != 0) {
        // A new connection per exchange; the previous one is closed first.
        if (s_psa->term_nh >= 0)
            tcp_close(s_psa->term_nh);
        // The result is not tested here: without a connection term_connected stays false, and the
        // deadline ends SA_CONNECT with error 1.
        s_psa->term_nh = tcp_open_cli(s_psa->host, s_psa->port, sa_frd, nullptr, nullptr, nullptr, 1);
        s_psa->term_connected = false;
        sa_set_tout(s_psa->tout_ack, SA_DONE);
        sa_set_state(SA_CONNECT);
    }
}

// Makes one step and returns 1 when the exchange has ended, well or not; sa_com_get_err tells
// which.
int sa_com_tt()
{
    sa_tcp_tt();
    if (s_psa->ssl_enable)
        sa_ssl_tt();
    if (s_psa->state == SA_CONNECT) {
        sa_test_tout();
        // The deadline test may just have moved the state to SA_DONE; then the pass goes on to the
        // switch and ends the exchange.
        if (s_psa->state == SA_CONNECT) {
            if (!s_psa->term_connected)
                return 0;
            sa_set_tout(s_psa->tout_ack, SA_DONE);
            sa_set_state(SA_SEND);
        }
    }
    read_line();
    // Tested before a unit is taken, so a deadline that has passed wins over bytes that arrived in
    // the same pass.
    sa_test_tout();
    switch (s_psa->state) {
    case SA_SEND:
        outlog(1, "-> LEN=%d", s_psa->req_len);
        if (s_psa->req_len > 0 && sa_com_send_buf(s_psa->req, s_psa->req_len) > 0) {
            sa_set_tout(s_psa->tout_ack, SA_DONE);
            sa_set_state(SA_WAIT_ACK);
            outlog(0, "Отправка запроса на терминал");
        } else {
            s_psa->sa_errno = 2;
            sa_set_state(SA_DONE);
            outlog(0, "Ошибка посылки запроса");
        }
        break;
    case SA_WAIT_ACK:
        if (const int n = sa_com_buf_get())
            step_wait_ack(s_unit, n);
        break;
    case SA_WAIT_RESP:
        if (const int n = sa_com_buf_get())
            step_wait_resp(s_unit, n);
        break;
    case SA_DONE:
        sa_com_send_b1(cardlink::EOT);
        return 1;
    default: break;
    }
    return 0;
}

void sa_com_wait(int ms)
{
    const int state = s_psa->state;
    // These states act without input, so waiting would only delay them. The same holds below for a
    // unit already complete in `rx`.
    if (state == SA_SEND || state == SA_DONE)
        return;
    bool drop;
    if (state != SA_CONNECT && unit_length(&drop) > 0)
        return;
    if (s_psa->ssl_enable && sa_ssl_busy())
        return;
    pollfd fds[2 + kTcpSlots];
    int n = 0;
    // The serial line has to be entered first: the test after the poll looks at fds[0].
    if (s_psa->port == 0 && s_psa->fd >= 0)
        fds[n++] = {s_psa->fd, POLLIN, 0};
    n += tcp_poll_fds(fds + n, kTcpSlots);
    if (s_psa->ssl_enable)
        n += sa_ssl_poll_fd(fds + n);
    if (n == 0) {
        ::poll(nullptr, 0, ms);
        return;
    }
    // A hang-up makes poll return at once every time, so without the extra wait the caller's loop
    // would spin until the deadline.
    if (::poll(fds, static_cast<nfds_t>(n), ms) > 0 && s_psa->port == 0 && s_psa->fd >= 0 &&
        (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
        // A line whose other end is gone reads nothing: wait as for silence.
        ::poll(nullptr, 0, ms);
    }
}

// Returns 1 when the TCP connection to the terminal is gone or not yet made. On a serial line this
// cannot be told, so the answer there is 0.
int sa_test_cancel()
{
    if (s_psa->port == 0)
        return 0;
    TcpSlot* t = tcp_slot(s_psa->term_nh);
    return (!t || t->sock < 0 || !t->connected) ? 1 : 0;
}

} // extern "C"
