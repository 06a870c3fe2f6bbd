// A framebuffer picture with the status bar's clock box (432, 0, 48, 30)
// blanked: the clock redraws when the minute turns, so pictures taken
// around a screen are compared without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> Unclocked(std::vector<uint8_t> fb)
{
    constexpr size_t kWidth = 480, kBytes = 2, kClockX = 432, kClockRows = 30;
    for (size_t row = 0; row < kClockRows; ++row)
        for (size_t x = kClockX; x < kWidth; ++x)
            for (size_t b = 0; b < kBytes; ++b)
                if ((row * kWidth + x) * kBytes + b < fb.size())
                    fb[(row * kWidth + x) * kBytes + b] = 0;
    return fb;
}
