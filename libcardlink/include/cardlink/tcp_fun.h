// The one-slot non-blocking socket layer under the terminal's TCP control
// channel and the host relay: slots with handlers, driven by one polling pass
// (tcp_task) per step of the exchange. "None" is -1 for slots and sockets.
// Buffers are fixed; data that would not fit are refused, never cut.
#pragma once
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>

extern "C" {

constexpr int kTcpSlots = 1;
constexpr int kTcpBuf = 16384;

typedef void (*tcp_handler)(int slot);

struct TcpSlot {
    int sock;
    uint8_t connected;
    uint8_t close_after_send;
    tcp_handler rd0, wr0, ex0; // while not connected
    tcp_handler rd, wr, ex;    // once connected; wr only while data wait
    tcp_handler pass;
    uint8_t rbuf[kTcpBuf];
    int rlen;
    uint8_t sbuf[kTcpBuf];
    int slen;
    uint16_t local_port;
    sockaddr_in peer;
    FILE* file;
    int user;
};

// A dotted address, else a name looked up: 1, or 0 when it cannot be had.
int tcp_resolve(const char* host, in_addr* out);
int tcp_ini();
int tcp_clr();
int tcp_open_cli(const char* host, uint16_t port, tcp_handler rd, tcp_handler wr, tcp_handler ex, tcp_handler pass,
                 int user);
int tcp_open_srv(uint16_t port, tcp_handler rd, tcp_handler wr, tcp_handler ex, tcp_handler pass, int closeFlag,
                 int user);
int tcp_close(int slot);
// One pass; waits up to `waitMs` for a socket to be ready (0: none).
int tcp_task_wait(int waitMs);
int tcp_task();
// 0, or -1 when the bytes do not fit into the send buffer (nothing queued).
int tcp_send(int slot, const uint8_t* data, int count);
int tcp_puts(int slot, const char* text);
int tcp_send_char(int slot, uint8_t byte);
int tcp_test_send(int slot);
int tcp_send_file(int slot, const char* path);
int set_sock(int s);
int set_sock_b(int s);
TcpSlot* tcp_slot(int slot);
// The sockets that a pass would watch, for a caller's own poll: their count.
int tcp_poll_fds(struct pollfd* fds, int max);

} // extern "C"
