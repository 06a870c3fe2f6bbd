// Customer display text object (see CDisplayText.h). Two threads: the
// caller's, which sets texts, and the drawing thread, which takes the next
// text of each line under mutex_ and writes it outside the mutex (the driver
// has its own). The tick counters, the delay and the stop flag are atomic.
#include "buyerdisp/CDisplayText.h"

#include <chrono>

namespace {

// The display needs a moment after power-up before it takes text.
constexpr int kStartWaitMs = 1000;
constexpr int kStopPollMs = 10;

} // namespace

CDisplayText::CDisplayText() : display_(new CustomDisplay())
{
    for (auto& t : ticks_)
        t.store(0);
    lines_.resize(static_cast<size_t>(lineCount_));
    for (auto& line : lines_)
        line.init(lineLength_);
    thread_ = std::thread(&CDisplayText::threadDraw, this);
}

CDisplayText::~CDisplayText()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    display_.reset();
}

bool CDisplayText::showString(const std::string& text, int line)
{
    return showString(text, line, 0, static_cast<int>(MovingString::toPrint(text).size()));
}

bool CDisplayText::showString(const std::string& text, int line, int start)
{
    return showString(text, line, start, static_cast<int>(MovingString::toPrint(text).size()));
}

bool CDisplayText::showString(const std::string& text, int line, int start, int end)
{
    if (line < 0 || line >= lineCount_)
        return false;
    if (!display_->check())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lines_[static_cast<size_t>(line)].setParams(text, start, end))
        return false;
    ticks_[static_cast<size_t>(line)].store(0);
    wake_.notify_all();
    return true;
}

void CDisplayText::setMovingDelay(unsigned ticks) { delay_.store(ticks); }

int CDisplayText::getDisplayLines() const { return lineCount_; }

int CDisplayText::getLineLength() const { return lineLength_; }

std::string CDisplayText::getDisplayModel() const { return "VFD 2x20 USB"; }

std::string CDisplayText::getLibVerisonString() const { return "1.0001"; }

uint32_t CDisplayText::getLibVerisonNum() const { return 0x00010001; }

void CDisplayText::threadDraw()
{
    for (int waited = 0; waited < kStartWaitMs && !stop_.load(); waited += kStopPollMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    while (!stop_.load()) {
        for (int line = 0; line < lineCount_; ++line)
            threadDrawString(line);
        {
            // Turning every millisecond with nothing to draw only costs CPU:
            // a text shown meanwhile has its counter reset, so it is drawn
            // on the first turn after the wake-up as it would have been.
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || anyPending(); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CDisplayText::anyPending() const
{
    for (const MovingString& line : lines_)
        if (line.start() != line.end() || !line.text().empty())
            return true;
    return false;
}

void CDisplayText::threadDrawString(int line)
{
    unsigned previous = ticks_[static_cast<size_t>(line)].fetch_add(1);
    unsigned delay = delay_.load();
    // A zero delay would divide by zero: it means every tick.
    if (delay != 0 && previous % delay != 0)
        return;
    std::string next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!lines_[static_cast<size_t>(line)].getNext(next))
            return;
    }
    display_->writeString(line, next);
}
