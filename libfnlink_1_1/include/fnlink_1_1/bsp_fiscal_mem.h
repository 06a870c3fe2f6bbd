// Access to the fiscal storage module's device: "/dev/i2c-0" (inside the
// register's root), slave address 2. On the board it is the I2C device; when
// the path inside the root is a Unix socket (a PC run), the same calls speak
// to the storage simulator over it: a write is one message 'W' + frame bytes,
// a read of n bytes one message 'R' + n (16-bit LE), answered with exactly n
// bytes (an empty answer means the module did not acknowledge). A read asks
// for a whole frame's room (1024 bytes), so the answer's head and its frame
// come in one message; a read the last message already holds asks nothing,
// and the first read's message goes with the write's in one call. Each new
// connection begins with 'K': a simulator that answers it with 'K' (before
// the first answer) keeps the connection between exchanges.
//
// One handle for the whole library (`fm_handle`): an exchange opens the
// device, writes one request, reads one answer and closes it again. No lock:
// callers serialise their exchanges. A simulator's socket that keeps
// connections stays connected behind the close of an exchange whose answer
// was read whole without a failed try, and is taken up again by the next open
// (fm_handle is -1 in between all the same); any other close ends the
// connection.
#pragma once

extern "C" {

extern int fm_handle;  // the open device, or -1

// Opens the device and sets the slave address; returns the handle or -1.
int bsp_fiscal_mem_init(void);
// Writes the whole frame (up to 30 tries, 100 ms apart); 0 or -1.
int bsp_fiscal_mem_write(const unsigned char* frame, int length);
// Reads `length` bytes from the start of the module's current answer
// (up to 30 tries, 100 ms apart); 0 or -1.
int bsp_fiscal_mem_read(unsigned char* buffer, int length);
// Bounds the exchanges that follow to `ticks` platform ticks (10 ms) from
// now, the tries and their pauses included (the module's own 6-s wait after
// command 0x3A is added to it); 0 lifts the bound. Past it a write or read
// gives up with -1 instead of trying again; its first try always runs.
void bsp_fiscal_mem_set_deadline(unsigned int ticks);
// Closes the device; 0, or -1 when close fails.
int bsp_fiscal_mem_close(void);

}  // extern "C"
