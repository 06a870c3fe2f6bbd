// One panel of the stand-ins: the last frame, under a lock, with a wait for
// the thread that draws.
#pragma once
#include "panels/lcdmono_api.h"

#include <condition_variable>
#include <mutex>

class PanelStub {
public:
    static constexpr unsigned kWidth = 128, kHeight = 64;
    static constexpr size_t kFrameBytes = kWidth * kHeight / 8;

    void init(int model);
    void update(const uint8_t* frame);
    PanelStubState state();
    bool waitUpdates(unsigned updates, unsigned ms);
    bool writePng(const std::string& path, unsigned scale);
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    PanelStubState state_;
};
