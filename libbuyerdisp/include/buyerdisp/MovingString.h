// One line of the customer display: its text and the part of it that runs
// as scrolling text. The owner (CDisplayText) guards it with its own mutex;
// the class itself is not synchronised.
//
// Positions are byte positions in the text after control characters have been
// removed; `end` is one past the last scrolling character. A text that fits
// the width does not scroll (start = end = 0) and is given out once.
#pragma once
#include "buyerdisp/export.h"

#include <string>

class BUYERDISP_API MovingString {
public:
    explicit MovingString(int width = 20) : width_(width > 0 ? width : 20) {}

    // A positive width is taken; others are refused.
    bool init(int width);
    // Refuses (false, nothing changed) what cannot be shown: see the .cpp.
    bool setParams(const std::string& text, int start, int end);
    // The next text to draw; false when there is nothing (new) to draw.
    bool getNext(std::string& out);
    // The step to draw now; advances and wraps after the two spaces.
    int step();

    // The line shown at `step`: the text before start, the window of the
    // rotated scrolling part (text[start, end) and two spaces), the text
    // from end on. `width` characters for parameters setParams accepts.
    static std::string getScrolledString(const std::string& text, int start, int end, int step, int width);
    // The text without control characters (codes below 32 and 127).
    static std::string toPrint(const std::string& text);

    int width() const { return width_; }
    int start() const { return start_; }
    int end() const { return end_; }
    const std::string& text() const { return text_; }

private:
    int width_ = 20;
    int start_ = 0;
    int end_ = 0;
    int step_ = 0;
    std::string text_;
};
