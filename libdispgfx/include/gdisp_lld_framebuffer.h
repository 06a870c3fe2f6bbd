// The framebuffer driver of the drawing layer: a back buffer in ordinary
// memory (RGB565, native byte order, one device line after another) that an
// update copies into the mapped framebuffer: the first whole, then the lines
// that changed. The back buffer is written through the driver's functions
// only, which note what they wrote.
//
// The device is $FRAMEBUFFER when set (as given), else /dev/fb0, else
// /dev/fb/0 (both under the register's root). A character device must take
// 16-bit RGB565; a regular file (a PC's stand-in for the screen) is taken
// with the board's geometry, 480x272 at 960 bytes a line, and must be at
// least that long. Whatever does not fit ends the process with status -1.
#pragma once
#include "gfx/gfx.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sys/types.h>
#include <vector>

struct fbPriv {
    uint8_t* pixels = nullptr;   // the mapped framebuffer
    std::vector<uint8_t> frame0; // the back buffer
    std::vector<uint8_t> shown;  // what the last update gave the device
    int16_t linelen = 0;         // bytes per line of the device
    coord_t writtenTo = std::numeric_limits<coord_t>::max();  // the lowest row written since the last mark
    // The bytes of the back buffer written since the last update, [from, to):
    // an update compares only the lines among them with what it gave before.
    size_t changedFrom = std::numeric_limits<size_t>::max();
    size_t changedTo = 0;
};

// The board's geometry, used for a framebuffer that is a plain file.
constexpr unsigned FB_FILE_WIDTH = 480;
constexpr unsigned FB_FILE_HEIGHT = 272;
constexpr unsigned FB_FILE_LINELEN = 960;
constexpr size_t FB_FILE_SIZE = static_cast<size_t>(FB_FILE_LINELEN) * FB_FILE_HEIGHT;

// The system calls board_init makes, replaceable so that tests can play
// devices that refuse a mode or a mapping.
struct FbSystemCalls {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
};
// nullptr gives back the real ones.
void gdisp_lld_framebuffer_SetSystemCalls(const FbSystemCalls* calls);

// A screen that repaints only a part of itself must know that nothing else
// drew over it since it was drawn whole: it marks the back buffer once drawn,
// and the driver keeps the lowest row that any drawing wrote after that.
// Both take the display's lock.
void gdisp_lld_framebuffer_MarkDrawn(GDisplay* g);
// The lowest row written since the last mark: -1 when none was, past every
// row before the first mark.
coord_t gdisp_lld_framebuffer_WrittenTo(GDisplay* g);

// Opens and checks the framebuffer, maps it and fills the display record.
void board_init(GDisplay* g, fbPriv* priv);
void board_backlight(GDisplay* g, unsigned percent);
void board_contrast(GDisplay* g, unsigned percent);
void board_power(GDisplay* g, powermode_t mode);
