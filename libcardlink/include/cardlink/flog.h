// The library's serial port, its daily log file with hex and text dumps, and
// the INI dictionary wrappers. Static state, for the one thread that runs
// the library. Log lines go to "<prefix><MMDD>.log" in the working directory;
// level 0 lines also to standard output.
#pragma once
#include <cstdint>
#include <cstdio>

struct _dictionary_;

extern "C" {

// Descriptors: -1 is none (0 is a valid descriptor).
int com_port_open(const char* path, int baud, int dataBits, char parity, int stopBits);
int com_port_close(int fd);
int com_port_send_buf(int fd, const uint8_t* data, int count);
// What is waiting now (at most `size` and 65,535), 0 when nothing.
int com_port_recv_buf(int fd, uint8_t* buffer, int size);
int com_port_send(int fd, uint8_t byte);
// The byte, or 0xFFFF when none was waiting.
int com_port_recv(int fd);

void setlog(const char* name, int level);
int get_log_level();
__attribute__((format(printf, 2, 3))) int outlog(int level, const char* format, ...);
int out_pkt(int level, const uint8_t* data, int count);
int out_txt(int level, const char* text);
int out_file(const char* path, const uint8_t* data, int count);

_dictionary_* dc_open();
void dc_close(_dictionary_* d);
void dc_dump(_dictionary_* d, FILE* f);

} // extern "C"
