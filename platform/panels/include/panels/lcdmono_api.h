// Stand-in for libmonoscreen, the cashier's monochrome panel (128x64, one
// bit a pixel, 16 bytes a row, most significant bit leftmost, set = dark).
// It keeps the last frame it was given; the LcdMono_Stub_* calls let tests
// and tools look at it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Prepares the panel: model 0 first register model, 1 second.
int LcdMono_API_Init(int model);
// Shows a whole frame of 1024 bytes.
int LcdMono_API_UpdateScreen(const uint8_t* frame);
}

struct PanelStubState {
    unsigned initCalls = 0;
    int model = -1;
    unsigned updateCalls = 0;
    std::vector<uint8_t> frame;  // the last frame, 1024 bytes (zero before any update)
};

PanelStubState LcdMono_Stub_State();
// Waits (up to `ms` of real time) until the panel has had at least `updates`
// frames; returns whether it has.
bool LcdMono_Stub_WaitUpdates(unsigned updates, unsigned ms);
// Writes the last frame as a grey PNG, each pixel `scale` times larger.
bool LcdMono_Stub_WritePng(const std::string& path, unsigned scale);
void LcdMono_Stub_Reset();
