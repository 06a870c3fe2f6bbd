// libscanlink: the built-in barcode scanner on the serial line "/dev/ttyS5"
// (under the root). Each call returns 0 on success.
#pragma once

extern "C" {
// Open the line for the scans that follow; -1 when it cannot be opened.
int LibScanlinkStartScan();
// Close the line; -1 when it was not open.
int LibScanlinkEndScan();
// One code, NUL-terminated, into buffer: the bytes up to CR or LF, blank
// lines and NUL bytes skipped. Blocks until a code ends; -1 when the line
// cannot be read, -2 when the code does not fit (it is dropped whole).
int LibScanlinkSerialRead(char* buffer, int size);
}
