// Serial port layer of the printer and the display library: open + exclusive
// flock + raw termios, bounded reads and writes with whole-second limits. One
// source, built into each library on its own: the printer library exports it,
// the display library keeps its copy hidden, so that the two never bind to
// each other's. The printer shares its line with the keypad, so the port is
// locked around one packet exchange only (it may stay open between them). Speeds: 9600, 19200,
// 38400, 57600, 115200, 230400 and 460800; the display library's build only
// 9600, 19200, 38400 and 115200. Device paths go through Platform_Path. No
// state here; callers must not overlap on one descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

// Returns the descriptor (locked, raw, stale input dropped) or -1.
int Serial_Open(const char* path, uint32_t baud);
// The same, but -1 at once when another user holds the line's lock: for a
// caller that tries lines which may belong to other devices.
int Serial_OpenFree(const char* path, uint32_t baud);
// Unlocks and closes.
void Serial_Close(int fd);
// The lock of a descriptor kept open, as Serial_Open takes it: exclusive
// flock (waited for), raw settings at `baud`, stale input dropped. 0 or -1
// (then not locked).
int Serial_Lock(int fd, uint32_t baud);
// What Serial_Close does before the close: the written bytes sent, unread
// input dropped, the lock released; the descriptor stays open.
void Serial_Unlock(int fd);
// Whether the line behind `fd` hung up or failed (a pseudo-terminal whose
// other side went away): a kept descriptor then has to be opened anew.
bool Serial_HungUp(int fd);

// One wait of up to `seconds`, then one read: count, 0 on time-out, -1 on error.
int selectRead(int fd, uint8_t* buffer, size_t size, uint32_t seconds);
int Serial_ReadBuffer(int fd, uint8_t* buffer, size_t size, uint32_t seconds);
// Writes until done or `seconds` have passed since the call; the count written.
int Serial_WriteBuffer(int fd, const uint8_t* data, size_t length, uint32_t seconds);
// Collects the bytes between `start` and `end` (markers not stored); 0 when the
// buffer fills before `end`, the count so far when a wait of `seconds` for
// the next bytes runs out. Reads whatever has arrived at once, so bytes that
// came after `end` in the same read are dropped: meant for one answer per
// exchange, the port being flushed on close anyway.
int Serial_ReadBufferInsideMarkers(int fd, uint8_t* buffer, size_t size, uint32_t seconds,
                                   uint8_t start, uint8_t end);
int Serial_GetTxByteCount(int fd);
int Serial_GetRxByteCount(int fd);
