// libkeyboard: the keypad's keyboard library. On the board it drives the serial
// keyboard on "/dev/ttyS10" (the line it shares with the printer); that
// device's protocol belongs to the library and is not ours. This stand-in
// never opens the device: on a PC "/dev/ttyS10" inside the root is the
// printer simulator's pseudo-terminal.
//
// Events come from two places, in the order they arrive:
//   - Keyboard_API_InsertKeyEvent, in-process (key injection of the test
//     server, the scanner's Enter);
//   - under REGISTER_ROOT only, a Unix datagram socket at
//     $REGISTER_ROOT/run/keyboard.sock (mode 0600, a stale socket file
//     replaced at Keyboard_API_Init). Each datagram is one event of exactly
//     8 bytes: the key code, then the kind, each a 32-bit little-endian word;
//     kind 1 press, 2 release, 3 hold; codes above 255 are refused. A datagram
//     of another size, kind or code is dropped with one log line. Without
//     REGISTER_ROOT no socket is opened (the host's /run is never touched).
//     The library reads the datagrams as they come, and again at each fetch,
//     so that a datagram sent before a fetch is seen by it.
//
// Keyboard_API_GetKeyEvents hands each event out once. The keypad takes at
// most one event per fetch and skips the rest of the array, so a fetch ends
// with the first event it can take (a press, a hold, or a release of key 4, 16
// or 29); the later events stay queued for the next fetch.
#pragma once
#include <cstdint>

extern "C" {

enum {
    KEYBOARD_EVENT_PRESS = 1,
    KEYBOARD_EVENT_RELEASE = 2,
    KEYBOARD_EVENT_HOLD = 3,
};

// One key event: the key code (the keypad uses its low byte) and the kind.
struct Keyboard_KeyEvent_t {
    uint32_t code;
    uint32_t kind;
};

// The socket's path on the board layout, under the root.
#define KEYBOARD_SOCKET_PATH "/run/keyboard.sock"

// Prepares the library (the device name and flags are the board's); opens the
// injection socket under a root. 0, or -1 when the socket cannot be opened
// (in-process insertion works all the same).
int Keyboard_API_Init(const char* device, int flags);
// Key timing of the board's keyboard (debounce, hold, repeat); kept only.
int Keyboard_API_SetTimeSettings(int a, int b, int c, int d);
// The pending events: *events points at *count events that stay owned by the
// library until the next call; *reserved is set to 0. Returns 0.
int Keyboard_API_GetKeyEvents(Keyboard_KeyEvent_t** events, int* count, int* reserved);
// Queues one event as if the key had been used. 0, or -1 for a null event.
int Keyboard_API_InsertKeyEvent(const Keyboard_KeyEvent_t* event);
// Calls wake(arg) after each event queued (a datagram or an insertion), on
// the thread that queued it and outside the library's lock, so that a key wait
// sleeps until an event comes instead of polling. Null wake stops the calls;
// once this returns, no call of the previous wake is running.
void Keyboard_API_SetEventNotify(void (*wake)(void*), void* arg);
}
