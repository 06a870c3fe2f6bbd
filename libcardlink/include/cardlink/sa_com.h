// The line to the card terminal: its one static state record, the exchange's
// state machine (send, wait for ACK, wait for the reply, finish with EOT),
// the answers to the terminal's user commands, the host relay over TCP and
// KorvelLink, the object the exported operations hold. Deadlines run on the
// platform tick source. One exchange at a time, on the caller's thread.
#pragma once
#include "cardlink/korvel_packet.h"

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

extern "C" {

enum SaState { SA_CONNECT = 0, SA_SEND = 1, SA_WAIT_ACK = 2, SA_WAIT_RESP = 3, SA_DONE = 4 };

struct SaComState {
    char host[128];
    uint16_t port;
    int fd;      // serial port, -1 when closed
    int term_nh; // slot of the TCP control channel, -1 when none
    int tout_ack, tout_resp, tout_tcp; // seconds
    int max_try;
    int sa_errno;
    int state, state_tout;
    uint32_t tout; // deadline in ticks; 0 when none
    int nak_count, bad_count;
    uint8_t req[65536];
    int req_len;
    uint8_t rx[65535];
    int rx_len;
    bool use_tcp, ssl_enable, term_connected, host_connected, first_ack;
    int op_kind;
    uint8_t tcp_rx[65536];
    int tcp_rx_len;
    cardlink::KorvelPacket* resp;
};

SaComState* sa_com_state();
int sa_com_get_err();
const char* sa_com_msgerr(int code);
void sa_com_resp_to_pinpad(int cmd, int result, const uint8_t* data70, int len70, const uint8_t* data69, int len69);
void sa_com_ssl_enable(int flag);
int sa_com_is_ssl_enable();
int sa_com_get_tout_tcp();
void sa_com_on_term_connect(int flag);
void sa_com_on_host_connect(int flag);
int sa_com_send_buf(const uint8_t* data, int count);
int sa_com_send_b1(uint8_t byte);
void sa_set_tout(int seconds, int nextState);
void sa_test_tout();
void sa_set_state(int state);
void sa_tcp_on_connect(int success, int user);

int sa_com_open_device(const char* path, int baud, int useTcp);
int sa_com_open_host(const char* host, uint16_t port);
void sa_com_close();
void sa_com_set_q(const uint8_t* pkt, int len, int kind, int toutAck, int toutResp, int toutTcp,
                  cardlink::KorvelPacket* resp);
int sa_com_tt();
// Waits up to `ms` for input on the line or the sockets, unless a unit is
// already waiting: the pacing of the exchange's loop.
void sa_com_wait(int ms);
int sa_test_cancel();

// Host relay over TCP.
int sa_tcp_open();
void sa_tcp_close();
void sa_tcp_tt();
void sa_tcp_on_cmd16(int mode, cardlink::KorvelPacket* pkt);
void sa_tcp_on_cmd17(int mode, cardlink::KorvelPacket* pkt);
// Host relay over TLS and the key exchange (sa_ssl.cpp).
int sa_ssl_ini();
void sa_ssl_clr();
void sa_ssl_set_host(const char* host);
// The address the host name resolved to when the allow-list passed it.
void sa_ssl_set_addr(in_addr addr);
void sa_ssl_set_port(uint16_t port);
void sa_ssl_set_tout_conn(int seconds);
int sa_ssl_set_ca(const char* bundle);
int sa_ssl_set_cc(const char* bundle);
void sa_ssl_tt();
void sa_ssl_on_cmd17(int mode, cardlink::KorvelPacket* pkt);
void sa_ssl_on_cmd18(int mode, cardlink::KorvelPacket* pkt);
// A fresh RSA-1024 key pair: the modulus length (0 on failure), the modulus
// in *modulus and the exponent's big-endian bytes in `exponent` (8 bytes room).
int get_rsa(uint8_t* exponent, int* exponentLen, const uint8_t** modulus);
int sa_rsa_decode(uint8_t* dst, const uint8_t* data, int len);
int sa_des_decode(uint8_t* dst, const uint8_t* data, int len, const uint8_t* key, int keyLen);
// The relay's socket for the exchange's own poll: 1 when `fd` was filled.
int sa_ssl_poll_fd(struct pollfd* fd);
// The relay has a step to take at once (no wait before it).
int sa_ssl_busy();

} // extern "C"

// Hosts the relay may reach although they are the register's own or local
// (IPv4, network order), read by initResources from the deployment settings.
void sa_tcp_set_allow(const std::vector<uint32_t>& hosts);
std::vector<uint32_t> sa_tcp_parse_allow(const std::string& list);

class KorvelLink {
public:
    KorvelLink();
    void SetControlChannelDevice(const char* path);
    void SetControlChannelParamRS232(int a, int baud, int bits, int parity, int stop, int flow);
    void SetControlChannelParamIP(const char* host, int port, int timeoutMs);
    void SetProtocolParam(int toutAckMs, int toutRespMs, int retries, int pktSize);
    int InitResources();
    int FreeResources();
    int Exchange(cardlink::KorvelPacket* request, cardlink::KorvelPacket* reply, int unused);
    int GetErrorCode() const { return m_err_code; }
    const char* GetErrorDescription() const { return m_err_text; }
    static const char* get_emsg(int code);

private:
    void SetError(int code, const char* text);

    char m_dev[256];
    int m_rs232[6];
    char m_host[128];
    int m_port;
    int m_ip_tout;
    int m_op_kind;
    int m_tout_ack;
    int m_tout_resp;
    int m_retries;
    int m_pkt_size;
    char m_err_text[128];
    int m_err_code;
};
