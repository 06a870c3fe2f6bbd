// A display driver for the layer's tests, the gallery and the benchmark: the
// board's geometry (480x272, RGB565, 960-byte lines) with a back buffer in
// memory, copied whole by an update into the framebuffer file
// ($FRAMEBUFFER, else /dev/fb0 under the root; with neither, nowhere). It counts every pixel the
// layer hands it outside the screen, which the layer must never do.
#pragma once
#include "gfx/gfx.h"

#include <cstdint>
#include <string>

constexpr int TESTDRV_WIDTH = 480;
constexpr int TESTDRV_HEIGHT = 272;
constexpr int TESTDRV_LINELEN = 960;

const uint8_t* TestDrv_BackBuffer();
color_t TestDrv_Pixel(int x, int y);
// Pixels handed to the driver outside the screen since the last reset.
unsigned long TestDrv_OutsideWrites();
void TestDrv_Reset();
std::string TestDrv_FramebufferPath();
