// The customer display as the screen layer sees it: two lines of 20
// characters; a text longer than its line runs as scrolling text.
// showString() may be called from any thread; the object's own drawing
// thread writes the lines to the display. A line is drawn when its tick
// counter (one tick per turn of the drawing thread, about 1 ms) comes to a
// multiple of the scroll delay; showString() resets it so the new text is
// drawn on the next turn. With no text to give on any line, the drawing
// thread sleeps until showString() or the end instead of turning.
#pragma once
#include "buyerdisp/CustomDisplay.h"
#include "buyerdisp/MovingString.h"
#include "buyerdisp/export.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BUYERDISP_API CDisplayText {
public:
    static constexpr int kLines = 2;
    static constexpr int kLineLength = 20;
    static constexpr unsigned kDefaultDelay = 500;  // ticks per scroll step

    CDisplayText();
    virtual ~CDisplayText();
    CDisplayText(const CDisplayText&) = delete;
    CDisplayText& operator=(const CDisplayText&) = delete;

    // The whole text scrolls when it is longer than the line.
    bool showString(const std::string& text, int line);
    // Scrolls from start to the end of the text.
    bool showString(const std::string& text, int line, int start);
    // Scrolls text[start, end); the parts before and after stay in place.
    // False for a line other than 0 or 1, with no display, or for positions
    // the line refuses; nothing is stored then.
    bool showString(const std::string& text, int line, int start, int end);

    // Ticks per scroll step; 0 draws on every tick.
    void setMovingDelay(unsigned ticks);
    int getDisplayLines() const;
    int getLineLength() const;
    std::string getDisplayModel() const;
    std::string getLibVerisonString() const;
    uint32_t getLibVerisonNum() const;

private:
    void threadDraw();
    void threadDrawString(int line);
    // True when some line has a text to give (a new one, or scrolling).
    bool anyPending() const;

    std::vector<MovingString> lines_;
    std::thread thread_;
    std::array<std::atomic<unsigned>, kLines> ticks_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> delay_{kDefaultDelay};
    int lineCount_ = kLines;
    int lineLength_ = kLineLength;
    std::unique_ptr<CustomDisplay> display_;
    std::mutex mutex_;
    // Wakes the drawing thread when it sleeps with nothing to draw.
    std::condition_variable wake_;
};
