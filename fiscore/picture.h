// Pictures and the logo: the commands that receive one-bit images from the
// host (raw bytes after an ACK, at most 2 s apart), keep the logo and the
// numbered pictures as Windows bitmaps in the state directory, and print
// them, or images that come with the print command, as printer rasters.
//
// Main thread only (command handlers and the print layer's logo hook); the
// two work buffers are static. Saves: the logo file, the picture files and
// the configuration record (printer-mode bit 2, "a logo is stored").
//
// Files: <state dir>/logo.bmp and <state dir>/Pictures/<number>_<name>.bmp.
// Picture names never hold "/", ".." or control bytes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t PICTURE_BUFFER_SIZE = 100000;
constexpr size_t PICTURE_RASTER_ROW = 72;  // bytes of a printer raster row (576 dots)

// Printer-mode byte (configuration byte 10), bit 2: a logo is stored and is
// printed above the header on device type 57.
constexpr uint8_t PRINT_MODE_LOGO = 0x04;

// Registers PrintLogo with the print layer (start-up).
void Picture_Init();

// The print layer's logo: 0, 16 (no logo file), 9 (feed failed) or the
// printer library's code of a failed raster.
uint8_t PrintLogo();

// Command handlers; parameters come from the command frame.
uint8_t FnProgramLogo();   // 0x15 byte count; ACK, then the bytes
uint8_t FnEraseLogo();     // 0x16
uint8_t FnLoadPicture();   // 0x18 width, height, alignment, name, number; ACK, then the rows
uint8_t FnGetPictureID();  // 0x19 name
uint8_t FnPrintGraphics(); // 0x55 width, height, alignment; ACK, then the rows
uint8_t FnPrintPicture();  // 0x56 alignment, number
uint8_t FnPrintPng();      // 0x67 byte count, width, height, alignment; ACK, then the PNG

// Byte offset of an image row of `rowBytes` in a raster row, for the
// alignment code (1 centre, 2 right, 3 the picture's stored offset, other
// values a position in dots).
size_t Picture_AlignOffset(uint32_t alignment, size_t rowBytes, size_t storedOffset);
