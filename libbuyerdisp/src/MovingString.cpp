// One display line and its running text (see MovingString.h). Called by
// CDisplayText under its mutex: showString() sets, the drawing thread takes.
#include "buyerdisp/MovingString.h"

namespace {

// Two spaces part the end of the running text from its beginning.
const std::string kGap = "  ";

} // namespace

bool MovingString::init(int width)
{
    if (width <= 0)
        return false;
    width_ = width;
    return true;
}

std::string MovingString::toPrint(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 32 && b != 127)
            out += c;
    }
    return out;
}

bool MovingString::setParams(const std::string& rawText, int start, int end)
{
    std::string text = toPrint(rawText);
    const int length = static_cast<int>(text.size());
    if (end < start || start < 0 || start >= length || end > length)
        return false;
    if (length > width_) {
        if (start == end)
            return false;
        // The fixed parts must leave at least one column to scroll in.
        if (start + (length - end) >= width_)
            return false;
    } else {
        start = 0;
        end = 0;
    }
    text_ = std::move(text);
    start_ = start;
    end_ = end;
    step_ = 0;
    return true;
}

bool MovingString::getNext(std::string& out)
{
    if (start_ == end_) {
        // A text that fits is drawn once; the display keeps it.
        if (text_.empty())
            return false;
        out = text_;
        text_.clear();
        return true;
    }
    out = getScrolledString(text_, start_, end_, step(), width_);
    return true;
}

int MovingString::step()
{
    int now = step_;
    step_ = step_ >= end_ - start_ + 1 ? 0 : step_ + 1;
    return now;
}

std::string MovingString::getScrolledString(const std::string& text, int start, int end, int step, int width)
{
    const int length = static_cast<int>(text.size());
    // Out-of-range positions are brought into the text rather than trusted.
    if (start < 0)
        start = 0;
    if (end > length)
        end = length;
    if (start > end)
        start = end;
    std::string moving = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)) + kGap;
    const int period = static_cast<int>(moving.size());
    int shift = step % period;
    if (shift < 0)
        shift += period;
    std::string rotated = moving.substr(static_cast<size_t>(shift)) + moving.substr(0, static_cast<size_t>(shift));
    int window = width - start - (length - end);
    if (window < 0)
        window = 0;
    if (window > period)
        window = period;
    return text.substr(0, static_cast<size_t>(start)) + rotated.substr(0, static_cast<size_t>(window)) +
           text.substr(static_cast<size_t>(end));
}
