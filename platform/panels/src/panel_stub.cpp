/*
 * Keeps the last frame and the call counters under one mutex: update wakes waiting threads, and
 * the PNG writer scales a copied snapshot with the lock released.
 */
#include "panel_stub.h"

#include "pngmono/pngimage.h"

#include <chrono>

void PanelStub::init(int model)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++state_.initCalls;
    state_.model = model;
}

void PanelStub::update(const uint8_t* frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null frame keeps the previous picture but still counts as an update.
        if (frame)
            state_.frame.assign(frame, frame + kFrameBytes);
        ++state_.updateCalls;
    }
    changed_.notify_all();
}

PanelStubState PanelStub::state()
{
    std::lock_guard<std::mutex> lock(mutex_);
    PanelStubState s = state_;
    // Fills only the copy, so writePng can index all 1024 bytes before any update.
    if (s.frame.empty())
        s.frame.assign(kFrameBytes, 0);
    return s;
}

bool PanelStub::waitUpdates(unsigned updates, unsigned ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state_.updateCalls >= updates; });
}

bool PanelStub::writePng(const std::string& path, unsigned scale)
{
    if (scale == 0 || scale > 16)
        return false;
    const PanelStubState s = state();
    const unsigned w = kWidth * scale, h = kHeight * scale;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            unsigned fx = x / scale, fy = y / scale;
            // At scale 2, output pixel (21, 5) is panel pixel (10, 2): byte 2 * 16 + 1 = 33, mask
            // 0x20.
            bool dark = s.frame[fy * (kWidth / 8) + fx / 8] & (0x80 >> (fx % 8));
            grey[size_t(y) * w + x] = dark ? 0 : 255;
        }
    return PngImage_WriteFile(path, w, h, 1, grey.data());
}

void PanelStub::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = PanelStubState();
}
